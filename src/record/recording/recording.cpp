/*
 * Keeps captured audio as a queue of blocks numbered from zero over the whole recording, so a
 * block keeps its number after earlier ones are released. Appending adds at the back, while taking
 * drops durable blocks from the front and hands out raw pointers to the rest. Released blocks
 * leave only their lengths behind, from which the totals are still computed. The private helpers
 * take no lock, as their callers already hold the non-recursive mutex.
 */
#include "record/recording/recording.h"

#include <algorithm>
#include <stdexcept>
#include <string>

namespace record {

Recording::Recording(int channels, uint32_t sample_rate)
    : channels_(channels), sample_rate_(sample_rate) {}

void Recording::append(const int16_t* samples, std::size_t frames) {
    // Copy before taking the lock, so that the lock covers only the append.
    auto block = std::make_shared<const SampleBlock>(samples, samples + frames * channels_);
    std::lock_guard<std::mutex> lock(mutex_);
    in_memory_.push_back(std::move(block));
    frame_count_ += frames;
}

void Recording::append_silence(std::size_t frames) {
    // At 48000 Hz a piece is 4800 frames; the minimum of 1 keeps the loop advancing at rates below
    // 10.
    const std::size_t piece = std::max<std::size_t>(sample_rate_ / 10, 1);
    std::lock_guard<std::mutex> lock(mutex_);
    for (std::size_t left = frames; left > 0;) {
        const std::size_t count = std::min(left, piece);
        const std::size_t samples = count * static_cast<std::size_t>(channels_);
        // A shorter remainder replaces the cached block, while queued entries keep the old one
        // alive through their own pointers.
        if (!silence_ || silence_->size() != samples) {
            silence_ = std::make_shared<const SampleBlock>(samples, int16_t{0});
        }
        in_memory_.push_back(silence_);
        frame_count_ += count;
        left -= count;
    }
}

std::vector<const SampleBlock*> Recording::take(std::size_t first, std::size_t durable) {
    std::lock_guard<std::mutex> lock(mutex_);
    // Stopping at `first` as well keeps the blocks about to be returned, even if `durable` is
    // larger.
    while (first_in_memory_ < durable && first_in_memory_ < first && !in_memory_.empty()) {
        const std::size_t frames = in_memory_.front()->size() / channels_;
        // Blocks of 480, 480 and 512 frames become the runs (480, 2) and (512, 1).
        if (released_runs_.empty() || released_runs_.back().first != frames) {
            released_runs_.emplace_back(frames, 0);
        }
        ++released_runs_.back().second;
        in_memory_.pop_front();
        ++first_in_memory_;
    }
    return blocks_from(first);
}

Recording::Ending Recording::take_to_end(std::size_t first) {
    std::lock_guard<std::mutex> lock(mutex_);
    // SIZE_MAX means not ended yet, so a later call keeps the first end.
    if (end_ == SIZE_MAX) end_ = first_in_memory_ + in_memory_.size();
    const std::size_t count = block_count();
    return {blocks_from(first), count, byte_count(count)};
}

std::vector<const SampleBlock*> Recording::blocks_from(std::size_t first) const {
    if (first < first_in_memory_) {
        throw std::logic_error("block " + std::to_string(first) + " has already left memory");
    }
    // A `first` at or past the end gives an empty list.
    const std::size_t end = std::min(end_, first_in_memory_ + in_memory_.size());
    std::vector<const SampleBlock*> blocks;
    blocks.reserve(end > first ? end - first : 0);
    for (std::size_t i = first; i < end; ++i)
        blocks.push_back(in_memory_[i - first_in_memory_].get());
    return blocks;
}

uint64_t Recording::captured_frame_count() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return frame_count_;
}

uint64_t Recording::recorded_frame_count() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return byte_count(block_count()) / (uint64_t(channels_) * sizeof(int16_t));
}

std::size_t Recording::block_count() const {
    return std::min(end_, first_in_memory_ + in_memory_.size());
}

uint64_t Recording::byte_count(std::size_t block_count) const {
    uint64_t bytes = 0;
    std::size_t counted = 0;
    for (const auto& [frames, blocks] : released_runs_) {
        const std::size_t n = std::min(blocks, block_count - counted);
        bytes += uint64_t(n) * frames * channels_ * sizeof(int16_t);
        counted += n;
        if (counted == block_count) return bytes;
    }
    for (const auto& block : in_memory_) {
        // Blocks queued after the end are not counted.
        if (counted++ == block_count) break;
        bytes += block->size() * sizeof(int16_t);
    }
    return bytes;
}

}  // namespace record
