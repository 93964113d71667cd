#include "app/ui/talvik.h"

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QMessageBox>
#include <QTimer>
#include <QVBoxLayout>
#include <QWindow>
#include <algorithm>

#include "app/desktop/autostart.h"
#include "app/ui/window_focus.h"

namespace app {

Talvik::Talvik(Meeting& meeting, QWidget* parent) : QWidget(parent), meeting_(meeting) {
    init_ui();
    connect(&meeting_, &Meeting::state_changed, this, &Talvik::show_state);
    connect(&meeting_, &Meeting::status_changed, label, &QLabel::setText);
    connect(&meeting_, &Meeting::remaining_time_changed, this, &Talvik::update_countdown_label);
    connect(&meeting_, &Meeting::levels_measured, this, [this](const record::InputLevels& levels) {
        level_meter->show_levels(levels, Clock::now());
    });
    connect(&meeting_, &Meeting::warnings_changed, this, &Talvik::show_warnings);
    connect(&meeting_, &Meeting::pending_counted, this, &Talvik::show_pending);
    // A question about closing stands only while the recording does.
    connect(&meeting_, &Meeting::state_changed, this, [this](MeetingState state) {
        if (close_question_ && !is_running(state)) close_question_->close();
    });
    connect(&meeting_.offers(), &MeetingOffers::changed, this,
            [this] { show_offer(meeting_.offers().offer()); });
}

void Talvik::init_ui() {
    label = new QLabel("Meeting aufzeichnen");
    label->setAlignment(Qt::AlignCenter);
    label->setStyleSheet("font-size: 14px;");
    label->setTextFormat(Qt::PlainText);

    countdown_label = new QLabel("");
    countdown_label->setAlignment(Qt::AlignCenter);
    countdown_label->setStyleSheet("font-size: 12px; color: gray;");
    update_countdown_label();  // the whole countdown: "60:00" in the product

    offer_label = new QLabel;
    offer_label->setWordWrap(true);
    offer_label->setTextFormat(Qt::PlainText);
    offer_label->setAlignment(Qt::AlignCenter);
    offer_label->setStyleSheet("font-size: 12px;");
    offer_label->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    offer_label->hide();

    start_button = new QPushButton("Aufzeichnen");
    connect(start_button, &QPushButton::clicked, this, &Talvik::start_recording);
    stop_button = new QPushButton("Aufnahme beenden");
    connect(stop_button, &QPushButton::clicked, this, &Talvik::show_credentials_popup_and_upload);
    stop_button->setEnabled(false);
    pending_button = new QPushButton("Frühere Aufnahmen…");
    connect(pending_button, &QPushButton::clicked, &meeting_, &Meeting::offer_pending_recordings);
    pending_button->hide();

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(label);
    layout->addWidget(countdown_label);
    layout->addWidget(offer_label);
    layout->addWidget(start_button);
    layout->addWidget(stop_button);

    level_meter = new LevelMeter;
    layout->addWidget(level_meter);
    warning_label = new QLabel;
    warning_label->setWordWrap(true);
    warning_label->setTextFormat(Qt::PlainText);
    warning_label->setAlignment(Qt::AlignCenter);
    warning_label->setStyleSheet("font-size: 12px; color: #b71c1c;");
    warning_label->hide();
    layout->addWidget(warning_label);
    // Below the line that tells of them.
    layout->addWidget(pending_button);

    detect_meetings = new QAction("Meetings erkennen", this);
    detect_meetings->setCheckable(true);
    addAction(detect_meetings);
    start_with_session = new QAction("Bei der Anmeldung starten", this);
    start_with_session->setCheckable(true);
    addAction(start_with_session);
    ask_about_pending = new QAction("Frühere Aufnahmen…", this);
    ask_about_pending->setVisible(false);
    connect(ask_about_pending, &QAction::triggered, &meeting_, &Meeting::offer_pending_recordings);
    addAction(ask_about_pending);
    setContextMenuPolicy(Qt::ActionsContextMenu);

    setWindowTitle("Talvik");
    resize(300, 100);
}

void Talvik::show_state(MeetingState state) {
    start_button->setEnabled(state == MeetingState::idle);
    pending_button->setEnabled(state == MeetingState::idle);
    ask_about_pending->setEnabled(state == MeetingState::idle);
    // While submitting it stays as it was: the flow's dialogs are modal.
    if (!is_submitting(state)) stop_button->setEnabled(is_running(state));
    // The meter goes on while the recording waits for its device.
    if (!is_running(state) && !level_meter->isHidden()) {
        level_meter->clear();
        // The window gives back the room the meter took: as compact as before, with what shows.
        layout()->activate();
        resize(width(), std::max(height_without_meter_, minimumSizeHint().height()));
    } else if (is_running(state) && level_meter->isHidden()) {
        height_without_meter_ = height();
        level_meter->start(meeting_.device().max_input_channels);
    }
}

void Talvik::show_warnings(const QStringList& warnings) {
    if (warnings.join("\n") == warning_label->text()) return;
    const int height_before = warning_label->isHidden() ? 0 : warning_label->minimumHeight();
    warning_label->setText(warnings.join("\n"));
    warning_label->setVisible(!warnings.isEmpty());
    // A wrapped label does not make its window taller by itself.
    const int needed =
        warnings.isEmpty() ? 0 : warning_label->heightForWidth(warning_label->width());
    warning_label->setMinimumHeight(needed);
    if (needed < height_before) {
        // The window gives back the room the lines took.
        layout()->activate();
        resize(width(), minimumSizeHint().height());
    }
}

void Talvik::show_offer(const Offer& offer) {
    const bool was_shown = !offer_label->isHidden();
    // The program's name within the window's width: a long name never widens the window.
    Offer shown = offer;
    shown.program = offer_label->fontMetrics().elidedText(offer.program, Qt::ElideRight,
                                                          std::max(60, width() - 40));
    offer_label->setText(offer_text(shown));
    offer_label->setVisible(offer.kind != Offer::none);
    offer_label->setMinimumHeight(offer_label->heightForWidth(offer_label->width()));
    if (was_shown && offer_label->isHidden()) {
        // The window gives back the room the line took.
        layout()->activate();
        resize(width(), minimumSizeHint().height());
    }
}

void Talvik::show_minimized() {
    if (!comes_forward_only_when_mapped()) {
        showMinimized();
        return;
    }
    // A Wayland compositor minimizes only a window it knows: once the window is exposed, the
    // compositor has configured it.
    show();
    windowHandle()->installEventFilter(this);
}

bool Talvik::eventFilter(QObject* watched, QEvent* event) {
    if (watched == windowHandle() && event->type() == QEvent::Expose &&
        windowHandle()->isExposed()) {
        windowHandle()->removeEventFilter(this);
        QTimer::singleShot(0, this, [this] { windowHandle()->showMinimized(); });
    }
    return QWidget::eventFilter(watched, event);
}

void Talvik::closeEvent(QCloseEvent* event) {
    // Closed with the recording, the meeting's rest would be lost; where closing only hides the
    // window (a tray holds Talvik), nothing ends.
    if (!is_running(meeting_.state()) || !QApplication::quitOnLastWindowClosed()) {
        QWidget::closeEvent(event);
        return;
    }
    event->ignore();
    ask_about_running_recording(false);
}

void Talvik::end_talvik() {
    if (!is_running(meeting_.state())) {
        QApplication::quit();
        return;
    }
    // The question shows with the window, which may be hidden.
    come_to_front();
    ask_about_running_recording(true);
}

void Talvik::ask_about_running_recording(bool can_end_talvik) {
    if (close_question_) return;
    close_question_ = new QMessageBox(QMessageBox::Question, "Aufnahme läuft",
                                      "Die Aufnahme läuft noch.", QMessageBox::NoButton, this);
    close_question_->setInformativeText(
        can_end_talvik
            ? "Beenden Sie die Aufnahme mit „Aufnahme beenden“, damit sie hochgeladen wird. Wenn "
              "Sie Talvik jetzt beenden, bleibt das bisher Aufgenommene gespeichert und wird beim "
              "nächsten Start angeboten; der Rest des Meetings wird nicht aufgenommen."
            : "Talvik nimmt weiter auf. Beenden Sie die Aufnahme mit „Aufnahme beenden“, damit "
              "sie hochgeladen wird; danach können Sie Talvik schließen.");
    QPushButton* stop = close_question_->addButton("Aufnahme beenden", QMessageBox::AcceptRole);
    if (can_end_talvik) {
        QPushButton* end =
            close_question_->addButton("Talvik &beenden", QMessageBox::DestructiveRole);
        connect(end, &QPushButton::clicked, qApp, &QApplication::quit, Qt::QueuedConnection);
    }
    close_question_->addButton("Weiter aufnehmen", QMessageBox::RejectRole);
    close_question_->setDefaultButton(stop);
    close_question_->setAttribute(Qt::WA_DeleteOnClose);
    connect(stop, &QPushButton::clicked, this, &Talvik::show_credentials_popup_and_upload,
            Qt::QueuedConnection);
    close_question_->open();
}

void Talvik::show_pending(int count) {
    if (pending_button->isHidden() == (count == 0)) return;
    pending_button->setVisible(count > 0);
    ask_about_pending->setVisible(count > 0);
    // The window fits what it shows, and gives the room back.
    layout()->activate();
    resize(width(), std::max(height(), minimumSizeHint().height()));
    if (count == 0) resize(width(), minimumSizeHint().height());
}

void Talvik::follow_autostart(Autostart& autostart) {
    start_with_session->setChecked(autostart.enabled());
    connect(start_with_session, &QAction::triggered, &autostart, &Autostart::set_enabled);
    connect(&autostart, &Autostart::enabled_changed, start_with_session, &QAction::setChecked);
}

void Talvik::follow_detection(MeetingDetection& detection) {
    detect_meetings->setChecked(detection.enabled());
    connect(detect_meetings, &QAction::triggered, &detection, &MeetingDetection::set_enabled);
    connect(&detection, &MeetingDetection::enabled_changed, detect_meetings, &QAction::setChecked);
}

QString countdown_text(int remaining_seconds) {
    return QString("Verbleibende Zeit: %1:%2")
        .arg(remaining_seconds / 60, 2, 10, QChar('0'))
        .arg(remaining_seconds % 60, 2, 10, QChar('0'));
}

void Talvik::update_countdown_label() {
    countdown_label->setText(countdown_text(meeting_.remaining_time()));
}

void Talvik::come_to_front() {
    permit_focus_change();
    // A dialog's own loop would end with it: only the window is mapped anew.
    if (comes_forward_only_when_mapped() && QApplication::activeModalWidget() == nullptr &&
        isVisible() && !isActiveWindow()) {
        hide();
    }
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

}  // namespace app
