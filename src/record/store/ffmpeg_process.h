#pragma once

// The ffmpeg program as a child process, for the export and the live encoder.

#include <sys/types.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

namespace record {

// Runs ffmpeg with arguments taken as the file system's bytes. Its standard input takes the WAV;
// its standard output (the -progress lines) is read for how far it is, and the end of its
// standard error is kept while it runs. It writes into the file this program opened, handed over
// as its descriptor 3 (ffmpeg_output), never one it would open by name; and it inherits no other
// descriptor. Nothing waits longer than the deadline it is given.
class FfmpegProcess {
public:
    using Clock = std::chrono::steady_clock;

    // program: an absolute path; empty when there is no ffmpeg, which then never runs. output:
    // the file ffmpeg writes.
    FfmpegProcess(const std::string& program, const std::vector<std::string>& arguments,
                  int output);
    // Kills ffmpeg if it still runs.
    ~FfmpegProcess();
    FfmpegProcess(const FfmpegProcess&) = delete;
    FfmpegProcess& operator=(const FfmpegProcess&) = delete;

    // Started, and not yet seen ending.
    bool running() const { return pid_ > 0; }
    // Hands ffmpeg as much of data as it takes until `deadline` (a deadline passed: what it takes
    // at once), reading what it writes meanwhile. The bytes taken; nothing once ffmpeg is gone.
    std::optional<std::size_t> send(const void* data, std::size_t size, Clock::time_point deadline);
    // Ends ffmpeg's input: the end of the recording.
    void close_input();
    // Waits until ffmpeg ends or `deadline` passes; its exit status, or nothing while it runs.
    std::optional<int> wait(Clock::time_point deadline);
    void kill();

    // Seconds of its input that ffmpeg has encoded, as its last -progress line said.
    double encoded_seconds() const { return encoded_us_ / 1e6; }
    // The end of what ffmpeg wrote to its standard error.
    std::string errors() const { return errors_; }

private:
    // Waits up to timeout_ms for ffmpeg's output or room on its input; reads the output.
    void poll_once(bool for_input, int timeout_ms);
    // Reads the progress lines that are there; false once ffmpeg closed its output.
    bool read_progress();

    pid_t pid_ = -1;
    int input_ = -1, output_ = -1, error_ = -1;
    std::string partial_line_, errors_;
    double encoded_us_ = 0;
};

}  // namespace record
