#include <gtest/gtest.h>

#include "support.h"

namespace {

// A device at 44.1 kHz on a real stream: the files are made at its rate, every frame is in the
// MP3, and its tones are where they were played.
TEST(OtherRate, ADeviceAt44100HzIsRecordedAtItsOwnRate) {
    test::LoneDevice device(44100);
    test::Engine& engine = device.engine();
    ASSERT_EQ(engine.device.default_samplerate, 44100);
    engine.start();
    ASSERT_TRUE(engine.wait_for_captured_seconds(1.5));
    engine.save();

    const test::DecodedAudio mp3 = test::decode_audio(engine.folder.output());
    EXPECT_EQ(mp3.sample_rate, 44100);
    ASSERT_EQ(mp3.channels, 2);
    EXPECT_NEAR(mp3.seconds(), engine.recording_frames() / 44100.0, 0.03);
    const std::vector<double> left = mp3.channel(0), right = mp3.channel(1);
    EXPECT_GT(test::tone_level(left, 440, 44100), 10 * test::tone_level(left, 1000, 44100));
    EXPECT_GT(test::tone_level(right, 1000, 44100), 10 * test::tone_level(right, 440, 44100));
}

}  // namespace
