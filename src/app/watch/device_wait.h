#pragma once

// In the background start "Talvik Input" may come only after Talvik: the audio server starts with
// the desktop session too, and its device a moment after it. The wait costs nothing meanwhile:
// Talvik looks when a place where a device or an audio server shows changes (the places the
// recording's wait for a lost device watches too, record::os::FolderWatch), and a few times more
// in the half minute after each change, while the server makes its devices; between changes
// nothing wakes.

#include <QObject>
#include <QTimer>
#include <atomic>
#include <string>
#include <thread>

#include "record/engine.h"

namespace app {

class DeviceWait : public QObject {
    Q_OBJECT
public:
    // Tells long_missing() when the device has not come after this long.
    static constexpr int long_missing_ms = 30000;

    explicit DeviceWait(std::string device_name, QObject* parent = nullptr);
    ~DeviceWait() override;

    // Looks at once, then whenever something changed.
    void start();

signals:
    void found(const record::DeviceInfo& device);
    void long_missing();

private:
    // The looker thread: looks, a few times a second and then once a second, while looks are
    // left after the last change, and sleeps until the next change.
    void look_for_a_while();

    const std::string device_name_;
    record::os::FolderWatch places_;
    QTimer long_missing_;
    std::atomic<bool> ending_{false};
    std::thread looker_;
};

}  // namespace app
