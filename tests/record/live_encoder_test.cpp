#include "record/recording/live_encoder.h"

#include <QTest>
#include <algorithm>
#include <cmath>
#include <csignal>
#include <sstream>

#include "jack_devices.h"
#include "record/store/export.h"
#include "record/store/pending.h"
#include "record/store/wav.h"

namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// --- the live MP3 against the full export of the same frames ---

struct EncodeCase {
    const char* name;
    int channels;
    double level;  // of each channel's tone, as a fraction of full scale
};

class LiveMp3 : public ::testing::TestWithParam<EncodeCase> {
protected:
    void TearDown() override { engine.recorder.let_go(); }
    test::TempHome home_;
    test::Engine engine;
};

TEST_P(LiveMp3, IsByteForByteTheMp3OfTheFullExport) {
    const auto [name, channels, level] = GetParam();
    engine.device = record::DeviceInfo{"Talvik Input", 0, channels, 48000};
    engine.start_without_stream();

    // Three seconds in 100 ms blocks, handed over over a second, while the encoder takes them.
    const auto block = [&](int b) {
        std::vector<int16_t> samples(4800 * channels);
        for (int i = 0; i < 4800; ++i) {
            const double t = (b * 4800.0 + i) / 48000;
            for (int c = 0; c < channels; ++c) {
                samples[i * channels + c] =
                    static_cast<int16_t>(32767 * level * std::sin(2 * M_PI * (300 + 200 * c) * t));
            }
        }
        return samples;
    };
    for (int b = 0; b < 30; ++b) {
        const std::vector<int16_t> samples = block(b);
        engine.feed(samples.data(), 4800);
        QTest::qWait(30);
    }
    const std::optional<fs::path> live = engine.recorder.finish().mp3;
    ASSERT_TRUE(live.has_value()) << "the live encode failed";
    const std::string live_mp3 = test::read_file(*live);
    fs::remove(*live);
    // A late block, as a stream still closing hands it over, after the stop.
    const std::vector<int16_t> late = block(30);
    engine.feed(late.data(), 4800);

    engine.save();  // no encoder now: the full export, from the WAV
    const std::string full_mp3 = test::read_file(home_.data_folder() / "output.mp3");
    ASSERT_GT(full_mp3.size(), 1000u);
    EXPECT_TRUE(live_mp3 == full_mp3)
        << "the two MP3s differ (" << live_mp3.size() << " and " << full_mp3.size() << " bytes)";
}

INSTANTIATE_TEST_SUITE_P(Channels, LiveMp3,
                         ::testing::Values(EncodeCase{"mono", 1, 0.4}, EncodeCase{"stereo", 2, 0.4},
                                           EncodeCase{"four", 4, 0.2},
                                           // 4 × 0.6 of full scale: the sum clips.
                                           EncodeCase{"four_clipping", 4, 0.6}),
                         [](const auto& info) { return std::string(info.param.name); });

// --- the encoder alone, fed by the test ---

class LiveEncoderAlone : public ::testing::Test {
protected:
    void SetUp() override {
        fs::create_directories(folder_);
        // Four channels of different tones, in blocks of uneven length.
        uint64_t frame = 0;
        for (int b = 0; b < 40; ++b) {
            record::SampleBlock block((1000 + 37 * b) * 4);
            for (std::size_t i = 0; i < block.size(); i += 4, ++frame) {
                for (int c = 0; c < 4; ++c) {
                    block[i + c] = static_cast<int16_t>(
                        6000 * std::sin(2 * M_PI * (300 + 200 * c) * frame / 48000.0));
                }
            }
            blocks_.push_back(std::move(block));
        }
    }
    std::vector<const record::SampleBlock*> blocks(std::size_t first, std::size_t end) const {
        std::vector<const record::SampleBlock*> result;
        for (std::size_t i = first; i < end; ++i) result.push_back(&blocks_[i]);
        return result;
    }
    // The full export's MP3 of the same blocks.
    std::string exported() {
        const fs::path wav = folder_ / "whole.wav";
        uint64_t bytes = 0;
        for (const auto& block : blocks_) bytes += block.size() * sizeof(int16_t);
        const std::vector<uint8_t> header = record::wav_header(4, 48000, bytes);
        std::string content(header.begin(), header.end());
        for (const auto& block : blocks_) {
            content.append(reinterpret_cast<const char*>(block.data()),
                           block.size() * sizeof(int16_t));
        }
        test::write_file(wav, content);
        record::PendingRecordings pending(record::DataFolder::of_user());
        record::export_wav(wav, folder_ / "output.mp3", {}, pending);
        return test::read_file(folder_ / "output.mp3");
    }

    test::TempHome home_;
    const fs::path folder_ = home_.data_folder();
    const fs::path part_ = folder_ / "live.mp3.part";
    std::vector<record::SampleBlock> blocks_;
};

TEST_F(LiveEncoderAlone, ItsMp3IsTheFullExportOfTheSameBlocks) {
    {
        record::LiveEncoder encoder(part_, {}, 4, 48000);
        ASSERT_FALSE(encoder.failed());
        encoder.feed(blocks(0, 15), 0);
        encoder.pump(0);
        encoder.feed(blocks(15, 40), 0);
        ASSERT_TRUE(encoder.finish(0));
        EXPECT_FALSE(encoder.behind());
    }
    ASSERT_TRUE(fs::exists(part_)) << "a finished MP3 was removed";
    EXPECT_TRUE(test::read_file(part_) == exported()) << "the encoder made other audio";
}

TEST_F(LiveEncoderAlone, WhatWasNotFinishedIsRemoved) {
    {
        record::LiveEncoder encoder(part_, {}, 4, 48000);
        encoder.feed(blocks(0, 40), 0);
        ASSERT_TRUE(fs::exists(part_));
    }
    EXPECT_FALSE(fs::exists(part_));
}

TEST_F(LiveEncoderAlone, WithoutFfmpegItGivesUpQuietly) {
    test::FakeFfmpeg no_ffmpeg(home_.path() / "bin", std::nullopt);
    record::LiveEncoder encoder(part_, {}, 4, 48000);
    EXPECT_TRUE(encoder.failed());
    encoder.feed(blocks(0, 40), 0);
    EXPECT_FALSE(encoder.finish(0));
    EXPECT_FALSE(fs::exists(part_) && fs::file_size(part_) > 0);
}

// An encoder far behind the capture: the recording lets its blocks go once they are on the
// disk, and the encoder reads them back from there.
TEST(LiveEncoderBehind, ReadsWhatItMissedFromTheDisk) {
    test::TempHome home;
    test::Engine engine;
    const fs::path gate = home.path() / "gate";
    test::FakeFfmpeg ffmpeg(
        home.path() / "bin",
        "while [ ! -e '" + gate.string() + "' ]; do sleep 0.05; done\nexec {ffmpeg} \"$@\"");
    engine.device = record::DeviceInfo{"Talvik Input", 0, 2, 48000};
    const uint64_t heap_before = test::heap_bytes();
    engine.start_without_stream();

    // Two minutes of stereo, 23 MB, while the encoder's ffmpeg waits at the gate.
    test::BlockFeed feed(engine, 2, [](uint64_t frame, int channel) {
        return channel == 0
                   ? static_cast<int16_t>(8000 * std::sin(2 * M_PI * 440 * frame / 48000.0))
                   : static_cast<int16_t>(frame * 7);
    });
    for (int b = 0; b < 1200; ++b) feed.feed(4800, 4800);
    // What waits for ffmpeg stays within its limit, the rest of the heap within a second of audio.
    const uint64_t limit = (16 << 20) + 48000 * 4;
    const auto growth = [&] { return int64_t(test::heap_bytes()) - int64_t(heap_before); };
    EXPECT_TRUE(QTest::qWaitFor([&] { return growth() <= int64_t(limit); }, 60000))
        << growth() << " bytes stayed on the heap";
    test::write_file(gate, "");
    const std::optional<fs::path> live = engine.recorder.finish().mp3;
    ffmpeg.restore();
    ASSERT_TRUE(live.has_value()) << "the live encode failed";
    const std::string live_mp3 = test::read_file(*live);
    fs::remove(*live);

    engine.save();  // the full export of the same blocks
    EXPECT_TRUE(live_mp3 == test::read_file(home.data_folder() / "output.mp3"))
        << "the encoder was given other audio than the recording's";
    engine.recorder.let_go();
}

// --- a real capture, with ffmpeg behind a wrapper that notes every start ---

class LiveEncoding : public test::JackDevices {
protected:
    void SetUp() override {
        fs::create_directories(folder_);
        test::write_file(folder_ / "output.mp3", "previous recording");
        engine.pending.accept(
            test::content_of(folder_ / "output.mp3"));  // so that it may be replaced
    }
    void TearDown() override {
        ffmpeg_.restore();
        JackDevices::TearDown();
    }
    std::vector<pid_t> ffmpeg_starts() const {
        std::vector<pid_t> pids;
        std::istringstream log(test::read_file(starts_));
        for (pid_t pid; log >> pid;) pids.push_back(pid);
        return pids;
    }
    void expect_mp3_of_the_recording() {
        const test::DecodedAudio mp3 = test::decode_audio(folder_ / "output.mp3");
        EXPECT_EQ(mp3.channels, 2);
        EXPECT_NEAR(mp3.seconds(), engine.recording_frames() / 48000.0, 0.03);
        EXPECT_FALSE(fs::exists(folder_ / "temp_recording.wav"));
        EXPECT_FALSE(fs::exists(folder_ / record::DataFolder::of_user().live_mp3().filename()));
    }

    const fs::path starts_ = home_.path() / "ffmpeg-starts";
    // Each start notes its process, which stays the same through the exec.
    test::FakeFfmpeg ffmpeg_{home_.path() / "bin",
                             "echo $$ >> '" + starts_.string() + "'\nexec {ffmpeg} \"$@\""};
    const fs::path folder_ = home_.data_folder();
};

TEST_F(LiveEncoding, TheStopUsesTheEncoderThatRanWithTheRecording) {
    engine.device = record::initialize_device("Quad Feed");
    engine.start();
    ASSERT_TRUE(engine.wait_for_captured_seconds(1.5));
    engine.save();
    EXPECT_EQ(ffmpeg_starts().size(), 1u) << "the recording was encoded a second time";
    expect_mp3_of_the_recording();
}

TEST_F(LiveEncoding, AStopRightAfterTheStartStillGivesTheMp3) {
    engine.device = record::initialize_device("Talvik Input");
    engine.start();
    ASSERT_TRUE(engine.wait_for_captured_frames(1));  // the first block, and not a moment more
    engine.save();
    EXPECT_GT(engine.recording_frames(), 0u);
    expect_mp3_of_the_recording();
}

TEST_F(LiveEncoding, AKilledEncoderFallsBackToTheFullExport) {
    engine.device = record::initialize_device("Talvik Input");
    engine.start();
    ASSERT_TRUE(engine.wait_for_captured_seconds(0.8));
    ASSERT_TRUE(QTest::qWaitFor([&] { return !ffmpeg_starts().empty(); }, 60000));
    ASSERT_EQ(::kill(ffmpeg_starts()[0], SIGKILL), 0);
    // The recording goes on without its encoder, which never touches the last export.
    ASSERT_TRUE(engine.wait_for_captured_frames(engine.captured_frames() + 0.5 * 48000));
    EXPECT_EQ(test::read_file(folder_ / "output.mp3"), "previous recording");
    engine.save();
    EXPECT_EQ(ffmpeg_starts().size(), 2u);
    expect_mp3_of_the_recording();
    EXPECT_NEAR(
        test::dominant_frequency(test::decode_audio(folder_ / "output.mp3").channel(1), 48000),
        1000, 30);
}

TEST_F(LiveEncoding, WithoutFfmpegTheRecordingRunsAndTheStopReportsIt) {
    const test::FakeFfmpeg no_ffmpeg(home_.path() / "nothing", std::nullopt);
    engine.device = record::initialize_device("Talvik Input");
    engine.start();
    ASSERT_TRUE(engine.wait_for_captured_seconds(0.5)) << "the recording did not run";
    try {
        engine.save();
        FAIL() << "no error";
    } catch (const talvik::Error& error) {
        EXPECT_NE(std::string(error.what()).find("Das Programm ffmpeg wurde nicht gefunden."),
                  std::string::npos)
            << error.what();
    }
    EXPECT_EQ(test::read_file(folder_ / "output.mp3"), "previous recording");
    EXPECT_TRUE(fs::exists(folder_ / "temp_recording.wav"));
    EXPECT_FALSE(fs::exists(folder_ / record::DataFolder::of_user().live_mp3().filename()));
}

// An ffmpeg that stops taking the recording (it hangs): the stop gives the live encoder up once it
// takes nothing for ten seconds, and the recording's WAV is encoded anew by an ffmpeg that works.
TEST_F(LiveEncoding, AHungEncoderIsGivenUpAtTheStopAndTheWavEncodedAnew) {
    const fs::path starts = home_.path() / "hung-starts";
    // The live encoder's ffmpeg is the one that reads a stream of unknown size (no -xerror).
    test::FakeFfmpeg hung(home_.path() / "hung",
                          "echo $$ >> '" + starts.string() +
                              "'\ncase \" $* \" in *\" -xerror \"*) exec {ffmpeg} "
                              "\"$@\";; esac\nkill -STOP $$");
    engine.device = record::initialize_device("Talvik Input");
    engine.start();
    ASSERT_TRUE(engine.wait_for_captured_seconds(1.5));
    engine.save();
    hung.restore();  // the test's own decode needs the real one
    const std::string started = test::read_file(starts);
    EXPECT_EQ(std::count(started.begin(), started.end(), '\n'), 2)
        << "not one hung encoder and one export: " << started;
    expect_mp3_of_the_recording();
}

}  // namespace
