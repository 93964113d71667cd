#include <portaudio.h>

#include <algorithm>
#include <cmath>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

#include "record/record.h"

#ifdef __linux__
#include <alsa/asoundlib.h>
#include <jack/jack.h>
#endif

namespace record {

std::atomic<bool> recording_active{false};

namespace {

// A deque, so that appending never moves the blocks an export is reading.
std::mutex audio_data_mutex;
std::deque<SampleBlock> audio_data;
// How many blocks of audio_data the recording has, once its end was marked.
std::size_t recording_end = SIZE_MAX;  // guarded by audio_data_mutex

// Each start gets a new generation, so that a worker from an earlier capture that has not yet
// noticed its stop can never mistake the next capture for its own.
std::atomic<uint64_t> generation{0};

std::mutex worker_mutex;
std::condition_variable worker_wakeup;
int running_workers = 0;  // guarded by worker_mutex
// Set when a stream had to be left open; releasing PortAudio would then hang on it.
std::atomic<bool> abandoned_stream{false};

// On JACK a vanished server only shows as an inactive stream, so the worker looks this often.
constexpr auto stream_check_interval = std::chrono::milliseconds(250);

bool is_current(uint64_t worker_generation) {
    return recording_active.load() && generation.load() == worker_generation;
}

void report_failure(uint64_t worker_generation, const std::string& reason, bool interrupted) {
    if (!is_current(worker_generation)) return;  // the user ended this capture meanwhile
    emit capture_events().capture_failed(QString::fromStdString(reason), interrupted);
}

int on_stream_block(const void* indata, void*, unsigned long frames,
                    const PaStreamCallbackTimeInfo* time, PaStreamCallbackFlags status, void*) {
    audio_callback(indata, frames, time, status);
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
    close_recording_file();
    stop_live_encoding();
    if (!abandoned_stream) Pa_Terminate();
}

void reset_audio_data() {
    // Both read the blocks that are dropped here.
    close_recording_file();
    stop_live_encoding();
    std::lock_guard<std::mutex> lock(audio_data_mutex);
    audio_data = {};
    recording_end = SIZE_MAX;
}

void start_recording() {
    if (recording_active) return;
    reset_audio_data();
    const auto sample_rate = static_cast<uint32_t>(std::lround(device_info->default_samplerate));
    start_recording_file(device_info->max_input_channels, sample_rate);
    start_live_encoding(device_info->max_input_channels, sample_rate);
    const uint64_t worker_generation = ++generation;
    recording_active = true;
    {
        std::lock_guard<std::mutex> lock(worker_mutex);
        ++running_workers;
    }
    std::thread(record_audio, worker_generation).detach();
}

void end_capture() {
    recording_active = false;
    {
        // Taking the lock orders the flag before a worker's next look at it.
        std::lock_guard<std::mutex> lock(worker_mutex);
    }
    worker_wakeup.notify_all();
}

void record_audio(uint64_t worker_generation) {
    struct Finish {
        ~Finish() {
            // Notified under the lock: once a waiter sees no worker left, this one is done
            // with the condition variable too, which may then be destroyed at exit.
            std::lock_guard<std::mutex> lock(worker_mutex);
            --running_workers;
            worker_wakeup.notify_all();
        }
    } finish;

    const DeviceInfo& device = *device_info;
    PaStreamParameters input{};
    input.device = device.index;
    input.channelCount = device.max_input_channels;
    input.sampleFormat = paInt16;
    const PaDeviceInfo* info = Pa_GetDeviceInfo(device.index);
    input.suggestedLatency = info ? info->defaultHighInputLatency : 0.1;

    PaStream* stream = nullptr;
    PaError err = Pa_OpenStream(&stream, &input, nullptr, device.default_samplerate,
                                paFramesPerBufferUnspecified, paNoFlag, on_stream_block, nullptr);
    if (err == paNoError) {
        err = Pa_StartStream(stream);
        if (err != paNoError) Pa_CloseStream(stream);
    }
    if (err != paNoError) {
        report_failure(worker_generation, Pa_GetErrorText(err), false);
        return;
    }

    bool interrupted = false;
    {
        std::unique_lock<std::mutex> lock(worker_mutex);
        while (is_current(worker_generation)) {
            worker_wakeup.wait_for(lock, stream_check_interval);
            if (is_current(worker_generation) && Pa_IsStreamActive(stream) != 1) {
                interrupted = true;
                break;
            }
        }
    }
    if (interrupted) {
        // PortAudio's JACK backend waits ten minutes for a process cycle of the vanished server
        // before it stops or closes such a stream, so it is left as it is.
        abandoned_stream = true;
        report_failure(worker_generation,
                       "Das Audiogerät oder der Audioserver ist nicht mehr verfügbar.", true);
        return;
    }
    Pa_StopStream(stream);
    Pa_CloseStream(stream);
}

void audio_callback(const void* indata, unsigned long frames, const PaStreamCallbackTimeInfo*,
                    PaStreamCallbackFlags) {
    // Status flags such as an input overflow change nothing: the block is kept all the same.
    if (indata == nullptr) return;
    const auto* samples = static_cast<const int16_t*>(indata);
    // Copy before taking the lock, so that the lock covers only the append.
    SampleBlock block(samples, samples + frames * device_info->max_input_channels);
    std::lock_guard<std::mutex> lock(audio_data_mutex);
    audio_data.push_back(std::move(block));
}

namespace {

std::vector<const SampleBlock*> blocks_under_lock(std::size_t first, std::size_t end) {
    std::vector<const SampleBlock*> blocks;
    end = std::min(end, audio_data.size());
    blocks.reserve(end > first ? end - first : 0);
    for (std::size_t i = first; i < end; ++i) blocks.push_back(&audio_data[i]);
    return blocks;
}

}  // namespace

std::vector<const SampleBlock*> captured_blocks(std::size_t first, std::size_t end) {
    std::lock_guard<std::mutex> lock(audio_data_mutex);
    return blocks_under_lock(first, end);
}

void mark_recording_end() {
    std::lock_guard<std::mutex> lock(audio_data_mutex);
    recording_end = audio_data.size();
}

std::vector<const SampleBlock*> recording_blocks(std::size_t first) {
    // One look under the lock: a block can never be taken just before the end is marked
    // and found to lie after it.
    std::lock_guard<std::mutex> lock(audio_data_mutex);
    return blocks_under_lock(first, recording_end);
}

bool wait_for_capture_workers(std::chrono::milliseconds timeout) {
    std::unique_lock<std::mutex> lock(worker_mutex);
    return worker_wakeup.wait_for(lock, timeout, [] { return running_workers == 0; });
}

}  // namespace record
