#include "app/ui/desktop.h"

#include "app/ui/talvik.h"

namespace app {

QString tray_tooltip(const Alerts& alerts) {
    if (alerts.tray_state() == TrayState::idle) return "Talvik";
    QString tooltip = "Talvik – Aufnahme läuft\n" + countdown_text(alerts.seconds_left());
    for (const QString& warning : alerts.warnings()) tooltip += "\n" + warning;
    return tooltip;
}

Desktop::Desktop(const Meeting& meeting, Talvik& window) {
    const Alerts& alerts = meeting.alerts();
    show_alerts(alerts);
    connect(&alerts, &Alerts::changed, this,
            [this, &alerts] { tray_.show_state(alerts.tray_state(), tray_tooltip(alerts)); });
    connect(&meeting, &Meeting::state_changed, &inhibition_, &DesktopInhibition::follow);
    connect(&tray_, &TrayIcon::window_wanted, &window, &Talvik::come_to_front);
    // Queued: the stop's dialogs open once the tray's menu has closed.
    connect(&tray_, &TrayIcon::stop_wanted, &window, &Talvik::show_credentials_popup_and_upload,
            Qt::QueuedConnection);
}

}  // namespace app
