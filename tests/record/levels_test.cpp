/*
 * Feeds blocks of samples to record::PeakMeter and checks the peak level, the clip flag and the
 * frame count it hands out. Each case builds its blocks per channel, interleaves them as a capture
 * would deliver them and takes the result once at the end, so state that must last from one block
 * to the next is tested too. A second take then shows that nothing is left over.
 */
#include "record/recording/levels.h"

#include <gtest/gtest.h>

#include <cmath>

#include "support.h"

namespace {

using Frames = std::vector<std::vector<int16_t>>;  // one vector of samples per channel

// Interleaves per-channel samples into one block.
std::vector<int16_t> interleave(const Frames& channels) {
    std::vector<int16_t> block;
    // The first channel sets the length, so there must be at least one channel and none may be
    // shorter than the first. Channels {1, 2} and {3, 4} become 1, 3, 2, 4.
    for (std::size_t i = 0; i < channels[0].size(); ++i) {
        for (const auto& channel : channels) block.push_back(channel[i]);
    }
    return block;
}

std::vector<int16_t> sine(double amplitude, std::size_t frames) {
    std::vector<int16_t> samples(frames);
    for (std::size_t i = 0; i < frames; ++i) {
        // Rounded to the nearest step, as a plain cast would cut every value towards zero.
        samples[i] =
            static_cast<int16_t>(std::lround(amplitude * std::sin(2 * M_PI * 440 * i / 48000.0)));
    }
    return samples;
}

struct MeterCase {
    const char* name;
    std::vector<Frames> blocks;  // two channels each
    double peak_dbfs[2];         // expected, to 0.05 dB; below the floor: level_floor_dbfs - 1
    bool clipped[2];
};

class Meter : public ::testing::TestWithParam<MeterCase> {};

TEST_P(Meter, PeakAndClipPerChannel) {
    const MeterCase& c = GetParam();
    record::PeakMeter meter(2);
    uint64_t frames = 0;
    for (const Frames& block : c.blocks) {
        // The meter is given frames, not samples: 480 for a block of 960 values. The temporary
        // vector lives until the call returns.
        meter.measure(interleave(block).data(), block[0].size());
        frames += block[0].size();
    }
    const record::InputLevels levels = meter.take();
    EXPECT_EQ(levels.frames, frames);
    for (int ch = 0; ch < 2; ++ch) {
        EXPECT_NEAR(levels.peak_dbfs[ch], c.peak_dbfs[ch], 0.05) << "channel " << ch;
        EXPECT_EQ(levels.clipped[ch], c.clipped[ch]) << "channel " << ch;
    }
    // One channel at -60 dBFS or above is enough. The expected -61 of a silent channel lies below
    // that, the -58.27 of the quiet case above it.
    EXPECT_EQ(levels.audible(), c.peak_dbfs[0] >= -60 || c.peak_dbfs[1] >= -60);
    // A take starts afresh.
    const record::InputLevels next = meter.take();
    EXPECT_EQ(next.frames, 0u);
    EXPECT_FALSE(next.audible());
    EXPECT_FALSE(next.clipped[0] || next.clipped[1]);
}

const std::vector<int16_t> zeros(480, 0);
// The run must end within the 480 samples, as nothing checks `at + length`. The samples around it
// are 100, far from full scale, so they end the run.
std::vector<int16_t> with_run(int16_t value, std::size_t at, std::size_t length) {
    std::vector<int16_t> samples(480, 100);
    for (std::size_t i = at; i < at + length; ++i) samples[i] = value;
    return samples;
}

// Levels are relative to 32768: a constant -40 gives 20 * log10(40 / 32768) = -58.27 dB, and 32767
// is so close to 0 that the tolerance covers it. Three full-scale samples in a row clip, two do
// not. In the case across two blocks, samples 478 and 479 of the first and sample 0 of the second
// make up the three, so the meter has to carry its run over; a 100 in that place breaks it.
INSTANTIATE_TEST_SUITE_P(
    Cases, Meter,
    ::testing::Values(MeterCase{"HalfScaleTone",
                                {{sine(16384, 480), sine(8192, 480)}},
                                {-6.02, -12.04},
                                {false, false}},
                      MeterCase{"DigitalSilence", {{zeros, zeros}}, {-61, -61}, {false, false}},
                      MeterCase{"QuietButAboveTheFloor",
                                {{std::vector<int16_t>(480, -40), zeros}},
                                {-58.27, -61},
                                {false, false}},
                      MeterCase{"ThreeFullScaleSamplesClip",
                                {{with_run(32767, 10, 3), with_run(-32768, 10, 3)}},
                                {0, 0},
                                {true, true}},
                      MeterCase{"TwoDoNot",
                                {{with_run(32767, 10, 2), with_run(-32768, 10, 2)}},
                                {0, 0},
                                {false, false}},
                      MeterCase{"ARunAcrossTwoBlocksClips",
                                {{with_run(32767, 478, 2), zeros}, {with_run(32767, 0, 1), zeros}},
                                {0, -61},
                                {true, false}},
                      MeterCase{"ABrokenRunDoesNot",
                                {{with_run(32767, 478, 2), zeros}, {with_run(100, 0, 1), zeros}},
                                {0, -61},
                                {false, false}},
                      MeterCase{"ChannelsApart",
                                {{zeros, with_run(32767, 100, 5)}, {zeros, sine(100, 480)}},
                                {-61, 0},
                                {false, true}}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
