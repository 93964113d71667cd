#pragma once

// The recording engine: finds the capture device, captures its audio on threads of its own and
// exports a recording as a two-channel MP3 in the data folder.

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

namespace record {

struct DeviceInfo {
    std::string name;
    int index = -1;  // position in PortAudio's device list
    int max_input_channels = 0;
    double default_samplerate = 0;
};

// One capture callback's audio: frames of interleaved signed 16-bit samples, all channels.
using SampleBlock = std::vector<int16_t>;

inline const std::string temp_wav_name = "temp_recording.wav";

// Written by the GUI thread, or by the export it waits for; read by the capture worker.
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
void start_recording();
// Drops every captured block. start_recording does this; tests and benchmarks fill audio_data
// through audio_callback without a stream.
void reset_audio_data();
// Clears recording_active and wakes the capture worker, which closes its stream; exports nothing.
void end_capture();
void record_audio(uint64_t generation);
// Appends a copy of one captured block to audio_data; runs on PortAudio's callback thread.
void audio_callback(const void* indata, unsigned long frames, const PaStreamCallbackTimeInfo* time,
                    PaStreamCallbackFlags status);
// The blocks captured since the last start, in order, from block `first` on and at most up to
// block `end`, taken under the lock. They stay valid and unchanged until the next start, even
// while late blocks are still appended.
std::vector<const SampleBlock*> captured_blocks(std::size_t first = 0, std::size_t end = SIZE_MAX);
// Marks the end of the recording: blocks that arrive later belong to no export.
void mark_recording_end();
// The recording's blocks from block `first` on: those captured up to its end, or all of them
// before it was marked.
std::vector<const SampleBlock*> recording_blocks(std::size_t first = 0);
// Waits until no capture worker runs any more; false when the timeout ran out first.
bool wait_for_capture_workers(std::chrono::milliseconds timeout);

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

// --- the recording on the disk while it runs (recording_file.cpp) ---
// Starts keeping the new recording in temp_recording.wav; an earlier recording found there is set
// aside first. Never throws: a file that cannot be written is reported through capture_events().
void start_recording_file(int channels, uint32_t sample_rate);
// Writes what has been captured and closes the file, which stays as a recoverable recording.
void close_recording_file();
// Completes temp_recording.wav with exactly these blocks, the recording's, and returns its path:
// the live file is ended after them, or, when it could not be kept, the file is written in full.
// Throws talvik::Error when the file cannot be written.
std::filesystem::path complete_recording_file(const std::vector<const SampleBlock*>& blocks);

// --- the MP3 encoded while the recording runs (live_encoder.cpp) ---
// Where ffmpeg writes it; renamed to the export's name once it is complete.
inline const std::string live_mp3_name = "temp_recording.mp3.part";
// Starts encoding the new recording as it is captured. Never throws: an encoder that cannot run
// only means that the stop exports in full.
void start_live_encoding(int channels, uint32_t sample_rate);
// Ends the encoder and removes what it wrote.
void stop_live_encoding();
// The recording's blocks that the encoder has not had yet.
std::size_t live_encoding_backlog();
// Encodes the rest of the first block_count blocks and returns the finished MP3, or nothing when
// the live encode failed and the recording must be exported in full.
std::optional<std::filesystem::path> finish_live_encoding(std::size_t block_count);

// --- stop and export ---
// Called while ffmpeg encodes, with a fraction between 0 and 1; returning false cancels.
using ExportProgress = std::function<bool(double)>;

// The stop found no captured audio at all: trying again cannot help.
class NothingCaptured : public talvik::Error {
public:
    using talvik::Error::Error;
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
