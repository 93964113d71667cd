#include "record/levels.h"

#include <gtest/gtest.h>

#include <QTest>
#include <cmath>
#include <thread>

#include "record/recording.h"
#include "support.h"

namespace {

using Frames = std::vector<std::vector<int16_t>>;  // one vector of samples per channel

// Interleaves per-channel samples into one block.
std::vector<int16_t> interleave(const Frames& channels) {
    std::vector<int16_t> block;
    for (std::size_t i = 0; i < channels[0].size(); ++i) {
        for (const auto& channel : channels) block.push_back(channel[i]);
    }
    return block;
}

std::vector<int16_t> sine(double amplitude, std::size_t frames) {
    std::vector<int16_t> samples(frames);
    for (std::size_t i = 0; i < frames; ++i) {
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
        meter.measure(interleave(block).data(), block[0].size());
        frames += block[0].size();
    }
    const record::InputLevels levels = meter.take();
    EXPECT_EQ(levels.frames, frames);
    for (int ch = 0; ch < 2; ++ch) {
        EXPECT_NEAR(levels.peak_dbfs[ch], c.peak_dbfs[ch], 0.05) << "channel " << ch;
        EXPECT_EQ(levels.clipped[ch], c.clipped[ch]) << "channel " << ch;
    }
    EXPECT_EQ(levels.audible(), c.peak_dbfs[0] >= -60 || c.peak_dbfs[1] >= -60);
    // A take starts afresh.
    const record::InputLevels next = meter.take();
    EXPECT_EQ(next.frames, 0u);
    EXPECT_FALSE(next.audible());
    EXPECT_FALSE(next.clipped[0] || next.clipped[1]);
}

const std::vector<int16_t> zeros(480, 0);
std::vector<int16_t> with_run(int16_t value, std::size_t at, std::size_t length) {
    std::vector<int16_t> samples(480, 100);
    for (std::size_t i = at; i < at + length; ++i) samples[i] = value;
    return samples;
}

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

// The capture worker measures while the audio callback appends and the writer lets blocks go
// once they are on the disk: every block is measured exactly once, none after it was let go.
TEST(MeasuredRecording, EveryBlockIsMeasuredOnceWhileTheWriterLetsBlocksGo) {
    test::TempHome home;
    record::Recording recording(2, 48000, {true, false});
    constexpr int blocks = 300, frames = 480;
    uint64_t measured = 0;
    double loudest = -100;
    std::atomic<bool> fed{false};
    std::thread callback([&] {
        for (int b = 0; b < blocks; ++b) {
            // The loudest block comes late, after the first ones have been let go.
            const auto samples = sine(b == 250 ? 20000 : 1000, frames);
            const auto block = interleave({samples, samples});
            recording.append(block.data(), frames);
            std::this_thread::sleep_for(std::chrono::milliseconds(5));  // the device's pace
        }
        fed = true;
    });
    const auto take = [&] {
        const record::InputLevels levels = recording.take_levels();
        measured += levels.frames;
        if (levels.frames > 0) loudest = std::max(loudest, levels.peak_dbfs[0]);
    };
    while (!fed) {
        recording.measure_levels();
        take();
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    callback.join();
    recording.measure_levels();
    take();
    EXPECT_EQ(measured, uint64_t(blocks) * frames);
    EXPECT_NEAR(loudest, 20 * std::log10(20000 / 32768.0), 0.05);
    EXPECT_NEAR(recording.loudest_dbfs(), loudest, 1e-9);
    // The writer did let measured blocks go.
    EXPECT_TRUE(QTest::qWaitFor([&] { return recording.blocks_in_memory() < blocks; }, 60000));
}

// Blocks wait for a meter that has not looked yet, and no longer once it stopped.
TEST(MeasuredRecording, BlocksWaitForTheMeterUntilItStops) {
    test::TempHome home;
    record::Recording recording(1, 48000, {true, false});
    recording.measure_levels();  // the worker's first look, before any block
    const auto samples = sine(1000, 480);
    for (int b = 0; b < 100; ++b) recording.append(samples.data(), samples.size());
    ASSERT_TRUE(QTest::qWaitFor([&] { return recording.durable_block_count() == 100; }, 60000));
    EXPECT_EQ(recording.blocks_in_memory(), 100u);
    recording.stop_measuring();
    EXPECT_EQ(recording.blocks_in_memory(), 0u);
}

struct RoomCase {
    uint64_t free_bytes;
    double recorded_seconds;
    int channels;
    double seconds;
};

TEST(DiskRoom, CountsTheWavTheLiveMp3AndAFullExport) {
    // Stereo 48 kHz: 192000 bytes of WAV and 16000 of MP3 each second, and 16000 for each
    // second of a full export.
    const RoomCase cases[] = {
        {0, 0, 2, 0},
        {224000 * 60, 0, 2, 60},
        {224000 * 60 + 16000 * 600, 600, 2, 60},
        {16000 * 600, 600, 2, 0},  // only the export's room is left
        {1000, 600, 2, 0},
        {(96000 * 8 + 32000) * 100ull, 0, 8, 100},
    };
    for (const RoomCase& c : cases) {
        EXPECT_NEAR(record::seconds_of_room(c.free_bytes, c.recorded_seconds, c.channels, 48000),
                    c.seconds, 1e-6)
            << c.free_bytes << " bytes after " << c.recorded_seconds << " s";
    }
}

}  // namespace
