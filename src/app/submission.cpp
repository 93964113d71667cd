/*
 * Takes a recording from export to the service's answer. Both entry points first get an MP3 to
 * mp3_, then share ask_for_credentials_and_upload(), which asks for credentials, uploads and turns
 * the status code into an Outcome; a refused login leads back to the dialog. Failed exports and
 * uploads are repeated as long as the user agrees. The long work runs through
 * user_.run_with_progress(), and exceptions it lets through become messages to the user.
 */
#include "app/submission.h"

#include "app/credentials.h"
#include "app/user.h"
#include "record/pending.h"
#include "record/recorder.h"

namespace app {

namespace {

QString german(const std::exception& error) { return QString::fromUtf8(error.what()); }

const QString idle_text = "Meeting aufzeichnen";

}  // namespace

// Only 201 counts as success: even a 200 lands in the default case and is shown with its code.
// Only 401 leads to a new question; the other refusals end the submission.
Outcome outcome_of(long status) {
    switch (status) {
        case 201:
            return {Outcome::Kind::accepted, {}, {}};
        case 401:
            return {Outcome::Kind::ask_again, {}, {}};
        case 429:
            return {Outcome::Kind::refused, "Limit überschritten",
                    "Sie haben bereits Ihr monatliches Limit überschritten."};
        case 413:
            return {Outcome::Kind::refused, "Länge überschritten",
                    "Das aufgezeichnete Meeting überschreitet 60 Minuten."};
        default:
            return {Outcome::Kind::refused, "Fehler",
                    QString("Ein unerwarteter Fehler ist aufgetreten. Statuscode: %1").arg(status)};
    }
}

Submission::Submission(User& user, record::Recorder& recorder, record::PendingRecordings& pending,
                       UploadTarget target, std::filesystem::path mp3, QObject* parent)
    : QObject(parent),
      user_(user),
      recorder_(recorder),
      pending_(pending),
      target_(std::move(target)),
      mp3_(std::move(mp3)),
      credential_memory_(new CredentialMemory(this)) {}

bool Submission::submit_recording() {
    // The recording stays the recorder's until the next start, so a failed export can be tried
    // again, e.g. once there is room on the disk.
    const bool exported = export_with_retry([this](const record::Progress& progress) {
        // finish() is called anew on every try, since this whole lambda is what the retry repeats.
        record::export_recording(recorder_.finish(), mp3_, progress, pending_);
    });
    if (!exported) return false;
    emit recording_exported();
    ask_for_credentials_and_upload();
    return true;
}

// A recording already exported only has to be moved to mp3_; one that is still a WAV is exported
// there first, with the same retry as a new one. If either step fails, nothing is uploaded.
void Submission::submit_pending(const record::PendingRecording& recording) {
    if (!recording.exported) {
        const bool exported =
            export_with_retry([this, &recording](const record::Progress& progress) {
                record::export_pending_wav(pending_, recording, mp3_, progress);
            });
        if (exported) ask_for_credentials_and_upload();
        return;
    }
    try {
        // Off the GUI thread: from another file system this is a copy of the whole MP3.
        user_.run_with_progress(
            "Aufnahme wird bereitgestellt...", false,
            [this, &recording](const record::Progress&) {
                pending_.move_into_place(recording, mp3_);
            },
            brief_work_delay);
    } catch (const std::exception& error) {
        user_.warn("Fehler", "Die Aufnahme konnte nicht bereitgestellt werden.", german(error));
        // Unlike a failed export this brings no retry question: the submission ends here, and
        // Recovery::offer() goes on to the next recording.
        return;
    }
    ask_for_credentials_and_upload();
}

// Returns true once work has run through, false when the user gives up or nothing was captured.
// work may run several times, so it must bear being repeated after a failure.
bool Submission::export_with_retry(const std::function<void(const record::Progress&)>& work) {
    for (;;) {
        QString reason;
        try {
            // "Abbrechen" ends an ffmpeg that hangs; the recording stays for a retry.
            user_.run_with_progress("Aufnahme wird gespeichert...", true, work, brief_work_delay);
            return true;
        } catch (const record::NothingCaptured& error) {
            // Trying again could not bring sound that was never captured, so this ends with a
            // message instead of the retry question. The handler must stand before the one for
            // std::exception, which would take this error too.
            emit status_changed(idle_text);
            user_.warn("Exportfehler", "Die Aufnahme konnte nicht gespeichert werden.",
                       german(error));
            return false;
        } catch (const std::exception& error) {
            reason = german(error);
        }
        emit status_changed(idle_text);
        if (!user_.ask_to_retry("Exportfehler", "Die Aufnahme konnte nicht gespeichert werden.",
                                reason)) {
            return false;
        }
    }
}

void Submission::ask_for_credentials_and_upload() {
    // ask is cleared at the start of each round and set again only by a refused login, so every
    // other outcome ends the loop.
    for (bool ask = true, first = true; ask; first = false) {
        ask = false;
        emit status_changed(idle_text);
        // After a refusal the service wants other credentials: a new, empty dialog.
        const std::optional<Credentials> credentials = user_.ask_for_credentials(
            *credential_memory_, first ? CredentialMemory::remembered_email() : "");
        if (!credentials) break;
        const QString& email = credentials->email;
        const QString& password = credentials->password;
        const bool save = credentials->save;
        const std::optional<QString>& stored = credentials->stored_password_of;
        if (stored && !save) credential_memory_->forget(*stored);  // the user unchecked the box
        const std::optional<long> status =
            upload_until_answered(email.toStdString(), password.toStdString());
        // No status means the user cancelled or declined a retry, so neither a message nor another
        // dialog follows.
        if (!status) break;
        const Outcome outcome = outcome_of(*status);
        switch (outcome.kind) {
            case Outcome::Kind::ask_again:
                // The stored password is no longer the account's: the one it was sent for.
                if (stored && *stored == email && save) credential_memory_->forget(*stored);
                emit upload_ended("Anmeldung abgelehnt",
                                  "Bitte geben Sie Ihre Zugangsdaten erneut ein.");
                ask = true;
                break;
            case Outcome::Kind::accepted:  // the upload's worker has noted the MP3 as accepted
                CredentialMemory::remember_email(email);
                if (save) credential_memory_->store(email, password);
                emit status_changed("Meeting erfolgreich hochgeladen!");
                emit upload_ended("Meeting erfolgreich hochgeladen!", {});
                break;
            case Outcome::Kind::refused:
                emit upload_ended(outcome.title, outcome.message);
                user_.warn(outcome.title, outcome.message);
                break;
        }
    }
}

// Returns the status code of whatever answer came, even a refusal, and nothing when the user
// cancels or declines a retry. Only an exception leads to another try, which uses the same
// credentials.
std::optional<long> Submission::upload_until_answered(const std::string& username,
                                                      const std::string& password) {
    for (;;) {
        QString reason;
        try {
            // Written by the worker through the reference capture and read once run_with_progress
            // has returned.
            long status = 0;
            UploadTarget target = target_;  // copied here: the worker touches no member
            const auto upload = [&](const record::Progress& progress) {
                target.progress = progress;
                const UploadResponse response =
                    upload_meeting(username, password, mp3_.string(), target);
                status = response.status_code;
                // What was sent is no longer pending, whatever is at the name by now.
                if (status == 201 && !response.sent_sha256.empty()) {
                    pending_.accept(
                        {static_cast<uint64_t>(response.sent_bytes), response.sent_sha256});
                }
            };
            user_.run_with_progress("Aufnahme wird hochgeladen...", true, upload, brief_work_delay);
            return status;
        } catch (const UploadCancelled&) {
            return std::nullopt;
        } catch (const std::exception& error) {
            reason = german(error);
        }
        // Emitted for each failed try, before the question, so one upload can emit it several
        // times.
        emit upload_ended("Verbindungsfehler", "Die Aufnahme konnte nicht hochgeladen werden.");
        if (!user_.ask_to_retry("Verbindungsfehler",
                                "Die Aufnahme konnte nicht hochgeladen werden.", reason)) {
            return std::nullopt;
        }
    }
}

}  // namespace app
