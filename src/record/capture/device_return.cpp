#include "record/capture/device_return.h"

#include <algorithm>
#include <iterator>

namespace record {

namespace {

constexpr int looks_per_full_search = 60;
// The looks that ask the system, counted from the loss or from a change: every look in the first
// two seconds, in which a restarting server is usually back, then ever less often up to 16 s.
constexpr int looks_asking_the_system[] = {1, 2, 3, 4, 6, 8, 12, 16, 24, 32};

}  // namespace

DeviceReturn::DeviceReturn(std::string device_name, const os::DevicePlaces& places)
    : device_name_(std::move(device_name)), cards_(os::sound_cards()), places_(places) {}

bool DeviceReturn::maybe_back() {
    if (places_.changed()) looks_since_change_ = 0;
    ++looks_since_change_;
    const bool ask =
        std::find(std::begin(looks_asking_the_system), std::end(looks_asking_the_system),
                  looks_since_change_) != std::end(looks_asking_the_system);
    if (++looks_ % looks_per_full_search == 0) return true;
    return ask && (os::capture_device_opens(device_name_) || os::sound_cards() != cards_);
}

}  // namespace record
