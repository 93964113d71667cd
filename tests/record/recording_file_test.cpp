#include <sys/mount.h>
#include <unistd.h>

#include <QTest>
#include <cmath>
#include <cstring>

#include "jack_devices.h"
#include "record/pending.h"
#include "record/recording.h"
#include "record/wav.h"

namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

std::string bytes(const std::vector<uint8_t>& v) { return std::string(v.begin(), v.end()); }

// Hands `count` blocks of differing lengths to the callback, as PortAudio would, and returns
// their samples.
std::vector<int16_t> feed(int channels, int first, int count) {
    std::vector<int16_t> samples;
    for (int b = first; b < first + count; ++b) {
        std::vector<int16_t> block(channels * (64 + 7 * b));
        for (std::size_t i = 0; i < block.size(); ++i)
            block[i] = static_cast<int16_t>(b * 997 + i * 31);
        record::audio_callback(block.data(), block.size() / channels, nullptr, 0);
        samples.insert(samples.end(), block.begin(), block.end());
    }
    return samples;
}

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
        record::device_info =
            record::DeviceInfo{"Talvik Input", 0, GetParam().channels, GetParam().rate};
        record::begin_recording({true, false});
    }
    void TearDown() override { record::abandon_recording(); }

    test::TempHome home_;
    const fs::path wav_ = home_.data_folder() / "temp_recording.wav";
};

TEST_P(LiveRecordingFile, IsOnTheDiskWhileRecordingAndEndsAsTheCanonicalWav) {
    const auto [channels, rate] = GetParam();
    std::vector<int16_t> expected = feed(channels, 0, 10);
    // Before any stop the file already holds these frames, with a header that says so.
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return test::read_file(wav_) == canonical_wav(channels, rate, expected); }, 60000))
        << "the captured frames did not reach the disk";

    const std::vector<int16_t> more = feed(channels, 10, 25);
    expected.insert(expected.end(), more.begin(), more.end());
    record::current_recording()->end();
    feed(channels, 35, 5);  // late blocks, after the stop
    EXPECT_EQ(record::current_recording()->finish().wav, wav_);
    EXPECT_EQ(test::read_file(wav_), canonical_wav(channels, rate, expected));

    // A retried export gets the file again, still without the late blocks.
    feed(channels, 40, 3);
    record::current_recording()->finish();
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
    record::Recording& recording = *record::current_recording();
    std::vector<int16_t> expected = feed(channels, 0, 10);
    ASSERT_TRUE(QTest::qWaitFor([&] { return recording.blocks_in_memory() == 0; }, 60000))
        << "blocks on the disk stayed in memory";
    const std::vector<int16_t> more = feed(channels, 10, 5);
    expected.insert(expected.end(), more.begin(), more.end());
    EXPECT_EQ(samples_of(record::audio_data()), expected);

    // The folder goes while recording: the durable blocks are still read from the file the
    // writer holds open, and the WAV is made again in full.
    fs::remove_all(wav_.parent_path());
    const std::vector<int16_t> last = feed(channels, 15, 5);
    expected.insert(expected.end(), last.begin(), last.end());
    recording.end();
    feed(channels, 20, 2);  // late blocks, after the stop
    EXPECT_EQ(samples_of(record::recording_blocks()), expected);
    EXPECT_EQ(recording.finish().wav, wav_);
    EXPECT_EQ(test::read_file(wav_), canonical_wav(channels, rate, expected));
}

INSTANTIATE_TEST_SUITE_P(Devices, LiveRecordingFile,
                         ::testing::Values(LiveCase{1, 48000}, LiveCase{2, 48000},
                                           LiveCase{4, 48000}, LiveCase{2, 44100.6}),
                         [](const auto& info) {
                             return std::to_string(info.param.channels) + "ch_" +
                                    std::to_string(static_cast<int>(info.param.rate * 10));
                         });

// --- a data folder that cannot take the file ---

class FullDisk : public test::JackDevices {
protected:
    void SetUp() override {
        if (geteuid() != 0) GTEST_SKIP() << "mounting a small file system needs root";
        fs::create_directories(folder_);
        ASSERT_EQ(::mount("tmpfs", folder_.c_str(), "tmpfs", 0, "size=96k"), 0)
            << std::strerror(errno);
        mounted_ = true;
        QObject::connect(
            &record::capture_events(), &record::CaptureEvents::recording_file_failed, &context_,
            [this](const QString& reason) { reasons_ << reason; }, Qt::QueuedConnection);
    }
    void TearDown() override {
        JackDevices::TearDown();
        record::abandon_recording();
        if (mounted_) ::umount2(folder_.c_str(), MNT_DETACH);
    }

    const fs::path folder_ = home_.data_folder();
    bool mounted_ = false;
    QObject context_;
    QStringList reasons_;
};

TEST_F(FullDisk, KeepsCapturingTellsOnceAndExportsOnceThereIsRoom) {
    record::initialize_device("Talvik Input");  // 48 kHz stereo: the 96 KB last half a second
    record::start_recording();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !reasons_.empty(); }, 60000));
    EXPECT_TRUE(reasons_[0].contains("temp_recording.wav")) << reasons_[0].toStdString();
    // Four times what the disk could take: the capture goes on past the failure.
    ASSERT_TRUE(test::wait_for_captured_seconds(2.0)) << "the capture did not go on";
    EXPECT_EQ(reasons_.size(), 1) << reasons_.join(" | ").toStdString();
    EXPECT_TRUE(record::recording_active);

    EXPECT_THROW(record::stop_recording("output.mp3"), talvik::Error);
    const double recorded = test::recording_frames() / 48000.0;

    ASSERT_EQ(::mount("tmpfs", folder_.c_str(), "tmpfs", MS_REMOUNT, "size=8m"), 0);
    record::save_audio("output.mp3");
    EXPECT_NEAR(test::decode_audio(folder_ / "output.mp3").seconds(), recorded, 0.03);
    QCoreApplication::processEvents();  // a second report, had the writer sent one
    EXPECT_EQ(reasons_.size(), 1);
}

// --- recordings left from an earlier run ---

class Pending : public ::testing::Test {
protected:
    void SetUp() override {
        fs::create_directories(folder_);
        record::device_info = record::DeviceInfo{"Talvik Input", 0, 2, 48000};
    }
    void TearDown() override { record::abandon_recording(); }

    test::TempHome home_;
    const fs::path folder_ = home_.data_folder();
    const fs::path wav_ = folder_ / "temp_recording.wav";
    const fs::path mp3_ = folder_ / "output.mp3";
};

TEST_F(Pending, TornWavIsOfferedByItsLengthAndExportedWhole) {
    test::write_recorded_wav(wav_, 100, 72000, 3);  // 1.5 s; the header knows of 100 frames
    const auto pending = record::pending_recordings().list();
    ASSERT_EQ(pending.size(), 1u);
    EXPECT_EQ(pending[0].path, wav_);
    EXPECT_FALSE(pending[0].exported);
    EXPECT_DOUBLE_EQ(pending[0].seconds, 1.5);
    EXPECT_NEAR(pending[0].recorded_at, std::time(nullptr) - 1.5, 3);

    record::pending_recordings().export_wav(pending[0], "output.mp3");
    EXPECT_FALSE(fs::exists(wav_));
    const test::DecodedAudio mp3 = test::decode_audio(mp3_);
    EXPECT_EQ(mp3.channels, 2);
    EXPECT_NEAR(mp3.seconds(), 1.5, 0.03);
    EXPECT_NEAR(test::dominant_frequency(mp3.channel(0), mp3.sample_rate), 440, 30);
}

TEST_F(Pending, FilesWithoutAFrameAreRemovedAndForeignOnesLeftAlone) {
    test::write_recorded_wav(wav_, 0, 0, 3);
    const fs::path aside = record::program_data_folder() / "recordings";
    fs::create_directories(aside);
    test::write_file(aside / "notes.wav", "not a recording at all");
    std::string float_wav = bytes(record::wav_header(2, 48000, 400));
    float_wav[20] = 3;  // IEEE float instead of PCM
    test::write_file(aside / "float.wav", float_wav + std::string(400, '\0'));

    EXPECT_TRUE(record::pending_recordings().list().empty());
    EXPECT_FALSE(fs::exists(wav_));
    EXPECT_EQ(test::read_file(aside / "notes.wav"), "not a recording at all");
    EXPECT_TRUE(fs::exists(aside / "float.wav"));
}

TEST_F(Pending, Mp3StaysPendingUntilTheServiceAcceptedIt) {
    test::write_recorded_wav(wav_, 48000, 48000);
    record::pending_recordings().export_wav(record::pending_recordings().list().at(0),
                                            "output.mp3");
    auto pending = record::pending_recordings().list();
    ASSERT_EQ(pending.size(), 1u);
    EXPECT_TRUE(pending[0].exported);
    EXPECT_NEAR(pending[0].seconds, 1.0, 0.05);  // counted in whole MP3 frames

    record::pending_recordings().accept(mp3_);
    EXPECT_TRUE(record::pending_recordings().list().empty());

    // The next export's MP3 is a different one: pending again, and it replaced the accepted one.
    test::write_recorded_wav(wav_, 96000, 96000);
    record::pending_recordings().export_wav(record::pending_recordings().list().at(0),
                                            "output.mp3");
    pending = record::pending_recordings().list();
    ASSERT_EQ(pending.size(), 1u);
    EXPECT_NEAR(pending[0].seconds, 2.0, 0.05);
    EXPECT_FALSE(fs::exists(record::program_data_folder() / "recordings"));
}

TEST_F(Pending, AcceptedMeansThisContentWhateverTouchesTheFile) {
    test::write_recorded_wav(wav_, 48000, 48000);
    record::pending_recordings().export_wav(record::pending_recordings().list().at(0),
                                            "output.mp3");
    record::pending_recordings().accept(mp3_);
    test::make_older(mp3_, std::chrono::hours(1));  // what a backup or sync tool may do
    EXPECT_TRUE(record::pending_recordings().list().empty()) << "a touched file became pending";

    // Other bytes of the same length under the same name: a recording never accepted.
    std::string bytes = test::read_file(mp3_);
    bytes[bytes.size() / 2] ^= 0x55;
    test::write_file(mp3_, bytes);
    const auto pending = record::pending_recordings().list();
    ASSERT_EQ(pending.size(), 1u);
    EXPECT_EQ(pending[0].path, mp3_);
}

TEST_F(Pending, TheLiveMp3OfAKilledRunGoesWithItsRecording) {
    const fs::path part = folder_ / record::live_mp3_name;
    for (const bool submitted : {true, false}) {
        SCOPED_TRACE(submitted ? "exported" : "discarded");
        test::write_recorded_wav(wav_, 100, 48000, 3);  // as a killed run leaves them
        test::write_file(part, "the first frames of an MP3");
        const auto pending = record::pending_recordings().list();
        ASSERT_EQ(pending.size(), 1u);
        EXPECT_TRUE(fs::exists(part)) << "gone before the recording was answered for";
        if (submitted) {
            record::pending_recordings().export_wav(pending[0], "output.mp3");
            record::pending_recordings().accept(mp3_);
        } else {
            record::pending_recordings().discard(pending[0]);
        }
        EXPECT_FALSE(fs::exists(part));
    }
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder_))
        names.push_back(entry.path().filename());
    EXPECT_EQ(names, std::vector<std::string>{"output.mp3"});
}

TEST_F(Pending, NewRecordingsSetEarlierOnesAsideAndAllAreOfferedOldestFirst) {
    test::write_recorded_wav(wav_, 0, 48000);
    record::pending_recordings().export_wav(record::pending_recordings().list().at(0),
                                            "output.mp3");
    test::make_older(mp3_, std::chrono::hours(3));
    test::write_recorded_wav(wav_, 0, 24000);
    test::make_older(wav_, std::chrono::hours(2));
    const auto before = record::pending_recordings().list();
    ASSERT_EQ(before.size(), 2u);

    // A new recording and its export take both names; the earlier files move aside.
    record::begin_recording({true, false});
    feed(2, 0, 20);
    record::current_recording()->end();
    record::save_audio("output.mp3");

    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder_))
        names.push_back(entry.path().filename());
    EXPECT_EQ(names, std::vector<std::string>{"output.mp3"});
    const auto after = record::pending_recordings().list();
    ASSERT_EQ(after.size(), 3u);
    EXPECT_EQ(after[0].key, before[0].key);  // the MP3, three hours old
    EXPECT_TRUE(after[0].exported);
    EXPECT_EQ(after[1].key, before[1].key);  // the WAV, two hours old
    EXPECT_FALSE(after[1].exported);
    EXPECT_EQ(after[2].path, mp3_);
    for (int i = 0; i < 2; ++i)
        EXPECT_EQ(after[i].path.parent_path(), record::program_data_folder() / "recordings");
}

}  // namespace
