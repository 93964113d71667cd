#pragma once

// The ffmpeg program as a child process, for the export and the live encoder.

#include <sys/types.h>

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace record {

// Runs ffmpeg with arguments taken as the file system's bytes. Its standard input takes the WAV;
// its standard output (the -progress lines) and the end of its standard error are collected
// while it runs. It writes into the file this program opened, handed over as its descriptor 3
// (ffmpeg_output), never one it would open by name; and it inherits no other descriptor.
class FfmpegProcess {
public:
    // Asked between waits of at most a fifth of a second; false gives up.
    using KeepGoing = std::function<bool()>;

    // program: an absolute path; empty when there is no ffmpeg, which then counts as not
    // started. output: the file ffmpeg writes.
    FfmpegProcess(const std::string& program, const std::vector<std::string>& arguments,
                  int output);
    // Kills ffmpeg if it still runs.
    ~FfmpegProcess();
    FfmpegProcess(const FfmpegProcess&) = delete;
    FfmpegProcess& operator=(const FfmpegProcess&) = delete;

    bool started() const { return pid_ > 0; }
    // Hands all of data to ffmpeg; false when it ended, failed or keep_going gave up first.
    bool send(const void* data, std::size_t size, const KeepGoing& keep_going);
    // Hands ffmpeg as much of data as it takes at once, without waiting, and reads what it wrote
    // meanwhile. The bytes taken; nothing once ffmpeg is gone.
    std::optional<std::size_t> send_available(const void* data, std::size_t size);
    // Ends ffmpeg's input: the end of the recording.
    void close_input();
    // Waits for ffmpeg to end; its exit status, or nothing when keep_going gave up first.
    std::optional<int> wait(const KeepGoing& keep_going);
    void kill();

    // The complete lines ffmpeg wrote to its standard output since the last call.
    std::vector<std::string> take_output_lines();
    // The end of what ffmpeg wrote to its standard error.
    std::string errors() const { return errors_; }

private:
    // Waits up to timeout_ms for ffmpeg's output or room on its input; reads the output.
    void poll_once(bool for_input, int timeout_ms = 200);

    pid_t pid_ = -1;
    int input_ = -1, output_ = -1, error_ = -1;
    std::string output_text_, errors_;
};

}  // namespace record
