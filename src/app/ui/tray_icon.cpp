/*
 * Draws the tray's pictures and connects its menu to the rest of the program. Clicks are only
 * forwarded as signals; what the menu then shows comes back through the setters, which change
 * visibility, check marks, picture and tooltip. The constructor builds the menu and sets the idle
 * state before the icon is shown.
 */
#include "app/ui/tray_icon.h"

#include <QPainter>
#include <QPixmap>

namespace app {

// Every measure is a fraction of the size, so all sizes look alike: at 16 pixels the idle dot is
// 4.8 wide and starts at 5.6, the coloured one is 9.6 wide and starts at 3.2.
QIcon tray_picture(TrayState state) {
    QIcon icon;
    for (const int size : {16, 22, 24, 32, 48, 64}) {
        QPixmap pixmap(size, size);
        pixmap.fill(Qt::transparent);
        QPainter painter(&pixmap);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        // Talvik's blue square, with a dot that is red while recording and amber for a warning.
        painter.setBrush(QColor("#1f4e79"));
        painter.drawRoundedRect(QRectF(0, 0, size, size), size * 0.22, size * 0.22);
        if (state != TrayState::idle) {
            painter.setBrush(QColor(state == TrayState::warning ? "#f9a825" : "#e53935"));
            painter.drawEllipse(QRectF(size * 0.2, size * 0.2, size * 0.6, size * 0.6));
        } else {
            painter.setBrush(Qt::white);
            painter.drawEllipse(QRectF(size * 0.35, size * 0.35, size * 0.3, size * 0.3));
        }
        // The painter has to let go of the pixmap before the icon takes its copy.
        painter.end();
        icon.addPixmap(pixmap);
    }
    return icon;
}

TrayIcon::TrayIcon(QObject* parent) : QObject(parent) {
    show_window_ = menu_.addAction("Fenster anzeigen");
    start_ = menu_.addAction("Aufzeichnen");
    start_->setVisible(false);
    stop_ = menu_.addAction("Aufnahme beenden");
    pending_ = menu_.addAction("Frühere Aufnahmen…");
    pending_->setVisible(false);
    connect(pending_, &QAction::triggered, this, &TrayIcon::pending_wanted);
    menu_.addSeparator();
    detect_ = menu_.addAction("Meetings erkennen");
    detect_->setCheckable(true);
    autostart_ = menu_.addAction("Bei der Anmeldung starten");
    autostart_->setCheckable(true);
    quit_ = menu_.addAction("Talvik beenden");
    quit_->setVisible(false);
    // triggered() comes from the user's click but not from setChecked(), so showing a setting does
    // not report it back as switched.
    connect(autostart_, &QAction::triggered, this, &TrayIcon::autostart_switched);
    connect(quit_, &QAction::triggered, this, &TrayIcon::quit_wanted);
    connect(show_window_, &QAction::triggered, this, &TrayIcon::window_wanted);
    connect(start_, &QAction::triggered, this, &TrayIcon::start_wanted);
    connect(stop_, &QAction::triggered, this, &TrayIcon::stop_wanted);
    connect(detect_, &QAction::triggered, this, &TrayIcon::detection_switched);
    connect(&icon_, &QSystemTrayIcon::activated, this, [this](auto reason) {
        // Other activations, such as the one that opens the context menu, leave the window alone.
        if (reason == QSystemTrayIcon::Trigger) emit window_wanted();
    });
    icon_.setContextMenu(&menu_);
    // state_ is still empty here, so even idle counts as a change: this sets the first picture and
    // hides the stop action.
    show_state(TrayState::idle, "Talvik");
    // Without a tray on the desktop this shows nothing; Qt shows it once one appears.
    icon_.show();
}

void TrayIcon::show_message(Alert, const AlertText& text) {
    icon_.showMessage(text.title, text.body,
                      text.urgent ? QSystemTrayIcon::Warning : QSystemTrayIcon::Information);
}

void TrayIcon::show_offer(const Offer& offer) {
    start_->setVisible(offer.kind == Offer::record);
    start_->setToolTip(offer_text(offer));
}

void TrayIcon::show_detection(bool enabled) { detect_->setChecked(enabled); }

void TrayIcon::show_autostart(bool enabled) { autostart_->setChecked(enabled); }

void TrayIcon::show_pending(int count) { pending_->setVisible(count > 0); }

void TrayIcon::offer_quit(bool offered) { quit_->setVisible(offered); }

void TrayIcon::show_state(TrayState state, const QString& tooltip) {
    if (state != state_) {
        state_ = state;
        icon_.setIcon(tray_picture(state));
        stop_->setVisible(state != TrayState::idle);
    }
    // Compared apart from the state, as the text can change while the state stays the same.
    if (icon_.toolTip() != tooltip) icon_.setToolTip(tooltip);
}

}  // namespace app
