#pragma once

// The recording on the disk while it is captured: temp_recording.wav in the data folder follows
// the recording's blocks, so that a crash, a power cut or a closed window loses at most the last
// second.

#include <sys/types.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>

namespace record {

class Recording;

// Writes a recording's blocks to a WAV file. When it follows the capture, a thread of its own
// appends the new frames every `interval`, brings the header's sizes up to date and flushes the
// file to the disk; then it tells the recording which blocks are durable. A file that cannot be
// written is given up and reported once through capture_events(); the capture goes on in memory.
class RecordingWriter {
public:
    // follow: keep the file while recording; otherwise it is written when the recording ends.
    // An earlier recording at `path` is set aside first. Without a path (no data folder) the
    // file's place is looked for once more at the end.
    RecordingWriter(Recording& recording, std::filesystem::path path, bool follow,
                    std::chrono::milliseconds interval = std::chrono::milliseconds(500));
    // Writes what the recording has so far, unless it was finished, and leaves the file as a
    // recoverable recording.
    ~RecordingWriter();
    RecordingWriter(const RecordingWriter&) = delete;
    RecordingWriter& operator=(const RecordingWriter&) = delete;

    // Makes the file the canonical WAV of exactly the first block_count blocks, flushed to the
    // disk: the followed file is ended, or, where it could not be kept, written again from what
    // it holds and what is in memory. A second call leaves a complete file as it is. Throws
    // talvik::Error.
    void finish(std::size_t block_count);
    // Reads `size` bytes of sample data from `offset` on, as written to the followed file; also
    // once it was moved or removed. False when they cannot be read.
    bool read_samples(uint64_t offset, void* out, std::size_t size) const;
    const std::filesystem::path& path() const { return path_; }

private:
    // Which file a descriptor or a path leads to, whatever its name now.
    using FileId = std::pair<dev_t, ino_t>;

    void run();
    void open_file();
    // Tells the recording how much room its file system has left, for the window's warning.
    void note_free_space() const;
    // Appends the blocks from blocks_written_ up to block `end`; false with errno set on failure.
    bool append_blocks(std::size_t end);
    bool update_header_and_sync();
    void give_up(const std::string& reason);
    void stop_thread();
    void rewrite(std::size_t block_count, uint64_t data_bytes);
    bool holds_followed_file() const;
    bool complete_at_path(uint64_t data_bytes) const;

    Recording& recording_;
    std::filesystem::path path_;  // empty until there is a data folder
    const std::chrono::milliseconds interval_;
    static constexpr auto space_check_interval = std::chrono::seconds(10);

    // Touched only by the writer thread while it runs, by the owner's thread after it ended;
    // read_samples() reads fd_ only for blocks reported durable, after the file was opened.
    int fd_ = -1;
    std::size_t blocks_written_ = 0;
    uint64_t data_bytes_ = 0;
    std::size_t durable_blocks_ = 0;
    uint64_t durable_bytes_ = 0;
    bool failed_ = false;
    std::optional<FileId> completed_;  // the file that finish() made complete

    std::mutex mutex_;
    std::condition_variable wakeup_;
    bool stopping_ = false;  // guarded by mutex_
    std::thread thread_;
};

}  // namespace record
