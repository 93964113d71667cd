#pragma once

// The MP3 encoded while the recording runs, so that the stop only has to encode its last moment.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace record {

class FfmpegProcess;
class Recording;

// Feeds the two-channel mix of every block of a recording to an ffmpeg process, from a thread of
// its own, with the program and arguments of the export. A slow ffmpeg only makes it fall behind:
// it copies a few blocks at a time (read back from the disk once the recording let them go), and
// tells the recording which blocks it has had. If ffmpeg cannot start or dies, the encoder gives up
// quietly and the stop exports in full.
class LiveEncoder {
public:
    LiveEncoder(Recording& recording, std::filesystem::path part,
                std::chrono::milliseconds interval = std::chrono::milliseconds(200));
    // Ends ffmpeg and removes what it wrote, unless finish() succeeded: nothing half-encoded is
    // ever left behind.
    ~LiveEncoder();
    LiveEncoder(const LiveEncoder&) = delete;
    LiveEncoder& operator=(const LiveEncoder&) = delete;

    // Feeds the rest of exactly the first block_count blocks, ends ffmpeg's input and waits for
    // it. True when the part file then holds the MP3 of those blocks; false when the encoder had
    // failed or ffmpeg stops making progress. Called once.
    bool finish(std::size_t block_count);

private:
    void run();
    bool send(const void* data, std::size_t size);
    void feed(std::size_t end);

    Recording& recording_;
    const std::filesystem::path part_;
    const std::chrono::milliseconds interval_;

    // Touched only by the encoder thread while it runs, by the owner's thread after it ended.
    std::unique_ptr<FfmpegProcess> ffmpeg_;
    std::atomic<std::size_t> blocks_fed_{0};
    uint64_t frames_fed_ = 0;
    std::vector<int16_t> stereo_;

    bool finished_ = false;  // the part file is complete and the owner's
    std::atomic<bool> failed_{false};
    std::atomic<uint64_t> bytes_sent_{0};  // shows the owner that ffmpeg still takes input

    std::mutex mutex_;
    std::condition_variable wakeup_;
    bool stopping_ = false;             // guarded by mutex_
    std::size_t end_block_ = SIZE_MAX;  // guarded by mutex_
    bool fed_ = false;                  // guarded by mutex_: the thread has fed its last block
    std::thread thread_;
};

}  // namespace record
