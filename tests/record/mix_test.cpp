#include "record/store/mix.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "record/capture/audio_library.h"
#include "support.h"

namespace {

// --- one frame ---

struct MixCase {
    const char* what;
    int channels;
    std::vector<int16_t> frame;
    int16_t left, right;
};

class StereoMix : public ::testing::TestWithParam<MixCase> {};

TEST_P(StereoMix, BringsOneFrameToTwoChannels) {
    const MixCase& c = GetParam();
    int16_t out[2];
    record::to_stereo(c.frame.data(), 1, c.channels, out);
    EXPECT_EQ(out[0], c.left);
    EXPECT_EQ(out[1], c.right);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, StereoMix,
    ::testing::Values(MixCase{"mono is copied", 1, {-1234}, -1234, -1234},
                      MixCase{"stereo stays", 2, {100, -200}, 100, -200},
                      MixCase{"three are summed", 3, {1, 2, 3}, 6, 6},
                      // 30000 + 10000 clips to 32767 before -20000 is added; clipping once at the
                      // end would give 20000.
                      MixCase{"clipped at every step", 4, {30000, 10000, -20000, 0}, 12767, 12767},
                      MixCase{"clipped below too", 4, {-30000, -10000, 20000, 5}, -12763, -12763},
                      MixCase{"clipped at the end", 4, {20000, 10000, 5000, 1}, 32767, 32767}));

// --- the export of a clipping four-channel recording ---

// Four channels whose sum overflows before the third is added: 0.8, 0.8 and -0.8 of full scale
// of one 440 Hz tone, and a 1000 Hz tone at 0.3 on the fourth.
double clip_feed(int channel, int n) {
    const double a = 0.8 * 32767 * std::sin(2 * M_PI * 440 * n / 48000.0);
    const double levels[] = {a, a, -a, 0.3 * 32767 * std::sin(2 * M_PI * 1000 * n / 48000.0)};
    return levels[channel];
}

// The live MP3 and the WAV encoded anew at the stop mix alike.
class ClippedMix : public ::testing::TestWithParam<bool> {};

TEST_P(ClippedMix, FourChannelsAreSummedWithClippingAtEveryStep) {
    const bool live = GetParam();
    test::TempHome home;
    test::Engine engine;
    engine.device = record::DeviceInfo{"Talvik Input", 0, 4, 48000};
    engine.start_without_stream();
    // A second and a half in blocks of 256 frames, handed to the callback as a capture would.
    const int frames = 72000;
    test::BlockFeed feed(engine, 4, [](uint64_t n, int c) {
        return static_cast<int16_t>(clip_feed(c, static_cast<int>(n)));
    });
    feed.feed(frames, 256);
    live ? engine.save() : engine.save_encoded_anew();
    const test::DecodedAudio mp3 = test::decode_audio(home.data_folder() / "output.mp3");
    ASSERT_EQ(mp3.channels, 2);
    const std::vector<double> left = mp3.channel(0), right = mp3.channel(1);
    ASSERT_EQ(left.size(), static_cast<std::size_t>(frames));

    // The mix of the four channels clipped after every addition, and the same mix clipped once
    // at the end, which the export must not produce.
    const auto expected = [&](bool every_step) {
        std::vector<double> mix(frames);
        const auto clip = [](double x) { return std::clamp(x, -32768.0, 32767.0); };
        for (int n = 0; n < frames; ++n) {
            const double a = clip_feed(0, n), b = clip_feed(1, n), c = clip_feed(2, n),
                         d = clip_feed(3, n);
            mix[n] = every_step ? clip(clip(clip(a + b) + c) + d) : clip(a + b + c + d);
        }
        return mix;
    };
    // The shape of the mix, as the levels of the clipping's third harmonic and of the fourth
    // channel's tone against the fundamental, which the MP3's coding leaves alone.
    const auto shape = [](const std::vector<double>& signal) {
        const double fundamental = test::tone_level(signal, 440, 48000);
        return std::pair(test::tone_level(signal, 1320, 48000) / fundamental,
                         test::tone_level(signal, 1000, 48000) / fundamental);
    };
    const auto [harmonic, fourth] = shape(expected(true));
    const auto [decoded_harmonic, decoded_fourth] = shape(left);
    EXPECT_NEAR(decoded_harmonic, harmonic, 0.1 * harmonic);
    EXPECT_NEAR(decoded_fourth, fourth, 0.1 * fourth);
    // Far from the mix clipped once: its harmonic is less than half as strong.
    EXPECT_GT(decoded_harmonic - shape(expected(false)).first, 0.5 * harmonic)
        << "the export clipped the mix once, at the end";
    double largest_difference = 0;
    for (std::size_t i = 0; i < left.size(); ++i)
        largest_difference = std::max(largest_difference, std::abs(left[i] - right[i]));
    EXPECT_LE(largest_difference, 2) << "the channels differ";
    engine.recorder.let_go();
}

INSTANTIATE_TEST_SUITE_P(Exports, ClippedMix, ::testing::Values(true, false),
                         [](const auto& info) { return info.param ? "live" : "encoded_anew"; });

}  // namespace
