#pragma once

// The recorder's own: a recording's session, which its worker, the stop and RecorderProbe share.
// It knows nothing of the recorder: the recorder holds it.

#include <algorithm>
#include <cmath>
#include <optional>

#include "record/capture_stream.h"
#include "record/device_return.h"
#include "record/pending.h"
#include "record/recording.h"
#include "record/recording_sinks.h"

namespace record {

// How far a session has come; it only moves on.
enum class SessionPhase {
    capturing,      // the stream should run
    capture_ended,  // the stream closes; the recording waits for its stop
    handed_over,    // the stop, or the recorder letting it go, follows it in the worker's place
    worker_ended,
};

struct RecordingSession {
    RecordingSession(const DeviceInfo& device, PendingRecordings& pending, RecordingParts parts,
                     bool with_stream, std::mutex& portaudio_lock)
        : device(device),
          with_stream(with_stream),
          recording(device.max_input_channels,
                    static_cast<uint32_t>(std::lround(device.default_samplerate))),
          sinks(recording, pending.folder(), parts, pending),
          stream(portaudio_lock) {}

    const DeviceInfo device;
    const bool with_stream;
    Recording recording;
    RecordingSinks sinks;

    // Under the recorder's mutex_.
    SessionPhase phase = SessionPhase::capturing;
    void advance(SessionPhase to) { phase = std::max(phase, to); }

    // The worker's.
    CaptureStream stream;
    std::optional<DeviceReturn> device_return;  // while a device that went away is looked for
    MeetingClock clock;
    double gap_seconds = 0;  // the silence written since it went away
};

}  // namespace record
