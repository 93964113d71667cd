/*
 * Connects the tray, the window, the meeting and the two switches, so that each learns of the
 * others through signals. Requests from the tray go to the window, the meeting or a switch, and
 * their changes come back as what the tray shows. The constructor does all the wiring and also
 * decides whether closing the window ends the program.
 */
#include "app/ui/desktop.h"

#include <QApplication>

#include "app/desktop/autostart.h"
#include "app/desktop/meeting_detection.h"
#include "app/ui/talvik.h"

namespace app {

QString tray_tooltip(const Alerts& alerts) {
    if (alerts.tray_state() == TrayState::idle) return "Talvik";
    QString tooltip = "Talvik – Aufnahme läuft";
    const Countdown& countdown = alerts.countdown();
    // The first part goes unnumbered. Part 2 with 754 seconds left gives "(Teil 2)" and, on the
    // next line, 12:34.
    if (countdown.part > 1) tooltip += QString(" (Teil %1)").arg(countdown.part);
    tooltip += "\n" + countdown_text(countdown.seconds_left);
    for (const QString& warning : alerts.warnings()) tooltip += "\n" + warning;
    return tooltip;
}

Desktop::Desktop(Meeting& meeting, Talvik& window, MeetingDetection& detection,
                 Autostart& autostart, bool background) {
    const Alerts& alerts = meeting.alerts();
    show_alerts(alerts, window, meeting);
    connect(&alerts, &Alerts::changed, this,
            [this, &alerts] { tray_.show_state(alerts.tray_state(), tray_tooltip(alerts)); });
    connect(&meeting, &Meeting::state_changed, &inhibition_, &DesktopInhibition::follow);
    connect(&tray_, &TrayIcon::window_wanted, &window, &Talvik::come_to_front);
    // Queued: the stop's dialogs open once the tray's menu has closed.
    connect(&tray_, &TrayIcon::stop_wanted, &window, &Talvik::show_credentials_popup_and_upload,
            Qt::QueuedConnection);
    connect(&tray_, &TrayIcon::start_wanted, &window, &Talvik::start_recording);
    connect(&meeting, &Meeting::pending_counted, &tray_, &TrayIcon::show_pending);
    // Queued, as the stop: the question opens once the tray's menu has closed.
    connect(
        &tray_, &TrayIcon::pending_wanted, &window,
        [&window, &meeting] {
            // The window comes first, so that the question opens over a visible window.
            window.come_to_front();
            meeting.offer_pending_recordings();
        },
        Qt::QueuedConnection);
    const MeetingOffers& offers = meeting.offers();
    connect(&offers, &MeetingOffers::changed, this,
            [this, &offers] { tray_.show_offer(offers.offer()); });
    // The signal reports only changes, so the starting state is set by hand, before the tray's
    // switch is connected. Later a click goes to set_enabled, and the tray follows
    // enabled_changed.
    tray_.show_detection(detection.enabled());
    connect(&tray_, &TrayIcon::detection_switched, &detection, &MeetingDetection::set_enabled);
    connect(&detection, &MeetingDetection::enabled_changed, &tray_, &TrayIcon::show_detection);
    tray_.show_autostart(autostart.enabled());
    connect(&tray_, &TrayIcon::autostart_switched, &autostart, &Autostart::set_enabled);
    connect(&autostart, &Autostart::enabled_changed, &tray_, &TrayIcon::show_autostart);
    // Started with the session and in a tray: closing the window hides it, "Talvik beenden" ends.
    const bool hides = background && QSystemTrayIcon::isSystemTrayAvailable();
    QApplication::setQuitOnLastWindowClosed(!hides);
    tray_.offer_quit(hides);
    connect(&tray_, &TrayIcon::quit_wanted, &window, &Talvik::end_talvik);
}

}  // namespace app
