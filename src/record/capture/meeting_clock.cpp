/*
 * Projects the meeting's frames from the last agreed point and returns how far the recording lags.
 */
#include "record/capture/meeting_clock.h"

namespace record {

uint64_t frames_missing(const MeetingClock& clock, std::chrono::steady_clock::time_point now,
                        double sample_rate, uint64_t captured) {
    const std::chrono::duration<double> since = now - clock.time;
    const double meeting_frames = clock.frames + since.count() * sample_rate;
    // Returning here keeps the unsigned subtraction below from wrapping.
    if (meeting_frames <= captured) return 0;
    return static_cast<uint64_t>(meeting_frames) - captured;
}

}  // namespace record
