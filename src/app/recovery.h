#pragma once

// Recordings of earlier runs that the service has not accepted: which one to ask about next, the
// question about it, and its submission or discarding.

#include <QString>
#include <QWidget>
#include <functional>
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

// What the window lends the recovery: its own steps of a submission.
struct SubmissionSteps {
    // Runs an export behind the progress dialog until it succeeds or the user gives up.
    std::function<bool(const std::function<void(const record::ExportProgress&)>&)> export_mp3;
    // The credentials dialog, the upload and its outcome, for the MP3 at file_path.
    std::function<void()> ask_for_credentials_and_upload;
    std::function<void(const QString& title, const QString& text, const QString& detail)> warn;
};

// Asks, oldest first, what to do with each recording the service has not accepted yet, and does
// it: a submission makes the recording the MP3 at file_path (an MP3 moved into place, a WAV
// exported) and goes on as after a stop. Every failure is told through steps.warn.
class Recovery {
public:
    Recovery(QWidget* parent, SubmissionSteps steps);
    void offer();

private:
    void submit(const record::PendingRecording& recording);
    void discard(const record::PendingRecording& recording);

    QWidget* parent_;
    SubmissionSteps steps_;
    PendingQueue queue_;
};

}  // namespace app
