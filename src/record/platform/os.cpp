#include "record/platform/os.h"

#include <fcntl.h>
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
    if (changes_ >= 0) ::close(changes_);
}

}  // namespace record::os
