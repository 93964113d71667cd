#pragma once

// What the meeting asks of the person at the computer, and what it must tell them before it goes
// on. The window answers with dialogs (ui/dialogs.h); a test answers with a script.

#include <QDateTime>
#include <QString>
#include <chrono>
#include <functional>
#include <optional>

#include "app/meeting/brief_work.h"
#include "record/store.h"

namespace app {

class CredentialMemory;

struct Credentials {
    QString email;
    QString password;
    bool save = false;  // the password goes to the keyring
    // The address whose stored password is the one given, if any.
    std::optional<QString> stored_password_of;
};

// What the question about a recording of an earlier run tells of it.
struct EarlierRecording {
    bool exported = false;  // an MP3 not submitted yet; otherwise a recording never finished
    QDateTime recorded_at;
    int seconds = 0;
};

enum class PendingAnswer { submit, discard, later };

// What the meeting asks and waits for: a dialog the user answers or confirms. Meanwhile the
// meeting's state is asking (meeting.h).
class Questions {
public:
    virtual ~Questions() = default;

    // The credentials dialog, with `email` and its stored password offered, and above them why
    // the service refused the last ones, if it did; none when cancelled.
    virtual std::optional<Credentials> ask_for_credentials(CredentialMemory& memory,
                                                           const QString& email,
                                                           const QString& refusal) = 0;
    // "Erneut versuchen" (true) or "Abbrechen".
    virtual bool ask_to_retry(const QString& title, const QString& text, const QString& detail) = 0;
    // "Aufnahme wiederherstellen": what to do with a recording of an earlier run.
    virtual PendingAnswer ask_about_pending(const EarlierRecording& recording) = 0;
    // A warning the user confirms before the flow goes on.
    virtual void warn(const QString& title, const QString& text, const QString& detail = {}) = 0;
};

// What the user is shown without an answer being waited for.
class Display {
public:
    virtual ~Display() = default;

    // A warning that lets the recording go on while it is shown.
    virtual void warn_meanwhile(const QString& title, const QString& text,
                                const QString& detail) = 0;
    // Runs `work` on a worker thread while the user sees `text` and its progress (after
    // show_after), and may ask it to stop when can_cancel. Returns when it has ended; rethrows
    // what it threw.
    virtual void run_with_progress(const QString& text, bool can_cancel,
                                   const std::function<void(const record::Progress&)>& work,
                                   std::chrono::milliseconds show_after) = 0;
    // None of the program's windows is the active one: the user looks at the meeting.
    virtual bool looks_elsewhere() const = 0;
};

// The person at the computer, as the window's dialogs or a test's script answer.
class User : public Questions, public Display {};

}  // namespace app
