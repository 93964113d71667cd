#pragma once

// What tests, benchmarks and tools reach in a Recorder besides what the program uses: a recording
// fed by hand instead of by a stream, and a look at what the current one holds.

#include <chrono>
#include <cstdint>
#include <vector>

#include "record/recorder.h"

namespace record {

class RecorderProbe {
public:
    explicit RecorderProbe(Recorder& recorder) : recorder_(recorder) {}

    // A recording without a stream: its blocks come through feed() alone.
    void start_without_stream(const DeviceInfo& device, PendingRecordings& pending,
                              RecordingParts parts = {});
    // Hands one block to the current recording, as the stream does with each block it captures.
    void feed(const int16_t* samples, std::size_t frames);
    // Ends the capture: the worker closes the stream; the recording stays for the stop.
    void end_capture();
    // Ends the capture and marks the recording's end: later blocks belong to no export.
    void mark_end();
    // Waits until the stream is closed (or left open); false when the timeout ran out first.
    bool wait_for_stream_closed(std::chrono::milliseconds timeout);

    // The current recording; null before the first start.
    const Recording* recording() const;
    // Every block captured since the last start (recording_only: up to the recording's end), read
    // back from the file where they are no longer in memory.
    std::vector<SampleBlock> blocks(bool recording_only) const;
    // The recording's audio held in memory: its blocks and the mix waiting for ffmpeg.
    uint64_t bytes_in_memory() const;

private:
    RecordingSession* session() const;

    Recorder& recorder_;
};

}  // namespace record
