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

#include "record/levels.h"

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
    // How many blocks are held in memory right now, and how many the writer has made durable.
    std::size_t blocks_in_memory() const;
    std::size_t durable_block_count() const { return durable_; }
    // The recording's blocks that the live encoder has not had yet.
    std::size_t encoder_backlog() const;

    // --- levels, for the meter and the silence warning ---
    // Measures the blocks that arrived since the last call; the capture worker's step, ten times
    // a second while it runs. From the first call on, a block stays in memory until it has been
    // measured.
    void measure_levels();
    // No one measures any more: no block waits for it.
    void stop_measuring();
    // The levels measured since the last take.
    InputLevels take_levels();
    // The loudest sample of the recording so far, in dBFS.
    double loudest_dbfs() const;
    // The room left on the file system of temp_recording.wav, as the writer last saw it.
    std::optional<uint64_t> free_disk_bytes() const;

    // --- for the recording's own writer and encoder ---
    // Pointers to the recording's blocks first..end that are still in memory; for the writer and
    // the meter, whose blocks stay until it has reported them durable or measured them.
    std::vector<const SampleBlock*> blocks_in_memory(std::size_t first, std::size_t end) const;
    // Bytes of the recording's first block_count blocks.
    uint64_t byte_count(std::size_t block_count) const;
    // The writer has made the first block_count blocks durable; the encoder has had them (nullopt:
    // it needs none any more).
    void made_durable(std::size_t block_count);
    void encoded(std::optional<std::size_t> block_count);
    void note_free_disk_bytes(uint64_t bytes) { free_disk_bytes_ = int64_t(bytes); }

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
    std::size_t metered_ = SIZE_MAX;  // the first block not measured; SIZE_MAX: no one measures

    std::atomic<std::size_t> durable_{0};
    std::atomic<std::size_t> encoded_{SIZE_MAX};  // SIZE_MAX: no encoder holds blocks
    std::atomic<int64_t> free_disk_bytes_{-1};    // -1: not known

    // Not the blocks' lock: a look at the levels never holds up the audio callback.
    mutable std::mutex meter_mutex_;
    PeakMeter meter_;  // guarded by meter_mutex_

    std::unique_ptr<RecordingWriter> writer_;
    std::unique_ptr<LiveEncoder> encoder_;
    std::filesystem::path live_mp3_;
};

// The encoder's and the export's MP3: ffmpeg's default 128 kbit/s.
constexpr uint64_t mp3_bytes_per_second = 128000 / 8;

// How many more seconds of a recording `free_bytes` hold, once `recorded_seconds` are captured:
// its WAV and its live MP3 grow together, and an export that has to encode the whole recording
// anew needs an MP3 of all of it once more.
double seconds_of_room(uint64_t free_bytes, double recorded_seconds, int channels,
                       uint32_t sample_rate);

}  // namespace record
