#include <gtest/gtest.h>

#include <QSignalSpy>
#include <QTest>
#include <fstream>

#include "record/recording/parted_recording.h"
#include "record/store/export.h"
#include "record/store/wav.h"
#include "support.h"

namespace {

namespace fs = std::filesystem;

// --- the frames split into parts ---

// Every frame goes to exactly one part, in order, however the blocks fall on a part's end.
TEST(PartedRecording, SplitsBlocksAtEachPartsEndAndKeepsWhatFollowsForTheNext) {
    record::PartedRecording audio(1, 8000, 1000);
    std::vector<int16_t> block(700);
    int16_t next = 0;
    for (int i = 0; i < 3; ++i) {  // 2100 frames: two full parts and 100 frames of a third
        for (int16_t& sample : block) sample = next++;
        audio.append(block.data(), block.size());
    }
    EXPECT_TRUE(audio.current_full());
    EXPECT_EQ(audio.frames_after_current(), 1100u);
    EXPECT_EQ(audio.captured_frame_count(), 2100u);

    int16_t expected = 0;
    for (const uint64_t part_frames : {1000u, 1000u, 100u}) {
        record::Recording& part = audio.current();
        uint64_t frames = 0;
        for (const record::SampleBlock* b : part.take(0)) {
            for (const int16_t sample : *b) ASSERT_EQ(sample, expected++);
            frames += b->size();
        }
        EXPECT_EQ(frames, part_frames);
        if (part_frames == 100) break;
        audio.next();
    }
    EXPECT_FALSE(audio.current_full());

    // A cut ends the part where it stands: the next frame begins the next one.
    audio.cut();
    EXPECT_TRUE(audio.current_full());
    block.resize(10);
    audio.append(block.data(), block.size());
    EXPECT_EQ(audio.frames_after_current(), 10u);
    EXPECT_EQ(audio.next().captured_frame_count(), 10u);
}

// --- a recording in parts on the recorder ---

constexpr uint32_t rate = 8000;
constexpr int channels = 2;

// A signal in which every frame differs from every other of the test: a frame lost or doubled at a
// boundary shows as a break in the count.
int16_t counting(uint64_t frame, int channel) {
    return static_cast<int16_t>((frame * channels + channel) % 32749);
}

std::vector<int16_t> wav_samples(const fs::path& path) {
    const std::optional<record::RecoveredWav> wav = record::inspect_recorded_wav(path);
    if (!wav) return {};
    std::ifstream in(path, std::ios::binary);
    in.seekg(static_cast<std::streamoff>(wav->data_offset));
    std::vector<int16_t> samples(wav->frames * wav->channels);
    in.read(reinterpret_cast<char*>(samples.data()),
            static_cast<std::streamsize>(samples.size() * sizeof(int16_t)));
    return samples;
}

// Parts of one second, fed in blocks that never end where a part ends; with their live MP3s
// (encoded), or with every part's live encoder ended as a crash would end it (wav), so that each
// part stays on the disk as its WAV.
class RecordingInParts : public ::testing::TestWithParam<bool> {
protected:
    void SetUp() override {
        engine_.start_without_stream();
        ASSERT_TRUE(engine_.sources.tap().wait_until_started());
        crash_live_encoder();
    }

    // Before anything is fed to the part: its encoder has nothing to finish.
    void crash_live_encoder() {
        if (GetParam()) return;
        EXPECT_TRUE(QTest::qWaitFor([] { return test::kill_own_ffmpeg() > 0; }, 60000))
            << "no live encoder to end";
    }

    std::vector<int16_t> feed(double seconds) {
        return feed_.feed(static_cast<uint64_t>(seconds * rate), 700);
    }

    // The recording goes on as the next part; the seconds that part already held.
    double go_on(int part) {
        QSignalSpy begun(&engine_.recorder, &record::Recorder::part_begun);
        const double held = engine_.recorder.begin_next_part();
        EXPECT_TRUE(begun.wait(60000)) << "part " << part << " never began";
        EXPECT_EQ(begun.value(0).value(0).toInt(), part);
        crash_live_encoder();
        return held;
    }

    // The pending recording of this key.
    std::optional<record::PendingRecording> pending(const std::string& key) {
        for (const record::PendingRecording& recording : engine_.pending.list()) {
            if (recording.key == key) return recording;
        }
        return std::nullopt;
    }

    test::TempHome home_;
    test::Engine engine_{{"Talvik Input", 0, channels, rate}, 1};
    test::BlockFeed feed_{engine_, channels, counting};
};

TEST_P(RecordingInParts, EveryFrameIsInExactlyOnePartInOrder) {
    std::vector<int16_t> fed = feed(1.5);
    EXPECT_DOUBLE_EQ(go_on(2), 0.5) << "the frames after the first second";
    const std::vector<int16_t> more = feed(1.25);
    fed.insert(fed.end(), more.begin(), more.end());
    EXPECT_DOUBLE_EQ(go_on(3), 0.75);
    const std::vector<int16_t> last = feed(0.2);
    fed.insert(fed.end(), last.begin(), last.end());

    const record::FinishedRecording finished = engine_.recorder.finish();
    ASSERT_EQ(finished.earlier_parts.size(), 2u);
    std::vector<int16_t> joined;
    for (const std::string& key : finished.earlier_parts) {
        const std::optional<record::PendingRecording> part = pending(key);
        ASSERT_TRUE(part) << "an earlier part is not pending";
        EXPECT_EQ(part->exported, GetParam()) << part->path;
        if (!part->exported) {
            const std::vector<int16_t> samples = wav_samples(part->path);
            EXPECT_EQ(samples.size(), std::size_t(rate * channels)) << "a part of one second";
            joined.insert(joined.end(), samples.begin(), samples.end());
        } else {
            // The live MP3 of exactly the part, moved into place and then set aside.
            EXPECT_NEAR(test::decode_audio(part->path).seconds(), 1.0, 0.03);
        }
    }
    const std::vector<int16_t> rest = wav_samples(finished.wav);
    EXPECT_EQ(rest.size(), std::size_t(0.95 * rate) * channels);
    if (!GetParam()) {
        joined.insert(joined.end(), rest.begin(), rest.end());
        EXPECT_TRUE(joined == fed) << "a frame was lost or doubled between the parts";
    } else {
        const std::vector<int16_t> tail(fed.end() - static_cast<std::ptrdiff_t>(rest.size()),
                                        fed.end());
        EXPECT_TRUE(rest == tail) << "the last part does not end with the last frames";
    }
    record::export_recording(finished, engine_.folder.output(), {}, engine_.pending);
    EXPECT_EQ(engine_.pending.list().size(), 3u) << "every part waits for its submission";
}

TEST_P(RecordingInParts, AFullPartThatIsStoppedKeepsWhatFollowsOutOfTheExport) {
    const std::vector<int16_t> fed = feed(1.4);
    const record::FinishedRecording finished = engine_.recorder.finish();
    EXPECT_TRUE(finished.earlier_parts.empty());
    const std::vector<int16_t> samples = wav_samples(finished.wav);
    EXPECT_TRUE(samples == std::vector<int16_t>(fed.begin(), fed.begin() + rate * channels))
        << "the part holds other than its first second";
}

TEST_P(RecordingInParts, AKillInTheSecondPartLeavesBothPartsOnTheDisk) {
    const std::vector<int16_t> fed = feed(1.3);
    go_on(2);
    feed(0.5);
    ASSERT_TRUE(engine_.end_capture());  // as the program's end leaves it

    const std::vector<record::PendingRecording> pending = engine_.pending.list();
    ASSERT_EQ(pending.size(), 2u);
    double seconds = 0;
    for (const record::PendingRecording& part : pending) {
        seconds += part.exported ? test::decode_audio(part.path).seconds() : part.seconds;
    }
    EXPECT_NEAR(seconds, 1.8, 0.03) << "frames were lost or doubled";
    const record::PendingRecording& second = pending[1];
    ASSERT_FALSE(second.exported);
    const std::vector<int16_t> samples = wav_samples(second.path);
    ASSERT_EQ(samples.size(), std::size_t(0.8 * rate) * channels);
    EXPECT_EQ(samples.front(), fed[rate * channels]) << "part 2 does not begin where 1 ended";
}

// A part in which the device gave nothing (it was away all along) leaves nothing to keep, and
// what comes after it is the recording's next part all the same.
TEST_P(RecordingInParts, AnEmptyPartIsSkippedAndWhatFollowsIsKept) {
    go_on(2);
    const std::vector<int16_t> fed = feed(0.5);
    const record::FinishedRecording finished = engine_.recorder.finish();
    EXPECT_TRUE(finished.earlier_parts.empty());
    EXPECT_TRUE(wav_samples(finished.wav) == fed) << "what followed the empty part was lost";
}

INSTANTIATE_TEST_SUITE_P(LiveMp3, RecordingInParts, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "encoded" : "wav"; });

}  // namespace
