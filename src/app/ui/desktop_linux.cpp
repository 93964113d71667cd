#include <xcb/xcb.h>

#include <QApplication>
#include <QGuiApplication>
#include <QWidget>
#include <QX11Info>
#include <algorithm>
#include <cstdlib>
#include <memory>

#include "app/ui/desktop.h"
#include "app/ui/talvik.h"
#include "app/ui/window_focus.h"

namespace app {

void permit_focus_change() {
    // X moves the focus only for a request newer than its last change: the last event this
    // program saw may be older than the user's click on the window in front.
    if (QX11Info::isPlatformX11()) QX11Info::setAppTime(QX11Info::getTimestamp());
}

bool comes_forward_only_when_mapped() {
    return QGuiApplication::platformName().startsWith("wayland");
}

bool has_focus() {
    if (QX11Info::isPlatformX11()) {
        xcb_connection_t* connection = QX11Info::connection();
        const std::unique_ptr<xcb_get_input_focus_reply_t, decltype(&std::free)> focus(
            xcb_get_input_focus_reply(connection, xcb_get_input_focus(connection), nullptr),
            &std::free);
        if (focus) {
            const QWidgetList windows = QApplication::topLevelWidgets();
            return std::any_of(windows.begin(), windows.end(), [&](const QWidget* window) {
                return window->isVisible() && window->internalWinId() == focus->focus;
            });
        }
    }
    return QApplication::activeWindow() != nullptr;
}

void Desktop::show_alerts(const Alerts& alerts, Talvik& window, Meeting& meeting) {
    connect(&alerts, &Alerts::raised, &notifications_, &DesktopNotifications::show);
    connect(&alerts, &Alerts::withdrawn, &notifications_, &DesktopNotifications::withdraw);
    // Queued, as the tray's: the stop's dialogs open once the notification's call has returned.
    connect(
        &notifications_, &DesktopNotifications::action_invoked, &window,
        [&window, &meeting](Alert alert, const QString& key) {
            if (key == "record") window.start_recording();
            if (key == "stop") window.show_credentials_popup_and_upload();
            if (key == "dismiss") window.dismiss_offer();
            if (key == "default") window.come_to_front();
            if (key == "pending" || (key == "default" && alert == Alert::pending)) {
                window.come_to_front();
                meeting.offer_pending_recordings();
            }
        },
        Qt::QueuedConnection);
}

}  // namespace app
