#pragma once

// The meeting's time beside the recording's: where they last agreed, and the silence that brings
// the recording up to the meeting after the device was away.

#include <chrono>
#include <cstdint>

namespace record {

// Where the meeting's time and the captured frames last agreed: when a stream started.
struct MeetingClock {
    std::chrono::steady_clock::time_point time;
    uint64_t frames = 0;
};

// The frames of silence that bring a recording of `captured` frames at `sample_rate` up to the
// meeting's time at `now`; none when it is not behind.
uint64_t frames_missing(const MeetingClock& clock, std::chrono::steady_clock::time_point now,
                        double sample_rate, uint64_t captured);

}  // namespace record
