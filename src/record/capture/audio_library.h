#pragma once

// PortAudio and the choice of the capture device. PortAudio is up only while it is needed: while
// the device is looked up and while a stream runs. Held for the program's whole life, its JACK
// client would wake the idle program with every period of the server.

#include <string>

#include "error.h"
#include "record/capture/device.h"

namespace record {

// Brings PortAudio up for the lifetime of the object, with the ALSA and JACK chatter that it
// causes on Linux silenced. PortAudio counts its users: it goes down with the last. Its set-up is
// not guarded against threads, so objects on different threads need a lock of their owner's.
class AudioLibrary {
public:
    AudioLibrary();
    // Releases PortAudio unless keep_up() was called.
    ~AudioLibrary();
    AudioLibrary(const AudioLibrary&) = delete;
    AudioLibrary& operator=(const AudioLibrary&) = delete;

    // A stream was left inside PortAudio (its audio server vanished; JACK's backend can block a
    // stop for minutes): released, the library would pull the ground from under it, so it stays
    // up until the process ends.
    void keep_up() { keep_up_ = true; }

private:
    bool keep_up_ = false;
};

// `what` failed (a German sentence) with PortAudio's error `error`: what that means to the user
// follows, PortAudio's own words go below.
talvik::Error audio_error(const std::string& what, int error);

// Throws talvik::Error for a device with more channels or a higher rate than a recording of this
// program may have, on every way to the device: more would take the memory of the whole machine
// for the capture's ring and the meter.
void check_limits(const DeviceInfo& device);

// The first device whose name contains device_name, with PortAudio up for the look-up alone.
// Throws talvik::Error.
DeviceInfo initialize_device(const std::string& device_name);

// The same among the devices of a PortAudio that is up.
DeviceInfo look_up_device(const std::string& device_name);

}  // namespace record
