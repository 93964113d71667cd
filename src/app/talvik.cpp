#include "app/talvik.h"

#include <QMessageBox>
#include <QVBoxLayout>
#include <utility>

#include "app/background.h"
#include "app/credentials.h"
#include "app/credentials_dialog.h"
#include "app/recovery.h"
#include "app/startup.h"
#include "record/record.h"

namespace app {

namespace {

QString german(const std::exception& error) { return QString::fromUtf8(error.what()); }

}  // namespace

Talvik::Talvik(QWidget* parent) : QWidget(parent) {
    init_ui();
    is_recording = false;
    remaining_time = DEFAULT_COUNTDOWN_SECONDS;
    timer = new QTimer(this);
    connect(timer, &QTimer::timeout, this, &Talvik::update_timer);
    credential_memory = new CredentialMemory(this);
    level_timer = new QTimer(this);
    connect(level_timer, &QTimer::timeout, this, &Talvik::update_levels);
    // The capture worker reports from its own thread; the queued connection brings it here.
    connect(&record::capture_events(), &record::CaptureEvents::capture_failed, this,
            &Talvik::on_capture_failed, Qt::QueuedConnection);
    connect(&record::capture_events(), &record::CaptureEvents::recording_file_failed, this,
            &Talvik::on_recording_file_failed, Qt::QueuedConnection);
}

void Talvik::init_ui() {
    label = new QLabel("Meeting aufzeichnen");
    label->setAlignment(Qt::AlignCenter);
    label->setStyleSheet("font-size: 14px;");

    countdown_label = new QLabel("");
    countdown_label->setAlignment(Qt::AlignCenter);
    countdown_label->setStyleSheet("font-size: 12px; color: gray;");
    countdown_label->setText("Verbleibende Zeit: 60:00");

    start_button = new QPushButton("Aufzeichnen");
    connect(start_button, &QPushButton::clicked, this, &Talvik::start_recording);
    stop_button = new QPushButton("Aufnahme beenden");
    connect(stop_button, &QPushButton::clicked, this, &Talvik::show_credentials_popup_and_upload);
    stop_button->setEnabled(false);

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(label);
    layout->addWidget(countdown_label);
    layout->addWidget(start_button);
    layout->addWidget(stop_button);

    level_meter = new LevelMeter;
    layout->addWidget(level_meter);
    warning_label = new QLabel;
    warning_label->setWordWrap(true);
    warning_label->setAlignment(Qt::AlignCenter);
    warning_label->setStyleSheet("font-size: 12px; color: #b71c1c;");
    warning_label->hide();
    layout->addWidget(warning_label);

    setWindowTitle("Talvik");
    resize(300, 100);
}

void Talvik::start_recording() {
    label->setText("Aufnahme läuft...");
    start_button->setEnabled(false);
    stop_button->setEnabled(true);
    is_recording = true;
    remaining_time = DEFAULT_COUNTDOWN_SECONDS;
    update_countdown_label();
    timer->start(1000);
    record::start_recording();

    show_warnings({});
    level_meter->start(record::device_info->max_input_channels);
    silence_watch.start(Clock::now());
    level_timer->start(100);
}

void Talvik::update_levels() {
    record::Recording* recording = record::current_recording();
    if (!is_recording || recording == nullptr) return;
    const Clock::time_point now = Clock::now();
    const record::InputLevels levels = recording->take_levels();
    level_meter->show_levels(levels, now);
    silence_watch.add(levels, now);

    QStringList warnings;
    if (const std::optional<int> silent = silence_watch.warning_seconds(now)) {
        warnings << silence_warning_text(*silent);
    }
    if (const std::optional<uint64_t> free = recording->free_disk_bytes()) {
        const double recorded =
            double(recording->captured_frame_count()) / recording->sample_rate();
        warnings << disk_room_warning_text(
            record::seconds_of_room(*free, recorded, recording->channels(),
                                    recording->sample_rate()),
            remaining_time);
    }
    warnings.removeAll(QString());
    show_warnings(warnings);
}

void Talvik::show_warnings(const QStringList& warnings) {
    if (warnings.join("\n") == warning_label->text()) return;
    warning_label->setText(warnings.join("\n"));
    warning_label->setVisible(!warnings.isEmpty());
    // A wrapped label does not make its window taller by itself.
    warning_label->setMinimumHeight(warning_label->heightForWidth(warning_label->width()));
}

void Talvik::stop_watching_levels() {
    level_timer->stop();
    level_meter->clear();
    show_warnings({});
}

void Talvik::update_timer() {
    if (remaining_time > 0) {
        --remaining_time;
        update_countdown_label();
    } else {
        auto_submit_meeting();
    }
}

void Talvik::update_countdown_label() {
    countdown_label->setText(QString("Verbleibende Zeit: %1:%2")
                                 .arg(remaining_time / 60, 2, 10, QChar('0'))
                                 .arg(remaining_time % 60, 2, 10, QChar('0')));
}

void Talvik::auto_submit_meeting() {
    timer->stop();
    if (is_recording) show_credentials_popup_and_upload();
    label->setText("Automatische Einreichung");
}

void Talvik::show_credentials_popup_and_upload() {
    const bool exported = !is_recording || finish_recording();
    is_recording = false;
    timer->stop();
    if (exported) ask_for_credentials_and_upload();
    stop_button->setEnabled(false);
    start_button->setEnabled(true);
}

void Talvik::ask_for_credentials_and_upload() {
    for (bool ask = true, first = true; ask; first = false) {
        ask = false;
        label->setText("Meeting aufzeichnen");
        CredentialsDialog dialog(this);
        // After a refusal the service wants other credentials: a new, empty dialog.
        dialog.fill_in(*credential_memory, first ? CredentialMemory::remembered_email() : "");
        if (dialog.exec() != QDialog::Accepted) break;
        const QString email = dialog.email_input->text();
        const QString password = dialog.password_input->text();
        const bool save = dialog.save_password->isEnabled() && dialog.save_password->isChecked();
        const std::optional<QString>& stored = dialog.stored_password_of();
        if (stored && !save) credential_memory->forget(*stored);  // the user unchecked the box
        const std::optional<long> status =
            upload_until_answered(email.toStdString(), password.toStdString());
        if (!status) break;
        switch (*status) {
            case 401:
                // The stored password is no longer the account's.
                if (stored && save) credential_memory->forget(*stored);
                ask = true;
                break;
            case 201:  // the upload's worker has noted the MP3 as accepted
                CredentialMemory::remember_email(email);
                if (save) credential_memory->store(email, password);
                label->setText("Meeting erfolgreich hochgeladen!");
                break;
            case 429:
                show_error_message("Limit überschritten",
                                   "Sie haben bereits Ihr monatliches Limit überschritten.");
                break;
            case 413:
                show_error_message("Länge überschritten",
                                   "Das aufgezeichnete Meeting überschreitet 60 Minuten.");
                break;
            default:
                show_error_message(
                    "Fehler", QString("Ein unerwarteter Fehler ist aufgetreten. Statuscode: %1")
                                  .arg(*status));
        }
    }
}

bool Talvik::finish_recording() {
    // No countdown tick and no report of the capture may start a second submission meanwhile.
    timer->stop();
    is_recording = false;
    stop_watching_levels();
    // The recording stays the engine's current one until the next start, so a failed export can be
    // tried again, e.g. once there is room on the disk.
    bool first = true;
    const bool exported = export_with_retry([&first](const record::ExportProgress& progress) {
        if (std::exchange(first, false)) {
            record::stop_recording(OUTPUT_FILENAME, progress);
        } else {
            record::save_audio(OUTPUT_FILENAME, progress);
        }
    });
    // Said, not asked: the user may still want to send it.
    const record::Recording* recording = record::current_recording();
    if (exported && recording->loudest_dbfs() < record::level_floor_dbfs) {
        show_warnings({silent_recording_text()});
    }
    return exported;
}

bool Talvik::export_with_retry(const std::function<void(const record::ExportProgress&)>& work) {
    for (;;) {
        QString reason;
        try {
            // "Abbrechen" ends an ffmpeg that hangs; the recording stays for a retry.
            const auto export_work = [&work](TaskProgress& task) {
                work([&task](double done) {
                    task.percent = static_cast<int>(done * 100);
                    return !task.cancel_requested;
                });
            };
            run_with_progress(this, "Aufnahme wird gespeichert...", true, export_work,
                              brief_work_delay);
            return true;
        } catch (const record::NothingCaptured& error) {
            label->setText("Meeting aufzeichnen");
            show_warning("Exportfehler", "Die Aufnahme konnte nicht gespeichert werden.",
                         german(error));
            return false;
        } catch (const std::exception& error) {
            reason = german(error);
        }
        label->setText("Meeting aufzeichnen");
        if (!ask_to_retry("Exportfehler", "Die Aufnahme konnte nicht gespeichert werden.",
                          reason)) {
            return false;
        }
    }
}

void Talvik::offer_pending_recordings() {
    SubmissionSteps steps;
    steps.export_mp3 = [this](const auto& work) { return export_with_retry(work); };
    steps.ask_for_credentials_and_upload = [this] { ask_for_credentials_and_upload(); };
    steps.warn = [this](const QString& title, const QString& text, const QString& detail) {
        show_warning(title, text, detail);
    };
    Recovery(this, std::move(steps)).offer();
    stop_button->setEnabled(false);
    start_button->setEnabled(true);
}

std::optional<long> Talvik::upload_until_answered(const std::string& username,
                                                  const std::string& password) {
    for (;;) {
        QString reason;
        try {
            long status = 0;
            UploadTarget target = upload_target;  // copied here: the worker touches no member
            const auto upload = [&](TaskProgress& task) {
                target.progress = [&task](int64_t sent, int64_t total) {
                    if (total > 0) task.percent = static_cast<int>(100 * sent / total);
                    return !task.cancel_requested;
                };
                status = upload_meeting(username, password, file_path, target).status_code;
                // Here, off the GUI thread: the note holds a hash of the whole file.
                if (status == 201) record::pending_recordings().accept(file_path);
            };
            run_with_progress(this, "Aufnahme wird hochgeladen...", true, upload, brief_work_delay);
            return status;
        } catch (const UploadCancelled&) {
            return std::nullopt;
        } catch (const std::exception& error) {
            reason = german(error);
        }
        if (!ask_to_retry("Verbindungsfehler", "Die Aufnahme konnte nicht hochgeladen werden.",
                          reason)) {
            return std::nullopt;
        }
    }
}

bool Talvik::ask_to_retry(const QString& title, const QString& text, const QString& detail) {
    QMessageBox box(QMessageBox::Warning, title, text, QMessageBox::NoButton, this);
    box.setInformativeText(detail);
    QPushButton* retry = box.addButton("Erneut versuchen", QMessageBox::AcceptRole);
    QPushButton* cancel = box.addButton("Abbrechen", QMessageBox::RejectRole);
    box.setDefaultButton(retry);
    box.setEscapeButton(cancel);  // closing the box counts as giving up
    box.exec();
    return box.clickedButton() == retry;
}

void Talvik::show_error_message(const QString& title, const QString& message) {
    QMessageBox::warning(this, title, message, QMessageBox::Ok);
}

void Talvik::show_warning(const QString& title, const QString& text, const QString& detail) {
    QMessageBox box(QMessageBox::Warning, title, text, QMessageBox::Ok, this);
    box.setInformativeText(detail);
    box.exec();
}

void Talvik::on_recording_file_failed(const QString& reason) {
    if (!is_recording) return;  // the stop's export reports its own failures
    // Not exec(): the recording, its countdown and "Aufnahme beenden" go on meanwhile.
    auto* box = new QMessageBox(QMessageBox::Warning, "Aufnahme nicht gesichert",
                                "Die Aufnahme kann nicht auf der Festplatte gesichert werden.",
                                QMessageBox::Ok, this);
    box->setInformativeText(reason +
                            "\n\nSie läuft im Arbeitsspeicher weiter. Beenden Sie sie mit "
                            "„Aufnahme beenden“, bevor Sie Talvik schließen.");
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->open();
}

void Talvik::on_capture_failed(const QString& reason, bool interrupted) {
    if (!is_recording) return;  // this capture has already been finished
    timer->stop();
    stop_watching_levels();
    if (interrupted) {
        show_warning("Aufnahmefehler", "Die Aufnahme wurde unterbrochen.", reason);
        // What was captured up to the interruption is still worth keeping.
        show_credentials_popup_and_upload();
        return;
    }
    record::end_capture();
    is_recording = false;
    label->setText("Meeting aufzeichnen");
    stop_button->setEnabled(false);
    start_button->setEnabled(true);
    show_warning("Aufnahmefehler", "Die Aufnahme konnte nicht gestartet werden.", reason);
}

}  // namespace app
