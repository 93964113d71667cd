#include "record/recording_file.h"

#include <fcntl.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <memory>
#include <system_error>

#include "record/os.h"
#include "record/pending.h"
#include "record/record.h"
#include "record/wav.h"

namespace fs = std::filesystem;

namespace record {

namespace {

// The writer of the current recording, and the file that holds it once there is one. Touched by
// the GUI thread and by the export it waits for, never at the same time.
std::unique_ptr<RecordingWriter> recording_file;
fs::path recording_file_path;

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

bool write_header(int fd, int channels, uint32_t sample_rate, uint64_t data_bytes) {
    // Beyond the plain RIFF limit the sizes say "unknown" until the file is rewritten as RF64.
    const std::vector<uint8_t> header = growing_wav_header(channels, sample_rate, data_bytes);
    return ::pwrite(fd, header.data(), header.size(), 0) == static_cast<ssize_t>(header.size());
}

uint64_t byte_size(const std::vector<const SampleBlock*>& blocks) {
    uint64_t bytes = 0;
    for (const SampleBlock* block : blocks) bytes += block->size() * sizeof(int16_t);
    return bytes;
}

// Writes the blocks as they are, one after the other, without joining them into a second copy.
void write_wav(const fs::path& path, const std::vector<const SampleBlock*>& blocks, int channels,
               uint32_t sample_rate) {
    const uint64_t data_bytes = byte_size(blocks);
    // A file torn by a full disk stays: it is the best copy there is should the program end.
    const auto fail = [&](int error) {
        throw talvik::Error("Die Zwischendatei " + path.string() +
                            " konnte nicht geschrieben werden: " + system_error(error));
    };
    using File = std::unique_ptr<std::FILE, int (*)(std::FILE*)>;
    File file(std::fopen(path.c_str(), "wb"), std::fclose);
    if (!file) fail(errno);
    std::setvbuf(file.get(), nullptr, _IOFBF, 1 << 20);
    const std::vector<uint8_t> header = wav_header(channels, sample_rate, data_bytes);
    bool ok = std::fwrite(header.data(), 1, header.size(), file.get()) == header.size();
    for (const SampleBlock* block : blocks) {
        if (!ok) break;
        ok =
            std::fwrite(block->data(), sizeof(int16_t), block->size(), file.get()) == block->size();
    }
    ok = ok && std::fflush(file.get()) == 0;
    const int error = errno;
    if (std::fclose(file.release()) != 0 && ok) fail(errno);
    if (!ok) fail(error);
}

}  // namespace

RecordingWriter::RecordingWriter(int channels, uint32_t sample_rate,
                                 std::chrono::milliseconds interval)
    : channels_(channels), sample_rate_(sample_rate), interval_(interval) {
    thread_ = std::thread(&RecordingWriter::run, this);
}

RecordingWriter::~RecordingWriter() {
    stop_thread();
    if (fd_ < 0) return;
    // Whatever arrived since the last round is still worth keeping.
    if (append_blocks(SIZE_MAX)) update_header_and_sync();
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
    open_file();
    std::unique_lock<std::mutex> lock(mutex_);
    while (!stopping_ && !failed_) {
        wakeup_.wait_for(lock, interval_);
        if (stopping_) break;
        lock.unlock();
        if (append_blocks(SIZE_MAX)) update_header_and_sync();
        lock.lock();
    }
}

void RecordingWriter::open_file() {
    try {
        path_ = create_file_path(temp_wav_name);
        set_aside_if_pending(path_);
    } catch (const std::exception& error) {
        give_up(error.what());
        return;
    }
    fd_ = ::open(path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd_ < 0) {
        give_up(system_error(errno));
        return;
    }
    created_ = true;
    if (!write_header(fd_, channels_, sample_rate_, 0) || ::lseek(fd_, 0, SEEK_END) < 0) {
        give_up(system_error(errno));
    }
}

bool RecordingWriter::append_blocks(std::size_t end) {
    if (failed_) return false;
    const std::vector<const SampleBlock*> blocks =
        end == SIZE_MAX ? recording_blocks(blocks_written_) : captured_blocks(blocks_written_, end);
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
        if (!write_all(fd_, iov, static_cast<int>(count))) {
            give_up(system_error(errno));
            return false;
        }
        blocks_written_ += count;
        data_bytes_ += bytes;
    }
    return true;
}

bool RecordingWriter::update_header_and_sync() {
    if (failed_) return false;
    if (!write_header(fd_, channels_, sample_rate_, data_bytes_) || !os::sync_data(fd_)) {
        give_up(system_error(errno));
        return false;
    }
    return true;
}

void RecordingWriter::give_up(const std::string& reason) {
    failed_ = true;
    emit capture_events().recording_file_failed(
        QString::fromStdString(path_.empty() ? reason : path_.string() + ": " + reason));
}

bool RecordingWriter::finish(std::size_t block_count) {
    stop_thread();
    if (fd_ < 0) return false;
    bool ok = !failed_;
    if (ok && blocks_written_ > block_count) {
        // The last round may have taken blocks that arrived after the recording's end.
        data_bytes_ = byte_size(captured_blocks(0, block_count));
        blocks_written_ = block_count;
        ok = ::ftruncate(fd_, static_cast<off_t>(canonical_header_size + data_bytes_)) == 0;
    }
    ok = ok && append_blocks(block_count) && data_bytes_ <= riff_data_limit &&
         update_header_and_sync();
    ::close(fd_);
    fd_ = -1;
    return ok;
}

void start_recording_file(int channels, uint32_t sample_rate) {
    close_recording_file();
    recording_file_path.clear();
    recording_file = std::make_unique<RecordingWriter>(channels, sample_rate);
}

void close_recording_file() { recording_file.reset(); }

fs::path complete_recording_file(const std::vector<const SampleBlock*>& blocks) {
    const fs::path temp_wav = create_file_path(temp_wav_name);
    if (recording_file) {
        const bool complete = recording_file->finish(blocks.size());
        if (recording_file->created_file()) recording_file_path = temp_wav;
        recording_file.reset();
        if (complete) return temp_wav;
    }
    // Only a file of this recording may be replaced; an earlier one found there is kept.
    if (recording_file_path != temp_wav) set_aside_if_pending(temp_wav);
    recording_file_path = temp_wav;
    write_wav(temp_wav, blocks, device_info->max_input_channels,
              static_cast<uint32_t>(std::lround(device_info->default_samplerate)));
    return temp_wav;
}

}  // namespace record
