#pragma once

// The recording on the disk while it is captured: temp_recording.wav in the data folder follows
// audio_data, so that a crash, a power cut or a closed window loses at most the last second.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>

namespace record {

// Writes the blocks appended to audio_data to a WAV file from a thread of its own. Every
// `interval` it appends the new frames, brings the header's sizes up to date and flushes the
// file to the disk. A file that cannot be written is given up and reported once through
// capture_events(); the capture goes on in memory.
class RecordingWriter {
public:
    RecordingWriter(int channels, uint32_t sample_rate,
                    std::chrono::milliseconds interval = std::chrono::milliseconds(500));
    // Writes what has been captured so far and leaves the file as a recoverable recording.
    ~RecordingWriter();
    RecordingWriter(const RecordingWriter&) = delete;
    RecordingWriter& operator=(const RecordingWriter&) = delete;

    // Ends the file after exactly the first block_count blocks: the canonical WAV of the
    // recording, flushed to the disk. False when the file could not be kept or is too large for
    // a plain RIFF header; the caller then writes the recording in full.
    bool finish(std::size_t block_count);
    // Whether this writer created temp_recording.wav, which then belongs to the current
    // recording and is never set aside as an earlier one. Valid after finish().
    bool created_file() const { return created_; }

private:
    void run();
    void open_file();
    // Appends the blocks from blocks_written_ up to block `end`; false when the file failed.
    bool append_blocks(std::size_t end);
    bool update_header_and_sync();
    void give_up(const std::string& reason);
    void stop_thread();

    const int channels_;
    const uint32_t sample_rate_;
    const std::chrono::milliseconds interval_;

    // Touched only by the writer thread while it runs, by the owner's thread after it ended.
    std::filesystem::path path_;
    int fd_ = -1;
    std::size_t blocks_written_ = 0;
    uint64_t data_bytes_ = 0;
    bool failed_ = false;
    bool created_ = false;

    std::mutex mutex_;
    std::condition_variable wakeup_;
    bool stopping_ = false;  // guarded by mutex_
    std::thread thread_;
};

}  // namespace record
