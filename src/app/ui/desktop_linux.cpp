#include "app/ui/desktop.h"

namespace app {

void Desktop::show_alerts(const Alerts& alerts) {
    connect(&alerts, &Alerts::raised, &notifications_, &DesktopNotifications::show);
    connect(&alerts, &Alerts::withdrawn, &notifications_, &DesktopNotifications::withdraw);
}

}  // namespace app
