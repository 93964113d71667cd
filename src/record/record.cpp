#include "record/record.h"

#include <portaudio.h>

#ifdef __linux__
#include <alsa/asoundlib.h>
#include <jack/jack.h>
#endif

namespace record {

namespace {

#ifdef __linux__
void quiet_alsa(const char*, int, const char*, int, const char*, ...) {}
void quiet_jack(const char*) {}
#endif

}  // namespace

std::optional<DeviceInfo> device_info;

Recorder& recorder() {
    // Made after the pending recordings, so that it goes before them at exit.
    static Recorder program_recorder(pending_recordings());
    return program_recorder;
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
    // No stream may outlive the library. A stream still inside PortAudio (JACK's backend can
    // block a stop for minutes) would crash in a released library: the library then stays as it
    // is until the process ends.
    recorder().end_capture();
    const bool closed = recorder().wait_for_stream_closed(std::chrono::seconds(2));
    // What was captured stays on the disk; the next start offers it.
    recorder().abandon();
    if (closed && !recorder().left_a_stream_open()) Pa_Terminate();
}

void initialize_device(const std::string& device_name) {
    device_info = find_device(list_devices(), device_name);
    if (!device_info) {
        throw talvik::Error("Gerät \"" + device_name +
                            "\" nicht gefunden. Bitte überprüfen Sie Ihre Audioeinstellungen.");
    }
}

bool recording_active() { return recorder().state() == Recorder::State::capturing; }

void start_recording() { recorder().start(*device_info, DataFolder::of_user()); }

void begin_recording(Recorder::Parts parts) {
    recorder().abandon();
    recorder().begin(*device_info, DataFolder::of_user(), parts);
}

void abandon_recording() { recorder().abandon(); }

void end_capture() { recorder().end_capture(); }

void stop_recording(const std::string& output_filename, const ExportProgress& progress) {
    recorder().stop(output_filename, progress);
}

void save_audio(const std::string& filename, const ExportProgress& progress) {
    recorder().save(filename, progress);
}

void audio_callback(const void* indata, unsigned long frames, const PaStreamCallbackTimeInfo*,
                    PaStreamCallbackFlags) {
    recorder().feed(static_cast<const int16_t*>(indata), frames);
}

std::vector<SampleBlock> audio_data() { return recorder().blocks(false); }

std::vector<SampleBlock> recording_blocks() { return recorder().blocks(true); }

}  // namespace record
