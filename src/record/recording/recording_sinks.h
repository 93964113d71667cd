#pragma once

// What follows a recording while it is captured: its meter, its WAV and its live MP3, each fed from
// one snapshot of the new blocks; and at the stop, its files finished.

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "record/recording/levels.h"
#include "record/recording/recording.h"
#include "record/store/data_folder.h"
#include "record/store/finished_recording.h"

namespace record {

class LiveEncoder;
class PendingRecordings;
class RecordingFile;

// The one consumer of a Recording: whoever holds its lock, the recorder's worker while the capture
// runs, then the stop or the recorder that lets the recording go. It takes the new blocks in order
// and hands each to the meter, the WAV and the encoder; once the WAV has them on the disk they
// leave memory. While the WAV cannot be written they stay there, and the capture goes on.
class RecordingSinks {
public:
    RecordingSinks(Recording& recording, PendingRecordings& pending);
    ~RecordingSinks();
    RecordingSinks(const RecordingSinks&) = delete;
    RecordingSinks& operator=(const RecordingSinks&) = delete;

    // Opens the WAV and starts the encoder, once, whoever comes first: the worker or the stop. It
    // may set an earlier recording aside, which can mean a copy to another file system.
    void open();

    // Each takes from the recording once, which releases what the WAV holds on the disk. measure()
    // hands the new blocks to the meter; hand_on() to the meter, the WAV and the encoder, and
    // `sync` flushes the WAV after.
    void measure();
    void hand_on(bool sync);
    // An encoder that has not had all it was fed gets what ffmpeg takes now.
    void feed_encoder();
    bool encoder_behind() const { return encoder_behind_; }

    // The levels since the last call.
    InputLevels take_levels();
    // Seconds of the recording that its file system still holds; none where that is unknown.
    std::optional<double> seconds_of_room();
    // Why the WAV cannot be kept while the recording runs; told once.
    std::optional<std::string> take_file_failure();

    // The stop's part: marks the recording's end, hands on its last blocks, and gives the complete
    // WAV and the live MP3 where it held. Throws NothingCaptured when the recording has no block.
    // Throws talvik::Error when the WAV cannot be written, keeping the blocks for another call,
    // which gives the WAV again and no MP3.
    FinishedRecording finish();
    // Without a stop: what arrived goes to the WAV, which stays on the disk; the encoder's part
    // goes.
    void close();

    // The loudest sample so far, and in dBFS.
    int loudest() const { return loudest_; }

private:
    enum class Stage { closed, open, finished };

    void open_files();
    void measure(const std::vector<const SampleBlock*>& blocks, std::size_t first);
    // `blocks` start at next_block_.
    void deliver(const std::vector<const SampleBlock*>& blocks, bool sync);
    void note_file_failure(const std::string& reason);
    // Notes how far the encoder is, and ends it once it failed.
    void note_encoder();
    void end_encoder();

    Recording& recording_;
    PendingRecordings& pending_;
    const DataFolder folder_;

    mutable std::mutex mutex_;  // the consumer's: everything below but the atomics
    Stage stage_ = Stage::closed;
    std::size_t next_block_to_measure_ = 0;
    std::size_t next_block_ = 0;  // for the WAV and the encoder
    std::unique_ptr<RecordingFile> file_;
    std::unique_ptr<LiveEncoder> encoder_;
    PeakMeter meter_;
    bool file_failure_noted_ = false;
    std::optional<std::string> file_failure_;  // noted, not yet taken
    std::atomic<int> loudest_{0};
    std::atomic<bool> encoder_behind_{false};
};

// Seconds of the recording that `free_bytes` hold, once `recorded_seconds` are captured: its WAV
// and its live MP3 grow together, and an export that has to encode the whole recording anew needs
// an MP3 of all of it once more.
double seconds_of_room(uint64_t free_bytes, double recorded_seconds, int channels,
                       uint32_t sample_rate);

}  // namespace record
