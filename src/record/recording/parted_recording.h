#pragma once

// A meeting's audio as consecutive parts of at most a set number of frames, each a Recording of
// its own: the service takes an hour at most per upload, and a meeting may last longer. The
// capture appends here, and every frame goes to exactly one part, in order; a block that crosses
// a part's end is split there. The recorder's worker follows one part at a time, the oldest that
// it has not let go.

#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>

#include "record/capture/block_sink.h"
#include "record/recording/recording.h"

namespace record {

class PartedRecording : public BlockSink {
public:
    static constexpr uint64_t no_limit = UINT64_MAX;

    PartedRecording(int channels, uint32_t sample_rate, uint64_t part_frames = no_limit);

    int channels() const override { return channels_; }
    uint32_t sample_rate() const override { return sample_rate_; }
    // Appends a copy of one block, to the part whose room it fills; a part that is full is
    // followed by a new one. Never on the audio callback's thread: a new part allocates.
    void append(const int16_t* samples, std::size_t frames) override;
    // The same for silence, which each part keeps at the cost of one block of zeros.
    void append_silence(std::size_t frames) override;

    // The worker's part: valid until next().
    Recording& current();
    // Whether the current part holds all the frames it may.
    bool current_full() const;
    // Frames in the current part.
    uint64_t current_frame_count() const;
    // Frames in the parts after the current one.
    uint64_t frames_after_current() const;
    // Ends the current part here, if frames still go to it: the next frame begins a new part.
    void cut();
    // Lets the current part go and follows the one after it. Whoever followed the current part
    // must be done with it, and it must have been cut or be full.
    Recording& next();

    // Frames since the start, in every part.
    uint64_t captured_frame_count() const;
    // The frames of the parts up to the current one, of that one up to its end once it is marked.
    uint64_t recorded_frame_count() const;

private:
    const int channels_;
    const uint32_t sample_rate_;
    const uint64_t part_frames_;

    mutable std::mutex mutex_;                      // the list of parts, not what each holds
    std::deque<std::unique_ptr<Recording>> parts_;  // the current one first; appends go to the last
    uint64_t frames_in_last_ = 0;
    uint64_t frames_before_last_ = 0;  // in the parts before the last, let go ones included
    uint64_t frames_before_current_ = 0;

    void begin_part();
};

}  // namespace record
