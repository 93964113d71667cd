#pragma once

// Where a recording's blocks come from: the device's stream in the program (capture_stream.h), a
// source of their own in tests and benchmarks. The recorder makes one for each recording.

#include <cstdint>
#include <memory>

#include "record/capture/device.h"

namespace record {

class BlockSink;

// Used by one thread at a time, the recording's worker.
class CaptureSource {
public:
    enum class Match {
        none,     // no device of the name
        same,     // the device, with the channels and rate it had
        changed,  // a device of the name, with another channel count or rate
    };

    virtual ~CaptureSource() = default;

    // Looks for the device `shape` names, with its channels and rate. Throws talvik::Error when
    // the audio system cannot start.
    virtual Match find(const DeviceInfo& shape) = 0;
    // The device find() found last.
    virtual const DeviceInfo& found() const = 0;
    // Starts capturing from the device found the same: its blocks go to `sink`, in order, each
    // once. Throws talvik::Error.
    virtual void start(BlockSink& sink) = 0;
    // Hands what the capture has gathered to the sink now; the worker calls it at each step.
    virtual void drain() = 0;
    // Frames the sink got as silence since the last call, because they were lost on the way.
    virtual uint64_t take_lost_frames() = 0;

    virtual bool is_open() const = 0;
    // Closes the capture if it stopped by itself (its device or audio server went away); whether
    // it did.
    virtual bool close_if_stopped() = 0;
    virtual void close() = 0;
    // The capture could not be closed: the sink it was started for must outlive the source.
    virtual bool left_open() const = 0;
};

// Makes the source of each recording.
class CaptureSources {
public:
    virtual ~CaptureSources() = default;
    virtual std::unique_ptr<CaptureSource> make() = 0;
};

}  // namespace record
