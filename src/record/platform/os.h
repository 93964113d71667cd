#pragma once

// The engine's calls into the operating system that differ between Linux and macOS: each
// platform's in a file of its own (os_linux.cpp, os_macos.cpp, chosen by CMake), what POSIX gives
// alike in os.cpp. The rest of the engine uses only what POSIX and C++17 give on both; the test
// command compiles it without the GNU extensions, so that a Linux-only call elsewhere fails the
// build. The macOS side is written but cannot be built on the project's machines: it is
// untested.

#include <sys/stat.h>
#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <ctime>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace record::os {

// The clocks that tell a stall of the capture from a suspend, in seconds: a monotonic clock that
// no time adjustment slews and that stands still while the machine sleeps, and how long the
// machine has slept since it started.
struct StallClocks {
    double running = 0;
    double asleep = 0;
};
StallClocks stall_clocks();

// A regular file's size and modification time; none for a symbolic link, whatever it leads to.
struct FileStamp {
    uint64_t size = 0;
    std::time_t modified = 0;  // seconds
    int64_t modified_ns = 0;   // the same instant in nanoseconds
};
std::optional<FileStamp> file_stamp(const std::filesystem::path& path);
// The modification and the change time of a file's status, where the platform keeps them.
timespec modification_time(const struct stat& status);
timespec change_time(const struct stat& status);

// Bring a file's data (sync_data: not necessarily its times) or all of it to the disk itself,
// past the drive's cache where the system can; false with errno set when that failed.
bool sync_data(int fd);
bool sync_file(int fd);

// Names the calling thread as `top -H` and a profiler show it (15 characters at most on Linux).
void name_this_thread(const char* name);

// Both ends close on exec, so that no other child inherits them.
bool make_pipe(int fds[2]);
// A connected pair of stream sockets, closing on exec. A write to one whose peer is gone fails
// with EPIPE instead of raising SIGPIPE, when done through send_without_signal.
bool make_socket_pair(int fds[2]);
ssize_t send_without_signal(int fd, const void* data, std::size_t size);

// Starts `program` (an absolute path, never searched on PATH) with fds[i] as its descriptor i
// and no other descriptor of this process. The child's pid, or -1.
pid_t spawn(const std::string& program, char* const argv[], const std::vector<int>& fds);

// A recording file's lock while it is written, which the system drops when the program ends,
// however it ends. lock_for_writing fails (errno EWOULDBLOCK) while another program holds it;
// held_by_a_writer tells whether one does.
bool lock_for_writing(int fd);
bool held_by_a_writer(const std::filesystem::path& path);

// The folder of the running program's executable; empty when unknown.
std::filesystem::path executable_dir();

// The ffmpeg that a self-contained distribution carries beside the executable in `exe_dir`: in
// the bundle's Contents/Resources on macOS, in <prefix>/share/talvik elsewhere.
std::filesystem::path bundled_ffmpeg(const std::filesystem::path& exe_dir);
// Where the system's ffmpeg may be when no bundled one is, in the order to try: Homebrew's on
// macOS, ffmpeg in each absolute folder of PATH on Linux.
std::vector<std::filesystem::path> system_ffmpeg_candidates();

// Keeps the messages that the audio system's libraries print while PortAudio probes for cards and
// servers (ALSA's and JACK's, dozens of lines) off the program's error output. macOS: nothing.
void quiet_audio_libraries();

// Where a capture device or its audio server shows first when it comes: the kernel's sound
// devices and the folders where PipeWire and PulseAudio make their sockets, and the folder where
// a JACK server makes its sockets (jack_<server>_<uid>_<n>) among every other program's shared
// memory, where a change counts only when a name of JACK's comes or goes. macOS: none.
struct DevicePlaces {
    std::vector<std::string> folders;
    std::string jack_folder;  // none when empty
};
DevicePlaces device_places();

// The sound cards present, as a text that changes when one comes or goes. macOS: always empty,
// since there only PortAudio can tell.
std::string sound_cards();

// Whether a capture device of that name opens now: on Linux an ALSA PCM of that name (a PipeWire
// or other plugin device, which PortAudio lists under the PCM's name), in a fraction of the time
// PortAudio takes to open every device. macOS: always true, for PortAudio to look.
bool capture_device_opens(const std::string& name);

// Tells whether anything that counts was added to, removed from or changed in the places since it
// last asked (inotify); a folder that is not there yet is watched from the nearest one above it.
// Where nothing can be watched (macOS; a folder limit reached), it always says yes, so that
// whoever asks looks every time, and a wait ends after a second at most.
class FolderWatch {
public:
    explicit FolderWatch(const DevicePlaces& places);
    ~FolderWatch();
    FolderWatch(const FolderWatch&) = delete;
    FolderWatch& operator=(const FolderWatch&) = delete;

    bool changed();
    // Waits without a wake-up until something may have changed (true), `timeout` passed (a
    // negative one never does) or wake() was called from another thread (both false).
    bool wait(std::chrono::milliseconds timeout);
    void wake();

private:
    void make_wake_pipe();

    int changes_ = -1;
    int jack_watch_ = -1;  // the watch of the JACK folder, whose other names do not count
    int wake_[2] = {-1, -1};
};

}  // namespace record::os
