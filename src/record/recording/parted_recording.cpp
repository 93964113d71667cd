/*
 * Spreads one stream of frames over a queue of Recordings. Appends fill the last part while the
 * follower works on the first, so several parts can wait when it lags. One mutex guards the queue
 * and the frame counters, from which the totals are derived even after parts are let go.
 */
#include "record/recording/parted_recording.h"

#include <algorithm>

namespace record {

// At least one frame per part: with 0, append() would take nothing and loop for ever.
PartedRecording::PartedRecording(int channels, uint32_t sample_rate, uint64_t part_frames)
    : channels_(channels),
      sample_rate_(sample_rate),
      part_frames_(std::max<uint64_t>(part_frames, 1)) {
    parts_.push_back(std::make_unique<Recording>(channels, sample_rate));
}

void PartedRecording::append(const int16_t* samples, std::size_t frames) {
    std::lock_guard<std::mutex> lock(mutex_);
    while (frames > 0) {
        // A full part gets its successor only when another frame arrives, so an exact fit leaves
        // no empty part behind. With a limit of 100 and 80 frames in the part, a block of 50 is
        // split into 20 and 30.
        if (frames_in_last_ == part_frames_) begin_part();
        const std::size_t taken =
            static_cast<std::size_t>(std::min<uint64_t>(frames, part_frames_ - frames_in_last_));
        parts_.back()->append(samples, taken);
        frames_in_last_ += taken;
        samples += taken * channels_;
        frames -= taken;
    }
}

void PartedRecording::append_silence(std::size_t frames) {
    std::lock_guard<std::mutex> lock(mutex_);
    while (frames > 0) {
        if (frames_in_last_ == part_frames_) begin_part();
        const std::size_t taken =
            static_cast<std::size_t>(std::min<uint64_t>(frames, part_frames_ - frames_in_last_));
        parts_.back()->append_silence(taken);
        frames_in_last_ += taken;
        frames -= taken;
    }
}

Recording& PartedRecording::current() {
    std::lock_guard<std::mutex> lock(mutex_);
    return *parts_.front();
}

bool PartedRecording::current_full() const {
    std::lock_guard<std::mutex> lock(mutex_);
    // A part ended by cut() may be short of the limit, but it has a successor.
    return parts_.size() > 1 || frames_in_last_ == part_frames_;
}

uint64_t PartedRecording::current_frame_count() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return parts_.front()->captured_frame_count();
}

uint64_t PartedRecording::frames_after_current() const {
    std::lock_guard<std::mutex> lock(mutex_);
    // Parts of 100, 100 and 30 with the first let go: 200 + 30 - 100 - 100 = 30.
    return frames_before_last_ + frames_in_last_ - frames_before_current_ -
           parts_.front()->captured_frame_count();
}

// The caller holds mutex_, which is not recursive.
void PartedRecording::begin_part() {
    parts_.push_back(std::make_unique<Recording>(channels_, sample_rate_));
    frames_before_last_ += frames_in_last_;
    frames_in_last_ = 0;
}

void PartedRecording::cut() {
    std::lock_guard<std::mutex> lock(mutex_);
    if (parts_.size() == 1) begin_part();
}

Recording& PartedRecording::next() {
    std::lock_guard<std::mutex> lock(mutex_);
    if (parts_.size() == 1) begin_part();
    frames_before_current_ += parts_.front()->captured_frame_count();
    // Destroys the Recording, so references to it from current() dangle from here on.
    parts_.pop_front();
    return *parts_.front();
}

uint64_t PartedRecording::captured_frame_count() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return frames_before_last_ + frames_in_last_;
}

uint64_t PartedRecording::recorded_frame_count() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return frames_before_current_ + parts_.front()->recorded_frame_count();
}

}  // namespace record
