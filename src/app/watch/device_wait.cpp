#include "app/watch/device_wait.h"

#include <chrono>
#include <optional>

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
    : QObject(parent), device_name_(std::move(device_name)), places_(record::os::device_places()) {
    long_missing_.setSingleShot(true);
    long_missing_.setInterval(long_missing_ms);
    connect(&long_missing_, &QTimer::timeout, this, &DeviceWait::long_missing);
}

DeviceWait::~DeviceWait() {
    ending_ = true;
    places_.wake();
    if (looker_.joinable()) looker_.join();
}

void DeviceWait::start() {
    long_missing_.start();
    // The looks run on a thread of their own: PortAudio takes a moment to come up, and the
    // window's thread stays free meanwhile.
    if (!looker_.joinable()) looker_ = std::thread(&DeviceWait::look_for_a_while, this);
}

void DeviceWait::look_for_a_while() {
    int looks_left = looks_after_a_change;  // the first look at once
    for (int done = 0; !ending_; ++done) {
        if (looks_left > 0) {
            --looks_left;
            std::optional<record::DeviceInfo> device;
            try {
                device = record::initialize_device(device_name_);
            } catch (const std::exception&) {
                // Not yet.
            }
            if (device) {
                QMetaObject::invokeMethod(
                    this,
                    [this, device = *device] {
                        long_missing_.stop();
                        emit found(device);
                    },
                    Qt::QueuedConnection);
                return;
            }
        }
        // Until the next change once the looks ran out: the thread waits without waking.
        const auto interval = looks_left <= 0      ? -1ms
                              : done < quick_looks ? quick_interval
                                                   : slow_interval;
        if (places_.wait(interval) && places_.changed()) {
            looks_left = looks_after_a_change;
            done = -1;
        }
    }
}

}  // namespace app
