#include "record/store/ffmpeg_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>

#include "record/platform/os.h"

namespace record {

namespace {

using namespace std::chrono_literals;

constexpr std::size_t kept_errors = 2000;
// The longest single wait: the output is read at least this often.
constexpr auto longest_poll = 200ms;

int milliseconds_until(FfmpegProcess::Clock::time_point deadline, std::chrono::milliseconds most) {
    const auto left =
        std::chrono::ceil<std::chrono::milliseconds>(deadline - FfmpegProcess::Clock::now());
    return static_cast<int>(std::clamp(left, 0ms, most).count());
}

void close_fd(int& fd) {
    if (fd >= 0) ::close(fd);
    fd = -1;
}

// Reads what is there without blocking; false once the other end is closed.
bool drain(int fd, std::string& into, std::size_t keep) {
    char buffer[4096];
    for (;;) {
        const ssize_t got = ::read(fd, buffer, sizeof buffer);
        if (got > 0) {
            into.append(buffer, static_cast<std::size_t>(got));
            if (keep > 0 && into.size() > keep) into.erase(0, into.size() - keep);
            continue;
        }
        return got < 0 && (errno == EAGAIN || errno == EINTR);
    }
}

}  // namespace

FfmpegProcess::FfmpegProcess(const std::string& program, const std::vector<std::string>& arguments,
                             int output_file) {
    if (program.empty() || output_file < 0) return;
    // A socket for the input rather than a pipe: a send to an ffmpeg that died fails with EPIPE
    // instead of raising SIGPIPE in this process.
    int input[2], output[2], error[2];
    if (!os::make_socket_pair(input)) return;
    if (!os::make_pipe(output)) {
        ::close(input[0]);
        ::close(input[1]);
        return;
    }
    if (!os::make_pipe(error)) {
        for (int fd : {input[0], input[1], output[0], output[1]}) ::close(fd);
        return;
    }
    std::vector<std::string> command{program};
    command.insert(command.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    for (std::string& argument : command) argv.push_back(argument.data());
    argv.push_back(nullptr);

    const pid_t pid = os::spawn(program, argv.data(), {input[1], output[1], error[1], output_file});
    for (int fd : {input[1], output[1], error[1]}) ::close(fd);
    input_ = input[0];
    output_ = output[0];
    error_ = error[0];
    for (int fd : {input_, output_, error_}) ::fcntl(fd, F_SETFL, O_NONBLOCK);
    pid_ = pid;
}

FfmpegProcess::~FfmpegProcess() {
    kill();
    for (int* fd : {&input_, &output_, &error_}) close_fd(*fd);
}

void FfmpegProcess::poll_once(bool for_input, int timeout_ms) {
    pollfd fds[3] = {{output_, POLLIN, 0}, {error_, POLLIN, 0}, {input_, POLLOUT, 0}};
    const nfds_t count = for_input && input_ >= 0 ? 3 : 2;
    if (::poll(fds, count, timeout_ms) <= 0) return;
    if (output_ >= 0 && fds[0].revents && !read_progress()) close_fd(output_);
    if (error_ >= 0 && fds[1].revents && !drain(error_, errors_, kept_errors)) close_fd(error_);
}

bool FfmpegProcess::read_progress() {
    const bool open = drain(output_, partial_line_, 0);
    // Only complete lines count, and only the last one of each kind is worth keeping.
    std::size_t start = 0;
    for (std::size_t end; (end = partial_line_.find('\n', start)) != std::string::npos;
         start = end + 1) {
        if (partial_line_.compare(start, 12, "out_time_us=") == 0) {
            encoded_us_ = std::max(encoded_us_, std::atof(partial_line_.c_str() + start + 12));
        }
    }
    partial_line_.erase(0, start);
    return open;
}

std::optional<std::size_t> FfmpegProcess::send(const void* data, std::size_t size,
                                               Clock::time_point deadline) {
    const auto* bytes = static_cast<const char*>(data);
    std::size_t taken = 0;
    while (taken < size && input_ >= 0) {
        const ssize_t sent = os::send_without_signal(input_, bytes + taken, size - taken);
        if (sent > 0) {
            taken += static_cast<std::size_t>(sent);
        } else if (sent < 0 && errno != EAGAIN && errno != EINTR) {
            return std::nullopt;  // ffmpeg is gone
        } else if (sent == 0 || errno == EAGAIN) {
            const int wait_ms = milliseconds_until(deadline, longest_poll);
            if (wait_ms == 0) break;
            poll_once(true, wait_ms);
        }
    }
    // An ffmpeg that keeps up never lets the input wait: its output is read here, or its pipe
    // would fill and stop it.
    poll_once(false, 0);
    if (input_ < 0) return std::nullopt;
    return taken;
}

void FfmpegProcess::close_input() {
    if (input_ >= 0) ::shutdown(input_, SHUT_WR);
    close_fd(input_);
}

std::optional<int> FfmpegProcess::wait(Clock::time_point deadline) {
    while (pid_ > 0) {
        int status = 0;
        const pid_t done = ::waitpid(pid_, &status, WNOHANG);
        if (done == pid_) {
            pid_ = -1;
            // What it wrote last, up to the end of its output (a child it left may hold that
            // open: not for long).
            for (int round = 0; round < 10 && (output_ >= 0 || error_ >= 0); ++round) {
                poll_once(false, static_cast<int>(longest_poll.count()));
            }
            return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        }
        // Once ffmpeg has closed its output, nothing wakes the poll any more: it ends within
        // moments, so a look every few milliseconds, not at every fifth of a second.
        const bool output_closed = output_ < 0 && error_ < 0;
        if (Clock::now() >= deadline) return std::nullopt;
        poll_once(false, milliseconds_until(deadline, output_closed ? 5ms : longest_poll));
    }
    return std::nullopt;
}

void FfmpegProcess::kill() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
    pid_ = -1;
}

}  // namespace record
