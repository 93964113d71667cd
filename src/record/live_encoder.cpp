#include "record/live_encoder.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <memory>
#include <system_error>

#include "record/record.h"
#include "record/wav.h"

extern char** environ;

namespace fs = std::filesystem;

namespace record {

namespace {

using namespace std::chrono_literals;

// At the stop, ffmpeg is given up when it takes no input, or does not end, for this long.
constexpr auto stall_limit = 10s;

// The encoder of the current recording. Touched by the GUI thread and by the export it waits
// for, never at the same time.
std::unique_ptr<LiveEncoder> live_encoder;

// Waits for a child to end, up to `limit`; its exit status, or -1 if it did not end in time.
int wait_for_exit(pid_t pid, std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
        int status = 0;
        const pid_t done = ::waitpid(pid, &status, WNOHANG);
        if (done == pid) return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        if (done < 0 && errno != EINTR) return -1;
        if (std::chrono::steady_clock::now() > deadline) return -1;
        std::this_thread::sleep_for(10ms);
    }
}

}  // namespace

LiveEncoder::LiveEncoder(int channels, uint32_t sample_rate, fs::path part,
                         std::chrono::milliseconds interval)
    : channels_(channels), sample_rate_(sample_rate), part_(std::move(part)), interval_(interval) {
    thread_ = std::thread(&LiveEncoder::run, this);
}

LiveEncoder::~LiveEncoder() {
    failed_ = true;                       // makes a running feed stop at its next block
    if (pid_ > 0) ::kill(pid_, SIGKILL);  // a blocked send then fails at once
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stopping_ = true;
    }
    wakeup_.notify_all();
    if (thread_.joinable()) thread_.join();
    if (!finished_) end_ffmpeg();
}

bool LiveEncoder::start_ffmpeg() {
    // A socket rather than a pipe: a send to an ffmpeg that died fails with EPIPE instead of
    // raising SIGPIPE in this process.
    int sockets[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sockets) != 0) return false;
    std::vector<std::string> arguments = ffmpeg_arguments(part_);
    arguments.insert(arguments.begin(), get_ffmpeg_path());
    std::vector<char*> argv;
    for (std::string& argument : arguments) argv.push_back(argument.data());
    argv.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, sockets[1], STDIN_FILENO);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    pid_t pid = -1;
    const int error = ::posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(sockets[1]);
    input_ = sockets[0];
    if (error != 0) return false;
    pid_ = pid;
    return true;
}

bool LiveEncoder::send_all(const void* data, std::size_t size) {
    const auto* bytes = static_cast<const char*>(data);
    while (size > 0) {
        const ssize_t sent = ::send(input_, bytes, size, MSG_NOSIGNAL);
        if (sent < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        bytes += sent;
        size -= static_cast<std::size_t>(sent);
        bytes_sent_ += static_cast<uint64_t>(sent);
    }
    return true;
}

void LiveEncoder::run() {
    // The sizes are unknown while the recording runs; ffmpeg then reads up to the end of input.
    std::vector<uint8_t> header = wav_header(2, sample_rate_, 0);
    std::fill(header.begin() + 4, header.begin() + 8, 0xFF);
    std::fill(header.begin() + 40, header.begin() + 44, 0xFF);
    if (!start_ffmpeg() || !send_all(header.data(), header.size())) failed_ = true;

    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
        wakeup_.wait_for(lock, interval_, [this] { return stopping_; });
        const bool last = stopping_;
        const std::size_t end = end_block_;
        lock.unlock();
        feed(end);
        lock.lock();
        if (last) break;
    }
    fed_ = true;
    lock.unlock();
    wakeup_.notify_all();
}

void LiveEncoder::feed(std::size_t end) {
    // Never past the recording's end, once it is marked: what ffmpeg has taken cannot be undone.
    for (const SampleBlock* block : recording_blocks(blocks_fed_)) {
        if (failed_ || blocks_fed_ >= end) return;
        const std::size_t frames = block->size() / channels_;
        stereo_.resize(frames * 2);
        to_stereo(block->data(), frames, channels_, stereo_.data());
        if (!send_all(stereo_.data(), stereo_.size() * sizeof(int16_t))) {
            failed_ = true;
            return;
        }
        ++blocks_fed_;
    }
}

void LiveEncoder::end_ffmpeg() {
    if (input_ >= 0) ::close(input_);
    input_ = -1;
    if (pid_ > 0) {
        if (wait_for_exit(pid_, 0ms) < 0) ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
        pid_ = -1;
    }
    std::error_code ignored;
    fs::remove(part_, ignored);
}

bool LiveEncoder::finish(std::size_t block_count) {
    {
        std::unique_lock<std::mutex> lock(mutex_);
        stopping_ = true;
        end_block_ = block_count;
        wakeup_.notify_all();
        // A stuck ffmpeg would hold the stop for ever: it is given up once it takes nothing.
        uint64_t seen = bytes_sent_;
        while (!fed_) {
            if (wakeup_.wait_for(lock, stall_limit, [this] { return fed_; })) break;
            if (bytes_sent_ == seen) {
                failed_ = true;
                if (pid_ > 0) ::kill(pid_, SIGKILL);
            }
            seen = bytes_sent_;
        }
    }
    thread_.join();
    if (failed_ || blocks_fed_ != block_count) {
        end_ffmpeg();
        return false;
    }
    ::shutdown(input_, SHUT_WR);  // the end of the recording: ffmpeg finishes the file
    const int status = wait_for_exit(pid_, stall_limit);
    if (status != 0) {
        end_ffmpeg();
        return false;
    }
    pid_ = -1;
    ::close(input_);
    input_ = -1;
    std::error_code error;
    finished_ = fs::file_size(part_, error) > 0 && !error;
    if (!finished_) end_ffmpeg();
    return finished_;
}

void start_live_encoding(int channels, uint32_t sample_rate) {
    live_encoder.reset();
    try {
        live_encoder =
            std::make_unique<LiveEncoder>(channels, sample_rate, create_file_path(live_mp3_name));
    } catch (const std::exception&) {
        // Without a data folder the stop's export reports the problem.
    }
}

void stop_live_encoding() { live_encoder.reset(); }

std::size_t live_encoding_backlog() {
    if (!live_encoder) return 0;
    const std::size_t fed = live_encoder->blocks_fed();
    const std::size_t captured = recording_blocks().size();
    return captured > fed ? captured - fed : 0;
}

std::optional<fs::path> finish_live_encoding(std::size_t block_count) {
    const std::unique_ptr<LiveEncoder> encoder = std::move(live_encoder);
    if (!encoder || !encoder->finish(block_count)) return std::nullopt;
    return create_file_path(live_mp3_name);
}

}  // namespace record
