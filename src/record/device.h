#pragma once

// The capture device, as PortAudio lists it.

#include <optional>
#include <string>
#include <vector>

namespace record {

struct DeviceInfo {
    std::string name;
    int index = -1;  // position in PortAudio's device list
    int max_input_channels = 0;
    double default_samplerate = 0;
};

// Every device PortAudio knows, inputs and outputs of every host API, in its order. Throws
// talvik::Error.
std::vector<DeviceInfo> list_devices();
// The first device whose name contains device_name.
std::optional<DeviceInfo> find_device(const std::vector<DeviceInfo>& devices,
                                      const std::string& device_name);
// What the user is told when no device's name contains device_name.
std::string device_not_found_text(const std::string& device_name);

// The kernel's sound devices and the folders where PipeWire and PulseAudio make their sockets.
std::vector<std::string> audio_server_places();

// Whether a device that went away may be back. Starting PortAudio to look costs tens of
// milliseconds (it opens every device it lists), so this looks first at what ALSA can tell in a
// fraction of that: whether a PCM of the device's name opens (a PipeWire or other plugin device;
// PortAudio lists those under their PCM's name), or whether the sound cards changed. Even that
// costs milliseconds while an audio server is away, so ALSA is asked often only in the first
// seconds after the device went away (a server that restarts is usually back by then) or after
// something changed in the places watched (a new socket, a new card), less and less often up to
// 16 s after, and then not until the next change. Every sixtieth look (30 s at two a second)
// says yes regardless, for whatever cannot be watched. Elsewhere, always yes.
class ReturnWatch {
public:
    explicit ReturnWatch(std::string device_name,
                         const std::vector<std::string>& places = audio_server_places());
    ~ReturnWatch();
    ReturnWatch(const ReturnWatch&) = delete;
    ReturnWatch& operator=(const ReturnWatch&) = delete;

    bool maybe_back();

private:
    bool something_changed();

    std::string device_name_;
    std::string cards_;  // the cards when the device went away
    int looks_ = 0;
    int looks_since_change_ = 0;  // since the loss or the last change in the places watched
    int changes_ = -1;            // inotify on those places
};

}  // namespace record
