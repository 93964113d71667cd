#include "record/recording_file.h"

#include <gtest/gtest.h>

#include <QTest>
#include <cmath>

#include "record/record.h"
#include "record/wav.h"
#include "support.h"

namespace {

namespace fs = std::filesystem;

std::string bytes(const std::vector<uint8_t>& v) { return std::string(v.begin(), v.end()); }

// What the export has always read: the canonical header and every frame, nothing else.
std::string canonical_wav(int channels, double rate, const std::vector<int16_t>& samples) {
    std::string wav = bytes(record::wav_header(channels, std::lround(rate), samples.size() * 2));
    wav.append(reinterpret_cast<const char*>(samples.data()), samples.size() * 2);
    return wav;
}

struct LiveCase {
    int channels;
    double rate;
};

class LiveRecordingFile : public ::testing::TestWithParam<LiveCase> {
protected:
    void SetUp() override {
        engine.device = record::DeviceInfo{"Talvik Input", 0, GetParam().channels, GetParam().rate};
        engine.begin({true, false});
    }
    void TearDown() override { engine.recorder.abandon(); }
    // `count` more blocks of differing lengths.
    std::vector<int16_t> feed(int count) { return feed_.feed_uneven(count); }

    test::TempHome home_;
    test::Engine engine;
    const fs::path wav_ = home_.data_folder() / "temp_recording.wav";
    test::BlockFeed feed_{engine.recorder, GetParam().channels, [](uint64_t frame, int channel) {
                              return static_cast<int16_t>(frame * 31 + channel * 997);
                          }};
};

TEST_P(LiveRecordingFile, IsOnTheDiskWhileRecordingAndEndsAsTheCanonicalWav) {
    const auto [channels, rate] = GetParam();
    std::vector<int16_t> expected = feed(10);
    // Before any stop the file already holds these frames, with a header that says so.
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return test::read_file(wav_) == canonical_wav(channels, rate, expected); }, 60000))
        << "the captured frames did not reach the disk";

    const std::vector<int16_t> more = feed(25);
    expected.insert(expected.end(), more.begin(), more.end());
    engine.recorder.end();
    feed(5);  // late blocks, after the stop
    EXPECT_EQ(engine.recorder.finish().wav, wav_);
    EXPECT_EQ(test::read_file(wav_), canonical_wav(channels, rate, expected));

    // A retried export gets the file again, still without the late blocks.
    feed(3);
    engine.recorder.finish();
    EXPECT_EQ(test::read_file(wav_), canonical_wav(channels, rate, expected));
}

// Concatenated samples of blocks.
std::vector<int16_t> samples_of(const std::vector<record::SampleBlock>& blocks) {
    std::vector<int16_t> samples;
    for (const record::SampleBlock& block : blocks)
        samples.insert(samples.end(), block.begin(), block.end());
    return samples;
}

TEST_P(LiveRecordingFile, MemoryHoldsOnlyWhatIsNotOnTheDiskYetAndTheRestIsReadBack) {
    const auto [channels, rate] = GetParam();
    const record::Recording& recording = *engine.recorder.recording();
    std::vector<int16_t> expected = feed(10);
    ASSERT_TRUE(QTest::qWaitFor([&] { return recording.blocks_in_memory() == 0; }, 60000))
        << "blocks on the disk stayed in memory";
    const std::vector<int16_t> more = feed(5);
    expected.insert(expected.end(), more.begin(), more.end());
    EXPECT_EQ(samples_of(engine.recorder.blocks(false)), expected);

    // The folder goes while recording: the durable blocks are still read from the file the
    // recorder holds open, and the WAV is made again in full.
    fs::remove_all(wav_.parent_path());
    const std::vector<int16_t> last = feed(5);
    expected.insert(expected.end(), last.begin(), last.end());
    engine.recorder.end();
    feed(2);  // late blocks, after the stop
    EXPECT_EQ(samples_of(engine.recorder.blocks(true)), expected);
    EXPECT_EQ(engine.recorder.finish().wav, wav_);
    EXPECT_EQ(test::read_file(wav_), canonical_wav(channels, rate, expected));
}

INSTANTIATE_TEST_SUITE_P(Devices, LiveRecordingFile,
                         ::testing::Values(LiveCase{1, 48000}, LiveCase{2, 48000},
                                           LiveCase{4, 48000}, LiveCase{2, 44100.6}),
                         [](const auto& info) {
                             return std::to_string(info.param.channels) + "ch_" +
                                    std::to_string(static_cast<int>(info.param.rate * 10));
                         });

}  // namespace
