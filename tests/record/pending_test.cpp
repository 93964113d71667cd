#include "record/pending.h"

#include <gtest/gtest.h>

#include "record/record.h"
#include "record/recording_file.h"
#include "record/wav.h"
#include "support.h"

namespace {

namespace fs = std::filesystem;

std::string bytes(const std::vector<uint8_t>& v) { return std::string(v.begin(), v.end()); }

// Exports a pending WAV as output.mp3, as a submission from the recovery does.
void export_pending(record::PendingRecordings& pending, const record::PendingRecording& recording) {
    record::export_pending_wav(pending, recording, record::create_file_path("output.mp3"), {});
}

class Pending : public ::testing::Test {
protected:
    void SetUp() override {
        fs::create_directories(folder_);
        engine.device = record::DeviceInfo{"Talvik Input", 0, 2, 48000};
    }
    void TearDown() override { engine.recorder.abandon(); }

    test::TempHome home_;
    test::Engine engine;
    const fs::path folder_ = home_.data_folder();
    const fs::path wav_ = folder_ / "temp_recording.wav";
    const fs::path mp3_ = folder_ / "output.mp3";
};

TEST_F(Pending, TornWavIsOfferedByItsLengthAndExportedWhole) {
    test::write_recorded_wav(wav_, 100, 72000, 3);  // 1.5 s; the header knows of 100 frames
    const auto pending = engine.pending.list();
    ASSERT_EQ(pending.size(), 1u);
    EXPECT_EQ(pending[0].path, wav_);
    EXPECT_FALSE(pending[0].exported);
    EXPECT_DOUBLE_EQ(pending[0].seconds, 1.5);
    EXPECT_NEAR(pending[0].recorded_at, std::time(nullptr) - 1.5, 3);

    export_pending(engine.pending, pending[0]);
    EXPECT_FALSE(fs::exists(wav_));
    const test::DecodedAudio mp3 = test::decode_audio(mp3_);
    EXPECT_EQ(mp3.channels, 2);
    EXPECT_NEAR(mp3.seconds(), 1.5, 0.03);
    EXPECT_NEAR(test::dominant_frequency(mp3.channel(0), mp3.sample_rate), 440, 30);
}

TEST_F(Pending, FilesWithoutAFrameAreRemovedAndForeignOnesLeftAlone) {
    test::write_recorded_wav(wav_, 0, 0, 3);
    const fs::path aside = record::DataFolder::of_user().program / "recordings";
    fs::create_directories(aside);
    test::write_file(aside / "notes.wav", "not a recording at all");
    std::string float_wav = bytes(record::wav_header(2, 48000, 400));
    float_wav[20] = 3;  // IEEE float instead of PCM
    test::write_file(aside / "float.wav", float_wav + std::string(400, '\0'));

    EXPECT_TRUE(engine.pending.list().empty());
    EXPECT_FALSE(fs::exists(wav_));
    EXPECT_EQ(test::read_file(aside / "notes.wav"), "not a recording at all");
    EXPECT_TRUE(fs::exists(aside / "float.wav"));
}

TEST_F(Pending, Mp3StaysPendingUntilTheServiceAcceptedIt) {
    test::write_recorded_wav(wav_, 48000, 48000);
    export_pending(engine.pending, engine.pending.list().at(0));
    auto pending = engine.pending.list();
    ASSERT_EQ(pending.size(), 1u);
    EXPECT_TRUE(pending[0].exported);
    EXPECT_NEAR(pending[0].seconds, 1.0, 0.05);  // counted in whole MP3 frames

    engine.pending.accept(mp3_);
    EXPECT_TRUE(engine.pending.list().empty());

    // The next export's MP3 is a different one: pending again, and it replaced the accepted one.
    test::write_recorded_wav(wav_, 96000, 96000);
    export_pending(engine.pending, engine.pending.list().at(0));
    pending = engine.pending.list();
    ASSERT_EQ(pending.size(), 1u);
    EXPECT_NEAR(pending[0].seconds, 2.0, 0.05);
    EXPECT_FALSE(fs::exists(record::DataFolder::of_user().program / "recordings"));
}

TEST_F(Pending, AcceptedMeansThisContentWhateverTouchesTheFile) {
    test::write_recorded_wav(wav_, 48000, 48000);
    export_pending(engine.pending, engine.pending.list().at(0));
    engine.pending.accept(mp3_);
    test::make_older(mp3_, std::chrono::hours(1));  // what a backup or sync tool may do
    EXPECT_TRUE(engine.pending.list().empty()) << "a touched file became pending";

    // Other bytes of the same length under the same name: a recording never accepted.
    std::string bytes = test::read_file(mp3_);
    bytes[bytes.size() / 2] ^= 0x55;
    test::write_file(mp3_, bytes);
    const auto pending = engine.pending.list();
    ASSERT_EQ(pending.size(), 1u);
    EXPECT_EQ(pending[0].path, mp3_);
}

TEST_F(Pending, TheLiveMp3OfAKilledRunGoesWithItsRecording) {
    const fs::path part = folder_ / record::DataFolder::of_user().live_mp3().filename();
    for (const bool submitted : {true, false}) {
        SCOPED_TRACE(submitted ? "exported" : "discarded");
        test::write_recorded_wav(wav_, 100, 48000, 3);  // as a killed run leaves them
        test::write_file(part, "the first frames of an MP3");
        const auto pending = engine.pending.list();
        ASSERT_EQ(pending.size(), 1u);
        EXPECT_TRUE(fs::exists(part)) << "gone before the recording was answered for";
        if (submitted) {
            export_pending(engine.pending, pending[0]);
            engine.pending.accept(mp3_);
        } else {
            engine.pending.discard(pending[0]);
        }
        EXPECT_FALSE(fs::exists(part));
    }
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder_))
        names.push_back(entry.path().filename());
    EXPECT_EQ(names, std::vector<std::string>{"output.mp3"});
}

TEST_F(Pending, ARecordingThatIsBeingWrittenIsNeitherOfferedNorTouched) {
    const record::DataFolder folder = record::DataFolder::of_user();
    const fs::path earlier = folder.set_aside_folder() / "20261201-100000-1.wav";
    fs::create_directories(earlier.parent_path());
    test::write_recorded_wav(earlier, 48000, 48000);
    {
        // Another program writes into the WAV, from its first moment, when it holds no frame.
        record::RecordingFile other(wav_, 2, 48000);
        ASSERT_TRUE(other.open());
        test::write_file(folder.live_mp3(), "its live MP3");
        ASSERT_EQ(engine.pending.list().size(), 1u);
        EXPECT_TRUE(fs::exists(wav_)) << "a recording without a frame yet was removed";

        const record::SampleBlock block(2 * 4800, 1000);
        ASSERT_TRUE(other.append({&block}) && other.sync());
        const auto pending = engine.pending.list();
        ASSERT_EQ(pending.size(), 1u);
        EXPECT_EQ(pending[0].path, earlier);
        engine.pending.discard(pending[0]);
        EXPECT_TRUE(fs::exists(folder.live_mp3())) << "the live MP3 of the recording went";

        // Nor can a recording of this program take the file over.
        record::RecordingFile mine(wav_, 2, 48000);
        EXPECT_FALSE(mine.open());
        EXPECT_EQ(fs::file_size(wav_), 44 + block.size() * 2);
    }
    // Once its writer let go, whether it ended or was killed, the recording is offered.
    const auto pending = engine.pending.list();
    ASSERT_EQ(pending.size(), 1u);
    EXPECT_EQ(pending[0].path, wav_);
    EXPECT_DOUBLE_EQ(pending[0].seconds, 0.1);
}

TEST_F(Pending, NewRecordingsSetEarlierOnesAsideAndAllAreOfferedOldestFirst) {
    test::write_recorded_wav(wav_, 0, 48000);
    export_pending(engine.pending, engine.pending.list().at(0));
    test::make_older(mp3_, std::chrono::hours(3));
    test::write_recorded_wav(wav_, 0, 24000);
    test::make_older(wav_, std::chrono::hours(2));
    const auto before = engine.pending.list();
    ASSERT_EQ(before.size(), 2u);

    // A new recording and its export take both names; the earlier files move aside.
    engine.begin({true, false});
    test::BlockFeed(engine.recorder, 2, test::tone(440, 0.3)).feed_uneven(20);
    engine.recorder.end();
    engine.save();

    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder_))
        names.push_back(entry.path().filename());
    EXPECT_EQ(names, std::vector<std::string>{"output.mp3"});
    const auto after = engine.pending.list();
    ASSERT_EQ(after.size(), 3u);
    EXPECT_EQ(after[0].key, before[0].key);  // the MP3, three hours old
    EXPECT_TRUE(after[0].exported);
    EXPECT_EQ(after[1].key, before[1].key);  // the WAV, two hours old
    EXPECT_FALSE(after[1].exported);
    EXPECT_EQ(after[2].path, mp3_);
    for (int i = 0; i < 2; ++i)
        EXPECT_EQ(after[i].path.parent_path(),
                  record::DataFolder::of_user().program / "recordings");
}

TEST(PendingAcrossFileSystems, ASetAsideRecordingKeepsItsTime) {
    if (!test::SmallDisk::possible()) GTEST_SKIP() << "mounting a small file system needs root";
    test::TempHome home;
    test::Engine engine;
    // The data folder on a disk of its own: setting aside is a copy to the program's folder.
    const test::SmallDisk disk(home.data_folder(), "8m");
    ASSERT_TRUE(disk.mounted());
    const fs::path wav = home.data_folder() / "temp_recording.wav";
    test::write_recorded_wav(wav, 48000, 48000);
    test::make_older(wav, std::chrono::hours(5));
    const auto before = engine.pending.list();
    ASSERT_EQ(before.size(), 1u);

    engine.pending.set_aside(wav);
    const auto after = engine.pending.list();
    ASSERT_EQ(after.size(), 1u);
    EXPECT_NE(after[0].path.parent_path(), home.data_folder());
    EXPECT_EQ(after[0].recorded_at, before[0].recorded_at) << "\"Aufgenommen am\" changed";
    EXPECT_EQ(after[0].key, before[0].key);
}

}  // namespace
