#include "record/recording_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <system_error>
#include <vector>

#include "record/os.h"
#include "record/pending.h"
#include "record/record.h"
#include "record/recording.h"
#include "record/wav.h"

namespace fs = std::filesystem;

namespace record {

namespace {

std::string system_error(int error) { return std::strerror(error); }

// Writes all of iov, also when the kernel takes it in parts; false with errno set on failure.
bool write_all(int fd, iovec* iov, int count) {
    while (count > 0) {
        const ssize_t written = ::writev(fd, iov, count);
        if (written < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        auto left = static_cast<std::size_t>(written);
        while (count > 0 && left >= iov->iov_len) {
            left -= iov->iov_len;
            ++iov;
            --count;
        }
        if (count > 0) {
            iov->iov_base = static_cast<char*>(iov->iov_base) + left;
            iov->iov_len -= left;
        }
    }
    return true;
}

bool write_all(int fd, const void* data, std::size_t size) {
    iovec iov{const_cast<void*>(data), size};
    return write_all(fd, &iov, 1);
}

using FileId = std::pair<dev_t, ino_t>;

std::optional<FileId> id_of(int fd) {
    struct stat status {};
    if (fd < 0 || ::fstat(fd, &status) != 0) return std::nullopt;
    return FileId{status.st_dev, status.st_ino};
}

std::optional<FileId> id_at(const fs::path& path) {
    struct stat status {};
    if (::stat(path.c_str(), &status) != 0) return std::nullopt;
    return FileId{status.st_dev, status.st_ino};
}

bool write_header(int fd, int channels, uint32_t sample_rate, uint64_t data_bytes) {
    // Beyond the plain RIFF limit the sizes say "unknown" until the file is rewritten as RF64.
    const std::vector<uint8_t> header = growing_wav_header(channels, sample_rate, data_bytes);
    return ::pwrite(fd, header.data(), header.size(), 0) == static_cast<ssize_t>(header.size());
}

}  // namespace

RecordingWriter::RecordingWriter(Recording& recording, fs::path path, bool follow,
                                 std::chrono::milliseconds interval)
    : recording_(recording), path_(std::move(path)), interval_(interval) {
    if (follow) thread_ = std::thread(&RecordingWriter::run, this);
}

RecordingWriter::~RecordingWriter() {
    stop_thread();
    if (fd_ < 0) return;
    // Whatever arrived since the last round is still worth keeping.
    if (!completed_ && !failed_ && append_blocks(SIZE_MAX)) update_header_and_sync();
    ::close(fd_);
}

void RecordingWriter::stop_thread() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stopping_ = true;
    }
    wakeup_.notify_all();
    if (thread_.joinable()) thread_.join();
}

void RecordingWriter::run() {
    // Here, not on the thread that starts the recording: setting an earlier recording aside may
    // copy it from one file system to another.
    open_file();
    auto next_space_check = std::chrono::steady_clock::now();
    std::unique_lock<std::mutex> lock(mutex_);
    while (!stopping_ && !failed_) {
        if (std::chrono::steady_clock::now() >= next_space_check) {
            note_free_space();
            next_space_check += space_check_interval;
        }
        wakeup_.wait_for(lock, interval_);
        if (stopping_) break;
        lock.unlock();
        if (!append_blocks(SIZE_MAX) || !update_header_and_sync()) give_up(system_error(errno));
        lock.lock();
    }
}

void RecordingWriter::note_free_space() const {
    struct statvfs space {};
    if (::fstatvfs(fd_, &space) == 0) {
        recording_.note_free_disk_bytes(uint64_t(space.f_bavail) * space.f_frsize);
    }
}

void RecordingWriter::open_file() {
    try {
        pending_recordings().set_aside(path_);
    } catch (const std::exception& error) {
        give_up(error.what());
        return;
    }
    fd_ = ::open(path_.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd_ < 0 || !write_header(fd_, recording_.channels(), recording_.sample_rate(), 0) ||
        ::lseek(fd_, 0, SEEK_END) < 0) {
        give_up(system_error(errno));
    }
}

bool RecordingWriter::append_blocks(std::size_t end) {
    const std::vector<const SampleBlock*> blocks =
        recording_.blocks_in_memory(blocks_written_, end);
    constexpr std::size_t batch = 64;
    for (std::size_t first = 0; first < blocks.size(); first += batch) {
        iovec iov[batch];
        const std::size_t count = std::min(batch, blocks.size() - first);
        uint64_t bytes = 0;
        for (std::size_t i = 0; i < count; ++i) {
            const SampleBlock& block = *blocks[first + i];
            iov[i] = {const_cast<int16_t*>(block.data()), block.size() * sizeof(int16_t)};
            bytes += iov[i].iov_len;
        }
        if (!write_all(fd_, iov, static_cast<int>(count))) return false;
        blocks_written_ += count;
        data_bytes_ += bytes;
    }
    return true;
}

bool RecordingWriter::update_header_and_sync() {
    if (!write_header(fd_, recording_.channels(), recording_.sample_rate(), data_bytes_) ||
        !os::sync_data(fd_)) {
        return false;
    }
    durable_blocks_ = blocks_written_;
    durable_bytes_ = data_bytes_;
    recording_.made_durable(durable_blocks_);
    return true;
}

void RecordingWriter::give_up(const std::string& reason) {
    failed_ = true;
    emit capture_events().recording_file_failed(
        QString::fromStdString(path_.string() + ": " + reason));
}

bool RecordingWriter::read_samples(uint64_t offset, void* out, std::size_t size) const {
    const auto position = static_cast<off_t>(canonical_header_size + offset);
    return fd_ >= 0 && ::pread(fd_, out, size, position) == static_cast<ssize_t>(size);
}

void RecordingWriter::finish(std::size_t block_count) {
    stop_thread();
    if (path_.empty()) path_ = create_file_path(temp_wav_name);  // the folder was missing
    const uint64_t data_bytes = recording_.byte_count(block_count);
    if (complete_at_path(data_bytes)) return;  // a retry; the file is as it was
    if (!holds_followed_file() || data_bytes > riff_data_limit) {
        rewrite(block_count, data_bytes);
        return;
    }
    // A round that failed may have left part of a block behind the durable frames.
    bool ok = !failed_ ||
              (::ftruncate(fd_, static_cast<off_t>(canonical_header_size + durable_bytes_)) == 0 &&
               ::lseek(fd_, 0, SEEK_END) >= 0);
    if (ok && failed_) {
        blocks_written_ = durable_blocks_;
        data_bytes_ = durable_bytes_;
    }
    ok = ok && append_blocks(block_count) && update_header_and_sync();
    if (!ok) {
        throw talvik::Error("Die Zwischendatei " + path_.string() +
                            " konnte nicht geschrieben werden: " + system_error(errno));
    }
    completed_ = id_of(fd_);
}

bool RecordingWriter::holds_followed_file() const {
    const std::optional<FileId> followed = id_of(fd_);
    return followed && id_at(path_) == followed;
}

bool RecordingWriter::complete_at_path(uint64_t data_bytes) const {
    struct stat status {};
    return completed_ && ::stat(path_.c_str(), &status) == 0 &&
           FileId{status.st_dev, status.st_ino} == *completed_ &&
           static_cast<uint64_t>(status.st_size) == canonical_header_size + data_bytes;
}

// Writes the file anew beside it and then renames it over it: the part made durable before the
// followed file failed, was moved away or outgrew its header is read back from that file, the
// rest comes from memory.
void RecordingWriter::rewrite(std::size_t block_count, uint64_t data_bytes) {
    const fs::path part = path_.string() + ".part";
    const auto fail = [&](int error) {
        ::unlink(part.c_str());
        throw talvik::Error("Die Zwischendatei " + path_.string() +
                            " konnte nicht geschrieben werden: " + system_error(error));
    };
    create_file_path(temp_wav_name);  // the folder may have gone meanwhile
    // Only a file of this recording may be replaced; an earlier one found there is kept.
    const std::optional<FileId> found = id_at(path_);
    if (found && found != completed_ && found != id_of(fd_)) pending_recordings().set_aside(path_);

    const int fd = ::open(part.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) fail(errno);
    const std::vector<uint8_t> header =
        wav_header(recording_.channels(), recording_.sample_rate(), data_bytes);
    bool ok = write_all(fd, header.data(), header.size());
    // Blocks that were dropped from memory are all durable: in the followed file still.
    const std::size_t from_file = std::min(durable_blocks_, block_count);
    const uint64_t file_bytes = recording_.byte_count(from_file);
    std::vector<char> chunk(1 << 20);
    for (uint64_t done = 0; ok && done < file_bytes;) {
        const std::size_t size =
            static_cast<std::size_t>(std::min<uint64_t>(chunk.size(), file_bytes - done));
        ok = read_samples(done, chunk.data(), size) && write_all(fd, chunk.data(), size);
        done += size;
    }
    for (const SampleBlock* block : recording_.blocks_in_memory(from_file, block_count)) {
        if (!ok) break;
        ok = write_all(fd, block->data(), block->size() * sizeof(int16_t));
    }
    // Not flushed to the disk here, as a full write never was: the blocks stay in memory, and
    // the export that follows reads the file at once.
    const int error = errno;
    const std::optional<FileId> written = id_of(fd);
    if (::close(fd) != 0 && ok) fail(errno);
    if (!ok) fail(error);
    if (::rename(part.c_str(), path_.c_str()) != 0) fail(errno);
    completed_ = written;
    // The blocks in memory stay there: this file is not the one read_samples() reads.
}

}  // namespace record
