#include "record/recording/recording_file.h"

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

#include "error.h"
#include "record/platform/os.h"
#include "record/store/data_folder.h"
#include "record/store/wav.h"

namespace fs = std::filesystem;

namespace record {

namespace {

talvik::Error cannot_write(const fs::path& path, int error) {
    return talvik::system_error(
        "Die Zwischendatei " + path.string() + " konnte nicht geschrieben werden.", error);
}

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

// A block of silence long enough to leave as a hole, which reads as zeros: the silence for a
// long stall of many channels costs the disk neither its writing nor its room. Audio ends the
// look at its first sample that is not zero.
bool leave_as_hole(const SampleBlock& block) {
    constexpr std::size_t least_samples = 8192;
    return block.size() >= least_samples &&
           std::all_of(block.begin(), block.end(), [](int16_t sample) { return sample == 0; });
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

RecordingFile::RecordingFile(fs::path path, int channels, uint32_t sample_rate)
    : path_(std::move(path)), channels_(channels), sample_rate_(sample_rate) {}

RecordingFile::~RecordingFile() {
    if (fd_ >= 0) ::close(fd_);
}

bool RecordingFile::open() {
    // A new file, the user's alone, and never anything that was at the name: the recorder sets
    // earlier recordings and whatever is not Talvik's aside first, so what is still there is
    // another's (a recording another Talvik writes, say) and is left as it is.
    fd_ = ::open(path_.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC,
                 0600);
    if (fd_ < 0 || !is_sole_regular_file(fd_) || !os::lock_for_writing(fd_) ||
        ::fchmod(fd_, 0600) != 0 || !write_header(fd_, channels_, sample_rate_, 0) ||
        ::lseek(fd_, 0, SEEK_END) < 0) {
        return give_up(errno);
    }
    return true;
}

bool RecordingFile::give_up(int error) {
    if (!failed_) {
        failure_ = error == EEXIST ? "Die Zwischendatei " + path_.string() +
                                         " konnte nicht angelegt werden. Dort liegt schon eine "
                                         "Datei, die Talvik nicht angelegt hat; sie bleibt "
                                         "unberührt."
                                   : cannot_write(path_, error).what();
    }
    failed_ = true;
    return false;
}

bool RecordingFile::append(const std::vector<const SampleBlock*>& blocks) {
    if (failed_ || fd_ < 0) return false;
    constexpr std::size_t batch = 64;
    iovec iov[batch];
    std::size_t count = 0;
    uint64_t bytes = 0;
    bool ends_in_hole = false;
    const auto write_gathered = [&] {
        if (count == 0) return true;
        if (!write_all(fd_, iov, static_cast<int>(count))) return false;
        blocks_written_ += count;
        data_bytes_ += bytes;
        ends_in_hole = false;
        count = 0;
        bytes = 0;
        return true;
    };
    for (const SampleBlock* block : blocks) {
        const std::size_t size = block->size() * sizeof(int16_t);
        if (leave_as_hole(*block)) {
            if (!write_gathered() || ::lseek(fd_, static_cast<off_t>(size), SEEK_CUR) < 0) {
                return give_up(errno);
            }
            ++blocks_written_;
            data_bytes_ += size;
            ends_in_hole = true;
            continue;
        }
        iov[count++] = {const_cast<int16_t*>(block->data()), size};
        bytes += size;
        if (count == batch && !write_gathered()) return give_up(errno);
    }
    if (!write_gathered()) return give_up(errno);
    // A hole at the end is no part of the file until its size reaches past it: the encoder and
    // the export read it at once.
    if (ends_in_hole &&
        ::ftruncate(fd_, static_cast<off_t>(canonical_header_size + data_bytes_)) != 0) {
        return give_up(errno);
    }
    return true;
}

bool RecordingFile::sync() {
    if (failed_ || fd_ < 0) return false;
    if (!write_header(fd_, channels_, sample_rate_, data_bytes_) || !os::sync_data(fd_)) {
        return give_up(errno);
    }
    durable_blocks_ = blocks_written_;
    durable_bytes_ = data_bytes_;
    return true;
}

std::optional<uint64_t> RecordingFile::free_bytes() const {
    struct statvfs space {};
    if (fd_ < 0 || ::fstatvfs(fd_, &space) != 0) return std::nullopt;
    return uint64_t(space.f_bavail) * space.f_frsize;
}

bool RecordingFile::read_samples(uint64_t offset, void* out, std::size_t size) const {
    const auto position = static_cast<off_t>(canonical_header_size + offset);
    return fd_ >= 0 && ::pread(fd_, out, size, position) == static_cast<ssize_t>(size);
}

bool RecordingFile::foreign_file_at_path() const {
    const std::optional<FileId> found = id_at(path_);
    return found && found != finished_file_ && found != id_of(fd_);
}

void RecordingFile::finish(std::size_t block_count, uint64_t data_bytes,
                           const std::vector<const SampleBlock*>& rest) {
    if (finished_at_path(data_bytes)) return;  // a retry; the file is as it was
    if (!holds_followed_file() || data_bytes > riff_data_limit) {
        rewrite(data_bytes, rest);
        return;
    }
    // A round that failed may have left part of a block behind the durable frames.
    bool ok = !failed_ ||
              (::ftruncate(fd_, static_cast<off_t>(canonical_header_size + durable_bytes_)) == 0 &&
               ::lseek(fd_, 0, SEEK_END) >= 0);
    if (ok && failed_) {
        blocks_written_ = durable_blocks_;
        data_bytes_ = durable_bytes_;
        failed_ = false;
    }
    // Only what the file does not have yet: the worker may have appended some of `rest`.
    const std::size_t have = blocks_written_ - durable_blocks_;
    ok = ok && have <= rest.size() &&
         append({rest.begin() + static_cast<std::ptrdiff_t>(have), rest.end()}) && sync();
    if (!ok || blocks_written_ != block_count) {
        failed_ = true;
        throw cannot_write(path_, errno);
    }
    finished_file_ = id_of(fd_);
}

bool RecordingFile::holds_followed_file() const {
    const std::optional<FileId> followed = id_of(fd_);
    return followed && id_at(path_) == followed;
}

bool RecordingFile::finished_at_path(uint64_t data_bytes) const {
    struct stat status {};
    return finished_file_ && ::stat(path_.c_str(), &status) == 0 &&
           FileId{status.st_dev, status.st_ino} == *finished_file_ &&
           static_cast<uint64_t>(status.st_size) == canonical_header_size + data_bytes;
}

// Writes the file anew beside it and then renames it over it: the part made durable before the
// followed file failed, was moved away or outgrew its header is read back from that file, the
// rest comes from memory.
void RecordingFile::rewrite(uint64_t data_bytes, const std::vector<const SampleBlock*>& rest) {
    const auto fail = [&](int error) { throw cannot_write(path_, error); };
    std::error_code error;
    make_private_folder(path_.parent_path(), error);  // the folder may have gone meanwhile
    std::optional<FileId> written;
    write_beside_then_rename(path_, [&](const fs::path& part) {
        const int fd = create_new_private_file(part);
        if (fd < 0) fail(errno);
        const std::vector<uint8_t> header = wav_header(channels_, sample_rate_, data_bytes);
        bool ok = write_all(fd, header.data(), header.size());
        // Blocks that were let go from memory are all durable: in the followed file still.
        std::vector<char> chunk(1 << 20);
        for (uint64_t done = 0; ok && done < durable_bytes_;) {
            const std::size_t size =
                static_cast<std::size_t>(std::min<uint64_t>(chunk.size(), durable_bytes_ - done));
            ok = read_samples(done, chunk.data(), size) && write_all(fd, chunk.data(), size);
            done += size;
        }
        for (const SampleBlock* block : rest) {
            if (!ok) break;
            ok = write_all(fd, block->data(), block->size() * sizeof(int16_t));
        }
        // Not flushed to the disk here, as a full write never was: the blocks stay in memory,
        // and the export that follows reads the file at once.
        const int write_error = errno;
        written = id_of(fd);
        if (::close(fd) != 0 && ok) fail(errno);
        if (!ok) fail(write_error);
    });
    finished_file_ = written;
    // The blocks in memory stay there: this file is not the one read_samples() reads.
}

}  // namespace record
