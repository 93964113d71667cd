#pragma once

// In the background start "Talvik Input" may come only after Talvik: the audio server starts with
// the desktop session too, and its device a moment after it. The wait costs nothing meanwhile:
// Talvik looks when a place where a device or an audio server shows changes (the kernel's sound
// devices, the folder of the servers' sockets), and a few times more in the seconds after each
// change, while the server makes its devices; never on a timer of its own.

#include <QFileSystemWatcher>
#include <QObject>
#include <QTimer>
#include <string>

#include "record/device.h"

namespace app {

class DeviceWait : public QObject {
    Q_OBJECT
public:
    // Tells long_missing() when the device has not come after this long.
    static constexpr int long_missing_ms = 30000;

    explicit DeviceWait(std::string device_name, QObject* parent = nullptr);

    // Looks at once, then whenever something changed.
    void start();

signals:
    void found(const record::DeviceInfo& device);
    void long_missing();

private:
    void look();
    void something_changed();

    const std::string device_name_;
    QFileSystemWatcher places_;
    QTimer looks_;  // after a change: every quarter of a second, for a few seconds
    QTimer long_missing_;
    int looks_left_ = 0;
};

}  // namespace app
