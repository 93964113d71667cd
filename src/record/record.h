#pragma once

// The recording engine's entries, by the names the program has always used for them: each is a
// thin step into the program's Recorder (recorder.h), which owns the device's stream, the worker
// and the current recording, and whose life cycle is drawn there.

#include <portaudio.h>

#include <atomic>
#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "record/data_folder.h"
#include "record/device.h"
#include "record/export.h"
#include "record/pending.h"
#include "record/recorder.h"

namespace record {

// The chosen capture device. Written once at start-up before any other thread exists, read-only
// afterwards.
extern std::optional<DeviceInfo> device_info;

// The program's recorder.
Recorder& recorder();

// Brings PortAudio up for the lifetime of the object, with the ALSA and JACK chatter that it
// causes on Linux silenced. At destruction the recorder lets its recording go (nothing is
// exported; it stays on the disk) before the library is released.
class AudioLibrary {
public:
    AudioLibrary();
    ~AudioLibrary();
    AudioLibrary(const AudioLibrary&) = delete;
    AudioLibrary& operator=(const AudioLibrary&) = delete;
};

// Chooses the first device whose name contains device_name. Throws talvik::Error.
void initialize_device(const std::string& device_name);

// Whether a capture runs.
bool recording_active();
// Starts a recording of device_info's device in the user's data folder.
void start_recording();
// Ends the capture; the recording stays for the stop's export.
void end_capture();
// The stop: ends the capture and exports the recording as output_filename in the data folder.
// Does nothing when no capture runs. Throws talvik::Error.
void stop_recording(const std::string& output_filename, const ExportProgress& progress = {});
// The export of the recording, also once more after a failed one. Throws talvik::Error.
void save_audio(const std::string& filename, const ExportProgress& progress = {});
// Hands one block to the current recording, as the stream does with each block it captures.
void audio_callback(const void* indata, unsigned long frames, const PaStreamCallbackTimeInfo* time,
                    PaStreamCallbackFlags status);
// audio_data: every block captured since the last start, in order, also those after the
// recording's end; recording_blocks: those of the recording alone. Copies, read back from the
// disk where they are no longer in memory: for checks and tools.
std::vector<SampleBlock> audio_data();
std::vector<SampleBlock> recording_blocks();

// A recording without a stream, fed through audio_callback alone: for tests and tools.
void begin_recording(Recorder::Parts parts = {});
// Lets the current recording go: what it captured stays in temp_recording.wav.
void abandon_recording();

}  // namespace record
