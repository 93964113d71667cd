#include "record/recording/recording.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <iostream>
#include <numeric>
#include <stdexcept>
#include <thread>

#include "record/capture/capture_ring.h"
#include "record/recording/parted_recording.h"

namespace {

// Stereo blocks whose samples count on from one block to the next: 0, 1, 2, ...
class Counting {
public:
    void append_to(record::Recording& recording, std::size_t frames) {
        std::vector<int16_t> block(frames * 2);
        // With blocks of 3, 5, 3 and 3 frames the first samples are 0, 6, 16 and 22, two samples
        // per frame.
        std::iota(block.begin(), block.end(), next_);
        next_ += static_cast<int16_t>(block.size());
        recording.append(block.data(), frames);
    }

private:
    int16_t next_ = 0;
};

int16_t first_sample(const record::SampleBlock* block) { return (*block)[0]; }

TEST(Recording, GivesTheNewBlocksInOrderAndLetsGoOnlyWhatWasHandedOn) {
    record::Recording recording(2, 48000);
    Counting counting;
    for (std::size_t frames : {3, 5, 3, 3}) counting.append_to(recording, frames);

    std::vector<const record::SampleBlock*> blocks = recording.take(1);
    ASSERT_EQ(blocks.size(), 3u);
    EXPECT_EQ(first_sample(blocks[0]), 6);
    EXPECT_EQ(first_sample(blocks[2]), 22);

    blocks = recording.take(2, 2);  // the file holds the first two
    ASSERT_EQ(blocks.size(), 2u);
    EXPECT_EQ(first_sample(blocks[0]), 16);
    EXPECT_EQ(recording.captured_frame_count(), 14u);
    // A consumer that asks for what it let go has lost count: it must not get later blocks
    // in their place.
    EXPECT_THROW(recording.take(1), std::logic_error);
    // The lengths of the blocks let go still count.
    const record::Recording::Ending end = recording.take_to_end(2);
    EXPECT_EQ(end.block_count, 4u);
    EXPECT_EQ(end.byte_count, 14 * 4u);
    EXPECT_EQ(end.blocks.size(), 2u);
}

TEST(Recording, TheEndIsTheStopsSnapshotAndLaterBlocksBelongToNoExport) {
    record::Recording recording(2, 48000);
    Counting counting;
    counting.append_to(recording, 4);
    counting.append_to(recording, 4);
    EXPECT_EQ(recording.take_to_end(0).blocks.size(), 2u);
    counting.append_to(recording, 4);
    const record::Recording::Ending end = recording.take_to_end(0);  // only the first end counts
    EXPECT_EQ(end.block_count, 2u);
    EXPECT_EQ(end.byte_count, 2 * 4 * 4u);
    EXPECT_EQ(end.blocks.size(), 2u);
    EXPECT_EQ(recording.captured_frame_count(), 12u);
    EXPECT_EQ(recording.recorded_frame_count(), 8u);
    EXPECT_EQ(recording.take(0).size(), 2u);
}

TEST(Recording, AppendsFromAnotherThreadWhileTheConsumerLetsGo) {
    record::Recording recording(2, 48000);
    constexpr std::size_t blocks = 2000;
    std::thread callback([&] {
        Counting counting;
        for (std::size_t i = 0; i < blocks; ++i) counting.append_to(recording, 1);
    });
    std::size_t next = 0;
    int16_t expected = 0;
    while (next < blocks) {
        // What was handed on last time is on the disk now.
        for (const record::SampleBlock* block : recording.take(next, next)) {
            ASSERT_EQ(first_sample(block), expected);
            expected += 2;
            ++next;
        }
    }
    callback.join();
    EXPECT_TRUE(recording.take(blocks, blocks).empty());
    EXPECT_THROW(recording.take(blocks - 1), std::logic_error) << "a block stayed";
}

// The memory the process holds, in bytes.
uint64_t resident_bytes() {
    std::ifstream statm("/proc/self/statm");
    uint64_t size = 0, resident = 0;
    statm >> size >> resident;
    return resident * static_cast<uint64_t>(::sysconf(_SC_PAGESIZE));
}

// A stall of 30 s on a device of 256 channels: its silence goes in as the meeting's time, but
// costs no more memory than the capture's ring may hold, not the 740 MB of its samples.
TEST(Recording, TheSilenceOfALongStallCostsNoMoreThanTheRingsMemory) {
    record::PartedRecording parted(256, 48000, 3600 * 48000);
    const uint64_t at_start = resident_bytes();
    parted.append_silence(30 * 48000 + 123);
    const uint64_t grown = resident_bytes() - std::min(resident_bytes(), at_start);
    std::cout << "[ figure ] memory for 30 s of silence of 256 channels: " << grown / 1e6
              << " MB\n";
#if defined(__SANITIZE_THREAD__)
    // ThreadSanitizer keeps shadow memory for every byte written: several times the block's.
    constexpr uint64_t shadow = 8;
#else
    constexpr uint64_t shadow = 1;
#endif
    EXPECT_LT(grown, record::CaptureRing::most_bytes * shadow);

    record::Recording& recording = parted.current();
    EXPECT_EQ(recording.captured_frame_count(), 30u * 48000 + 123);
    uint64_t frames = 0;
    for (const record::SampleBlock* block : recording.take(0)) {
        frames += block->size() / 256;
        EXPECT_TRUE(std::all_of(block->begin(), block->end(), [](int16_t s) { return s == 0; }));
    }
    EXPECT_EQ(frames, 30u * 48000 + 123);
}

}  // namespace
