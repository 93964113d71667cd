#include "record/recording/recording_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QTest>
#include <cmath>
#include <iostream>

#include "record/capture/audio_library.h"
#include "record/store/wav.h"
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
        engine.start_without_stream();
    }
    void TearDown() override { engine.recorder.let_go(); }
    // `count` more blocks of differing lengths.
    std::vector<int16_t> feed(int count) { return feed_.feed_uneven(count); }

    test::TempHome home_;
    test::Engine engine;
    const fs::path wav_ = home_.data_folder() / "temp_recording.wav";
    test::BlockFeed feed_{engine, GetParam().channels, [](uint64_t frame, int channel) {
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
    EXPECT_EQ(engine.recorder.finish().wav, wav_);
    EXPECT_EQ(test::read_file(wav_), canonical_wav(channels, rate, expected));

    // A retried export gets the file again, without the blocks that came after the stop.
    feed(3);
    engine.recorder.finish();
    EXPECT_EQ(test::read_file(wav_), canonical_wav(channels, rate, expected));
}

// Whether the recording has let its first block go: its consumer may no longer ask for it.
bool first_block_let_go(record::Recording& recording) {
    try {
        recording.take(0);  // lets nothing go
        return false;
    } catch (const std::logic_error&) {
        return true;
    }
}

TEST_P(LiveRecordingFile, MemoryHoldsOnlyWhatIsNotOnTheDiskYetAndTheFileIsMadeAgainFromBoth) {
    const auto [channels, rate] = GetParam();
    record::Recording& recording = engine.sources.tap().recording()->current();
    std::vector<int16_t> expected = feed(10);
    ASSERT_TRUE(QTest::qWaitFor([&] { return first_block_let_go(recording); }, 60000))
        << "blocks on the disk stayed in memory";
    const std::vector<int16_t> more = feed(5);
    expected.insert(expected.end(), more.begin(), more.end());

    // The folder goes while recording: the durable blocks are still read from the file the
    // recorder holds open, and the WAV is made again in full.
    fs::remove_all(wav_.parent_path());
    const std::vector<int16_t> last = feed(5);
    expected.insert(expected.end(), last.begin(), last.end());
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

// --- the file alone ---

// Blocks of a stereo recording, each with samples of its own.
std::vector<record::SampleBlock> numbered_blocks(int count, std::size_t frames) {
    std::vector<record::SampleBlock> blocks;
    for (int b = 0; b < count; ++b) {
        record::SampleBlock block(frames * 2);
        for (std::size_t i = 0; i < block.size(); ++i)
            block[i] = static_cast<int16_t>(b * 1000 + i);
        blocks.push_back(std::move(block));
    }
    return blocks;
}

std::vector<const record::SampleBlock*> pointers(const std::vector<record::SampleBlock>& blocks,
                                                 std::size_t first, std::size_t end) {
    std::vector<const record::SampleBlock*> result;
    for (std::size_t i = first; i < end; ++i) result.push_back(&blocks[i]);
    return result;
}

std::vector<int16_t> joined(const std::vector<record::SampleBlock>& blocks, std::size_t end) {
    std::vector<int16_t> samples;
    for (std::size_t i = 0; i < end; ++i) {
        samples.insert(samples.end(), blocks[i].begin(), blocks[i].end());
    }
    return samples;
}

TEST(RecordingFile, WhatASyncMadeDurableIsReadBackAfterTheFileWentAndFinishWritesItAnew) {
    test::TempHome home;
    const fs::path path = home.path() / "recording.wav";
    const std::vector<record::SampleBlock> blocks = numbered_blocks(5, 480);
    record::RecordingFile file(path, 2, 48000);
    ASSERT_TRUE(file.open());
    ASSERT_TRUE(file.append(pointers(blocks, 0, 3)));
    EXPECT_EQ(file.durable_blocks(), 0u) << "durable before a sync";
    ASSERT_TRUE(file.sync());
    EXPECT_EQ(file.durable_blocks(), 3u);
    EXPECT_EQ(test::read_file(path), canonical_wav(2, 48000, joined(blocks, 3)));

    // Gone from its folder, the file is still read through the descriptor it keeps.
    fs::remove(path);
    const std::vector<int16_t> expected = joined(blocks, 3);
    std::vector<int16_t> read(expected.size());
    ASSERT_TRUE(file.read_samples(0, read.data(), read.size() * sizeof(int16_t)));
    EXPECT_EQ(read, expected);

    // The stop: what was durable, from that file, and the rest from memory.
    file.finish(5, joined(blocks, 5).size() * sizeof(int16_t), pointers(blocks, 3, 5));
    EXPECT_EQ(test::read_file(path), canonical_wav(2, 48000, joined(blocks, 5)));
}

// The silence of a long stall, between audio and at the end: the file reads as the recording,
// but its zeros take no room on the disk.
TEST(RecordingFile, ALongSilenceIsAHoleThatReadsAsZeros) {
    test::TempHome home;
    const fs::path path = home.path() / "recording.wav";
    std::vector<record::SampleBlock> blocks = numbered_blocks(2, 480);
    const record::SampleBlock silence(48000 * 2, 0);  // a second, stereo
    record::RecordingFile file(path, 2, 48000);
    ASSERT_TRUE(file.open());
    std::vector<const record::SampleBlock*> recording{&blocks[0]};
    for (int i = 0; i < 30; ++i) recording.push_back(&silence);
    recording.push_back(&blocks[1]);
    for (int i = 0; i < 30; ++i) recording.push_back(&silence);
    ASSERT_TRUE(file.append(recording));
    ASSERT_TRUE(file.sync());

    std::vector<int16_t> expected;
    for (const record::SampleBlock* block : recording) {
        expected.insert(expected.end(), block->begin(), block->end());
    }
    EXPECT_EQ(test::read_file(path), canonical_wav(2, 48000, expected)) << "not the recording";
    struct stat status {};
    ASSERT_EQ(::stat(path.c_str(), &status), 0);
    const uint64_t on_disk = uint64_t(status.st_blocks) * 512;
    std::cout << "[ figure ] 60 s of silence and two blocks: " << status.st_size / 1e6
              << " MB long, " << on_disk / 1e6 << " MB on the disk\n";
    EXPECT_LT(on_disk, uint64_t(status.st_size) / 10) << "the silence was written out";
    std::vector<int16_t> read(expected.size());
    ASSERT_TRUE(file.read_samples(0, read.data(), read.size() * sizeof(int16_t)));
    EXPECT_EQ(read, expected);
}

// A link, a hard link, a folder or a pipe in the file's place: it is never written through, and
// opening it neither blocks nor harms what it leads to.
TEST(RecordingFile, NeverOpensWhatIsNotARegularFile) {
    test::TempHome home;
    const fs::path precious = home.path() / "precious.txt";
    test::write_file(precious, "the user's own words");
    const std::vector<std::function<void(const fs::path&)>> strangers = {
        [&](const fs::path& at) { fs::create_symlink(precious, at); },
        [&](const fs::path& at) { fs::create_symlink(home.path() / "nowhere", at); },
        [](const fs::path& at) { fs::create_directories(at); },
        [](const fs::path& at) { ASSERT_EQ(::mkfifo(at.c_str(), 0600), 0); },
        [&](const fs::path& at) { fs::create_hard_link(precious, at); },
    };
    for (std::size_t i = 0; i < strangers.size(); ++i) {
        const fs::path path = home.path() / ("recording-" + std::to_string(i) + ".wav");
        strangers[i](path);
        const fs::file_type before = fs::symlink_status(path).type();
        record::RecordingFile file(path, 2, 48000);
        EXPECT_FALSE(file.open()) << path;
        EXPECT_TRUE(file.failed());
        EXPECT_EQ(fs::symlink_status(path).type(), before) << path;
    }
    EXPECT_EQ(test::read_file(precious), "the user's own words");
    EXPECT_EQ(fs::status(precious).permissions() & fs::perms::all, fs::perms(0644));
    EXPECT_FALSE(fs::exists(home.path() / "nowhere")) << "a dangling link was followed";
}

// A new recording's file is the user's alone, whatever the umask; a file that is already at the
// name (the recorder sets aside all it may) is never emptied or written, and the reason is
// German.
TEST(RecordingFile, IsNewAndPrivateAndNeverWhatWasThere) {
    test::TempHome home;
    const mode_t umask_before = ::umask(0);
    const fs::path path = home.path() / "new.wav";
    record::RecordingFile file(path, 2, 48000);
    ASSERT_TRUE(file.open()) << path;
    EXPECT_EQ(fs::status(path).permissions() & fs::perms::all, fs::perms(0600));
    EXPECT_EQ(fs::file_size(path), 44u);
    ::umask(umask_before);

    const fs::path left = home.path() / "left.wav";
    test::write_file(left, "another's");
    ::chmod(left.c_str(), 0644);
    record::RecordingFile refused(left, 2, 48000);
    EXPECT_FALSE(refused.open());
    EXPECT_EQ(test::read_file(left), "another's");
    EXPECT_EQ(fs::status(left).permissions() & fs::perms::all, fs::perms(0644));
    EXPECT_NE(refused.failure().find("Datei, die Talvik nicht angelegt hat"), std::string::npos)
        << refused.failure();
}

}  // namespace
