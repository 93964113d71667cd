#pragma once

// The recording engine: finds the capture device, captures its audio on threads of its own and
// exports a recording as a two-channel MP3 in the data folder.
//
// One recording (record::Recording, recording.h) at a time is current. Its life, one verb a step:
//
//   begin ──────► started ─────────► ended ─────────► finished ─────────► published or exported
//   (start_       blocks arrive      end(): the       finish(): the       save_audio: the live
//    recording)   through            stop's snapshot; complete WAV, and   MP3 renamed into place,
//                 audio_callback,    later blocks     the MP3 when the    or the WAV encoded anew;
//                 kept on the disk   belong to no     live encode held    a failed export keeps
//                 and encoded live   export                               the WAV for a retry
//      │
//      └──► abandoned (the program ends, or the next recording begins, before finish()): what
//           was captured stays in temp_recording.wav, the half-written MP3 goes.
//
// stop_recording = end_capture (the stream closes) + end + save_audio.

#include <portaudio.h>

#include <QObject>
#include <QString>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "error.h"
#include "record/recording.h"

namespace record {

struct DeviceInfo {
    std::string name;
    int index = -1;  // position in PortAudio's device list
    int max_input_channels = 0;
    double default_samplerate = 0;
};

inline const std::string temp_wav_name = "temp_recording.wav";
// Where the live encoder's ffmpeg writes; renamed to the export's name once it is complete.
inline const std::string live_mp3_name = "temp_recording.mp3.part";

// Whether a capture runs. Written by the GUI thread, or by the export it waits for; read by the
// capture worker.
extern std::atomic<bool> recording_active;
// Written once at start-up before any other thread exists, read-only afterwards.
extern std::optional<DeviceInfo> device_info;

// Brings PortAudio up for the lifetime of the object, with the ALSA and JACK chatter that it
// causes on Linux silenced. At destruction a running capture is ended (nothing is exported)
// before the library is released.
class AudioLibrary {
public:
    AudioLibrary();
    ~AudioLibrary();
    AudioLibrary(const AudioLibrary&) = delete;
    AudioLibrary& operator=(const AudioLibrary&) = delete;
};

// --- device lookup ---
std::vector<DeviceInfo> list_devices();
std::optional<DeviceInfo> find_device(const std::vector<DeviceInfo>& devices,
                                      const std::string& device_name);
void initialize_device(const std::string& device_name);

// --- capture ---
// Starts a new current recording (recording.h) and the capture worker that feeds it.
void start_recording();
// Clears recording_active and wakes the capture worker, which closes its stream; the recording
// stays current, for the stop's export.
void end_capture();
// The capture worker: runs the device's stream into `recording` until the capture ends.
void record_audio(Recording* recording);
// Hands one block to the current recording, as the stream does with each block it captures.
void audio_callback(const void* indata, unsigned long frames, const PaStreamCallbackTimeInfo* time,
                    PaStreamCallbackFlags status);
// Waits until no capture worker runs any more; false when the timeout ran out first.
bool wait_for_capture_workers(std::chrono::milliseconds timeout);

// --- the current recording ---
// Null before the first start. Replaced only by the GUI thread; the stop's export uses it while
// the GUI thread waits.
Recording* current_recording();
// Lets the current recording go (abandoned, unless it was finished) and makes a new one current,
// without a stream: start_recording's first step, and how tests and benchmarks feed audio
// through audio_callback.
void begin_recording(Recording::Parts parts = {});
// Lets the current recording go: what it captured stays in temp_recording.wav.
void abandon_recording();
// audio_data: every block captured since the last start, in order, also those after the
// recording's end; recording_blocks: those of the recording alone. Copies, read back from the
// disk where they are no longer in memory: for checks and tools.
std::vector<SampleBlock> audio_data();
std::vector<SampleBlock> recording_blocks();

// Tells the GUI thread, through a queued connection, what went wrong on the engine's threads.
class CaptureEvents : public QObject {
    Q_OBJECT
signals:
    // interrupted: the stream ran and then stopped; otherwise it never started.
    void capture_failed(const QString& reason, bool interrupted);
    // The recording can no longer be kept on the disk while it runs; the capture goes on.
    void recording_file_failed(const QString& reason);
};
CaptureEvents& capture_events();

// --- stop and export ---
// Called while ffmpeg encodes, with a fraction between 0 and 1; returning false cancels.
using ExportProgress = std::function<bool(double)>;

// The stop found no captured audio at all: trying again cannot help.
class NothingCaptured : public talvik::Error {
public:
    NothingCaptured()
        : talvik::Error(
              "Es wurde kein Ton aufgenommen: das Audiogerät hat keine Daten geliefert.") {}
};

void stop_recording(const std::string& output_filename, const ExportProgress& progress = {});
void save_audio(const std::string& filename, const ExportProgress& progress = {});
std::string get_ffmpeg_path();
// ffmpeg's arguments for every encode: 16-bit PCM WAV on its standard input, MP3 into `output`,
// ffmpeg's default settings, its progress on its standard output. input_size_known: the WAV's
// header gives its true size, which lets ffmpeg treat every error as fatal.
std::vector<std::string> ffmpeg_arguments(const std::filesystem::path& output,
                                          bool input_size_known);
// Where ffmpeg is found for an executable in exe_dir: the copy a self-contained distribution
// carries, else the platform's fallback.
std::string ffmpeg_path_for(const std::filesystem::path& exe_dir);

// Flushes a file, or a folder's entries, to the disk; false (errno set) when that failed.
bool sync_to_disk(const std::filesystem::path& path);

// The path of filename in the data folder ~/Documents/Talvik, which is created if missing.
std::filesystem::path create_file_path(const std::string& filename);

}  // namespace record
