#pragma once

// What the recorder has to tell, one type for each thing that happened, in the order it happened.
// Its worker and the GUI thread post them to the recorder's Mailbox; the recorder tells each, on
// the GUI thread, as its signals (recorder.h).

#include <string>
#include <variant>

namespace record::events {

// A recording was started (capturing), or stopped or let go (idle).
struct Started {};
struct Ended {};
// The capture cannot go on; `interrupted`: it ran, and the recording stays for the stop; otherwise
// it never started (idle).
struct Failed {
    std::string reason;
    bool interrupted = false;
};
// The stream stopped by itself and the recording waits for the device (waiting); the device is
// back and the recording goes on after this much silence (capturing).
struct DeviceAway {};
struct DeviceBack {
    double gap_seconds = 0;
};
// Audio the capture could not keep is silence in the recording.
struct AudioLost {
    double seconds = 0;
};
// The recording is no longer kept on the disk while it runs.
struct FileFailed {
    std::string reason;
};
// Seconds of the recording its file system still holds.
struct RoomMeasured {
    double seconds = 0;
};
// The recording goes on as this part.
struct PartBegun {
    int part = 0;
};

}  // namespace record::events

namespace record {

using RecorderEvent = std::variant<events::Started, events::Ended, events::Failed,
                                   events::DeviceAway, events::DeviceBack, events::AudioLost,
                                   events::FileFailed, events::RoomMeasured, events::PartBegun>;

}  // namespace record
