#pragma once

#include <QString>
#include <QWidget>
#include <chrono>
#include <functional>

#include "record/store/progress.h"

namespace app {

// Runs work on a worker thread while a modal progress dialog with `text` keeps the program
// painted and the parent window blocked. Returns when the work has ended; an exception it threw
// is rethrown here, on the GUI thread. With can_cancel the dialog offers "Abbrechen", which asks
// the work to stop through its progress; the dialog stays until it has. Work that ends within
// show_after shows no dialog at all; the user's input waits meanwhile.
void run_with_progress(QWidget* parent, const QString& text, bool can_cancel,
                       const std::function<void(const record::Progress&)>& work,
                       std::chrono::milliseconds show_after = std::chrono::milliseconds(0));

}  // namespace app
