#include "record/record.h"

#include <portaudio.h>

#include "error.h"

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
    return *device;
}

}  // namespace record
