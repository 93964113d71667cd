#pragma once

// Capture sources of the tests' and benchmarks' own, made for each recording by TestSources: the
// device's real stream or blocks fed by hand, either one behind a Tap that notes what the
// recording was given.

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "record/capture/capture_source.h"
#include "record/capture/capture_stream.h"
#include "record/recording/parted_recording.h"
#include "record/recording/recording.h"

namespace test {

// The bytes this process holds on its heap, every thread's arena and every mapped block: what a
// recording holds in memory shows in it.
uint64_t heap_bytes();

// Kills the ffmpeg processes this process started and that still run, as a crash of the encoder
// would end them; how many.
int kill_own_ffmpeg();

// Stands between a source and the recording it was started for: hands every block on and notes
// it, a copy of it too when asked to. The recording's own counts are read while its source lives,
// and kept from then on.
class Tap : public record::BlockSink {
public:
    explicit Tap(bool keep_blocks) : keep_blocks_(keep_blocks) {}

    // The source's side.
    void connect(record::BlockSink& recording);
    void disconnect();
    void note_closed();
    int channels() const override;
    uint32_t sample_rate() const override;
    void append(const int16_t* samples, std::size_t frames) override;

    // Waits until the source started or was closed without, at most a minute; whether it started.
    bool wait_until_started();
    bool closed() const;
    // The frames handed on, and the copies of the blocks where kept.
    uint64_t frames() const;
    std::vector<record::SampleBlock> blocks() const;
    // The frames of the recording up to its end, once the stop marked it; all its frames before,
    // the silence of a gap included.
    uint64_t recording_frames() const;
    // The recording while its source lives; null before and after.
    record::PartedRecording* recording() const;

private:
    uint64_t recording_frames_locked() const;

    const bool keep_blocks_;
    mutable std::mutex mutex_;
    std::condition_variable started_;
    record::BlockSink* sink_ = nullptr;
    record::PartedRecording* recording_ = nullptr;  // the sink's counts
    int channels_ = 0;
    uint32_t sample_rate_ = 0;
    bool closed_ = false;
    uint64_t frames_ = 0;
    std::vector<record::SampleBlock> blocks_;
    uint64_t recording_frames_ = 0;  // kept when the source goes
};

// A source whose blocks a test or a benchmark feeds through its Tap (Tap::append), as the
// stream's drain does: found the same for any device, never stopping by itself.
class FedSource : public record::CaptureSource {
public:
    explicit FedSource(std::shared_ptr<Tap> tap) : tap_(std::move(tap)) {}
    ~FedSource() override { tap_->disconnect(); }

    Match find(const record::DeviceInfo& shape) override;
    const record::DeviceInfo& found() const override { return found_; }
    void start(record::BlockSink& sink) override;
    void drain() override {}  // the blocks arrive as they are fed
    uint64_t take_lost_frames() override { return 0; }
    bool is_open() const override { return open_; }
    bool close_if_stopped() override { return false; }
    void close() override;
    bool left_open() const override { return false; }

private:
    std::shared_ptr<Tap> tap_;
    record::DeviceInfo found_;
    std::atomic<bool> open_{false};
};

// The program's stream on the device, its blocks through a Tap.
class TappedStream : public record::CaptureSource {
public:
    TappedStream(std::mutex& portaudio_lock, std::shared_ptr<Tap> tap)
        : stream_(portaudio_lock), tap_(std::move(tap)) {}
    ~TappedStream() override;

    Match find(const record::DeviceInfo& shape) override { return stream_.find(shape); }
    const record::DeviceInfo& found() const override { return stream_.found(); }
    void start(record::BlockSink& sink) override;
    void drain() override { stream_.drain(); }
    uint64_t take_lost_frames() override { return stream_.take_lost_frames(); }
    bool is_open() const override { return stream_.is_open(); }
    bool close_if_stopped() override;
    void close() override;
    bool left_open() const override { return stream_.left_open(); }

private:
    record::CaptureStream stream_;
    std::shared_ptr<Tap> tap_;
};

// Makes the next recording's source of the kind chosen last; tap() is the latest one's.
class TestSources : public record::CaptureSources {
public:
    enum class Kind { stream, fed };

    TestSources() { tap_->note_closed(); }  // no source yet: none open

    // A stream's tap keeps a copy of every block, for the tests that compare them with the
    // files; what is fed by hand the feeder knows.
    void choose(Kind kind) { kind_ = kind; }
    std::unique_ptr<record::CaptureSource> make() override;
    Tap& tap() const { return *tap_; }

private:
    Kind kind_ = Kind::stream;
    std::shared_ptr<Tap> tap_ = std::make_shared<Tap>(false);
    std::mutex portaudio_lock_;
};

}  // namespace test
