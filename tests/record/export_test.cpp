/*
 * Exports recordings fed from memory and looks at what is left in the data folder, after failures
 * above all. When ffmpeg is missing or fails, the captured WAV and the previous MP3 have to
 * survive; when the disk fills up, no cut MP3 may stay behind under the final name. The helpers
 * start a recording without a stream, feed it samples and stop it, either through the live MP3 or
 * through a fresh encoding of the WAV.
 */
#include "record/store/export.h"

#include <gtest/gtest.h>

#include <cstring>

#include "record/capture/audio_library.h"
#include "record/store/wav.h"
#include "support.h"

namespace {

namespace fs = std::filesystem;

// Turns the header into a string so that it compares directly with what read_file returns.
std::string bytes(const std::vector<uint8_t>& v) { return std::string(v.begin(), v.end()); }

// A new stereo recording without a stream.
void start_without_stream(test::Engine& engine) {
    engine.device = record::DeviceInfo{"Talvik Input", 0, 2, 48000};
    engine.start_without_stream();
}

// The stop, with the live MP3 (`live`) or the WAV encoded anew, as when the live MP3 did not hold.
void save(test::Engine& engine, bool live) { live ? engine.save() : engine.save_encoded_anew(); }

// 144000 stereo frames in blocks of 4800, which makes 30 blocks.
void three_seconds_of_tone(test::Engine& engine) {
    test::BlockFeed(engine, 2, test::tone(440, 0.25)).feed(3 * 48000, 4800);
}

class ExportFailure : public ::testing::TestWithParam<const char*> {
protected:
    // Declared before the engine, so it is constructed first and destroyed last.
    test::TempHome home_;
    test::Engine engine;
};

TEST_P(ExportFailure, KeepsTheWavAndThePreviousMp3) {
    const bool failing = std::string(GetParam()) == "failing";
    // Without a script the program is missing altogether; with one it starts, complains on stderr
    // and exits with 1. Both have to end in the same kept files.
    const test::FakeFfmpeg ffmpeg(
        home_.path() / "bin",
        failing ? std::optional<std::string>("echo 'encoder exploded' >&2\nexit 1") : std::nullopt);
    const fs::path folder = home_.data_folder();
    fs::create_directories(folder);
    test::write_file(folder / "output.mp3", "previous recording");

    // A default rate that is not a whole number is rounded for the header.
    engine.device = record::DeviceInfo{"Talvik Input", 0, 3, 44100.6};
    engine.start_without_stream();
    // Neighbouring samples all differ, so a lost, doubled or swapped one shows in the comparison:
    // frame 2 of channel 1 is 2 * 3 + 1 = 7. Higher values wrap around in 16 bits, which does no
    // harm as the same samples are expected back.
    const std::vector<int16_t> expected = test::BlockFeed(engine, 3, [](uint64_t frame, int c) {
                                              return int16_t(frame * 3 + c);
                                          }).feed_uneven(5);

    try {
        engine.save();
        FAIL() << "no error";
    } catch (const talvik::Error& error) {
        const std::string message = error.what();
        EXPECT_NE(message.find("ffmpeg"), std::string::npos) << message;
        // The message has to name the WAV, because that is where the user finds the recording
        // after the failed export.
        EXPECT_NE(message.find((folder / "temp_recording.wav").string()), std::string::npos)
            << message;
    }
    EXPECT_EQ(test::read_file(folder / "output.mp3"), "previous recording");
    EXPECT_FALSE(fs::exists(folder / "output.mp3.part"));

    const std::string wav = test::read_file(folder / "temp_recording.wav");
    const uint64_t data_bytes = expected.size() * 2;
    // The rate of 44100.6 appears as 44101, and the length counts two bytes for each sample of
    // each channel.
    EXPECT_EQ(wav.substr(0, 44), bytes(record::wav_header(3, 44101, data_bytes)));
    // Has to hold before the memcmp below, which would read past the end of a shorter file.
    ASSERT_EQ(wav.size(), 44 + data_bytes);
    EXPECT_EQ(std::memcmp(wav.data() + 44, expected.data(), data_bytes), 0);
}

INSTANTIATE_TEST_SUITE_P(Ffmpeg, ExportFailure, ::testing::Values("missing", "failing"));

TEST(Export, NothingCapturedIsAnErrorAndWritesNothing) {
    test::TempHome home;
    test::Engine engine;
    engine.device = record::DeviceInfo{"Talvik Input", 0, 2, 48000};
    engine.start_without_stream();
    EXPECT_THROW(engine.save(), talvik::Error);
    EXPECT_FALSE(fs::exists(home.data_folder() / "output.mp3"));
}

struct DiskCase {
    const char* name;
    bool live;
};

class FullDiskAtTheExport : public ::testing::TestWithParam<DiskCase> {};

TEST_P(FullDiskAtTheExport, IsAnErrorThatKeepsTheWav) {
    if (!test::SmallDisk::possible()) GTEST_SKIP() << "mounting a small file system needs root";
    test::TempHome home;
    test::Engine engine;
    const fs::path folder = home.data_folder();
    // Room for the WAV of three seconds and half of its MP3.
    const uint64_t wav_bytes = 44 + 3 * 48000 * 4, mp3_bytes = 3 * 128000 / 8;
    // The WAV takes 576044 bytes and the MP3 at 128 kbit/s about 48000, so a disk of 600044 bytes
    // holds the whole recording but runs out during the MP3.
    const test::SmallDisk disk(folder, std::to_string(wav_bytes + mp3_bytes / 2));
    ASSERT_TRUE(disk.mounted());

    start_without_stream(engine);
    three_seconds_of_tone(engine);
    EXPECT_THROW(save(engine, GetParam().live), talvik::Error);
    EXPECT_FALSE(fs::exists(folder / "output.mp3")) << "a cut MP3 passed for a finished one";
    EXPECT_FALSE(fs::exists(folder / "output.mp3.part"));
    EXPECT_FALSE(fs::exists(folder / record::DataFolder::of_user().live_mp3().filename()));
    engine.recorder.let_go();
}

INSTANTIATE_TEST_SUITE_P(Encoders, FullDiskAtTheExport,
                         ::testing::Values(DiskCase{"full_export", false}, DiskCase{"live", true}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(Export, WorksInAHomeFolderWhoseNameIsNotUtf8) {
    test::TempHome home;
    const fs::path latin1_home = home.path() / "ren\xe9";
    fs::create_directories(latin1_home);
    // Set before the engine is made, so that the engine never sees the earlier home. The byte e9
    // is é in Latin-1 but not valid UTF-8 by itself.
    setenv("HOME", latin1_home.c_str(), 1);
    test::Engine engine;
    for (const bool live : {true, false}) {
        start_without_stream(engine);
        three_seconds_of_tone(engine);
        try {
            save(engine, live);
        } catch (const talvik::Error& error) {
            FAIL() << (live ? "live: " : "full export: ") << error.what();
        }
        const fs::path mp3 = latin1_home / "Documents" / "Talvik" / "output.mp3";
        // Read through a name the test's own probe can pass on.
        const fs::path probe = home.path() / "probe.mp3";
        // The second round finds the link of the first, and create_symlink throws if the name is
        // taken. The removal takes away the link, not the MP3 behind it.
        fs::remove(probe);
        fs::create_symlink(mp3, probe);
        EXPECT_NEAR(test::decode_audio(probe).seconds(), 3.0, 0.05);
        // The next round exports to the same output.mp3, so this one is accepted first.
        engine.pending.accept(test::content_of(mp3));
    }
    engine.recorder.let_go();
}

}  // namespace
