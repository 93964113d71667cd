/*
 * Ties PortAudio's lifetime to an object, words its error codes for the user and looks up the
 * capture device by name. initialize_device() brings the library up itself, while look_up_device()
 * relies on its caller to hold it up; both pass through check_limits() before a device is
 * returned.
 */
#include "record/capture/audio_library.h"

#include <portaudio.h>

#include <cmath>
#include <string>

#include "error.h"
#include "record/platform/os.h"
#include "record/store/wav.h"

namespace record {

AudioLibrary::AudioLibrary() {
    // Has to come first: Pa_Initialize() probes the audio systems, which is what prints.
    os::quiet_audio_libraries();
    const PaError err = Pa_Initialize();
    if (err != paNoError) {
        // After a throw here the destructor does not run, so a failed Pa_Initialize() gets no
        // Pa_Terminate().
        throw audio_error("Die Audiobibliothek konnte nicht gestartet werden.", err);
    }
}

AudioLibrary::~AudioLibrary() {
    if (!keep_up_) Pa_Terminate();
}

talvik::Error audio_error(const std::string& what, int error) {
    std::string meaning;
    switch (error) {
        case paDeviceUnavailable:
        case paInvalidDevice:
            meaning = "Das Audiogerät ist nicht verfügbar. Prüfen Sie, ob es eingerichtet ist.";
            break;
        case paInvalidChannelCount:
        case paInvalidSampleRate:
        case paSampleFormatNotSupported:
            meaning = "Das Audiogerät nimmt in dieser Form nicht auf. Richten Sie es neu ein.";
            break;
        case paTimedOut:
            meaning = "Das Audiosystem hat nicht rechtzeitig geantwortet. Versuchen Sie es erneut.";
            break;
        case paInsufficientMemory:
            meaning = "Der Arbeitsspeicher reicht nicht aus. Schließen Sie andere Programme.";
            break;
        default:
            meaning = "Das Audiosystem hat einen Fehler gemeldet.";
    }
    std::string details = Pa_GetErrorText(error);
    // PortAudio's text for this code is only general; the host's own text, if there is one, names
    // the cause.
    if (error == paUnanticipatedHostError) {
        const PaHostErrorInfo* host = Pa_GetLastHostErrorInfo();
        if (host && host->errorText && *host->errorText)
            details += ": " + std::string(host->errorText);
    }
    return talvik::Error(what + " " + meaning, details);
}

void check_limits(const DeviceInfo& device) {
    // A device exactly at a limit passes. The rate is a double: lround() makes 44100.0 read 44100,
    // not 44100.000000.
    if (device.max_input_channels > max_channels || device.default_samplerate > max_sample_rate) {
        throw talvik::Error("Das Gerät „" + device.name + "“ hat " +
                            std::to_string(device.max_input_channels) + " Kanäle bei " +
                            std::to_string(std::lround(device.default_samplerate)) +
                            " Hz. Talvik nimmt höchstens " + std::to_string(max_channels) +
                            " Kanäle und " + std::to_string(max_sample_rate) +
                            " Hz auf. Richten Sie das Gerät mit weniger Kanälen ein.");
    }
}

DeviceInfo initialize_device(const std::string& device_name) {
    // Goes down once the result is made, so the index in it holds for this session only: PortAudio
    // numbers its devices anew when it next comes up.
    AudioLibrary library;
    return look_up_device(device_name);
}

DeviceInfo look_up_device(const std::string& device_name) {
    std::optional<DeviceInfo> device = find_device(list_devices(), device_name);
    if (!device) {
        throw talvik::Error(device_not_found_text(device_name));
    }
    check_limits(*device);
    return *device;
}

}  // namespace record
