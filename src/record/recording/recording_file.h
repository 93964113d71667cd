#pragma once

// The recording on the disk while it is captured: temp_recording.wav in the data folder follows
// the recording's blocks, so that a crash, a power cut or a closed window loses at most the last
// second.

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "record/recording/recording.h"

namespace record {

// A recording's WAV, written by the recorder's worker: blocks are appended as they come, and
// each sync brings the header's sizes up to date and flushes the file to the disk. Once a write
// fails the file is given up (failed()), the blocks it did not make durable stay with their
// owner, and finish() writes the whole WAV once more.
class RecordingFile {
public:
    RecordingFile(std::filesystem::path path, int channels, uint32_t sample_rate);
    ~RecordingFile();
    RecordingFile(const RecordingFile&) = delete;
    RecordingFile& operator=(const RecordingFile&) = delete;

    // Creates the file with an empty recording's header; false when it cannot.
    bool open();
    // Appends blocks after those written so far (not flushed yet); false when that failed.
    bool append(const std::vector<const SampleBlock*>& blocks);
    // Brings the header up to date and flushes the file: what was appended is durable.
    bool sync();

    bool failed() const { return failed_; }
    // Why the file was given up.
    const std::string& failure() const { return failure_; }
    std::size_t durable_blocks() const { return durable_blocks_; }
    // Sample bytes from the start that read_samples() can give: what was written, or once the
    // file failed what was durable.
    uint64_t readable_bytes() const { return failed_ ? durable_bytes_ : data_bytes_; }
    // Reads `size` bytes of sample data from `offset` on, as written to the file; also once it
    // was moved or removed. False when they cannot be read.
    bool read_samples(uint64_t offset, void* out, std::size_t size) const;
    // The room left on the file's file system.
    std::optional<uint64_t> free_bytes() const;
    // A file of another recording lies at the path, which finish() must not replace.
    bool foreign_file_at_path() const;

    // Makes the path the canonical WAV of exactly the first block_count blocks (data_bytes of
    // samples), flushed to the disk. `rest` are the blocks from durable_blocks() up to
    // block_count, still in memory. The followed file is ended, or, where it could not be kept,
    // written anew beside it from what it holds and from `rest`. A second call leaves a complete
    // file as it is. Throws talvik::Error.
    void finish(std::size_t block_count, uint64_t data_bytes,
                const std::vector<const SampleBlock*>& rest);
    const std::filesystem::path& path() const { return path_; }

private:
    // Which file a descriptor or a path leads to, whatever its name now.
    using FileId = std::pair<dev_t, ino_t>;

    bool give_up(int error);
    void rewrite(uint64_t data_bytes, const std::vector<const SampleBlock*>& rest);
    bool holds_followed_file() const;
    bool finished_at_path(uint64_t data_bytes) const;

    const std::filesystem::path path_;
    const int channels_;
    const uint32_t sample_rate_;

    int fd_ = -1;
    std::size_t blocks_written_ = 0;
    uint64_t data_bytes_ = 0;
    std::size_t durable_blocks_ = 0;
    uint64_t durable_bytes_ = 0;
    bool failed_ = false;
    std::string failure_;
    std::optional<FileId> finished_file_;  // the file that finish() made complete
};

}  // namespace record
