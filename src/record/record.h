#pragma once

// The recording engine's entries for the program's start-up: PortAudio, the choice of the capture
// device and the end of the engine. Start-up makes the engine's objects (the pending recordings,
// the Recorder) and hands them to the program; nothing here keeps state of its own.

#include <string>

#include "record/device.h"

namespace record {

class Recorder;

// Brings PortAudio up for the lifetime of the object, with the ALSA and JACK chatter that it
// causes on Linux silenced.
class AudioLibrary {
public:
    AudioLibrary();
    // Releases PortAudio unless a stream was left open in it (see shut_down).
    ~AudioLibrary();
    AudioLibrary(const AudioLibrary&) = delete;
    AudioLibrary& operator=(const AudioLibrary&) = delete;

    // Ends the recorder's capture and lets its recording go (nothing is exported; it stays on the
    // disk for the next start to offer). A stream still inside PortAudio (JACK's backend can
    // block a stop for minutes) would crash in a released library: PortAudio then stays up until
    // the process ends.
    void shut_down(Recorder& recorder);

private:
    bool keep_up_ = false;
};

// The first device whose name contains device_name. Throws talvik::Error.
DeviceInfo initialize_device(const std::string& device_name);

}  // namespace record
