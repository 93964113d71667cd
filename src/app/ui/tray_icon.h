#pragma once

// Talvik in the desktop's tray, where the desktop has one: idle, recording (red) or warning, the
// state and the time left in its tooltip, and a menu to show the window, to record the meeting it
// offers or end the recording, and to switch the meetings' detection.

#include <QAction>
#include <QMenu>
#include <QObject>
#include <QSystemTrayIcon>
#include <optional>

#include "app/meeting/alerts.h"

namespace app {

class TrayIcon : public QObject {
    Q_OBJECT
public:
    explicit TrayIcon(QObject* parent = nullptr);

    void show_state(TrayState state, const QString& tooltip);
    // An alert as the icon's message: where the desktop has no notification service of its own
    // to reach through the bus (macOS, whose notification centre shows it).
    void show_message(app::Alert alert, const app::AlertText& text);
    // "Aufzeichnen" while a meeting is offered.
    void show_offer(const Offer& offer);
    void show_detection(bool enabled);
    void show_autostart(bool enabled);
    // "Frühere Aufnahmen…" while earlier recordings wait for the user's word.
    void show_pending(int count);
    // "Beenden", where closing the window only hides it (the background start).
    void offer_quit(bool offered);

signals:
    // A click on the icon, or "Fenster anzeigen".
    void window_wanted();
    // "Aufzeichnen", "Aufnahme beenden".
    void start_wanted();
    void stop_wanted();
    void pending_wanted();
    // "Meetings erkennen", "Bei der Anmeldung starten" switched.
    void detection_switched(bool enabled);
    void autostart_switched(bool enabled);
    void quit_wanted();

private:
    QMenu menu_;
    QAction* show_window_ = nullptr;
    QAction* start_ = nullptr;
    QAction* stop_ = nullptr;
    QAction* pending_ = nullptr;
    QAction* detect_ = nullptr;
    QAction* autostart_ = nullptr;
    QAction* quit_ = nullptr;
    QSystemTrayIcon icon_;
    std::optional<TrayState> state_;
};

// The tray's picture of each state, drawn here: no image files to install.
QIcon tray_picture(TrayState state);

}  // namespace app
