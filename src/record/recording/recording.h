#pragma once

// The blocks of one recording, in the order they were captured, under one lock. The
// capture's drain appends (capture_ring.h: never the audio callback itself); one consumer, the
// recording's sinks, takes the new blocks in order, hands them on to the file, the encoder and
// the meter, and releases them once the file holds them on the disk, all in one call a round.
// While the file cannot be written they stay here.

#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

#include "record/capture/block_sink.h"

namespace record {

// One capture callback's audio: frames of interleaved signed 16-bit samples, all channels.
using SampleBlock = std::vector<int16_t>;

class Recording : public BlockSink {
public:
    Recording(int channels, uint32_t sample_rate);
    Recording(const Recording&) = delete;
    Recording& operator=(const Recording&) = delete;

    int channels() const override { return channels_; }
    uint32_t sample_rate() const override { return sample_rate_; }

    // Appends a copy of one block. The lock covers only the append.
    void append(const int16_t* samples, std::size_t frames) override;
    // Appends silence as blocks of a tenth of a second at most that share one block of zeros: a
    // long stall of many channels costs that block's memory, not the stall's.
    void append_silence(std::size_t frames) override;
    // The consumer's take, once a round: releases the blocks before block `durable` (the file
    // holds them) and gives blocks `first` up to the recording's end. Only the consumer releases
    // blocks, so those it is given stay valid until its next take. Asking for a block it has
    // released is a fault of the consumer (std::logic_error), never a silent skip.
    std::vector<const SampleBlock*> take(std::size_t first, std::size_t durable = 0);

    // The stop's take: the blocks captured so far are the recording, later ones belong to no
    // export (only the first stop's end counts); blocks `first` up to that end, and how many
    // blocks and bytes the recording holds in all. Releases nothing.
    struct Ending {
        std::vector<const SampleBlock*> blocks;
        std::size_t block_count = 0;
        uint64_t byte_count = 0;
    };
    Ending take_to_end(std::size_t first);

    // Frames since the start, also of blocks that arrived after the end.
    uint64_t captured_frame_count() const;
    // Frames of the recording: all captured ones until it is ended.
    uint64_t recorded_frame_count() const;

private:
    // With mutex_ held.
    std::vector<const SampleBlock*> blocks_from(std::size_t first) const;
    std::size_t block_count() const;
    uint64_t byte_count(std::size_t block_count) const;

    const int channels_;
    const uint32_t sample_rate_;

    mutable std::mutex mutex_;
    // Blocks first_in_memory_ on; silence's share one block of zeros.
    std::deque<std::shared_ptr<const SampleBlock>> in_memory_;
    std::shared_ptr<const SampleBlock> silence_;  // the last silence's block
    std::size_t first_in_memory_ = 0;
    // The lengths of the blocks released, as runs of (frames, blocks): a device delivers blocks of
    // one length, so these stay a few bytes however long the meeting.
    std::vector<std::pair<std::size_t, std::size_t>> released_runs_;
    uint64_t frame_count_ = 0;
    std::size_t end_ = SIZE_MAX;
};

}  // namespace record
