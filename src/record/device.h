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

// Whether a device that went away may be back. Starting PortAudio to look costs tens of
// milliseconds (it opens every device it lists), so this looks first at what ALSA can tell in a
// fraction of that: whether a PCM of the device's name opens (a PipeWire or other plugin device;
// PortAudio lists those under their PCM's name), or whether the sound cards changed. Every
// sixtieth look (30 s at two a second) says yes regardless, for whatever ALSA cannot tell.
// Elsewhere, always yes.
class ReturnWatch {
public:
    explicit ReturnWatch(std::string device_name);
    bool maybe_back();

private:
    std::string device_name_;
    std::string cards_;  // the cards when the device went away
    int looks_ = 0;
};

}  // namespace record
