// macOS: written for the self-contained distribution, built only there; untested.

#include "record/platform/os.h"

#include <fcntl.h>
#include <pthread.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QCoreApplication>

extern char** environ;

namespace fs = std::filesystem;

namespace record::os {

namespace {

// Both ends of a new pair close on exec; on failure both are closed again.
bool close_both_on_exec(int fds[2]) {
    for (int i = 0; i < 2; ++i) {
        const int flags = ::fcntl(fds[i], F_GETFD);
        if (flags < 0 || ::fcntl(fds[i], F_SETFD, flags | FD_CLOEXEC) != 0) {
            ::close(fds[0]);
            ::close(fds[1]);
            return false;
        }
    }
    return true;
}

}  // namespace

timespec modification_time(const struct stat& status) { return status.st_mtimespec; }
timespec change_time(const struct stat& status) { return status.st_ctimespec; }

bool sync_data(int fd) { return sync_file(fd); }

bool sync_file(int fd) {
    // fsync only hands the data to the drive, whose cache may lose it at a power cut.
    return ::fcntl(fd, F_FULLFSYNC) == 0 || ::fsync(fd) == 0;
}

bool make_pipe(int fds[2]) { return ::pipe(fds) == 0 && close_both_on_exec(fds); }

bool make_socket_pair(int fds[2]) {
    if (::socketpair(AF_UNIX, SOCK_STREAM, 0, fds) != 0 || !close_both_on_exec(fds)) return false;
    const int on = 1;
    for (int i = 0; i < 2; ++i) ::setsockopt(fds[i], SOL_SOCKET, SO_NOSIGPIPE, &on, sizeof on);
    return true;
}

ssize_t send_without_signal(int fd, const void* data, std::size_t size) {
    return ::send(fd, data, size, 0);  // the socket itself never raises SIGPIPE
}

pid_t spawn(const std::string& program, char* const argv[], const std::vector<int>& fds) {
    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attributes;
    posix_spawn_file_actions_init(&actions);
    posix_spawnattr_init(&attributes);
    for (std::size_t i = 0; i < fds.size(); ++i) {
        posix_spawn_file_actions_adddup2(&actions, fds[i], static_cast<int>(i));
    }
    // Every descriptor but those just placed closes on exec.
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_CLOEXEC_DEFAULT);
    pid_t pid = -1;
    if (::posix_spawn(&pid, program.c_str(), &actions, &attributes, argv, environ) != 0) pid = -1;
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&actions);
    return pid;
}

fs::path executable_dir() { return QCoreApplication::applicationDirPath().toStdString(); }

fs::path bundled_ffmpeg(const fs::path& exe_dir) {
    return exe_dir.parent_path() / "Resources" / "ffmpeg" / "ffmpeg";
}

StallClocks stall_clocks() {
    // CLOCK_UPTIME_RAW stops while the Mac sleeps, CLOCK_MONOTONIC_RAW does not.
    const double uptime = double(clock_gettime_nsec_np(CLOCK_UPTIME_RAW)) / 1e9;
    return {uptime, double(clock_gettime_nsec_np(CLOCK_MONOTONIC_RAW)) / 1e9 - uptime};
}

std::vector<fs::path> system_ffmpeg_candidates() { return {"/opt/homebrew/bin/ffmpeg"}; }

void quiet_audio_libraries() {}

DevicePlaces device_places() { return {}; }

std::string sound_cards() { return {}; }

bool capture_device_opens(const std::string&) { return true; }

FolderWatch::FolderWatch(const DevicePlaces&) { make_wake_pipe(); }

bool FolderWatch::changed() { return true; }

void name_this_thread(const char* name) { pthread_setname_np(name); }

}  // namespace record::os
