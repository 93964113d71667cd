/*
 * Brings recordings to the service: each is exported or moved to the one MP3 path, uploaded from
 * there, and the answer told to the user. A recording just made and one from an earlier run enter
 * separately but meet in upload_in_turn, which handles the login, the order of the parts and the
 * service's answers. As the parts share that path, one must be answered before the next is
 * prepared. Callers learn nothing of the upload's result; it goes out through signals and
 * questions.
 */
#include "app/meeting/submission.h"

#include "app/meeting/alerts.h"
#include "app/meeting/user.h"
#include "app/settings/credentials.h"
#include "record/engine.h"
#include "record/store.h"

namespace app {

namespace {

QString german(const std::exception& error) { return QString::fromUtf8(error.what()); }

const QString idle_text = "Meeting aufzeichnen";

}  // namespace

// Only 201 counts as accepted; another success code such as 200 falls to the default and is shown
// with its number. Accepted and ask_again carry no texts, because upload_in_turn words those cases
// itself.
Outcome outcome_of(long status, int part_seconds) {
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
                    QString("Das aufgezeichnete Meeting überschreitet %1.")
                        .arg(duration_text(part_seconds))};
        default:
            return {Outcome::Kind::refused, "Fehler",
                    QString("Ein unerwarteter Fehler ist aufgetreten. Statuscode: %1").arg(status)};
    }
}

Submission::Submission(Questions& questions, Display& display, record::Recorder& recorder,
                       record::PendingRecordings& pending, UploadTarget target,
                       std::filesystem::path mp3, QObject* parent)
    : QObject(parent),
      questions_(questions),
      display_(display),
      recorder_(recorder),
      pending_(pending),
      target_(std::move(target)),
      mp3_(std::move(mp3)),
      credential_memory_(new CredentialMemory(this)) {}

// The result tells whether the export succeeded, not the upload: it is true even when the user
// cancels the login afterwards.
bool Submission::submit_recording() {
    // The recording stays the recorder's until the next start, so a failed export can be tried
    // again, e.g. once there is room on the disk.
    std::vector<std::string> parts;
    // The work may run several times, so finish is called anew in each try, and parts is filled
    // only once the export has succeeded.
    const bool exported = export_with_retry([this, &parts](const record::Progress& progress) {
        const record::FinishedRecording finished = recorder_.finish();
        record::export_recording(finished, mp3_, progress, pending_);
        parts = finished.earlier_parts;
    });
    if (!exported) return false;
    // Sent before the login is asked for, so the meeting can show its notice about a silent
    // recording while the user can still decide.
    emit recording_exported();
    if (parts.empty()) {
        upload_in_turn(1, [](int) { return Prepared::ready; });
        return true;
    }
    // The last part is the one just exported; the earlier ones wait on the disk.
    std::optional<record::PendingRecording> last;
    // The key must be looked up now, while the MP3 is still at this path: preparing an earlier
    // part puts another file there. A failed lookup is not reported, it only changes the order
    // below.
    try {
        last = pending_.find(mp3_);
    } catch (const std::exception&) {
    }
    // With earlier parts a and b and the last one found as c, the order is a, b, c. If it is not
    // found, the order is the MP3 in place, then a, then b, and the user sees the meeting's last
    // part as "Teil 1 von 3".
    if (last) {
        parts.push_back(last->key);
    } else {
        // Not to be found again once another part takes its place: it goes first, as it is.
        parts.insert(parts.begin(), std::string());
    }
    upload_in_turn(static_cast<int>(parts.size()), [this, &parts](int part) {
        return parts[part].empty() ? Prepared::ready : prepare_part(parts[part]);
    });
    return true;
}

void Submission::submit_pending(const record::PendingRecording& recording) {
    upload_in_turn(1, [this, &recording](int) { return prepare_pending(recording); });
}

// Looks the recording up by its key only when its turn comes, since the turns before it may have
// moved files. The two ways to miss differ in effect: failed ends the whole run, while gone lets
// the following parts go on.
Submission::Prepared Submission::prepare_part(const std::string& key) {
    std::vector<record::PendingRecording> pending;
    try {
        pending = pending_.list();
    } catch (const std::exception& error) {
        questions_.warn("Fehler", "Die Aufnahme konnte nicht zum Hochladen vorbereitet werden.",
                        german(error));
        return Prepared::failed;
    }
    for (const record::PendingRecording& recording : pending) {
        if (recording.key == key) return prepare_pending(recording);
    }
    return Prepared::gone;  // accepted or discarded meanwhile
}

// Leaves the recording's MP3 at mp3_, ready to upload. One without an export is encoded from its
// WAV, with the retry question on failure; one already exported is only moved, and a failure there
// is warned of without a retry.
Submission::Prepared Submission::prepare_pending(const record::PendingRecording& recording) {
    if (!recording.exported) {
        const bool exported =
            export_with_retry([this, &recording](const record::Progress& progress) {
                record::export_pending_wav(pending_, recording, mp3_, progress);
            });
        return exported ? Prepared::ready : Prepared::failed;
    }
    try {
        // Off the GUI thread: from another file system this is a copy of the whole MP3.
        display_.run_with_progress(
            "Aufnahme wird vorbereitet...", false,
            [this, &recording](const record::Progress&) {
                pending_.move_into_place(recording, mp3_);
            },
            brief_work_delay);
    } catch (const std::exception& error) {
        questions_.warn("Fehler", "Die Aufnahme konnte nicht zum Hochladen vorbereitet werden.",
                        german(error));
        return Prepared::failed;
    }
    return Prepared::ready;
}

// Repeats the work until it succeeds or the user declines another try, so the work must be able to
// start over after a failure.
bool Submission::export_with_retry(const std::function<void(const record::Progress&)>& work) {
    for (;;) {
        QString reason;
        try {
            // "Abbrechen" ends an ffmpeg that hangs; the recording stays for a retry.
            display_.run_with_progress("Aufnahme wird gespeichert...", true, work,
                                       brief_work_delay);
            return true;
        } catch (const record::NothingCaptured& error) {
            // No retry is offered, as a recording that holds nothing would fail the same way
            // again. This handler has to stand before the general one, which would catch this
            // exception too.
            emit status_changed(idle_text);
            questions_.warn("Exportfehler", "Die Aufnahme konnte nicht gespeichert werden.",
                            german(error));
            return false;
        } catch (const std::exception& error) {
            reason = german(error);
        }
        // Asked outside the handler, with the reason copied out of the exception, so that the loop
        // can simply start the next try.
        emit status_changed(idle_text);
        if (!questions_.ask_to_retry("Exportfehler",
                                     "Die Aufnahme konnte nicht gespeichert werden.", reason)) {
            return false;
        }
    }
}

// The loop has no step of its own: a part advances only when it is accepted or gone, and a
// rejected login repeats it. The run stops early when the login is cancelled, a preparation fails,
// an upload is given up or the service refuses a part. Since prepare gets an index from 0, texts
// for the user add one.
void Submission::upload_in_turn(int count, const std::function<Prepared(int)>& prepare) {
    // "Teil 2 von 3" where a meeting was longer than a part.
    const auto of_parts = [count](int part, const QString& text) {
        // The text is filled in last, so a place marker inside it would not be replaced.
        return count > 1 ? QString("Teil %1 von %2: %3").arg(part + 1).arg(count).arg(text) : text;
    };
    std::optional<Credentials> credentials;
    // The index of the part now lying at the MP3 path, -1 for none yet. When part 1 is answered
    // with 401, it still equals 1 on the next pass, so only the login is repeated and not the
    // export or move.
    int prepared = -1;
    int accepted = 0;
    QStringList missing;  // the parts no longer found, as the user counts them
    QString offered_email = CredentialMemory::remembered_email();
    QString refusal;  // why the service refused the last credentials
    for (int part = 0; part < count;) {
        // One login serves all parts; it is asked for again only after a 401 has reset it.
        if (!credentials) {
            emit status_changed(idle_text);
            credentials =
                questions_.ask_for_credentials(*credential_memory_, offered_email, refusal);
            if (!credentials) return;  // every part not yet accepted stays pending
            const std::optional<QString>& stored = credentials->stored_password_of;
            // The user unchecked the box.
            if (stored && !credentials->save) credential_memory_->forget(*stored);
        }
        if (prepared != part) {
            const Prepared made = prepare(part);
            if (made == Prepared::failed) return;
            if (made == Prepared::gone) {
                missing << QString::number(part + 1);
                ++part;
                continue;
            }
            prepared = part;
        }
        const QString& email = credentials->email;
        const std::optional<long> status =
            upload_until_answered(email.toStdString(), credentials->password.toStdString(),
                                  of_parts(part, "Aufnahme wird hochgeladen..."));
        if (!status) return;
        const Outcome outcome = outcome_of(*status, recorder_.part_seconds());
        switch (outcome.kind) {
            case Outcome::Kind::ask_again: {
                // The stored password is dropped only if it belongs to the address just refused;
                // one stored for another account says nothing about this failure. With the box
                // unchecked it was already forgotten after the question.
                const std::optional<QString>& stored = credentials->stored_password_of;
                // The stored password is no longer the account's: the one it was sent for.
                if (stored && *stored == email && credentials->save) {
                    credential_memory_->forget(*stored);
                }
                emit upload_ended("Anmeldung abgelehnt",
                                  "Bitte geben Sie Ihre Zugangsdaten erneut ein.");
                // Asked again where the user types: the address kept, the reason above it.
                refusal =
                    "Der Dienst hat die Anmeldung abgelehnt. Bitte prüfen Sie E-Mail-Adresse und "
                    "Passwort.";
                // The name email refers into credentials, so it must be copied before the reset on
                // the next line.
                offered_email = email;
                credentials.reset();  // and the same part again
                break;
            }
            case Outcome::Kind::accepted:  // the upload's worker has noted the MP3 as accepted
                // Credentials are kept only after the service has accepted a part with them, so a
                // mistyped password is not stored. Later parts skip this.
                if (accepted++ == 0) {
                    CredentialMemory::remember_email(email);
                    if (credentials->save) credential_memory_->store(email, credentials->password);
                }
                ++part;
                // The index has already moved on, hence part - 1: after the first of three it is
                // 1, and the text reads "Teil 1 von 3: hochgeladen." After the last part the
                // closing messages below take over.
                if (part < count) emit status_changed(of_parts(part - 1, "hochgeladen."));
                break;
            case Outcome::Kind::refused: {
                // Added only when parts remain: of three, a refusal of the second (index 1, 2 < 3)
                // mentions them, one of the third does not.
                const QString rest =
                    count > 1 && part + 1 < count
                        ? "\nDie übrigen Teile bleiben gespeichert und werden beim nächsten Start "
                          "angeboten."
                        : QString();
                emit upload_ended(of_parts(part, outcome.title), outcome.message);
                questions_.warn(of_parts(part, outcome.title), outcome.message + rest);
                return;
            }
        }
    }
    // If the second of three parts is gone and the others are accepted, the text says "2 von 3"
    // and names "Teil 2".
    if (!missing.isEmpty()) {
        // Told as it was: never counted among the parts uploaded.
        const QString title = "Meeting nicht vollständig hochgeladen";
        const QString text =
            QString(
                "%1 von %2 Teilen wurden hochgeladen. Nicht mehr gefunden: Teil %3. Talvik "
                "bietet jeden Teil, der noch gespeichert ist, beim nächsten Start an.")
                .arg(accepted)
                .arg(count)
                .arg(missing.join(", "));
        emit status_changed(title);
        emit upload_ended(title, text);
        questions_.warn(title, text);
        return;
    }
    if (accepted == 0) return;
    emit status_changed("Meeting erfolgreich hochgeladen!");
    emit upload_ended(
        "Meeting erfolgreich hochgeladen!",
        count > 1 ? QString("Alle %1 Teile wurden hochgeladen.").arg(count) : QString());
}

// Returns the status of whatever answer the service gives, refusals included. It is empty only
// when the user cancels the upload or declines to retry after an error.
std::optional<long> Submission::upload_until_answered(const std::string& username,
                                                      const std::string& password,
                                                      const QString& text) {
    for (;;) {
        QString reason;
        try {
            // The worker writes status and target through references to these locals, which relies
            // on run_with_progress returning only after the work has ended.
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
            display_.run_with_progress(text, true, upload, brief_work_delay);
            return status;
        } catch (const UploadCancelled&) {
            // The user's own decision, so neither a warning nor a retry question follows.
            return std::nullopt;
        } catch (const std::exception& error) {
            reason = german(error);
        }
        // Sent before the question waits for its answer, so that the meeting can notify a user who
        // is looking elsewhere.
        emit upload_ended("Verbindungsfehler", "Die Aufnahme konnte nicht hochgeladen werden.");
        if (!questions_.ask_to_retry("Verbindungsfehler",
                                     "Die Aufnahme konnte nicht hochgeladen werden.", reason)) {
            return std::nullopt;
        }
    }
}

}  // namespace app
