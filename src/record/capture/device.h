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
// What the user is told when the device came back as another one.
std::string changed_device_text(const std::string& device_name);

}  // namespace record
