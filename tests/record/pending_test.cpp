#include "record/store/pending.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QSignalSpy>
#include <cstdio>
#include <cstring>

#include "error.h"
#include "record/capture/audio_library.h"
#include "record/recording/recording_file.h"
#include "record/store/export.h"
#include "record/store/wav.h"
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
    void TearDown() override { engine.recorder.let_go(); }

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

// A WAV whose header claims a shape no recording of Talvik has: never offered, and an export
// that meets it fails with a message, without a crash, a huge allocation or a part file left.
struct ForeignShape {
    const char* name;
    bool rf64;
    unsigned channels, rate, block_align;
    bool talviks;
};

class HeaderShape : public Pending, public ::testing::WithParamInterface<ForeignShape> {};

TEST_P(HeaderShape, OnlyTalviksShapesAreOfferedOrExported) {
    const ForeignShape& shape = GetParam();
    const uint64_t data_bytes = 48000 * 4;
    std::vector<uint8_t> header =
        record::wav_header(2, 48000, data_bytes, shape.rf64 ? 0 : 1u << 31);
    const std::size_t fmt = shape.rf64 ? 48 : 12;  // after the ds64 chunk in RF64
    const auto patch = [&](std::size_t at, uint32_t value, std::size_t size) {
        for (std::size_t i = 0; i < size; ++i) header[fmt + 8 + at + i] = uint8_t(value >> (8 * i));
    };
    patch(2, shape.channels, 2);
    patch(4, shape.rate, 4);
    patch(8, shape.rate * shape.block_align, 4);
    patch(12, shape.block_align, 2);
    std::string content = bytes(header);
    content.append(data_bytes, '\x01');
    test::write_file(wav_, content);

    const auto pending = engine.pending.list();
    EXPECT_EQ(pending.size(), shape.talviks ? 1u : 0u);
    EXPECT_EQ(test::read_file(wav_), content) << "left as it was";
    try {
        record::export_wav(wav_, mp3_, {}, engine.pending);
        EXPECT_TRUE(shape.talviks) << "exported";
        EXPECT_TRUE(fs::exists(mp3_));
    } catch (const talvik::Error& error) {
        EXPECT_FALSE(shape.talviks) << error.what();
        EXPECT_NE(std::string(error.what()).find("WAV-Datei"), std::string::npos) << error.what();
        EXPECT_EQ(test::read_file(wav_), content);
    }
    EXPECT_FALSE(fs::exists(record::part_of(mp3_)));
}

INSTANTIATE_TEST_SUITE_P(
    Headers, HeaderShape,
    ::testing::Values(ForeignShape{"Stereo", false, 2, 48000, 4, true},
                      ForeignShape{"ManyChannelsRf64", true, 256, 48000, 512, true},
                      ForeignShape{"ZeroFrameSize", true, 32768, 48000, 0, false},
                      ForeignShape{"HugeFrames", true, 65535, 48000, 65534, false},
                      ForeignShape{"TooManyChannels", false, 257, 48000, 514, false},
                      ForeignShape{"NoChannels", false, 0, 48000, 0, false},
                      ForeignShape{"FrameSizeNotTheChannels", false, 2, 48000, 6, false},
                      ForeignShape{"NoRate", false, 2, 0, 4, false},
                      ForeignShape{"RateTooHigh", true, 2, 4000000, 4, false}),
    [](const auto& info) { return std::string(info.param.name); });

// A crash after more than 4 GiB of 13 channels leaves a growing file whose 32-bit sizes say
// "unknown": it is offered with its whole length, and the repair keeps every frame in place.
TEST_F(Pending, ARecordingBeyond4GiBThatACrashLeftIsRecovered) {
    const int channels = 13;
    const uint64_t frames = (uint64_t(5) << 30) / (channels * 2);
    const std::vector<uint8_t> header = record::growing_wav_header(channels, 48000);
    test::write_file(wav_, bytes(header));
    const int16_t last[channels] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13};
    {  // sparse: only the last frame and a torn one after it are written
        std::FILE* file = std::fopen(wav_.c_str(), "r+b");
        ASSERT_NE(file, nullptr);
        ASSERT_EQ(::fseeko(file, off_t(44 + (frames - 1) * channels * 2), SEEK_SET), 0);
        ASSERT_EQ(std::fwrite(last, sizeof last, 1, file), 1u);
        ASSERT_EQ(std::fwrite(last, 5, 1, file), 1u);
        std::fclose(file);
    }

    const auto pending = engine.pending.list();
    ASSERT_EQ(pending.size(), 1u);
    EXPECT_DOUBLE_EQ(pending[0].seconds, double(frames) / 48000);

    record::repair_recorded_wav(wav_);
    EXPECT_EQ(fs::file_size(wav_), 44 + frames * channels * 2);
    std::FILE* file = std::fopen(wav_.c_str(), "rb");
    ASSERT_NE(file, nullptr);
    const record::WavFormat format = record::read_wav_header(file);
    EXPECT_EQ(std::ftell(file), 44);
    EXPECT_EQ(format.channels, channels);
    EXPECT_EQ(format.data_bytes, frames * channels * 2);
    int16_t read_back[channels] = {};
    ASSERT_EQ(::fseeko(file, off_t(44 + (frames - 1) * channels * 2), SEEK_SET), 0);
    ASSERT_EQ(std::fread(read_back, sizeof read_back, 1, file), 1u);
    std::fclose(file);
    EXPECT_EQ(std::memcmp(read_back, last, sizeof last), 0);
    const auto again = engine.pending.list();
    ASSERT_EQ(again.size(), 1u);
    EXPECT_DOUBLE_EQ(again[0].seconds, double(frames) / 48000);
}

// The repair cuts only a file of its own: a hard link at the recording's name to a file of the
// user's leaves that file as it was.
TEST_F(Pending, TheRepairNeverCutsAFileWithAnotherName) {
    test::write_recorded_wav(wav_, 100, 1000, 3);
    const std::string content = test::read_file(wav_);
    const fs::path notes = home_.path() / "notes.wav";
    fs::create_hard_link(wav_, notes);
    EXPECT_THROW(record::repair_recorded_wav(wav_), talvik::Error);
    EXPECT_EQ(test::read_file(notes), content);
}

// What the list reads besides the recordings is never opened so that it could block: a FIFO at
// the note's name or at a recording's name holds up neither the list nor the start.
TEST_F(Pending, AFifoAtTheNotesNameHoldsNothingUp) {
    test::write_recorded_wav(wav_, 48000, 48000);
    export_pending(engine.pending, engine.pending.list().at(0));
    const fs::path note = record::DataFolder::of_user().accepted_note();
    fs::create_directories(note.parent_path());
    fs::remove(note);
    ASSERT_EQ(::mkfifo(note.c_str(), 0600), 0);
    const auto pending = engine.pending.list();
    ASSERT_EQ(pending.size(), 1u) << "a FIFO is no note of an acceptance";
    EXPECT_TRUE(pending[0].exported);
}

TEST_F(Pending, Mp3StaysPendingUntilTheServiceAcceptedIt) {
    test::write_recorded_wav(wav_, 48000, 48000);
    export_pending(engine.pending, engine.pending.list().at(0));
    auto pending = engine.pending.list();
    ASSERT_EQ(pending.size(), 1u);
    EXPECT_TRUE(pending[0].exported);
    EXPECT_NEAR(pending[0].seconds, 1.0, 0.05);  // counted in whole MP3 frames

    engine.pending.accept(test::content_of(mp3_));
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
    engine.pending.accept(test::content_of(mp3_));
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
            engine.pending.accept(test::content_of(mp3_));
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
    engine.start_without_stream();
    test::BlockFeed(engine, 2, test::tone(440, 0.3)).feed_uneven(20);
    engine.save_encoded_anew();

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

// --- what stands in the place of the recording's files and is not a file ---

struct Stranger {
    const char* name;
    const char* place;   // the file name it takes
    fs::file_type type;  // a regular file: a hard link to the user's file, or a file of theirs
    bool linked = false;
};

void PrintTo(const Stranger& stranger, std::ostream* out) { *out << stranger.name; }

class StrangerInPlace : public Pending, public ::testing::WithParamInterface<Stranger> {
protected:
    // Makes the stranger at `at`: a link leads to a file of the user's outside the data folder.
    void make(const fs::path& at) {
        switch (GetParam().type) {
            case fs::file_type::symlink:
                fs::create_symlink(precious_, at);
                break;
            case fs::file_type::directory:
                fs::create_directories(at);
                test::write_file(at / "inside.txt", "kept");
                break;
            case fs::file_type::regular:
                if (GetParam().linked) {
                    fs::create_hard_link(precious_, at);
                } else {
                    test::write_file(at, "the user's notes, no recording");
                }
                break;
            default:
                ASSERT_EQ(::mkfifo(at.c_str(), 0600), 0);
        }
    }
    // Everything in the set-aside folder.
    std::vector<fs::path> set_aside() const {
        std::vector<fs::path> found;
        std::error_code error;
        for (const auto& entry : fs::directory_iterator(aside_, error)) {
            found.push_back(entry.path());
        }
        return found;
    }
    const fs::path precious_ = home_.path() / "precious.txt";
    const fs::path aside_ = record::DataFolder::of_user().set_aside_folder();
};

TEST_P(StrangerInPlace, IsSetAsideAsItWasAndTheRecordingIsMadeBesideIt) {
    test::write_file(precious_, "the user's own words");
    make(folder_ / GetParam().place);

    engine.start_without_stream();  // the WAV and the live MP3
    test::BlockFeed feed(engine, 2, test::tone(440, 0.3));
    feed.feed(48000, 4800);
    engine.save();

    // The recording is whole: its MP3 is in place, a file of its own.
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(mp3_)));
    EXPECT_NEAR(test::decode_audio(mp3_).seconds(), 1.0, 0.03);
    EXPECT_EQ(test::read_file(precious_), "the user's own words");
    // What stood there was set aside as it was, under its own name, and is not offered.
    const std::vector<fs::path> aside = set_aside();
    ASSERT_EQ(aside.size(), 1u);
    EXPECT_EQ(fs::symlink_status(aside[0]).type(), GetParam().type);
    EXPECT_EQ(aside[0].filename().string().rfind(GetParam().place, 0), 0u) << aside[0];
    if (GetParam().type == fs::file_type::symlink) {
        EXPECT_EQ(fs::read_symlink(aside[0]), precious_);
    }
    if (GetParam().type == fs::file_type::directory) {
        EXPECT_EQ(test::read_file(aside[0] / "inside.txt"), "kept");
    }
    if (GetParam().type == fs::file_type::regular) {
        EXPECT_EQ(test::read_file(aside[0]),
                  GetParam().linked ? "the user's own words" : "the user's notes, no recording");
    }
    for (const auto& recording : engine.pending.list()) EXPECT_EQ(recording.path, mp3_);
}

INSTANTIATE_TEST_SUITE_P(
    Places, StrangerInPlace,
    ::testing::Values(
        Stranger{"link_as_wav", "temp_recording.wav", fs::file_type::symlink},
        Stranger{"folder_as_wav", "temp_recording.wav", fs::file_type::directory},
        Stranger{"fifo_as_wav", "temp_recording.wav", fs::file_type::fifo},
        Stranger{"hard_link_as_wav", "temp_recording.wav", fs::file_type::regular, true},
        Stranger{"foreign_file_as_wav", "temp_recording.wav", fs::file_type::regular},
        Stranger{"hard_link_as_live_mp3", "temp_recording.mp3.part", fs::file_type::regular, true},
        Stranger{"hard_link_as_output", "output.mp3", fs::file_type::regular, true},
        Stranger{"link_as_live_mp3", "temp_recording.mp3.part", fs::file_type::symlink},
        Stranger{"folder_as_live_mp3", "temp_recording.mp3.part", fs::file_type::directory},
        Stranger{"link_as_output", "output.mp3", fs::file_type::symlink},
        Stranger{"folder_as_output", "output.mp3", fs::file_type::directory}),
    [](const auto& info) { return std::string(info.param.name); });

// With the data folder a link to a folder others may write, another account's recording at the
// WAV's name (or one the others may change) is never offered, sent or exported as the user's: it
// is set aside by name at the next recording.
TEST_F(Pending, AnotherAccountsRecordingIsNotOfferedAndIsSetAside) {
    struct Case {
        const char* whose;
        bool root_only;
    };
    for (const Case& c :
         {Case{"a recording others may write", false}, Case{"another account's recording", true}}) {
        SCOPED_TRACE(c.whose);
        if (c.root_only && geteuid() != 0) continue;  // only root can give a file away
        test::write_recorded_wav(wav_, 48000, 48000);
        if (c.root_only) {
            ASSERT_EQ(::chown(wav_.c_str(), 65534, 65534), 0);
        } else {
            fs::permissions(wav_, fs::perms::owner_read | fs::perms::owner_write |
                                      fs::perms::group_write | fs::perms::others_write |
                                      fs::perms::group_read | fs::perms::others_read);
        }
        const std::string theirs = test::read_file(wav_);
        EXPECT_TRUE(engine.pending.list().empty());

        engine.start_without_stream();
        test::BlockFeed feed(engine, 2, test::tone(440, 0.3));
        feed.feed(4800, 4800);
        engine.save();
        // Set aside as it was, under a name that is never offered; the new recording is the
        // user's own.
        const auto pending = engine.pending.list();
        ASSERT_EQ(pending.size(), 1u);
        EXPECT_EQ(pending[0].path, mp3_);
        bool kept = false;
        for (const auto& entry :
             fs::directory_iterator(record::DataFolder::of_user().set_aside_folder())) {
            kept = kept || (entry.path().filename().string().rfind("temp_recording.wav", 0) == 0 &&
                            test::read_file(entry.path()) == theirs);
            fs::remove(entry.path());
        }
        EXPECT_TRUE(kept);
        fs::remove(mp3_);
    }
}

// An earlier version's recording set aside in Talvik's own folder, group-writable as a umask of
// 002 made it: that folder is the user's alone, and the recording is still offered.
TEST_F(Pending, AnEarlierVersionsSetAsideRecordingIsStillOffered) {
    const fs::path aside = record::DataFolder::of_user().set_aside_folder();
    fs::create_directories(aside);
    fs::permissions(aside, fs::perms::owner_all);
    const fs::path wav = aside / "20260101-100000-1.wav";
    test::write_recorded_wav(wav, 48000, 48000);
    fs::permissions(wav, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read |
                             fs::perms::group_write);
    const auto pending = engine.pending.list();
    ASSERT_EQ(pending.size(), 1u) << "a meeting of the user's no longer offered";
    EXPECT_EQ(pending[0].path, wav);
}

// A link found where a pending recording would be is no recording, whatever it leads to: it is
// never offered, repaired or deleted through.
TEST_F(Pending, ALinkToARecordingIsNotOffered) {
    const fs::path elsewhere = home_.path() / "someone's.wav";
    test::write_recorded_wav(elsewhere, 100, 72000, 3);  // torn: an export would repair it
    const std::string before = test::read_file(elsewhere);
    fs::create_symlink(elsewhere, wav_);
    EXPECT_TRUE(engine.pending.list().empty());
    EXPECT_EQ(test::read_file(elsewhere), before);
}

// When what stands in the WAV's place cannot be set aside, the start says so and records nothing:
// not into memory alone, as if it could be kept.
TEST_F(Pending, AFolderThatCannotBeSetAsideStopsTheStart) {
    const fs::path aside = record::DataFolder::of_user().set_aside_folder();
    fs::create_directories(aside.parent_path());
    test::write_file(aside, "a file where the set-aside folder belongs");
    fs::create_directories(wav_ / "inside");
    QSignalSpy failed(&engine.recorder, &record::Recorder::capture_failed);

    engine.start_without_stream();
    ASSERT_TRUE(failed.count() > 0 || failed.wait(60000));
    EXPECT_EQ(engine.recorder.state(), record::Recorder::State::idle);
    const QString reason = failed.at(0).at(0).toString();
    EXPECT_TRUE(reason.contains("temp_recording.wav") && reason.contains("nichts aufgenommen"))
        << reason.toStdString();
    EXPECT_FALSE(failed.at(0).at(1).toBool()) << "told as an interruption";
    EXPECT_TRUE(fs::is_directory(wav_ / "inside"));
    EXPECT_FALSE(fs::exists(folder_ / "temp_recording.mp3.part"));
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
