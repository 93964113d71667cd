#pragma once

// One recording, from its start to its export: its blocks, its end, the file that keeps it on
// the disk while it runs and the MP3 encoded meanwhile, with one lifetime. The engine has one
// current recording, which the names of record.h act on; its life cycle is drawn there.
//
// Memory stays small however long the meeting: a block is dropped once the writer has made it
// durable in temp_recording.wav and the live encoder has had it, or, when the encoder lags far
// behind, as soon as it is durable; it is read back from the file when someone asks for it.
// While the file cannot be written the blocks stay in memory.

#include <atomic>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

namespace record {

// One capture callback's audio: frames of interleaved signed 16-bit samples, all channels.
using SampleBlock = std::vector<int16_t>;

class RecordingWriter;
class LiveEncoder;

// Blocks reach it through append() only; everything else about it is its owner's, the engine on
// the GUI thread, or the export that thread waits for.
class Recording {
public:
    // What follows the capture. Without keep_on_disk the WAV is written only at the end.
    struct Parts {
        bool keep_on_disk = true;
        bool encode_live = true;
    };

    // Starts the writer (which first sets an earlier recording found at temp_recording.wav aside)
    // and the encoder. Never throws: a part that cannot run is reported or left out, and the end
    // makes up for it from the blocks.
    Recording(int channels, uint32_t sample_rate, Parts parts);
    // Abandoned when not finished: the blocks captured so far stay in temp_recording.wav.
    ~Recording();
    // Ends the writer (which writes what it has) and the encoder (whose half MP3 goes), while the
    // blocks stay for a stream that may still call append().
    void abandon();
    Recording(const Recording&) = delete;
    Recording& operator=(const Recording&) = delete;

    int channels() const { return channels_; }
    uint32_t sample_rate() const { return sample_rate_; }

    // Appends a copy of one block; runs on the audio callback's thread. The lock covers only
    // the append.
    void append(const int16_t* samples, std::size_t frames);
    // The stop's snapshot: the blocks captured so far are the recording, later ones belong to no
    // export. Only the first call counts.
    void end();

    struct Finished {
        std::filesystem::path wav;                 // the complete WAV of the recording
        std::optional<std::filesystem::path> mp3;  // its MP3, when the live encode held
    };
    // Ends the recording if that has not happened, completes its WAV and ends the live encode.
    // A second call (a retried export) gives the WAV again and no MP3. Throws NothingCaptured
    // when no block arrived, talvik::Error when the WAV cannot be written; the blocks stay.
    // Called by one thread at a time: the one that stops the recording.
    Finished finish();

    // Counts since the start, also of blocks that arrived after the end.
    std::size_t captured_block_count() const;
    uint64_t captured_frame_count() const;
    // The number of blocks the recording has: all captured ones until it is ended.
    std::size_t block_count() const;
    // Copies of blocks first..end (at most up to the recording's end when `recording_only`), read
    // back from the file where they are no longer in memory. For checks and tools: this is the
    // whole recording in memory at once.
    std::vector<SampleBlock> copy_blocks(std::size_t first, std::size_t end,
                                         bool recording_only) const;
    // How many blocks are held in memory right now.
    std::size_t blocks_in_memory() const;
    // The recording's blocks that the live encoder has not had yet.
    std::size_t encoder_backlog() const;

    // --- for the recording's own writer and encoder ---
    // Pointers to the recording's blocks first..end that are still in memory; for the writer,
    // whose blocks stay until it has reported them durable.
    std::vector<const SampleBlock*> blocks_in_memory(std::size_t first, std::size_t end) const;
    // Bytes of the recording's first block_count blocks.
    uint64_t byte_count(std::size_t block_count) const;
    // The writer has made the first block_count blocks durable; the encoder has had them (nullopt:
    // it needs none any more).
    void made_durable(std::size_t block_count);
    void encoded(std::optional<std::size_t> block_count);

private:
    void drop_unneeded_blocks();

    const int channels_;
    const uint32_t sample_rate_;

    // The blocks (audio_data), under the one lock that the audio callback takes.
    mutable std::mutex mutex_;
    std::deque<SampleBlock> in_memory_;  // blocks first_in_memory_ on; a deque never moves them
    std::size_t first_in_memory_ = 0;
    uint64_t bytes_in_memory_ = 0;
    // The lengths of the dropped blocks, as runs of (frames, blocks): a device delivers blocks of
    // one length, so these stay a few bytes however long the meeting.
    std::vector<std::pair<std::size_t, std::size_t>> dropped_runs_;
    uint64_t frame_count_ = 0;
    std::size_t end_ = SIZE_MAX;

    std::atomic<std::size_t> durable_{0};
    std::atomic<std::size_t> encoded_{SIZE_MAX};  // SIZE_MAX: no encoder holds blocks

    std::unique_ptr<RecordingWriter> writer_;
    std::unique_ptr<LiveEncoder> encoder_;
    std::filesystem::path live_mp3_;
};

}  // namespace record
