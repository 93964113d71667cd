#include "record/os.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <system_error>

#ifdef __APPLE__
#include <QCoreApplication>
#endif

namespace fs = std::filesystem;

namespace record::os {

namespace {

bool close_on_exec(int fd) {
    const int flags = ::fcntl(fd, F_GETFD);
    return flags >= 0 && ::fcntl(fd, F_SETFD, flags | FD_CLOEXEC) == 0;
}

// Both ends of a new pair close on exec; on failure both are closed again.
bool close_both_on_exec(int fds[2]) {
    if (close_on_exec(fds[0]) && close_on_exec(fds[1])) return true;
    ::close(fds[0]);
    ::close(fds[1]);
    return false;
}

}  // namespace

std::optional<FileStamp> file_stamp(const fs::path& path) {
    struct stat status {};
    // A symbolic link is not a recording of this program, whatever it leads to.
    if (::lstat(path.c_str(), &status) != 0 || !S_ISREG(status.st_mode)) return std::nullopt;
#ifdef __APPLE__
    const timespec modified = status.st_mtimespec;
#else
    const timespec modified = status.st_mtim;
#endif
    return FileStamp{static_cast<uint64_t>(status.st_size), modified.tv_sec,
                     modified.tv_sec * int64_t{1000000000} + modified.tv_nsec};
}

bool sync_data(int fd) {
#ifdef __APPLE__
    return sync_file(fd);
#else
    return ::fdatasync(fd) == 0;
#endif
}

bool sync_file(int fd) {
#ifdef __APPLE__
    // fsync only hands the data to the drive, whose cache may lose it at a power cut.
    return ::fcntl(fd, F_FULLFSYNC) == 0 || ::fsync(fd) == 0;
#else
    return ::fsync(fd) == 0;
#endif
}

bool make_pipe(int fds[2]) { return ::pipe(fds) == 0 && close_both_on_exec(fds); }

bool lock_for_writing(int fd) { return ::flock(fd, LOCK_EX | LOCK_NB) == 0; }

bool held_by_a_writer(const fs::path& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    const bool held = ::flock(fd, LOCK_SH | LOCK_NB) != 0 && errno == EWOULDBLOCK;
    ::close(fd);
    return held;
}

bool make_socket_pair(int fds[2]) {
    if (::socketpair(AF_UNIX, SOCK_STREAM, 0, fds) != 0 || !close_both_on_exec(fds)) return false;
#ifdef __APPLE__
    const int on = 1;
    for (int i = 0; i < 2; ++i) ::setsockopt(fds[i], SOL_SOCKET, SO_NOSIGPIPE, &on, sizeof on);
#endif
    return true;
}

ssize_t send_without_signal(int fd, const void* data, std::size_t size) {
#ifdef __APPLE__
    return ::send(fd, data, size, 0);  // the socket itself never raises SIGPIPE
#else
    return ::send(fd, data, size, MSG_NOSIGNAL);
#endif
}

fs::path executable_dir() {
#ifdef __APPLE__
    return QCoreApplication::applicationDirPath().toStdString();
#else
    std::error_code error;
    const fs::path exe = fs::read_symlink("/proc/self/exe", error);
    return error ? fs::path() : exe.parent_path();
#endif
}

}  // namespace record::os
