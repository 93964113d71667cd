// macOS: built only there; untested.

#include <QApplication>

#include "app/ui/desktop.h"
#include "app/ui/window_focus.h"

namespace app {

void permit_focus_change() {}

bool comes_forward_only_when_mapped() { return false; }

bool has_focus() { return QApplication::activeWindow() != nullptr; }

void Desktop::show_alerts(const Alerts& alerts, Talvik&, Meeting&) {
    // No freedesktop service there: the tray icon's messages reach the notification centre.
    connect(&alerts, &Alerts::raised, &tray_, &TrayIcon::show_message);
}

}  // namespace app
