/*
 * Copies PortAudio's device table into plain DeviceInfo values, finds a device by part of its name
 * and words the messages for one that is missing or changed. PortAudio must be initialized before
 * the listing.
 */
#include "record/capture/device.h"

#include <portaudio.h>

#include "error.h"
#include "record/capture/audio_library.h"

namespace record {

std::vector<DeviceInfo> list_devices() {
    const int count = Pa_GetDeviceCount();
    // A negative count is PortAudio's error code, so it goes into the exception.
    if (count < 0) {
        throw audio_error("Die Audiogeräte konnten nicht abgefragt werden.", count);
    }
    std::vector<DeviceInfo> devices;
    for (int i = 0; i < count; ++i) {
        const PaDeviceInfo* info = Pa_GetDeviceInfo(i);
        if (info == nullptr) continue;
        // The index stays PortAudio's own, even where a skipped entry makes it differ from the
        // position in the vector.
        devices.push_back(
            {info->name ? info->name : "", i, info->maxInputChannels, info->defaultSampleRate});
    }
    return devices;
}

std::optional<DeviceInfo> find_device(const std::vector<DeviceInfo>& devices,
                                      const std::string& device_name) {
    for (const DeviceInfo& device : devices) {
        // An empty device_name is contained in every name, so the first device matches.
        if (device.name.find(device_name) != std::string::npos) return device;
    }
    return std::nullopt;
}

std::string device_not_found_text(const std::string& device_name) {
    return "Gerät „" + device_name +
           "“ nicht gefunden. Bitte überprüfen Sie Ihre Audioeinstellungen.";
}

std::string changed_device_text(const std::string& device_name) {
    return "Das Gerät „" + device_name +
           "“ hat jetzt eine andere Kanalzahl oder Abtastrate. Starten Sie eine neue Aufnahme.";
}

}  // namespace record
