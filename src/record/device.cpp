/*
 * Lists and searches PortAudio's devices, and tells at each look whether a lost device may be
 * back. ReturnWatch records the sound cards and starts its inotify watches when it is made, and
 * maybe_back() later compares against both. Events in the watched places restart the schedule of
 * looks that ask ALSA. Without Linux, every look says yes.
 */
#include "record/device.h"

#include <portaudio.h>

#include <algorithm>
#include <cstdlib>
#include <iterator>

#ifdef __linux__
#include <alsa/asoundlib.h>
#include <sys/inotify.h>
#include <unistd.h>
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
        // The match is a case-sensitive substring, and the first in PortAudio's order wins.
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
// The looks that ask ALSA, counted from the loss or from a change: every look in the first two
// seconds, in which a restarting server is usually back, then ever less often up to 16 s.
constexpr int looks_asking_alsa[] = {1, 2, 3, 4, 6, 8, 12, 16, 24, 32};

#ifdef __linux__
// One line for each card, with its number and long name, so a card that comes, goes or is
// renumbered changes the string. snd_card_next starts from -1 and gives -1 again after the last
// card.
std::string sound_cards() {
    std::string cards;
    for (int card = -1; snd_card_next(&card) == 0 && card >= 0;) {
        char* name = nullptr;
        if (snd_card_get_longname(card, &name) == 0) {
            cards += std::to_string(card) + ' ' + name + '\n';
            // ALSA allocates the name and leaves it to the caller to free.
            free(name);
        }
    }
    return cards;
}

bool pcm_opens(const std::string& name) {
    snd_pcm_t* pcm = nullptr;
    // Non-blocking, so a device that is in use fails at once instead of holding up the look.
    if (snd_pcm_open(&pcm, name.c_str(), SND_PCM_STREAM_CAPTURE, SND_PCM_NONBLOCK) != 0) {
        return false;
    }
    snd_pcm_close(pcm);
    return true;
}

int watch(const std::vector<std::string>& places) {
    // IN_NONBLOCK is what lets something_changed() read until the queue is empty without waiting
    // for the next event.
    const int changes = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (changes < 0) return -1;
    for (const std::string& place : places) {
        // The result is not checked: a place that does not exist goes unwatched, and the others
        // still report. IN_ATTRIB also catches a device node whose permissions change after it was
        // created.
        inotify_add_watch(changes, place.c_str(), IN_CREATE | IN_DELETE | IN_ATTRIB | IN_MOVED_TO);
    }
    return changes;
}
#endif

}  // namespace

std::vector<std::string> audio_server_places() {
    std::vector<std::string> places{"/dev/snd"};
    for (const char* variable : {"XDG_RUNTIME_DIR", "PIPEWIRE_RUNTIME_DIR"}) {
        const char* folder = std::getenv(variable);
        // Both variables may name the same folder, for which inotify keeps a single watch.
        if (folder != nullptr && *folder != '\0') places.emplace_back(folder);
    }
    return places;
}

ReturnWatch::ReturnWatch(std::string device_name, const std::vector<std::string>& places)
    : device_name_(std::move(device_name)) {
#ifdef __linux__
    cards_ = sound_cards();
    changes_ = watch(places);
#else
    (void)places;
#endif
}

ReturnWatch::~ReturnWatch() {
#ifdef __linux__
    if (changes_ >= 0) close(changes_);
#endif
}

bool ReturnWatch::something_changed() {
#ifdef __linux__
    if (changes_ < 0) return true;  // nothing watched: ask every time
    alignas(inotify_event) char events[4096];
    // Only the arrival of events counts, not their content. The queue is emptied so that old
    // events do not restart the schedule again at the next look.
    bool changed = false;
    while (read(changes_, events, sizeof events) > 0) changed = true;
    return changed;
#else
    return true;
#endif
}

bool ReturnWatch::maybe_back() {
    // The reset and the increment make the count 1, which is in the table, so the very look that
    // notices a change asks ALSA. Without inotify this happens at every look.
    if (something_changed()) looks_since_change_ = 0;
    ++looks_since_change_;
    const bool ask_alsa = std::find(std::begin(looks_asking_alsa), std::end(looks_asking_alsa),
                                    looks_since_change_) != std::end(looks_asking_alsa);
    // looks_ is not reset by a change, so looks 60, 120 and so on say yes whatever the schedule
    // holds.
    if (++looks_ % looks_per_full_search == 0) return true;
#ifdef __linux__
    // Off the schedule, neither ALSA call is made. The cards are compared with those at
    // construction, not at the last look, so a lasting difference says yes at each scheduled look.
    return ask_alsa && (pcm_opens(device_name_) || sound_cards() != cards_);
#else
    return true;
#endif
}

}  // namespace record
