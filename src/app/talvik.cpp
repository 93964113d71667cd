#include "app/talvik.h"

#include <QApplication>
#include <QMessageBox>
#include <QVBoxLayout>
#ifdef TALVIK_WITH_X11
#include <QX11Info>
#endif

#include "app/recovery.h"
#include "app/submission.h"
#include "record/record.h"

namespace app {

Talvik::Talvik(UploadTarget target, QWidget* parent)
    : QWidget(parent), recorder_(record::recorder()) {
    init_ui();
    is_recording = false;
    remaining_time = DEFAULT_COUNTDOWN_SECONDS;
    timer = new QTimer(this);
    connect(timer, &QTimer::timeout, this, &Talvik::update_timer);
    submission_ =
        new Submission(this, recorder_, record::pending_recordings(), std::move(target), file_path);
    connect(submission_, &Submission::status_changed, label, &QLabel::setText);
    connect(submission_, &Submission::recording_exported, this, [this] {
        // Said, not asked: the user may still want to send it.
        if (recorder_.loudest_dbfs() < record::level_floor_dbfs) {
            show_warnings({silent_recording_text()});
        }
    });
    connect(submission_, &Submission::upload_ended, this,
            [this](const QString& title, const QString& body) {
                // Told on the desktop only when the user looks elsewhere, at the meeting, say.
                if (QApplication::activeWindow() == nullptr) alerts_.upload_ended(title, body);
            });
    connect(&recorder_, &record::Recorder::levels_measured, this, &Talvik::show_levels);
    connect(&recorder_, &record::Recorder::room_measured, this, &Talvik::show_room);
    // Queued: what follows a failure opens dialogs, which must not run inside the recorder's
    // delivery.
    connect(&recorder_, &record::Recorder::capture_failed, this, &Talvik::on_capture_failed,
            Qt::QueuedConnection);
    connect(&recorder_, &record::Recorder::recording_file_failed, this,
            &Talvik::on_recording_file_failed, Qt::QueuedConnection);
    connect(&alerts_, &Alerts::changed, this, [this] {
        // Other phases have their own lines: the notice after a silent recording, say.
        if (phase_ == Phase::recording) show_warnings(alerts_.warnings());
    });
}

void Talvik::set_upload_target(const UploadTarget& target) { submission_->set_target(target); }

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

void Talvik::show_phase(Phase phase) {
    phase_ = phase;
    // Each phase begins without the warnings and notices of the one before.
    show_warnings({});
    is_recording = phase == Phase::recording;
    start_button->setEnabled(phase == Phase::idle);
    // While submitting it stays as it was: the flow's dialogs are modal.
    if (phase != Phase::submitting) stop_button->setEnabled(phase == Phase::recording);
    if (phase == Phase::recording) {
        timer->start(1000);
        return;
    }
    // No countdown tick may start a second submission meanwhile.
    timer->stop();
    level_meter->clear();
    alerts_.recording_ended();
}

void Talvik::start_recording() {
    label->setText("Aufnahme läuft...");
    remaining_time = DEFAULT_COUNTDOWN_SECONDS;
    update_countdown_label();
    show_phase(Phase::recording);
    alerts_.recording_started(Clock::now(), remaining_time);
    level_meter->start(record::device_info->max_input_channels);
    try {
        record::start_recording();
    } catch (const std::exception& error) {  // no home folder, no data location
        on_capture_failed(QString::fromUtf8(error.what()), false);
    }
}

void Talvik::show_levels(const record::InputLevels& levels) {
    if (phase_ != Phase::recording) return;
    const Clock::time_point now = Clock::now();
    level_meter->show_levels(levels, now);
    alerts_.add_levels(levels, now);
}

void Talvik::show_room(double seconds_of_room) {
    if (phase_ == Phase::recording) alerts_.set_room(seconds_of_room);
}

void Talvik::show_warnings(const QStringList& warnings) {
    if (warnings.join("\n") == warning_label->text()) return;
    warning_label->setText(warnings.join("\n"));
    warning_label->setVisible(!warnings.isEmpty());
    // A wrapped label does not make its window taller by itself.
    warning_label->setMinimumHeight(warning_label->heightForWidth(warning_label->width()));
}

void Talvik::update_timer() {
    if (remaining_time > 0) {
        --remaining_time;
        update_countdown_label();
        alerts_.set_seconds_left(remaining_time);
    } else {
        auto_submit_meeting();
    }
}

QString countdown_text(int remaining_seconds) {
    return QString("Verbleibende Zeit: %1:%2")
        .arg(remaining_seconds / 60, 2, 10, QChar('0'))
        .arg(remaining_seconds % 60, 2, 10, QChar('0'));
}

void Talvik::update_countdown_label() { countdown_label->setText(countdown_text(remaining_time)); }

void Talvik::auto_submit_meeting() {
    timer->stop();
    if (is_recording) {
        alerts_.countdown_ended();
        show_credentials_popup_and_upload();
    }
    label->setText("Automatische Einreichung");
}

void Talvik::show_credentials_popup_and_upload() {
    if (phase_ != Phase::recording) return;
    show_phase(Phase::submitting);
    submission_->submit_recording();
    show_phase(Phase::idle);
}

void Talvik::submit_interrupted_recording(const QString& reason) {
    show_phase(Phase::submitting);
    alerts_.recording_failed("Aufnahmefehler", "Die Aufnahme wurde unterbrochen.");
    show_warning(this, "Aufnahmefehler", "Die Aufnahme wurde unterbrochen.", reason);
    // What was captured up to the interruption is still worth keeping.
    submission_->submit_recording();
    show_phase(Phase::idle);
}

void Talvik::show_error_message(const QString& title, const QString& message) {
    app::show_error_message(this, title, message);
}

void Talvik::offer_pending_recordings() {
    if (phase_ != Phase::idle) return;
    show_phase(Phase::submitting);
    Recovery(this, *submission_, record::pending_recordings()).offer();
    show_phase(Phase::idle);
}

void Talvik::come_to_front() {
#ifdef TALVIK_WITH_X11
    // X moves the focus only for a request newer than its last change: the last event this
    // program saw may be older than the user's click on the window in front.
    if (QX11Info::isPlatformX11()) QX11Info::setAppTime(QX11Info::getTimestamp());
#endif
    if (isMinimized()) showNormal();
    show();
    raise();
    activateWindow();
    // A question or the credentials dialog waits for the user: it comes first.
    if (QWidget* dialog = QApplication::activeModalWidget()) {
        dialog->raise();
        dialog->activateWindow();
    }
}

void Talvik::on_recording_file_failed(const QString& reason) {
    if (phase_ != Phase::recording) return;  // the stop's export reports its own failures
    alerts_.recording_failed("Aufnahme nicht gesichert",
                             "Die Aufnahme kann nicht auf der Festplatte gesichert werden. Sie "
                             "läuft im Arbeitsspeicher weiter.");
    // Neither exec() nor open(), which blocks the window: the recording, its countdown and
    // "Aufnahme beenden" go on meanwhile.
    auto* box = new QMessageBox(QMessageBox::Warning, "Aufnahme nicht gesichert",
                                "Die Aufnahme kann nicht auf der Festplatte gesichert werden.",
                                QMessageBox::Ok, this);
    box->setInformativeText(reason +
                            "\n\nSie läuft im Arbeitsspeicher weiter. Beenden Sie sie mit "
                            "„Aufnahme beenden“, bevor Sie Talvik schließen.");
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setWindowModality(Qt::NonModal);
    box->show();
}

void Talvik::on_capture_failed(const QString& reason, bool interrupted) {
    if (phase_ != Phase::recording) return;  // this capture has already been finished
    if (interrupted) {
        submit_interrupted_recording(reason);
        return;
    }
    label->setText("Meeting aufzeichnen");
    show_phase(Phase::idle);
    alerts_.recording_failed("Aufnahmefehler", "Die Aufnahme konnte nicht gestartet werden.");
    show_warning(this, "Aufnahmefehler", "Die Aufnahme konnte nicht gestartet werden.", reason);
}

}  // namespace app
