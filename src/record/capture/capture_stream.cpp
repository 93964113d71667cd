#include "record/capture/capture_stream.h"

#include <portaudio.h>

#include <optional>

#include "error.h"
#include "record/capture/audio_library.h"
#include "record/capture/capture_ring.h"

namespace record {

namespace {

// JACK's period is its server's; elsewhere the stream asks for blocks of 43 ms at 48 kHz, which
// wakes the program (and PipeWire's ALSA plugin, when nothing else needs shorter cycles) a
// fraction as often as the backend's default, and nothing in the recording needs shorter blocks.
constexpr unsigned long frames_per_buffer = 2048;

// Runs on the audio graph's real-time thread: a copy into the stream's ring and nothing else. Each
// stream has a ring of its own, drained into the sink it was opened for, so that a late block of
// an earlier stream can never land in the next recording.
int audio_callback(const void* indata, void*, unsigned long frames, const PaStreamCallbackTimeInfo*,
                   PaStreamCallbackFlags, void* ring) {
    if (indata != nullptr) {
        static_cast<CaptureRing*>(ring)->push(static_cast<const int16_t*>(indata), frames);
    }
    return paContinue;
}

}  // namespace

CaptureStream::CaptureStream(std::mutex& portaudio_lock) : portaudio_lock_(portaudio_lock) {}

CaptureStream::~CaptureStream() { close(); }

CaptureStream::Match CaptureStream::find(const DeviceInfo& shape) {
    std::lock_guard<std::mutex> lock(portaudio_lock_);
    auto library = std::make_unique<AudioLibrary>();
    // PortAudio numbers its devices anew each time it comes up.
    const std::optional<DeviceInfo> device = find_device(list_devices(), shape.name);
    if (!device) return Match::none;
    check_limits(*device);
    found_ = *device;
    if (device->max_input_channels != shape.max_input_channels ||
        device->default_samplerate != shape.default_samplerate) {
        return Match::changed;
    }
    library_ = std::move(library);
    return Match::same;
}

void CaptureStream::start(BlockSink& sink) {
    std::lock_guard<std::mutex> lock(portaudio_lock_);
    auto ring = std::make_unique<CaptureRing>(sink);
    PaStreamParameters input{};
    input.device = found_.index;
    input.channelCount = found_.max_input_channels;
    input.sampleFormat = paInt16;
    const PaDeviceInfo* info = Pa_GetDeviceInfo(found_.index);
    input.suggestedLatency = info ? info->defaultHighInputLatency : 0.1;
    const PaHostApiInfo* host = info ? Pa_GetHostApiInfo(info->hostApi) : nullptr;
    on_jack_ = host != nullptr && host->type == paJACK;
    PaStream* stream = nullptr;
    PaError err = Pa_OpenStream(&stream, &input, nullptr, found_.default_samplerate,
                                on_jack_ ? paFramesPerBufferUnspecified : frames_per_buffer,
                                paNoFlag, audio_callback, ring.get());
    if (err == paNoError) {
        err = Pa_StartStream(stream);
        if (err != paNoError) Pa_CloseStream(stream);
    }
    if (err != paNoError) {
        library_.reset();
        throw audio_error("Die Aufnahme vom Audiogerät konnte nicht beginnen.", err);
    }
    ring_ = std::move(ring);
    stream_ = stream;
    open_ = true;
}

void CaptureStream::drain() {
    if (ring_) ring_->drain();
}

uint64_t CaptureStream::take_lost_frames() {
    const uint64_t lost = lost_frames_ + (ring_ ? ring_->take_lost_frames() : 0);
    lost_frames_ = 0;
    return lost;
}

bool CaptureStream::close_if_stopped() {
    if (stream_ == nullptr || Pa_IsStreamActive(stream_) == 1) return false;
    close();
    return true;
}

void CaptureStream::close() {
    if (stream_ != nullptr) {
        const bool stopped_by_itself = Pa_IsStreamActive(stream_) != 1;
        if (stopped_by_itself && on_jack_) {
            left_open_ = true;
            library_->keep_up();
            // The callback may still push into its ring as long as the process runs.
            ring_->close(false);
            lost_frames_ += ring_->take_lost_frames();
            ring_.release();
        } else {
            if (!stopped_by_itself) Pa_StopStream(stream_);
            Pa_CloseStream(stream_);
            ring_->close(true);
            lost_frames_ += ring_->take_lost_frames();
            ring_.reset();
        }
        stream_ = nullptr;
        open_ = false;
    }
    std::lock_guard<std::mutex> lock(portaudio_lock_);
    library_.reset();
}

}  // namespace record
