/*
 * Tracks the shortfall, the frames the clock expects less those received, and compares it across a
 * gap in delivery. Rounds without frames leave the baseline alone, so it still describes the last
 * normal round when blocks return.
 */
#include "record/capture/stall_watch.h"

#include <cmath>

namespace record {

StallWatch::Step StallWatch::round(const os::StallClocks& now, uint64_t frames, bool last) {
    if (!started_) {
        if (frames == 0) return {};
        // The frames of the first round were captured before it.
        started_ = true;
        start_ = now.running - double(frames) / rate_;
        received_ = frames;
        last_frames_at_ = now.running;
        asleep_before_ = now.asleep;
        baseline_ = shortfall(now);
        return {};
    }
    received_ += frames;
    if (holding_) {
        if (!last && now.running - holding_since_ < settle_seconds) return {true, 0};
        holding_ = false;
        Step step;
        // At 48000 Hz, a baseline of 100 and a shortfall of 48100 after the burst give 48000
        // frames of silence, one second.
        const double lost = shortfall(now) - baseline_;
        const bool slept = now.asleep - asleep_before_ > suspend_seconds;
        if (!slept && lost > least_loss_seconds * rate_) {
            step.silence = static_cast<uint64_t>(std::llround(lost));
            // Counted as received, the silence lowers the new baseline, so the same loss is not
            // filled twice.
            received_ += step.silence;
        }
        last_frames_at_ = now.running;
        asleep_before_ = now.asleep;
        baseline_ = shortfall(now);
        return step;
    }
    if (frames == 0) return {};
    if (!last && now.running - last_frames_at_ > gap_seconds) {
        holding_ = true;
        holding_since_ = now.running;
        return {true, 0};
    }
    last_frames_at_ = now.running;
    asleep_before_ = now.asleep;
    baseline_ = shortfall(now);
    return {};
}

}  // namespace record
