#include "record/platform/os.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace fs = std::filesystem;

namespace record::os {

// What POSIX gives alike on both platforms; the rest is in os_linux.cpp and os_macos.cpp.

std::optional<FileStamp> file_stamp(const fs::path& path) {
    struct stat status {};
    // A symbolic link is not a recording of this program, whatever it leads to.
    if (::lstat(path.c_str(), &status) != 0 || !S_ISREG(status.st_mode)) return std::nullopt;
    const timespec modified = modification_time(status);
    return FileStamp{static_cast<uint64_t>(status.st_size), modified.tv_sec,
                     modified.tv_sec * int64_t{1000000000} + modified.tv_nsec};
}

bool lock_for_writing(int fd) { return ::flock(fd, LOCK_EX | LOCK_NB) == 0; }

bool held_by_a_writer(const fs::path& path) {
    // Non-blocking: a FIFO put at the name must not hold up whoever asks.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return false;
    struct stat status {};
    const bool held = ::fstat(fd, &status) == 0 && S_ISREG(status.st_mode) &&
                      ::flock(fd, LOCK_SH | LOCK_NB) != 0 && errno == EWOULDBLOCK;
    ::close(fd);
    return held;
}

FolderWatch::~FolderWatch() {
    for (const int fd : {changes_, wake_[0], wake_[1]}) {
        if (fd >= 0) ::close(fd);
    }
}

void FolderWatch::make_wake_pipe() {
    if (::pipe(wake_) != 0) return;
    for (const int fd : wake_) {
        ::fcntl(fd, F_SETFD, FD_CLOEXEC);
        ::fcntl(fd, F_SETFL, O_NONBLOCK);
    }
}

bool FolderWatch::wait(std::chrono::milliseconds timeout) {
    using namespace std::chrono_literals;
    const bool watching = changes_ >= 0;
    if (!watching && (timeout < 0ms || timeout > 1s)) timeout = 1s;
    pollfd waits[2] = {{wake_[0], POLLIN, 0}, {changes_, POLLIN, 0}};
    const int ready =
        ::poll(waits, watching ? 2 : 1, timeout < 0ms ? -1 : static_cast<int>(timeout.count()));
    if (ready > 0 && (waits[0].revents & POLLIN) != 0) {
        char woken[16];
        while (::read(wake_[0], woken, sizeof woken) > 0) {
        }
        return false;
    }
    // Where nothing is watched, the end of the wait stands for a change.
    if (!watching) return ready == 0;
    return ready > 0 && (waits[1].revents & POLLIN) != 0;
}

void FolderWatch::wake() {
    const char woken = 1;
    if (wake_[1] >= 0) (void)!::write(wake_[1], &woken, 1);
}

}  // namespace record::os
