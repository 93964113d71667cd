#pragma once

// The MP3 encoded while the recording runs, so that the stop only has to encode its last moment.

#include <cstdint>
#include <deque>
#include <filesystem>
#include <memory>
#include <vector>

#include "record/recording/recording.h"

namespace record {

class FfmpegProcess;

// Hands the two-channel mix of a recording's blocks to an ffmpeg process, with the program and
// arguments of the export, and never waits for it while the recording runs: what ffmpeg does not
// take at once waits here, up to a limit. An ffmpeg that falls further behind gets what it
// missed from the recording's WAV, read at its own offset. If ffmpeg cannot start or dies, the
// encoder gives up quietly and the stop exports in full.
class LiveEncoder {
public:
    // Starts ffmpeg writing to `part`. `wav` is the recording's file, opened here once, so that
    // it is read back even after a move; without one, an ffmpeg that falls behind is given up.
    LiveEncoder(std::filesystem::path part, const std::filesystem::path& wav, int channels,
                uint32_t sample_rate);
    // Ends ffmpeg and removes what it wrote, unless finish() succeeded: nothing half-encoded is
    // ever left behind.
    ~LiveEncoder();
    LiveEncoder(const LiveEncoder&) = delete;
    LiveEncoder& operator=(const LiveEncoder&) = delete;

    // Takes the next blocks of the recording, which the WAV already holds, and hands ffmpeg what
    // it takes now. readable_bytes: the sample bytes the WAV can give from its start.
    void feed(const std::vector<const SampleBlock*>& blocks, uint64_t readable_bytes);
    // Hands ffmpeg the rest of what it was fed, ends its input and waits for it. True when the
    // part file then holds the MP3 of all of it; false when the encoder had failed or ffmpeg stops
    // making progress. Called once, after the last feed.
    bool finish(uint64_t readable_bytes);

    // Hands ffmpeg what it takes now of what it was fed and has not had.
    void pump(uint64_t readable_bytes) { send_what_ffmpeg_takes(readable_bytes); }
    // Whether ffmpeg has not had all it was fed.
    bool behind() const {
        return current_sent_bytes_ < current_.size() * sizeof(int16_t) ||
               current_end_frame_ < frames_fed_;
    }

    bool failed() const { return failed_; }

private:
    // Whether there is something to send: the rest of the current piece, or the next one made
    // current by refill(): what ffmpeg missed, from the WAV, else the queue's first.
    bool next_piece(uint64_t readable_bytes);
    bool refill(uint64_t readable_bytes);
    void send_what_ffmpeg_takes(uint64_t readable_bytes);
    void mix(const int16_t* samples, std::size_t frames, std::vector<int16_t>& stereo) const;

    const std::filesystem::path part_;
    const int channels_;
    const uint32_t sample_rate_;
    int wav_fd_ = -1;
    int part_fd_ = -1;  // the live MP3, which ffmpeg writes
    std::unique_ptr<FfmpegProcess> ffmpeg_;
    bool failed_ = false;
    bool finished_ = false;  // the part file is complete and the owner's

    uint64_t frames_fed_ = 0;
    // The piece being sent: its mix, how much of it ffmpeg has, and the frame it ends at.
    std::vector<int16_t> current_;
    std::size_t current_sent_bytes_ = 0;
    uint64_t current_end_frame_ = 0;
    // The mix of frames queue_first_frame_ up to frames_fed_, waiting for ffmpeg.
    std::deque<std::vector<int16_t>> queue_;
    uint64_t queue_first_frame_ = 0;
    uint64_t queue_bytes_ = 0;
};

}  // namespace record
