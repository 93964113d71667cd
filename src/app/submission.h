#pragma once

// One recording's way to the service, the same for the stop and for a recording of an earlier
// run: its export, retried as the user wishes, the credentials dialog, the upload, retried after a
// failed connection, and what the service's answer means, with the remembered e-mail address and
// the password kept or forgotten accordingly.

#include <QObject>
#include <QString>
#include <QWidget>
#include <functional>
#include <optional>
#include <string>

#include "app/upload.h"
#include "record/export.h"

namespace record {
class PendingRecordings;
class Recorder;
struct PendingRecording;
}  // namespace record

namespace app {

class CredentialMemory;

// What the window makes of the service's answer.
struct Outcome {
    enum class Kind { accepted, ask_again, refused };
    Kind kind;
    QString title, message;  // of the warning, when refused
};
Outcome outcome_of(long status);

// The warning for a refusal: the Warning icon, the title, the message and OK.
void show_error_message(QWidget* parent, const QString& title, const QString& message);
// A modal warning with a detail, and one that offers "Erneut versuchen" and "Abbrechen" (true for
// another try).
void show_warning(QWidget* parent, const QString& title, const QString& text,
                  const QString& detail);
bool ask_to_retry(QWidget* parent, const QString& title, const QString& text,
                  const QString& detail);

class Submission : public QObject {
    Q_OBJECT
public:
    // mp3: the file every upload reads (file_path).
    Submission(QWidget* window, record::Recorder& recorder, record::PendingRecordings& pending,
               UploadTarget target, std::string mp3);

    void set_target(const UploadTarget& target) { target_ = target; }

    // The stop: ends the recorder's capture and exports the recording, then the credentials and
    // the upload. False when the export was given up; the recording then stays for a retry.
    bool submit_recording();
    // A recording of an earlier run: made the MP3 (a pending MP3 moved into place, a WAV
    // exported), then the credentials and the upload.
    void submit_pending(const record::PendingRecording& recording);

signals:
    // The window's status text, as the flow goes on.
    void status_changed(const QString& text);
    // The recording's MP3 is ready, before the credentials dialog.
    void recording_exported();
    // What became of an upload: accepted, refused, or no connection.
    void upload_ended(const QString& title, const QString& body);

private:
    // Runs an export behind the progress dialog until it succeeds or the user gives up.
    bool export_with_retry(const std::function<void(const record::ExportProgress&)>& work);
    // The credentials dialog, the upload and its outcome, as often as the service refuses the
    // credentials and the user tries others.
    void ask_for_credentials_and_upload();
    // Uploads until the service answers or the user stops retrying after a failed connection.
    std::optional<long> upload_until_answered(const std::string& username,
                                              const std::string& password);

    QWidget* window_;
    record::Recorder& recorder_;
    record::PendingRecordings& pending_;
    UploadTarget target_;
    const std::string mp3_;
    CredentialMemory* credential_memory_;
};

}  // namespace app
