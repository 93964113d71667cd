#pragma once

// The engine's calls into the operating system that differ between Linux and macOS, in one
// place. The rest of the engine uses only what POSIX and C++17 give on both; the test command
// compiles this file and the engine's plain-POSIX files without the GNU extensions, so that a
// Linux-only call elsewhere fails the build.

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <ctime>
#include <filesystem>
#include <optional>

namespace record::os {

// A regular file's size and modification time; none for a symbolic link, whatever it leads to.
struct FileStamp {
    uint64_t size = 0;
    std::time_t modified = 0;  // seconds
    int64_t modified_ns = 0;   // the same instant in nanoseconds
};
std::optional<FileStamp> file_stamp(const std::filesystem::path& path);

// Bring a file's data (sync_data: not necessarily its times) or all of it to the disk itself,
// past the drive's cache where the system can; false with errno set when that failed.
bool sync_data(int fd);
bool sync_file(int fd);

// Both ends close on exec, so that no other child inherits them.
bool make_pipe(int fds[2]);
// A connected pair of stream sockets, closing on exec. A write to one whose peer is gone fails
// with EPIPE instead of raising SIGPIPE, when done through send_without_signal.
bool make_socket_pair(int fds[2]);
ssize_t send_without_signal(int fd, const void* data, std::size_t size);

// A recording file's lock while it is written, which the system drops when the program ends,
// however it ends. lock_for_writing fails (errno EWOULDBLOCK) while another program holds it;
// held_by_a_writer tells whether one does.
bool lock_for_writing(int fd);
bool held_by_a_writer(const std::filesystem::path& path);

// The folder of the running program's executable; empty when unknown.
std::filesystem::path executable_dir();

}  // namespace record::os
