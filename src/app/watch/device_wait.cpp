#include "app/watch/device_wait.h"

#include <QDir>
#include <QFile>
#include <chrono>
#include <optional>

#include "record/engine.h"

namespace app {

namespace {

using namespace std::chrono_literals;

// PipeWire makes "Talvik Input" about half a second after its socket: four looks a second for
// the first two seconds after a change, then one a second for half a minute, for a busy login.
constexpr auto quick_interval = 250ms;
constexpr int quick_looks = 8;
constexpr auto slow_interval = 1000ms;
constexpr int looks_after_a_change = quick_looks + 30;

}  // namespace

DeviceWait::DeviceWait(std::string device_name, QObject* parent)
    : QObject(parent), device_name_(std::move(device_name)) {
    long_missing_.setSingleShot(true);
    long_missing_.setInterval(long_missing_ms);
    connect(&long_missing_, &QTimer::timeout, this, &DeviceWait::long_missing);
    connect(&places_, &QFileSystemWatcher::directoryChanged, this, &DeviceWait::folder_changed);
}

DeviceWait::~DeviceWait() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        ending_ = true;
    }
    wakeup_.notify_all();
    if (looker_.joinable()) looker_.join();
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
    jack_place_ = QFile::decodeName(record::os::jack_server_place().c_str());
    if (!jack_place_.isEmpty() && places_.addPath(jack_place_)) jack_names_ = jack_names();
    long_missing_.start();
    something_changed();  // the first look, at once
}

QStringList DeviceWait::jack_names() const {
    return QDir(jack_place_).entryList({"jack_*"}, QDir::System | QDir::Files, QDir::Name);
}

void DeviceWait::folder_changed(const QString& folder) {
    // Other programs' shared memory comes and goes all the time: only JACK's names count there.
    if (folder == jack_place_) {
        QStringList names = jack_names();
        if (names == jack_names_) return;
        jack_names_ = std::move(names);
    }
    something_changed();
}

void DeviceWait::something_changed() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        looks_left_ = looks_after_a_change;
        // The looks run on a thread of their own: PortAudio takes a moment to come up, and the
        // window's thread stays free meanwhile.
        if (!looker_.joinable()) looker_ = std::thread(&DeviceWait::look_for_a_while, this);
    }
    // A looker that ran out of looks sleeps until this change.
    wakeup_.notify_all();
}

void DeviceWait::look_for_a_while() {
    std::unique_lock<std::mutex> lock(mutex_);
    for (int done = 0; !ending_ && !found_; ++done) {
        if (looks_left_ <= 0) {
            // Until the next change: the thread waits without waking.
            wakeup_.wait(lock, [this] { return ending_ || looks_left_ > 0; });
            done = 0;
            continue;
        }
        --looks_left_;
        lock.unlock();
        std::optional<record::DeviceInfo> device;
        try {
            device = record::initialize_device(device_name_);
        } catch (const std::exception&) {
            // Not yet.
        }
        lock.lock();
        if (device) {
            found_ = true;
            QMetaObject::invokeMethod(
                this,
                [this, device = *device] {
                    long_missing_.stop();
                    places_.removePaths(places_.directories());
                    emit found(device);
                },
                Qt::QueuedConnection);
            return;
        }
        wakeup_.wait_for(lock, done < quick_looks ? quick_interval : slow_interval,
                         [this] { return ending_; });
    }
}

}  // namespace app
