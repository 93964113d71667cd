/*
 * Ties PortAudio's running time to AudioLibrary objects and looks devices up by name, throwing
 * when none matches.
 */
#include "record/record.h"

#include <portaudio.h>

#include "error.h"
#include "record/os.h"

namespace record {

AudioLibrary::AudioLibrary() {
    // Comes before Pa_Initialize, which probes the audio backends and would set off their
    // messages.
    os::quiet_audio_libraries();
    const PaError err = Pa_Initialize();
    if (err != paNoError) {
        throw talvik::Error(std::string("Die Audiobibliothek konnte nicht gestartet werden: ") +
                            Pa_GetErrorText(err));
    }
}

AudioLibrary::~AudioLibrary() {
    if (!keep_up_) Pa_Terminate();
}

DeviceInfo initialize_device(const std::string& device_name) {
    // Keeps PortAudio running during the lookup; look_up_device does not start it.
    AudioLibrary library;
    return look_up_device(device_name);
}

DeviceInfo look_up_device(const std::string& device_name) {
    std::optional<DeviceInfo> device = find_device(list_devices(), device_name);
    if (!device) {
        throw talvik::Error(device_not_found_text(device_name));
    }
    return *device;
}

}  // namespace record
