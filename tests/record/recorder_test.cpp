#include "record/recorder.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <numeric>

#include "jack_devices.h"
#include "record/capture/audio_library.h"
#include "record/store/pending.h"

namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// --- capture ---

class Capture : public test::JackDevices {};

TEST_F(Capture, BlocksCarryEveryChannelWithItsOwnSignal) {
    capture("Level Feed", 0.3);
    const auto blocks = engine.captured_blocks();
    ASSERT_FALSE(blocks.empty());
    std::vector<std::vector<int16_t>> channels(3);
    for (const record::SampleBlock& block : blocks) {
        ASSERT_EQ(block.size() % 3, 0u);
        for (std::size_t i = 0; i < block.size(); ++i) channels[i % 3].push_back(block[i]);
    }
    EXPECT_GE(channels[0].size(), 0.3 * 48000);
    // The fixture plays constant levels of 0.1, -0.2 and 0.3 of full scale. The median: a period
    // the fixture missed on a busy machine arrives as silence.
    const double expected[] = {0.1 * 32767, -0.2 * 32767, 0.3 * 32767};
    for (int c = 0; c < 3; ++c) {
        std::vector<int16_t>& samples = channels[c];
        std::nth_element(samples.begin(), samples.begin() + samples.size() / 2, samples.end());
        EXPECT_NEAR(samples[samples.size() / 2], expected[c], 2) << "channel " << c;
    }
}

// How many blocks repeat the one before them. The fixture's tones never give two equal periods
// in a row: a period the fixture missed on a busy machine can leave one, a second stream
// repeats every period.
std::size_t repeated_blocks(const std::vector<record::SampleBlock>& blocks) {
    std::size_t repeats = 0;
    for (std::size_t i = 1; i < blocks.size(); ++i) repeats += blocks[i] == blocks[i - 1];
    return repeats;
}

TEST_F(Capture, SecondStartWhileCapturingChangesNothing) {
    engine.device = record::initialize_device("Talvik Input");
    engine.start();
    ASSERT_TRUE(engine.wait_for_captured_seconds(0.2));
    const std::vector<record::SampleBlock> before = engine.captured_blocks();

    engine.start();
    ASSERT_TRUE(engine.wait_for_captured_frames(engine.captured_frames() + 0.3 * 48000));
    ASSERT_TRUE(engine.end_capture());

    const auto after = engine.captured_blocks();
    ASSERT_GE(after.size(), before.size());
    for (std::size_t i = 0; i < before.size(); ++i)
        ASSERT_EQ(after[i], before[i]) << "the earlier blocks were dropped";
    EXPECT_LT(repeated_blocks(after), after.size() / 4) << "a second stream delivered the audio";
}

TEST_F(Capture, NewStartBeginsWithNoBlocks) {
    capture("Talvik Input", 0.5);
    const std::size_t first = engine.captured_frames();
    ASSERT_GT(first, 0u);
    engine.start();
    ASSERT_TRUE(engine.sources.tap().wait_until_started());
    // What the new recording itself holds.
    EXPECT_LT(engine.recording_frames(), first);
}

TEST_F(Capture, StreamThatCannotOpenIsReportedAndTheWorkerEnds) {
    test::FailureWatch watch(engine.recorder);
    engine.device = record::initialize_device("Speaker Sink");  // a device without capture channels
    engine.start();
    ASSERT_TRUE(watch.wait(60000));
    EXPECT_FALSE(watch.failure->second) << "reported as an interruption";
    EXPECT_FALSE(watch.failure->first.isEmpty());
    EXPECT_EQ(engine.recorder.state(), record::Recorder::State::idle);
    EXPECT_TRUE(engine.wait_for_source_closed());
}

// --- the stop and its export ---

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
    engine.device = record::initialize_device(GetParam().device);
    ASSERT_EQ(engine.device.max_input_channels, GetParam().channels);
    engine.start();
    ASSERT_TRUE(engine.wait_for_captured_seconds(1.0));
    engine.save();
    const double recorded_seconds = engine.recording_frames() / 48000.0;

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

    // The recorder's stop with no recording of its own: nothing to finish, nothing written.
    EXPECT_THROW(engine.save(), record::NothingCaptured);
    EXPECT_EQ(listing(), before);
}

// --- the life cycle ---

TEST(RecorderStates, FollowTheRecordingAndAreToldInOrder) {
    using State = record::Recorder::State;
    test::TempHome home;
    test::Engine engine;
    record::Recorder& recorder = engine.recorder;
    QObject context;
    std::vector<State> told;
    QObject::connect(&recorder, &record::Recorder::state_changed, &context,
                     [&](State state) { told.push_back(state); });
    engine.device = record::DeviceInfo{"Talvik Input", 0, 2, 48000};

    engine.start_without_stream();
    EXPECT_EQ(recorder.state(), State::capturing);
    EXPECT_THROW(engine.save(), record::NothingCaptured);
    EXPECT_EQ(recorder.state(), State::idle);
    test::BlockFeed(engine, 2, test::tone(440, 0.3)).feed(480, 480);  // late, after the stop
    EXPECT_THROW(engine.save(), record::NothingCaptured) << "a second stop found something";

    engine.start_without_stream();
    test::BlockFeed(engine, 2, test::tone(440, 0.3)).feed(4800, 480);
    engine.save();
    EXPECT_EQ(recorder.state(), State::idle);
    engine.stop();  // no capture runs: nothing changes
    EXPECT_EQ(recorder.state(), State::idle);
    engine.recorder.let_go();
    EXPECT_EQ(recorder.state(), State::idle);

    const std::vector<State> expected{State::capturing, State::idle, State::capturing, State::idle};
    EXPECT_TRUE(QTest::qWaitFor([&] { return told.size() >= expected.size(); }, 60000));
    EXPECT_EQ(told, expected);
}

// --- what follows the capture ---

// --- a data folder that cannot take the file ---

class FullDisk : public test::JackDevices {
protected:
    void SetUp() override {
        if (!test::SmallDisk::possible()) GTEST_SKIP() << "mounting a small file system needs root";
        disk_.emplace(folder_, "96k");
        ASSERT_TRUE(disk_->mounted());
        QObject::connect(
            &engine.recorder, &record::Recorder::recording_file_failed, &context_,
            [this](const QString& reason) { reasons_ << reason; }, Qt::QueuedConnection);
    }
    void TearDown() override {
        JackDevices::TearDown();
        engine.recorder.let_go();
    }

    const fs::path folder_ = home_.data_folder();
    std::optional<test::SmallDisk> disk_;
    QObject context_;
    QStringList reasons_;
};

TEST_F(FullDisk, KeepsCapturingTellsOnceAndExportsOnceThereIsRoom) {
    engine.device =
        record::initialize_device("Talvik Input");  // 48 kHz stereo: the 96 KB last half a second
    engine.start();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !reasons_.empty(); }, 60000));
    EXPECT_TRUE(reasons_[0].contains("temp_recording.wav")) << reasons_[0].toStdString();
    // Four times what the disk could take: the capture goes on past the failure.
    ASSERT_TRUE(engine.wait_for_captured_seconds(2.0)) << "the capture did not go on";
    EXPECT_EQ(reasons_.size(), 1) << reasons_.join(" | ").toStdString();
    EXPECT_TRUE(engine.recorder.state() == record::Recorder::State::capturing);

    EXPECT_THROW(engine.save(), talvik::Error);
    const double recorded = engine.recording_frames() / 48000.0;

    ASSERT_TRUE(disk_->resize("8m"));
    engine.save();
    EXPECT_NEAR(test::decode_audio(folder_ / "output.mp3").seconds(), recorded, 0.03);
    // Everything the worker told, delivered: a second report would be among it.
    engine.recorder.let_go();
    QCoreApplication::sendPostedEvents();
    EXPECT_EQ(reasons_.size(), 1);
}

// Every block reaches the meter once, also those that left memory long before the stop.
TEST(RecorderMeter, MeasuresEveryBlockOnce) {
    test::TempHome home;
    test::Engine engine;
    QObject context;
    uint64_t measured = 0;
    double loudest = -100;
    QObject::connect(&engine.recorder, &record::Recorder::levels_measured, &context,
                     [&](const record::InputLevels& levels) {
                         measured += levels.frames;
                         if (levels.frames > 0) loudest = std::max(loudest, levels.peak_dbfs[0]);
                     });
    engine.start_without_stream();
    // The loudest block comes late, after the first ones have left memory.
    test::BlockFeed quiet(engine, 2, test::tone(440, 1000 / 32767.0)),
        loud(engine, 2, test::tone(440, 0.61));
    for (int b = 0; b < 300; ++b) {
        (b == 250 ? loud : quiet).feed(480, 480);
        if (b % 20 == 0) QTest::qWait(20);  // the device's pace, now and then
    }
    ASSERT_TRUE(QTest::qWaitFor([&] { return measured == 300u * 480; }, 60000))
        << measured << " frames measured";
    EXPECT_NEAR(loudest, 20 * std::log10(std::round(0.61 * 32767) / 32768.0), 0.05);
    EXPECT_NEAR(engine.recorder.loudest_dbfs(), loudest, 1e-9);
    // Once the recording is let go its worker has ended and everything it told is delivered: a
    // second report of the same blocks would be counted now.
    engine.recorder.let_go();
    EXPECT_EQ(measured, 300u * 480);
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
