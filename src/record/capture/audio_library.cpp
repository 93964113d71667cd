#include "record/capture/audio_library.h"

#include <portaudio.h>

#include <cmath>
#include <string>

#include "error.h"
#include "record/platform/os.h"
#include "record/store/wav.h"

namespace record {

AudioLibrary::AudioLibrary() {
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
    AudioLibrary library;
    return look_up_device(device_name);
}

DeviceInfo look_up_device(const std::string& device_name) {
    std::optional<DeviceInfo> device = find_device(list_devices(), device_name);
    if (!device) {
        throw talvik::Error(device_not_found_text(device_name));
    }
    // As many channels and as high a rate as a recording of this program may have: more would
    // take the memory of the whole machine for the capture's ring and the meter.
    if (device->max_input_channels > max_channels || device->default_samplerate > max_sample_rate) {
        throw talvik::Error("Das Gerät \"" + device->name + "\" hat " +
                            std::to_string(device->max_input_channels) + " Kanäle bei " +
                            std::to_string(std::lround(device->default_samplerate)) +
                            " Hz. Talvik nimmt höchstens " + std::to_string(max_channels) +
                            " Kanäle und " + std::to_string(max_sample_rate) + " Hz auf.");
    }
    return *device;
}

}  // namespace record
