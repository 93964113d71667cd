#include <portaudio.h>

#include <algorithm>
#include <cmath>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

#include "record/record.h"
#include "record/recording.h"

#ifdef __linux__
#include <alsa/asoundlib.h>
#include <jack/jack.h>
#endif

namespace record {

std::atomic<bool> recording_active{false};

namespace {

std::mutex engine_mutex;
std::condition_variable worker_wakeup;
// The current recording: replaced only by the GUI thread, read by the capture worker.
std::unique_ptr<Recording> current;  // guarded by engine_mutex
int running_workers = 0;             // guarded by engine_mutex
// The recording of a stream that had to be left open, which may still call into it.
const Recording* recording_of_open_stream = nullptr;  // guarded by engine_mutex
// Set when a stream had to be left open; releasing PortAudio would then hang on it.
std::atomic<bool> abandoned_stream{false};

// The worker measures the levels this often, for a meter that moves smoothly; on JACK a vanished
// server only shows as an inactive stream, so it looks at the stream as often.
constexpr auto worker_interval = std::chrono::milliseconds(100);

// Whether the worker of `recording` should still capture; with engine_mutex held.
bool is_current(const Recording* recording) {
    return recording_active.load() && current.get() == recording;
}

void report_failure(const Recording* recording, const std::string& reason, bool interrupted) {
    {
        std::lock_guard<std::mutex> lock(engine_mutex);
        if (!is_current(recording)) return;  // the user ended this capture meanwhile
    }
    emit capture_events().capture_failed(QString::fromStdString(reason), interrupted);
}

// Each stream hands its blocks to the recording it was opened for, so that a late block of an
// earlier stream can never land in the next recording.
int on_stream_block(const void* indata, void*, unsigned long frames,
                    const PaStreamCallbackTimeInfo*, PaStreamCallbackFlags, void* recording) {
    // Status flags such as an input overflow change nothing: the block is kept all the same.
    if (indata != nullptr) {
        static_cast<Recording*>(recording)->append(static_cast<const int16_t*>(indata), frames);
    }
    return paContinue;
}

#ifdef __linux__
void quiet_alsa(const char*, int, const char*, int, const char*, ...) {}
void quiet_jack(const char*) {}
#endif

}  // namespace

CaptureEvents& capture_events() {
    static CaptureEvents events;
    return events;
}

AudioLibrary::AudioLibrary() {
#ifdef __linux__
    // Without these, probing for ALSA cards and a JACK server prints dozens of lines to stderr.
    snd_lib_error_set_handler(quiet_alsa);
    jack_set_error_function(quiet_jack);
    jack_set_info_function(quiet_jack);
#endif
    const PaError err = Pa_Initialize();
    if (err != paNoError) {
        throw talvik::Error(std::string("Die Audiobibliothek konnte nicht gestartet werden: ") +
                            Pa_GetErrorText(err));
    }
}

AudioLibrary::~AudioLibrary() {
    // A worker must not touch PortAudio after it has been released.
    end_capture();
    // A worker still inside PortAudio (JACK's backend can block a stop for minutes) would
    // crash in a released library: the library then stays as it is until the process ends.
    if (!wait_for_capture_workers(std::chrono::seconds(2))) abandoned_stream = true;
    // What was captured stays on the disk; the next start offers it.
    abandon_recording();
    if (!abandoned_stream) Pa_Terminate();
}

Recording* current_recording() {
    std::lock_guard<std::mutex> lock(engine_mutex);
    return current.get();
}

void begin_recording(Recording::Parts parts) {
    abandon_recording();
    const uint32_t sample_rate =
        static_cast<uint32_t>(std::lround(device_info->default_samplerate));
    auto recording =
        std::make_unique<Recording>(device_info->max_input_channels, sample_rate, parts);
    std::lock_guard<std::mutex> lock(engine_mutex);
    current = std::move(recording);
}

void abandon_recording() {
    std::unique_ptr<Recording> recording;
    {
        std::lock_guard<std::mutex> lock(engine_mutex);
        recording = std::move(current);
    }
    if (!recording) return;
    // A stream that is still closing may hand it a last block until its worker has ended.
    bool stream_may_call = !wait_for_capture_workers(std::chrono::seconds(2));
    {
        std::lock_guard<std::mutex> lock(engine_mutex);
        stream_may_call = stream_may_call || recording.get() == recording_of_open_stream;
    }
    if (stream_may_call) {
        // Its file and encoder end now; its blocks stay for the stream as long as the process.
        recording->abandon();
        recording.release();
    }
}

void start_recording() {
    if (recording_active) return;
    begin_recording();
    Recording* recording = current_recording();
    recording_active = true;
    {
        std::lock_guard<std::mutex> lock(engine_mutex);
        ++running_workers;
    }
    std::thread(record_audio, recording).detach();
}

void end_capture() {
    recording_active = false;
    {
        // Taking the lock orders the flag before a worker's next look at it.
        std::lock_guard<std::mutex> lock(engine_mutex);
    }
    worker_wakeup.notify_all();
}

void record_audio(Recording* recording) {
    struct Finish {
        ~Finish() {
            // Notified under the lock: once a waiter sees no worker left, this one is done
            // with the condition variable too, which may then be destroyed at exit.
            std::lock_guard<std::mutex> lock(engine_mutex);
            --running_workers;
            worker_wakeup.notify_all();
        }
    } finish;

    const DeviceInfo& device = *device_info;
    PaStreamParameters input{};
    input.device = device.index;
    input.channelCount = recording->channels();
    input.sampleFormat = paInt16;
    const PaDeviceInfo* info = Pa_GetDeviceInfo(device.index);
    input.suggestedLatency = info ? info->defaultHighInputLatency : 0.1;

    PaStream* stream = nullptr;
    PaError err = Pa_OpenStream(&stream, &input, nullptr, device.default_samplerate,
                                paFramesPerBufferUnspecified, paNoFlag, on_stream_block, recording);
    if (err == paNoError) {
        err = Pa_StartStream(stream);
        if (err != paNoError) Pa_CloseStream(stream);
    }
    if (err != paNoError) {
        report_failure(recording, Pa_GetErrorText(err), false);
        return;
    }

    // The levels are measured here, never in the stream's callback; at the end the last blocks
    // are measured and then none waits for the meter any more.
    struct StopMeasuring {
        Recording* recording;
        ~StopMeasuring() {
            recording->measure_levels();
            recording->stop_measuring();
        }
    } stop_measuring{recording};

    bool interrupted = false;
    {
        std::unique_lock<std::mutex> lock(engine_mutex);
        while (is_current(recording)) {
            worker_wakeup.wait_for(lock, worker_interval);
            lock.unlock();
            recording->measure_levels();
            lock.lock();
            if (is_current(recording) && Pa_IsStreamActive(stream) != 1) {
                interrupted = true;
                // PortAudio's JACK backend waits ten minutes for a process cycle of the
                // vanished server before it stops or closes such a stream, so it is left as it
                // is, and so is the recording it calls.
                recording_of_open_stream = recording;
                break;
            }
        }
    }
    if (interrupted) {
        abandoned_stream = true;
        report_failure(recording, "Das Audiogerät oder der Audioserver ist nicht mehr verfügbar.",
                       true);
        return;
    }
    Pa_StopStream(stream);
    Pa_CloseStream(stream);
}

void audio_callback(const void* indata, unsigned long frames, const PaStreamCallbackTimeInfo*,
                    PaStreamCallbackFlags) {
    // What a stream does with each block, for the current recording: tests and benchmarks feed
    // it here without a stream.
    Recording* recording = current_recording();
    if (indata != nullptr && recording != nullptr) {
        recording->append(static_cast<const int16_t*>(indata), frames);
    }
}

std::vector<SampleBlock> audio_data() {
    const Recording* recording = current_recording();
    return recording ? recording->copy_blocks(0, SIZE_MAX, false) : std::vector<SampleBlock>{};
}

std::vector<SampleBlock> recording_blocks() {
    const Recording* recording = current_recording();
    return recording ? recording->copy_blocks(0, SIZE_MAX, true) : std::vector<SampleBlock>{};
}

bool wait_for_capture_workers(std::chrono::milliseconds timeout) {
    std::unique_lock<std::mutex> lock(engine_mutex);
    return worker_wakeup.wait_for(lock, timeout, [] { return running_workers == 0; });
}

}  // namespace record
