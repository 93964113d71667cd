#pragma once

// The device's stream: PortAudio, brought up for it and released with it, and the callback that
// copies each block into the stream's ring (capture_ring.h), whose drain hands it to the sink the
// stream was opened for.

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "record/device.h"

// PortAudio's own declaration of a stream.
typedef void PaStream;

namespace record {

class AudioLibrary;
class BlockSink;
class CaptureRing;

// What the user is told when the device came back as another one.
std::string changed_device_text(const std::string& device_name);

// One capture at a time, on one thread. PortAudio's set-up is not guarded against threads: the
// streams of one program share `portaudio_lock`.
class CaptureStream {
public:
    enum class Match {
        none,     // no device of the name
        same,     // the device, with the channels and rate it had
        changed,  // a device of the name, with another channel count or rate
    };

    explicit CaptureStream(std::mutex& portaudio_lock);
    ~CaptureStream();
    CaptureStream(const CaptureStream&) = delete;
    CaptureStream& operator=(const CaptureStream&) = delete;

    // Brings PortAudio up and looks for the device `shape` names, with its channels and rate.
    // PortAudio stays up only for the same device. Throws talvik::Error when PortAudio cannot
    // start.
    Match find(const DeviceInfo& shape);
    // The device find() found last.
    const DeviceInfo& found() const { return found_; }
    // Opens and starts a stream on the device found the same: its blocks go to `sink`. Throws
    // talvik::Error, and PortAudio is released.
    void start(BlockSink& sink);
    // Frames the recording got as silence since the last call, because the callback found its
    // ring full: the drain did not keep up.
    uint64_t take_lost_frames();

    // Also from other threads.
    bool is_open() const { return open_; }
    // False once the stream stopped by itself: its device or audio server went away.
    bool running() const;
    // Closes the stream and releases PortAudio. A JACK stream that lost its server can be neither
    // stopped nor closed (PortAudio's JACK backend waits ten minutes for the server, then asserts):
    // it stays as it is, and PortAudio with it, until the process ends.
    void close();
    // The stream was left as it was: its recording's blocks must outlive it.
    bool left_open() const { return left_open_; }

private:
    std::mutex& portaudio_lock_;
    std::unique_ptr<AudioLibrary> library_;
    DeviceInfo found_;
    PaStream* stream_ = nullptr;
    std::unique_ptr<CaptureRing> ring_;
    uint64_t lost_frames_ = 0;  // of rings already closed
    std::atomic<bool> open_{false};
    bool on_jack_ = false;
    bool left_open_ = false;
};

}  // namespace record
