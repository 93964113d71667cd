#pragma once

// Recordings of earlier runs that the service has not accepted: which one to ask about next, and
// the question the window asks about it.

#include <QWidget>
#include <optional>
#include <set>
#include <string>

#include "record/pending.h"

namespace app {

// Each recording pending at the first look is asked about once in this run, oldest first. They
// are looked up afresh for every question: a submission may set other files aside on the way,
// and their keys survive that move.
class PendingQueue {
public:
    // The next recording to ask about; nothing once all have been asked. Throws talvik::Error.
    std::optional<record::PendingRecording> next();

private:
    std::optional<std::set<std::string>> unanswered_;  // keys; set at the first look
};

enum class PendingAnswer { submit, discard, later };

// "Aufnahme wiederherstellen": when the recording began, how long it is, and what to do with it.
// Closing the question means "Später".
PendingAnswer ask_about_pending(QWidget* parent, const record::PendingRecording& recording);

}  // namespace app
