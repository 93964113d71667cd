#include "app/device_wait.h"

#include <QDir>
#include <QFile>

#include "record/os.h"
#include "record/record.h"

namespace app {

namespace {

constexpr int look_interval_ms = 250;
// PipeWire makes "Talvik Input" about half a second after its socket; a busy login takes longer.
constexpr int looks_after_a_change = 40;

}  // namespace

DeviceWait::DeviceWait(std::string device_name, QObject* parent)
    : QObject(parent), device_name_(std::move(device_name)) {
    looks_.setInterval(look_interval_ms);
    connect(&looks_, &QTimer::timeout, this, [this] {
        if (--looks_left_ <= 0) looks_.stop();
        look();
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
    if (!looks_.isActive()) looks_.start();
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
