// Linux.

#include <alsa/asoundlib.h>
#include <fcntl.h>
#include <jack/jack.h>
#include <pthread.h>
#include <spawn.h>
#include <sys/inotify.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <sstream>
#include <system_error>

#include "record/platform/os.h"

extern char** environ;

namespace fs = std::filesystem;

namespace record::os {

namespace {

void quiet_alsa(const char*, int, const char*, int, const char*, ...) {}
void quiet_jack(const char*) {}

// Follows symbolic links, so a linked ffmpeg counts. The regular-file test rules out folders,
// whose X bit only means they may be entered.
bool is_executable_file(const fs::path& path) {
    struct stat status {};
    return ::stat(path.c_str(), &status) == 0 && S_ISREG(status.st_mode) &&
           ::access(path.c_str(), X_OK) == 0;
}

}  // namespace

timespec modification_time(const struct stat& status) { return status.st_mtim; }
timespec change_time(const struct stat& status) { return status.st_ctim; }

bool sync_data(int fd) { return ::fdatasync(fd) == 0; }

bool sync_file(int fd) { return ::fsync(fd) == 0; }

// The flag is set in the same call as the creation, so a child started by another thread in
// between cannot inherit the ends.
bool make_pipe(int fds[2]) { return ::pipe2(fds, O_CLOEXEC) == 0; }

bool make_socket_pair(int fds[2]) {
    return ::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) == 0;
}

ssize_t send_without_signal(int fd, const void* data, std::size_t size) {
    return ::send(fd, data, size, MSG_NOSIGNAL);
}

// The actions run in order in the child, so no entry may name a descriptor that an earlier one has
// replaced: {1, 0} would give the child the old 1 twice.
pid_t spawn(const std::string& program, char* const argv[], const std::vector<int>& fds) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    for (std::size_t i = 0; i < fds.size(); ++i) {
        posix_spawn_file_actions_adddup2(&actions, fds[i], static_cast<int>(i));
    }
    // Nothing else of this process's: not the audio server's sockets, not what a launcher left.
    posix_spawn_file_actions_addclosefrom_np(&actions, static_cast<int>(fds.size()));
    pid_t pid = -1;
    if (::posix_spawn(&pid, program.c_str(), &actions, nullptr, argv, environ) != 0) pid = -1;
    posix_spawn_file_actions_destroy(&actions);
    return pid;
}

fs::path executable_dir() {
    std::error_code error;
    const fs::path exe = fs::read_symlink("/proc/self/exe", error);
    return error ? fs::path() : exe.parent_path();
}

fs::path bundled_ffmpeg(const fs::path& exe_dir) {
    return exe_dir.parent_path() / "share" / "talvik" / "ffmpeg" / "ffmpeg";
}

StallClocks stall_clocks() {
    const auto seconds = [](clockid_t clock) {
        timespec now{};
        ::clock_gettime(clock, &now);
        return double(now.tv_sec) + double(now.tv_nsec) / 1e9;
    };
    // CLOCK_MONOTONIC stops while the machine sleeps, CLOCK_BOOTTIME does not.
    const double monotonic = seconds(CLOCK_MONOTONIC);
    return {seconds(CLOCK_MONOTONIC_RAW), seconds(CLOCK_BOOTTIME) - monotonic};
}

std::vector<fs::path> system_ffmpeg_candidates() {
    // Linux distributions install ffmpeg on PATH. Only absolute entries count: an empty or
    // relative one would run whatever "ffmpeg" lies in the working folder.
    const char* path = std::getenv("PATH");
    std::istringstream entries(path ? path : "");
    std::vector<fs::path> candidates;
    // PATH "/usr/bin::bin:/opt/bin" leaves /usr/bin/ffmpeg and /opt/bin/ffmpeg, in that order,
    // each only if it can be run.
    for (std::string folder; std::getline(entries, folder, ':');) {
        if (folder.empty() || folder.front() != '/') continue;
        const fs::path candidate = fs::path(folder) / "ffmpeg";
        if (is_executable_file(candidate)) candidates.push_back(candidate);
    }
    return candidates;
}

void quiet_audio_libraries() {
    snd_lib_error_set_handler(quiet_alsa);
    jack_set_error_function(quiet_jack);
    jack_set_info_function(quiet_jack);
}

DevicePlaces device_places() {
    DevicePlaces places{{"/dev/snd"}, "/dev/shm"};
    for (const char* variable : {"XDG_RUNTIME_DIR", "PIPEWIRE_RUNTIME_DIR"}) {
        const char* folder = std::getenv(variable);
        if (folder != nullptr && *folder != '\0') places.folders.emplace_back(folder);
    }
    return places;
}

std::string sound_cards() {
    std::string cards;
    // ALSA's iteration starts from -1 and gives -1 again after the last card.
    for (int card = -1; snd_card_next(&card) == 0 && card >= 0;) {
        char* name = nullptr;
        if (snd_card_get_longname(card, &name) == 0) {
            // The index keeps two cards of the same name apart.
            cards += std::to_string(card) + ' ' + name + '\n';
            std::free(name);
        }
    }
    return cards;
}

bool capture_device_opens(const std::string& name) {
    snd_pcm_t* pcm = nullptr;
    // Non-blocking, so that a device in use fails at once instead of holding up the caller.
    if (snd_pcm_open(&pcm, name.c_str(), SND_PCM_STREAM_CAPTURE, SND_PCM_NONBLOCK) != 0) {
        return false;
    }
    snd_pcm_close(pcm);
    return true;
}

FolderWatch::FolderWatch(const DevicePlaces& places) {
    // Made before inotify can fail, so that wake() also ends a wait where nothing is watched.
    make_wake_pipe();
    changes_ = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (changes_ < 0) return;
    const auto watch = [this](std::string folder) {
        // A folder that is not there yet (no sound card) is watched from above.
        while (::access(folder.c_str(), F_OK) != 0 && folder.rfind('/') > 0) {
            folder.resize(folder.rfind('/'));
        }
        return inotify_add_watch(changes_, folder.c_str(),
                                 IN_CREATE | IN_DELETE | IN_ATTRIB | IN_MOVED_TO);
    };
    for (const std::string& folder : places.folders) watch(folder);
    if (!places.jack_folder.empty()) jack_watch_ = watch(places.jack_folder);
}

bool FolderWatch::changed() {
    if (changes_ < 0) return true;
    alignas(inotify_event) char events[4096];
    bool changed = false;
    // Reads until nothing is left, even once a change is found: an event left behind would end the
    // next wait() at once.
    for (ssize_t got; (got = ::read(changes_, events, sizeof events)) > 0;) {
        for (ssize_t at = 0; at < got;) {
            const auto* event = reinterpret_cast<const inotify_event*>(events + at);
            // Events vary in length: len counts the name with its padding, and is 0 when the event
            // concerns the watched folder itself.
            at += ssize_t(sizeof(inotify_event) + event->len);
            // Other programs' shared memory comes and goes all the time: only JACK's names count.
            if (event->wd == jack_watch_ &&
                (event->len == 0 || ::strncmp(event->name, "jack_", 5) != 0)) {
                continue;
            }
            changed = true;
        }
    }
    return changed;
}

// A name over 15 characters is refused, not shortened, and the thread keeps its old one.
void name_this_thread(const char* name) { pthread_setname_np(pthread_self(), name); }

}  // namespace record::os
