#pragma once

// One recording's way to the service, the same for the stop and for a recording of an earlier
// run: its export, retried as the user wishes, the credentials, the upload, retried after a failed
// connection, and what the service's answer means, with the remembered e-mail address and the
// password kept or forgotten accordingly.

#include <QObject>
#include <QString>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "app/service/upload.h"
#include "record/store.h"

namespace record {
class PendingRecordings;
class Recorder;
struct PendingRecording;
}  // namespace record

namespace app {

class CredentialMemory;
class Display;
class Questions;

// What the service's answer means.
struct Outcome {
    enum class Kind { accepted, ask_again, refused };
    Kind kind;
    QString title, message;  // of the warning, when refused
};
// The service's answer to a part of at most `part_seconds`.
Outcome outcome_of(long status, int part_seconds);

class Submission : public QObject {
    Q_OBJECT
public:
    // mp3: output.mp3, the file every export makes and every upload reads.
    Submission(Questions& questions, Display& display, record::Recorder& recorder,
               record::PendingRecordings& pending, UploadTarget target, std::filesystem::path mp3,
               QObject* parent = nullptr);

    // The stop: finishes the recorder's recording and exports it, then the credentials and the
    // upload, of each of its parts in turn, oldest first. False when the export was given up; the
    // recording then stays for a retry.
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
    // What became of a part's way to the MP3 that the upload reads.
    enum class Prepared { ready, gone, failed };

    // Runs an export behind the progress until it succeeds or the user gives up.
    bool export_with_retry(const std::function<void(const record::Progress&)>& work);
    // Makes a pending recording the MP3 that the upload reads.
    Prepared prepare_pending(const record::PendingRecording& recording);
    // The same for the pending recording with this key, wherever it is now.
    Prepared prepare_part(const std::string& key);
    // The credentials, asked once, and the upload of `count` parts in turn: `prepare(i)` makes part
    // i the MP3 first. A refusal of the credentials asks again and goes on with the part refused;
    // any other refusal, a cancel or a part that cannot be made ends the way there, and what was
    // not accepted stays pending.
    void upload_in_turn(int count, const std::function<Prepared(int)>& prepare);
    // Uploads until the service answers or the user stops retrying after a failed connection.
    std::optional<long> upload_until_answered(const std::string& username,
                                              const std::string& password, const QString& text);

    Questions& questions_;
    Display& display_;
    record::Recorder& recorder_;
    record::PendingRecordings& pending_;
    const UploadTarget target_;
    const std::filesystem::path mp3_;
    CredentialMemory* credential_memory_;
};

}  // namespace app
