#pragma once

// Audio that the device never delivered because Talvik or its audio server stood still (stopped,
// starved, frozen): the frames a capture receives fall behind the clock by the time it stood, and
// nobody replays them. The ring's drain asks here at every round. Blocks that come again after a
// gap wait until a catch-up burst has settled; then the rise of the shortfall across the gap is
// the audio lost, and that much silence goes before them, so that the recording's time stays the
// meeting's. A suspend adds nothing (the machine slept: no meeting was recorded meanwhile), and
// neither does a device that runs fast or slow (the rise is measured across a gap only).

#include <cstdint>

#include "record/platform/os.h"

namespace record {

class StallWatch {
public:
    // Silence only for a loss longer than this; a shorter rise is the jitter of the blocks.
    static constexpr double least_loss_seconds = 0.25;
    // Blocks that come after this long without one may follow a stall.
    static constexpr double gap_seconds = 0.25;
    // How long they wait for a catch-up burst to arrive.
    static constexpr double settle_seconds = 0.2;
    // A sleep of the machine longer than this across the gap was a suspend.
    static constexpr double suspend_seconds = 0.1;

    explicit StallWatch(uint32_t sample_rate) : rate_(sample_rate) {}

    struct Step {
        bool hold = false;     // keep this round's blocks back, after those held already
        uint64_t silence = 0;  // frames of silence before the blocks held, which go on now
    };
    // One round of the drain at `now`, in which `frames` came (with the ring's lost frames).
    // `last`: no round follows, and nothing may stay held.
    Step round(const os::StallClocks& now, uint64_t frames, bool last = false);

private:
    double shortfall(const os::StallClocks& now) const {
        return (now.running - start_) * rate_ - double(received_);
    }

    const uint32_t rate_;
    bool started_ = false;
    double start_ = 0;       // when the first frame was captured, as far as the clock tells
    uint64_t received_ = 0;  // frames since then, the silence put in included
    double last_frames_at_ = 0;
    double asleep_before_ = 0;  // the sleep at the last round before the gap
    double baseline_ = 0;       // the shortfall at the last round before the gap, in frames
    bool holding_ = false;
    double holding_since_ = 0;
};

}  // namespace record
