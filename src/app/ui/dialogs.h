#pragma once

// The meeting's questions and warnings as the window's modal dialogs.

#include <QMessageBox>
#include <QPointer>
#include <QWidget>

#include "app/meeting/user.h"

namespace app {

// Shows every text of the box as it is: a path, a file name or another program's words never
// become markup or a link.
void show_plain_text(QMessageBox& box);

class Dialogs : public User {
public:
    // The window the dialogs belong to; set once it exists.
    void set_parent(QWidget* parent) { parent_ = parent; }

    std::optional<Credentials> ask_for_credentials(CredentialMemory& memory, const QString& email,
                                                   const QString& refusal) override;
    bool ask_to_retry(const QString& title, const QString& text, const QString& detail) override;
    // "Aufnahme wiederherstellen": when the recording began, how long it is, and what to do with
    // it. Closing the question means "Später".
    PendingAnswer ask_about_pending(const EarlierRecording& recording) override;
    void warn(const QString& title, const QString& text, const QString& detail) override;
    void warn_meanwhile(const QString& title, const QString& text, const QString& detail) override;
    // Runs work on a worker thread while a modal progress dialog with `text` keeps the program
    // painted and the window blocked. An exception the work threw is rethrown here, on the GUI
    // thread. With can_cancel the dialog offers "Abbrechen", which asks the work to stop through
    // its progress; the dialog stays until it has. Work that ends within show_after shows no
    // dialog at all; the user's input waits meanwhile. In progress_dialog.cpp.
    void run_with_progress(const QString& text, bool can_cancel,
                           const std::function<void(const record::Progress&)>& work,
                           std::chrono::milliseconds show_after) override;
    bool looks_elsewhere() const override;

private:
    QPointer<QWidget> parent_;
};

}  // namespace app
