/*
 * Wraps system calls whose form or effect differs between Linux and macOS: file stamps, syncing,
 * locks, pipes, sockets, ffmpeg's location and sound devices. Each function picks its branch at
 * compile time and reports failure through its result, not by throwing an error of its own. Where
 * macOS has no counterpart here, the branch gives a neutral answer: an empty list, or true.
 * FolderWatch is the one type that keeps state, an inotify descriptor that it opens, drains and
 * closes.
 */
#include "record/os.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <system_error>

#ifdef __APPLE__
#include <QCoreApplication>
#else
#include <alsa/asoundlib.h>
#include <jack/jack.h>
#include <sys/inotify.h>

#include <QStandardPaths>
#include <QString>
#endif

namespace fs = std::filesystem;

namespace record::os {

namespace {

// Adds the flag to those already set, so the descriptor's other flags survive.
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

#ifndef __APPLE__
// Empty handlers: installed by quiet_audio_libraries(), they swallow the messages the libraries
// would otherwise print.
void quiet_alsa(const char*, int, const char*, int, const char*, ...) {}
void quiet_jack(const char*) {}
#endif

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
    // Whole seconds are widened to 64 bits before the nanoseconds are added: 5 s and 20 ns give
    // 5000000020.
    return FileStamp{static_cast<uint64_t>(status.st_size), modified.tv_sec,
                     modified.tv_sec * int64_t{1000000000} + modified.tv_nsec};
}

bool sync_data(int fd) {
#ifdef __APPLE__
    return sync_file(fd);
#else
    // fdatasync may leave out the times but still writes a changed size, without which appended
    // data could not be read back.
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

// The lock belongs to this opening of the file and lasts until its descriptor, with any
// duplicates, is closed. LOCK_NB makes a held lock fail at once instead of waiting.
bool lock_for_writing(int fd) { return ::flock(fd, LOCK_EX | LOCK_NB) == 0; }

bool held_by_a_writer(const fs::path& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    // A shared lock is refused only while someone holds the exclusive one. Other errors do not
    // count as held, and errno is read before close() can change it. Closing the descriptor also
    // drops the shared lock if it was granted.
    const bool held = ::flock(fd, LOCK_SH | LOCK_NB) != 0 && errno == EWOULDBLOCK;
    ::close(fd);
    return held;
}

bool make_socket_pair(int fds[2]) {
    if (::socketpair(AF_UNIX, SOCK_STREAM, 0, fds) != 0 || !close_both_on_exec(fds)) return false;
#ifdef __APPLE__
    // macOS sets this per socket, so send_without_signal() relies on it there; Linux asks for it
    // with each send.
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
    // The link leads to the running executable itself, whatever the working directory or the name
    // it was started by.
    const fs::path exe = fs::read_symlink("/proc/self/exe", error);
    return error ? fs::path() : exe.parent_path();
#endif
}

// Only builds the path, relative to the executable's folder; whether a file is there is left to
// the caller.
fs::path bundled_ffmpeg(const fs::path& exe_dir) {
#ifdef __APPLE__
    return exe_dir / ".." / "Resources" / "ffmpeg" / "ffmpeg";
#else
    return exe_dir / ".." / "share" / "talvik" / "ffmpeg" / "ffmpeg";
#endif
}

std::string system_ffmpeg() {
#ifdef __APPLE__
    return "/opt/homebrew/bin/ffmpeg";
#else
    // Linux distributions install ffmpeg on PATH; the Homebrew location cannot exist here.
    const QString found = QStandardPaths::findExecutable("ffmpeg");
    // The bare name when the search finds nothing, so the result is never empty.
    return found.isEmpty() ? std::string("ffmpeg") : found.toStdString();
#endif
}

void quiet_audio_libraries() {
#ifndef __APPLE__
    snd_lib_error_set_handler(quiet_alsa);
    jack_set_error_function(quiet_jack);
    jack_set_info_function(quiet_jack);
#endif
}

std::vector<std::string> audio_server_places() {
#ifdef __APPLE__
    return {};
#else
    std::vector<std::string> places{"/dev/snd"};
    for (const char* variable : {"XDG_RUNTIME_DIR", "PIPEWIRE_RUNTIME_DIR"}) {
        const char* folder = std::getenv(variable);
        // Unset and empty variables are both skipped, since an empty string names no folder.
        if (folder != nullptr && *folder != '\0') places.emplace_back(folder);
    }
    return places;
#endif
}

std::string sound_cards() {
    std::string cards;
#ifndef __APPLE__
    // Starting from -1 asks ALSA for the first card; it sets -1 again after the last, which ends
    // the loop.
    for (int card = -1; snd_card_next(&card) == 0 && card >= 0;) {
        char* name = nullptr;
        if (snd_card_get_longname(card, &name) == 0) {
            cards += std::to_string(card) + ' ' + name + '\n';
            // ALSA allocates the name, and the caller has to free it.
            std::free(name);
        }
    }
#endif
    return cards;
}

bool capture_device_opens(const std::string& name) {
#ifdef __APPLE__
    (void)name;
    return true;
#else
    snd_pcm_t* pcm = nullptr;
    // Opened without blocking, so a device in use fails at once instead of holding up the caller.
    if (snd_pcm_open(&pcm, name.c_str(), SND_PCM_STREAM_CAPTURE, SND_PCM_NONBLOCK) != 0) {
        return false;
    }
    snd_pcm_close(pcm);
    return true;
#endif
}

FolderWatch::FolderWatch(const std::vector<std::string>& folders) {
#ifdef __APPLE__
    (void)folders;
#else
    changes_ = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (changes_ < 0) return;
    for (const std::string& folder : folders) {
        // A folder that cannot be watched is passed over; the others still are.
        inotify_add_watch(changes_, folder.c_str(),
                          IN_CREATE | IN_DELETE | IN_ATTRIB | IN_MOVED_TO);
    }
#endif
}

FolderWatch::~FolderWatch() {
    if (changes_ >= 0) ::close(changes_);
}

bool FolderWatch::changed() {
#ifdef __APPLE__
    return true;
#else
    // Without a watch nothing is known, so the answer is that something may have changed.
    if (changes_ < 0) return true;
    alignas(inotify_event) char events[4096];
    // Reads until the queue is empty, so one call answers for all changes since the last, and the
    // next starts afresh.
    bool changed = false;
    while (::read(changes_, events, sizeof events) > 0) changed = true;
    return changed;
#endif
}

}  // namespace record::os
