#include "record/device.h"

#include <portaudio.h>

#include <cstdlib>

#ifdef __linux__
#include <alsa/asoundlib.h>
#endif

#include "error.h"

namespace record {

std::vector<DeviceInfo> list_devices() {
    const int count = Pa_GetDeviceCount();
    if (count < 0) {
        throw talvik::Error(std::string("Die Audiogeräte konnten nicht abgefragt werden: ") +
                            Pa_GetErrorText(count));
    }
    std::vector<DeviceInfo> devices;
    for (int i = 0; i < count; ++i) {
        const PaDeviceInfo* info = Pa_GetDeviceInfo(i);
        if (info == nullptr) continue;
        devices.push_back(
            {info->name ? info->name : "", i, info->maxInputChannels, info->defaultSampleRate});
    }
    return devices;
}

std::optional<DeviceInfo> find_device(const std::vector<DeviceInfo>& devices,
                                      const std::string& device_name) {
    for (const DeviceInfo& device : devices) {
        if (device.name.find(device_name) != std::string::npos) return device;
    }
    return std::nullopt;
}

std::string device_not_found_text(const std::string& device_name) {
    return "Gerät \"" + device_name +
           "\" nicht gefunden. Bitte überprüfen Sie Ihre Audioeinstellungen.";
}

namespace {

constexpr int looks_per_full_search = 60;

#ifdef __linux__
std::string sound_cards() {
    std::string cards;
    for (int card = -1; snd_card_next(&card) == 0 && card >= 0;) {
        char* name = nullptr;
        if (snd_card_get_longname(card, &name) == 0) {
            cards += std::to_string(card) + ' ' + name + '\n';
            free(name);
        }
    }
    return cards;
}

bool pcm_opens(const std::string& name) {
    snd_pcm_t* pcm = nullptr;
    if (snd_pcm_open(&pcm, name.c_str(), SND_PCM_STREAM_CAPTURE, SND_PCM_NONBLOCK) != 0) {
        return false;
    }
    snd_pcm_close(pcm);
    return true;
}
#endif

}  // namespace

ReturnWatch::ReturnWatch(std::string device_name) : device_name_(std::move(device_name)) {
#ifdef __linux__
    cards_ = sound_cards();
#endif
}

bool ReturnWatch::maybe_back() {
    if (++looks_ % looks_per_full_search == 0) return true;
#ifdef __linux__
    return pcm_opens(device_name_) || sound_cards() != cards_;
#else
    return true;
#endif
}

}  // namespace record
