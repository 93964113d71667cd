#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QStandardPaths>
#include <algorithm>
#include <cmath>
#include <cstring>
#include <fstream>
#include <map>

#include "jack_devices.h"
#include "record/mp3.h"
#include "record/pending.h"
#include "record/wav.h"

namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// --- the channel reduction ---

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

// --- WAV headers ---

std::string bytes(const std::vector<uint8_t>& v) { return std::string(v.begin(), v.end()); }

TEST(WavHeader, IsTheCanonical44Bytes) {
    const std::string expected(
        "RIFF\x2C\x10\x00\x00WAVEfmt \x10\x00\x00\x00\x01\x00\x03\x00"
        "\x44\xAC\x00\x00\x98\x09\x04\x00\x06\x00\x10\x00"
        "data\x08\x10\x00\x00",
        44);
    EXPECT_EQ(bytes(record::wav_header(3, 44100, 4104)), expected);
}

TEST(WavHeader, SwitchesToRf64AboveTheLimitAndFfmpegReadsAllOfIt) {
    test::TempHome home;
    const fs::path file = home.path() / "big.wav";
    const uint64_t data_bytes = 8000 * 2 * 2;  // one second of 8 kHz stereo
    const std::vector<uint8_t> header = record::wav_header(2, 8000, data_bytes, 1000);
    ASSERT_EQ(header.size(), 80u);
    EXPECT_EQ(bytes(header).substr(0, 4), "RF64");
    EXPECT_EQ(bytes(record::wav_header(2, 8000, 1000, 1000)).substr(0, 4), "RIFF");

    std::string content = bytes(header);
    for (uint64_t i = 0; i < data_bytes / 2; ++i) content.append("\x10\x00", 2);
    test::write_file(file, content);

    const test::DecodedAudio decoded = test::decode_audio(file);
    EXPECT_EQ(decoded.channels, 2);
    EXPECT_EQ(decoded.samples.size(), data_bytes / 2);

    std::FILE* in = std::fopen(file.c_str(), "rb");
    const record::WavFormat format = record::read_wav_header(in);
    EXPECT_EQ(std::ftell(in), 80);
    std::fclose(in);
    EXPECT_EQ(format.channels, 2);
    EXPECT_EQ(format.sample_rate, 8000u);
    EXPECT_EQ(format.data_bytes, data_bytes);
}

// --- export without a stream: blocks handed to the callback, ffmpeg replaced ---

class ExportFailure : public ::testing::TestWithParam<const char*> {
protected:
    void SetUp() override {
        old_path_ = std::getenv("PATH");
        bin_ = home_.path() / "bin";
        fs::create_directories(bin_);
        setenv("PATH", bin_.c_str(), 1);
    }
    void TearDown() override { setenv("PATH", old_path_.c_str(), 1); }

    test::TempHome home_;
    fs::path bin_;
    std::string old_path_;
};

TEST_P(ExportFailure, KeepsTheWavAndThePreviousMp3) {
    if (std::string(GetParam()) == "failing") {
        test::write_file(bin_ / "ffmpeg", "#!/bin/sh\necho 'encoder exploded' >&2\nexit 1\n");
        chmod((bin_ / "ffmpeg").c_str(), 0755);
    }
    const fs::path folder = home_.data_folder();
    fs::create_directories(folder);
    test::write_file(folder / "output.mp3", "previous recording");

    // A default rate that is not a whole number is rounded for the header.
    record::device_info = record::DeviceInfo{"Talvik Input", 0, 3, 44100.6};
    record::begin_recording({false, false});
    std::vector<int16_t> expected;
    for (int b = 0; b < 5; ++b) {
        std::vector<int16_t> block(3 * (100 + b));  // blocks of differing length
        for (std::size_t i = 0; i < block.size(); ++i)
            block[i] = static_cast<int16_t>(b * 1000 + i);
        record::audio_callback(block.data(), block.size() / 3, nullptr, 0);
        expected.insert(expected.end(), block.begin(), block.end());
    }

    try {
        record::save_audio("output.mp3");
        FAIL() << "no error";
    } catch (const talvik::Error& error) {
        const std::string message = error.what();
        EXPECT_NE(message.find("ffmpeg"), std::string::npos) << message;
        EXPECT_NE(message.find((folder / "temp_recording.wav").string()), std::string::npos)
            << message;
    }
    EXPECT_EQ(test::read_file(folder / "output.mp3"), "previous recording");
    EXPECT_FALSE(fs::exists(folder / "output.mp3.part"));

    const std::string wav = test::read_file(folder / "temp_recording.wav");
    const uint64_t data_bytes = expected.size() * 2;
    EXPECT_EQ(wav.substr(0, 44), bytes(record::wav_header(3, 44101, data_bytes)));
    ASSERT_EQ(wav.size(), 44 + data_bytes);
    EXPECT_EQ(std::memcmp(wav.data() + 44, expected.data(), data_bytes), 0);
}

INSTANTIATE_TEST_SUITE_P(Ffmpeg, ExportFailure, ::testing::Values("missing", "failing"));

TEST(Export, NothingCapturedIsAnErrorAndWritesNothing) {
    test::TempHome home;
    record::device_info = record::DeviceInfo{"Talvik Input", 0, 2, 48000};
    record::begin_recording({false, false});
    EXPECT_THROW(record::save_audio("output.mp3"), talvik::Error);
    EXPECT_FALSE(fs::exists(home.data_folder() / "output.mp3"));
}

TEST(Export, UnwritableDataFolderIsAGermanError) {
    test::TempHome home;
    test::write_file(home.path() / "Documents", "a file where the folder should be");
    try {
        record::create_file_path("output.mp3");
        FAIL() << "no error";
    } catch (const talvik::Error& error) {
        EXPECT_NE(std::string(error.what()).find("konnte nicht angelegt werden"),
                  std::string::npos);
    }
}

TEST(FfmpegPath, PrefersTheCopyOfAnInstallTree) {
    test::TempHome home;
    const fs::path prefix = home.path() / "talvik";
    fs::create_directories(prefix / "bin");
    EXPECT_EQ(record::ffmpeg_path_for(prefix / "bin"),
              QStandardPaths::findExecutable("ffmpeg").toStdString());

    const fs::path bundled = prefix / "share" / "talvik" / "ffmpeg" / "ffmpeg";
    fs::create_directories(bundled.parent_path());
    test::write_file(bundled, "#!/bin/sh\n");
    chmod(bundled.c_str(), 0755);
    EXPECT_EQ(record::ffmpeg_path_for(prefix / "bin"), bundled.string());
}

// --- the whole export from real captures ---

struct DeviceCase {
    const char* device;
    int channels;
};

class ExportFromDevice : public test::JackDevices,
                         public ::testing::WithParamInterface<DeviceCase> {
protected:
    static void SetUpTestSuite() { JackDevices::SetUpTestSuite(); }
    static void TearDownTestSuite() { JackDevices::TearDownTestSuite(); }
};

TEST_P(ExportFromDevice, WritesATwoChannelMp3OfTheWholeCapture) {
    record::initialize_device(GetParam().device);
    ASSERT_EQ(record::device_info->max_input_channels, GetParam().channels);
    record::start_recording();
    ASSERT_TRUE(test::wait_for_captured_seconds(1.0));
    record::stop_recording("output.mp3");
    const double recorded_seconds = test::recording_frames() / 48000.0;

    const fs::path folder = home_.data_folder();
    std::vector<std::string> files;
    for (const auto& entry : fs::directory_iterator(folder))
        files.push_back(entry.path().filename());
    EXPECT_EQ(files, std::vector<std::string>{"output.mp3"});

    const test::DecodedAudio mp3 = test::decode_audio(folder / "output.mp3");
    ASSERT_EQ(mp3.channels, 2);
    EXPECT_NEAR(mp3.seconds(), recorded_seconds, 0.03);
    const std::vector<double> left = mp3.channel(0), right = mp3.channel(1);
    if (GetParam().channels == 2) {
        EXPECT_NEAR(test::dominant_frequency(left, mp3.sample_rate), 440, 30);
        EXPECT_NEAR(test::dominant_frequency(right, mp3.sample_rate), 1000, 30);
    } else {
        double largest_difference = 0;
        for (std::size_t i = 0; i < left.size(); ++i) {
            largest_difference = std::max(largest_difference, std::abs(left[i] - right[i]));
        }
        EXPECT_LE(largest_difference, 2) << "the channels differ";
        EXPECT_GT(*std::max_element(left.begin(), left.end()), 1000) << "silence";
    }
}

INSTANTIATE_TEST_SUITE_P(Devices, ExportFromDevice,
                         ::testing::Values(DeviceCase{"Mono Feed", 1},
                                           DeviceCase{"Talvik Input", 2},
                                           DeviceCase{"Quad Feed", 4}),
                         [](const auto& info) {
                             return std::to_string(info.param.channels) + "ch";
                         });

// Four channels whose sum overflows before the third is added: 0.8, 0.8 and -0.8 of full scale
// of one 440 Hz tone, and a 1000 Hz tone at 0.3 on the fourth.
double clip_feed(int channel, int n) {
    const double a = 0.8 * 32767 * std::sin(2 * M_PI * 440 * n / 48000.0);
    const double levels[] = {a, a, -a, 0.3 * 32767 * std::sin(2 * M_PI * 1000 * n / 48000.0)};
    return levels[channel];
}

TEST(ClippedMix, FourChannelsAreSummedWithClippingAtEveryStep) {
    test::TempHome home;
    record::device_info = record::DeviceInfo{"Talvik Input", 0, 4, 48000};
    record::begin_recording({false, false});
    // A second and a half in blocks of 256 frames, handed to the callback as a capture would.
    const int frames = 72000, block_frames = 256;
    for (int first = 0; first < frames; first += block_frames) {
        std::vector<int16_t> block;
        for (int n = first; n < std::min(frames, first + block_frames); ++n) {
            for (int c = 0; c < 4; ++c) block.push_back(static_cast<int16_t>(clip_feed(c, n)));
        }
        record::audio_callback(block.data(), block.size() / 4, nullptr, 0);
    }
    record::current_recording()->end();
    record::save_audio("output.mp3");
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
    EXPECT_LT(shape(expected(false)).first, 0.5 * harmonic)
        << "the two mixes would not be told apart";
    double largest_difference = 0;
    for (std::size_t i = 0; i < left.size(); ++i)
        largest_difference = std::max(largest_difference, std::abs(left[i] - right[i]));
    EXPECT_LE(largest_difference, 2) << "the channels differ";
    record::abandon_recording();
}

class StopWhenIdle : public test::JackDevices {};

TEST_F(StopWhenIdle, TouchesNoFile) {
    capture("Talvik Input", 0.3);  // an earlier capture that has already ended
    const fs::path folder = home_.data_folder();
    fs::create_directories(folder);
    test::write_file(folder / "output.mp3", "earlier export");
    const auto listing = [&] {
        std::map<std::string, std::pair<std::string, fs::file_time_type>> files;
        for (const auto& entry : fs::directory_iterator(folder)) {
            files[entry.path().filename()] = {test::read_file(entry.path()),
                                              fs::last_write_time(entry.path())};
        }
        return files;
    };
    const auto before = listing();

    record::stop_recording("output.mp3");
    EXPECT_EQ(listing(), before);
}

// --- MP3s that must not pass for finished ones ---

// A new stereo recording without a stream, encoded while it runs when `live`.
void start_without_stream(bool live) {
    record::device_info = record::DeviceInfo{"Talvik Input", 0, 2, 48000};
    record::begin_recording({false, live});
}

// Three seconds of stereo tone handed to the callback, as a capture would.
void feed_three_seconds() {
    std::vector<int16_t> block(2 * 4800);
    for (int b = 0; b < 30; ++b) {
        for (int i = 0; i < 4800; ++i) {
            block[2 * i] = block[2 * i + 1] =
                static_cast<int16_t>(8000 * std::sin(2 * M_PI * 440 * (b * 4800 + i) / 48000.0));
        }
        record::audio_callback(block.data(), 4800, nullptr, 0);
    }
}

TEST(FinishedMp3, IsRecognisedAndACutOrShortOneIsNot) {
    test::TempHome home;
    start_without_stream(false);
    feed_three_seconds();
    record::save_audio("output.mp3");
    const fs::path mp3 = home.data_folder() / "output.mp3";
    EXPECT_TRUE(record::mp3_is_complete(mp3, 3.0));
    EXPECT_FALSE(record::mp3_is_complete(mp3, 4.0)) << "a second is missing";

    const std::string whole = test::read_file(mp3);
    const fs::path cut = home.path() / "cut.mp3";
    test::write_file(cut, whole.substr(0, whole.size() - 417));  // the last frame did not land
    EXPECT_FALSE(record::mp3_is_complete(cut, 3.0));
    test::write_file(cut, "");
    EXPECT_FALSE(record::mp3_is_complete(cut, 3.0));
}

struct DiskCase {
    const char* name;
    bool live;
};

class FullDiskAtTheExport : public ::testing::TestWithParam<DiskCase> {};

TEST_P(FullDiskAtTheExport, IsAnErrorThatKeepsTheWav) {
    if (geteuid() != 0) GTEST_SKIP() << "mounting a small file system needs root";
    test::TempHome home;
    const fs::path folder = home.data_folder();
    fs::create_directories(folder);
    // Room for the WAV of three seconds and half of its MP3.
    const uint64_t wav_bytes = 44 + 3 * 48000 * 4, mp3_bytes = 3 * 128000 / 8;
    const std::string size = "size=" + std::to_string(wav_bytes + mp3_bytes / 2);
    ASSERT_EQ(::mount("tmpfs", folder.c_str(), "tmpfs", 0, size.c_str()), 0);
    struct Unmount {
        fs::path folder;
        ~Unmount() { ::umount2(folder.c_str(), MNT_DETACH); }
    } unmount{folder};

    start_without_stream(GetParam().live);
    feed_three_seconds();
    record::current_recording()->end();
    EXPECT_THROW(record::save_audio("output.mp3"), talvik::Error);
    EXPECT_FALSE(fs::exists(folder / "output.mp3")) << "a cut MP3 passed for a finished one";
    EXPECT_FALSE(fs::exists(folder / "output.mp3.part"));
    EXPECT_FALSE(fs::exists(folder / record::live_mp3_name));
    record::abandon_recording();
}

INSTANTIATE_TEST_SUITE_P(Encoders, FullDiskAtTheExport,
                         ::testing::Values(DiskCase{"full_export", false}, DiskCase{"live", true}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(Export, WorksInAHomeFolderWhoseNameIsNotUtf8) {
    test::TempHome home;
    const fs::path latin1_home = home.path() / "ren\xe9";
    fs::create_directories(latin1_home);
    setenv("HOME", latin1_home.c_str(), 1);
    for (const bool live : {true, false}) {
        start_without_stream(live);
        feed_three_seconds();
        record::current_recording()->end();
        try {
            record::save_audio("output.mp3");
        } catch (const talvik::Error& error) {
            FAIL() << (live ? "live: " : "full export: ") << error.what();
        }
        const fs::path mp3 = latin1_home / "Documents" / "Talvik" / "output.mp3";
        // Read through a name the test's own probe can pass on.
        const fs::path probe = home.path() / "probe.mp3";
        fs::remove(probe);
        fs::create_symlink(mp3, probe);
        EXPECT_NEAR(test::decode_audio(probe).seconds(), 3.0, 0.05);
        record::pending_recordings().accept(mp3);
    }
    record::abandon_recording();
}

}  // namespace
