#pragma once

// A device that went away while recording: when to look whether it is back.

#include <string>

#include "record/platform/os.h"

namespace record {

// Whether the device may be back, asked twice a second while the recording waits. Starting
// PortAudio to look costs tens of milliseconds (it opens every device it lists), so this looks
// first at what the system tells in a fraction of that: whether a capture device of the name
// opens, or whether the sound cards changed. Even that costs milliseconds while an audio server is
// away, so it is asked often only in the first seconds after the device went away (a server that
// restarts is usually back by then) or after something changed in the audio servers' places (a
// new socket, a new card), less and less often up to 16 s after, and then not until the next
// change. Every sixtieth look (30 s at two a second) says yes regardless, for whatever cannot be
// watched.
class DeviceReturn {
public:
    explicit DeviceReturn(std::string device_name,
                          const os::DevicePlaces& places = os::device_places());

    bool maybe_back();

private:
    std::string device_name_;
    std::string cards_;  // the cards when the device went away
    os::FolderWatch places_;
    int looks_ = 0;
    int looks_since_change_ = 0;  // since the loss or the last change in the places watched
};

}  // namespace record
