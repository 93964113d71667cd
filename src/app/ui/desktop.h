#pragma once

// Talvik on the desktop beyond its window, for a user who looks at the meeting: the window's
// alerts as notifications, its state in the tray, and no idle, suspend or logout while a meeting
// is recorded or uploaded. Made by the program's start-up; a desktop without a notification
// service, a tray or an inhibit service changes nothing.

#include <QObject>

#include "app/desktop/inhibition.h"
#include "app/desktop/notifications.h"
#include "app/ui/tray_icon.h"

namespace app {

class Autostart;
class Meeting;
class MeetingDetection;
class Talvik;

// The tray's tooltip: the state, the time left and the warnings.
QString tray_tooltip(const Alerts& alerts);

class Desktop : public QObject {
    Q_OBJECT
public:
    // `background`: started with the session, where closing the window only hides it.
    Desktop(Meeting& meeting, Talvik& window, MeetingDetection& detection, Autostart& autostart,
            bool background);

private:
    // The alerts as the platform's notifications (desktop_linux.cpp, desktop_macos.cpp), and
    // what the user chose in them.
    void show_alerts(const Alerts& alerts, Talvik& window, Meeting& meeting);

    DesktopNotifications notifications_;
    TrayIcon tray_;
    DesktopInhibition inhibition_;
};

}  // namespace app
