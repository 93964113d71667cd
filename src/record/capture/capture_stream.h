#pragma once

// The device's stream: PortAudio, brought up for it and released with it, and the callback that
// copies each block into the stream's ring (capture_ring.h), whose drain hands it to the sink the
// stream was opened for.

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>

#include "record/capture/capture_source.h"
#include "record/capture/device.h"

// PortAudio's own declaration of a stream.
typedef void PaStream;

namespace record {

class AudioLibrary;
class BlockSink;
class CaptureRing;

// One capture at a time, on one thread. PortAudio's set-up is not guarded against threads: the
// streams of one program share `portaudio_lock`.
class CaptureStream : public CaptureSource {
public:
    explicit CaptureStream(std::mutex& portaudio_lock);
    ~CaptureStream() override;
    CaptureStream(const CaptureStream&) = delete;
    CaptureStream& operator=(const CaptureStream&) = delete;

    // Brings PortAudio up and looks for the device `shape` names, with its channels and rate.
    // PortAudio stays up only for the same device. Throws talvik::Error when PortAudio cannot
    // start.
    Match find(const DeviceInfo& shape) override;
    const DeviceInfo& found() const override { return found_; }
    // Opens and starts a stream on the device found the same. Throws talvik::Error, and PortAudio
    // is released.
    void start(BlockSink& sink) override;
    void drain() override;
    // Frames the callback found no room for in its ring: the drain did not keep up.
    uint64_t take_lost_frames() override;

    bool is_open() const override { return open_; }
    bool close_if_stopped() override;
    // Closes the stream and releases PortAudio. A JACK stream that lost its server can be neither
    // stopped nor closed (PortAudio's JACK backend waits ten minutes for the server, then asserts):
    // it stays as it is, and PortAudio with it, until the process ends.
    void close() override;
    bool left_open() const override { return left_open_; }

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

// The program's sources: a stream on the device for each recording.
class PortAudioSources : public CaptureSources {
public:
    std::unique_ptr<CaptureSource> make() override {
        return std::make_unique<CaptureStream>(portaudio_lock_);
    }

private:
    // PortAudio's set-up and release, which the workers of two recordings may reach at once.
    std::mutex portaudio_lock_;
};

}  // namespace record
