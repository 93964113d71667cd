#include "app/device_wait.h"

#include <QDir>
#include <QFile>

#include "record/os.h"
#include "record/record.h"

namespace app {

namespace {

// PipeWire makes "Talvik Input" about half a second after its socket: four looks a second for
// the first two seconds after a change, then one a second for half a minute, for a busy login.
constexpr int quick_interval_ms = 250;
constexpr int quick_looks = 8;
constexpr int slow_interval_ms = 1000;
constexpr int looks_after_a_change = quick_looks + 30;
// A look opens the ALSA device of the name, which takes a moment; PortAudio, which opens every
// device (a JACK server's too), comes up only every few looks.
constexpr int looks_per_full_look = 4;

}  // namespace

DeviceWait::DeviceWait(std::string device_name, QObject* parent)
    : QObject(parent), device_name_(std::move(device_name)) {
    connect(&looks_, &QTimer::timeout, this, [this] {
        --looks_left_;
        if (looks_left_ <= 0) looks_.stop();
        if (looks_after_a_change - looks_left_ == quick_looks) looks_.setInterval(slow_interval_ms);
        const bool full = looks_left_ % looks_per_full_look == 0;
        if (full || record::os::capture_device_opens(device_name_)) look();
    });
    long_missing_.setSingleShot(true);
    long_missing_.setInterval(long_missing_ms);
    connect(&long_missing_, &QTimer::timeout, this, &DeviceWait::long_missing);
    connect(&places_, &QFileSystemWatcher::directoryChanged, this, &DeviceWait::something_changed);
}

void DeviceWait::start() {
    for (const std::string& place : record::os::audio_server_places()) {
        // A folder that is not there yet (no sound card) is watched from above.
        QString folder = QFile::decodeName(place.c_str());
        while (!QDir(folder).exists() && folder.lastIndexOf('/') > 0) {
            folder.truncate(folder.lastIndexOf('/'));
        }
        places_.addPath(folder);
    }
    long_missing_.start();
    look();
}

void DeviceWait::something_changed() {
    looks_left_ = looks_after_a_change;
    looks_.start(quick_interval_ms);
}

void DeviceWait::look() {
    try {
        const record::DeviceInfo device = record::initialize_device(device_name_);
        looks_.stop();
        long_missing_.stop();
        places_.removePaths(places_.directories());
        emit found(device);
    } catch (const std::exception&) {
        // Not yet: the next change looks again.
    }
}

}  // namespace app
