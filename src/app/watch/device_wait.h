#pragma once

// In the background start "Talvik Input" may come only after Talvik: the audio server starts with
// the desktop session too, and its device a moment after it. The wait costs nothing meanwhile:
// Talvik looks when a place where a device or an audio server shows changes (the kernel's sound
// devices, the folder of the servers' sockets, JACK's sockets among the shared memory), and a few
// times more in the half minute after each change, while the server makes its devices; between
// changes nothing wakes.

#include <QFileSystemWatcher>
#include <QObject>
#include <QTimer>
#include <condition_variable>
#include <mutex>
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
    void folder_changed(const QString& folder);
    QStringList jack_names() const;
    void something_changed();
    // The looker thread: looks, a few times a second and then once a second, while looks are
    // left after the last change.
    void look_for_a_while();

    const std::string device_name_;
    QFileSystemWatcher places_;
    QString jack_place_;
    QStringList jack_names_;  // JACK's names there when last looked
    QTimer long_missing_;
    std::mutex mutex_;  // what the looker shares with this object's thread
    std::condition_variable wakeup_;
    int looks_left_ = 0;
    bool found_ = false;
    bool ending_ = false;
    std::thread looker_;
};

}  // namespace app
