/*
 * Feeds the recorder's current session by hand and reads back what it holds. The calls that touch
 * the session fetch it anew through session(); without one the readers give null, zero or an empty
 * list.
 */
#include "record/recorder_probe.h"

#include <thread>

#include "record/recording_session.h"

namespace record {

void RecorderProbe::start_without_stream(const DeviceInfo& device, PendingRecordings& pending,
                                         RecordingParts parts) {
    recorder_.launch(device, pending, parts, false);
}

// The lock covers the read of the pointer alone; callers use the session after it is released.
RecordingSession* RecorderProbe::session() const {
    // Only this thread, the recorder's owner, replaces the current session.
    std::lock_guard<std::mutex> lock(recorder_.mutex_);
    return recorder_.session_.get();
}

const Recording* RecorderProbe::recording() const {
    const RecordingSession* current = session();
    return current ? &current->recording : nullptr;
}

void RecorderProbe::feed(const int16_t* samples, std::size_t frames) {
    // Without a session, or with null samples, the block is dropped silently.
    if (RecordingSession* current = session(); current && samples) {
        current->recording.append(samples, frames);
    }
}

void RecorderProbe::end_capture() { recorder_.end_capture(); }

void RecorderProbe::mark_end() {
    recorder_.end_capture();
    // Blocks that still arrive after this fall behind the mark; a second call leaves the first
    // mark standing.
    if (RecordingSession* current = session()) current->recording.mark_end();
}

bool RecorderProbe::wait_for_stream_closed(std::chrono::milliseconds timeout) {
    const auto give_up = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        const RecordingSession* current = session();
        if (current == nullptr || !current->stream.is_open()) return true;
        // Checked after the stream, so even a zero timeout gets one look.
        if (std::chrono::steady_clock::now() > give_up) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

std::vector<SampleBlock> RecorderProbe::blocks(bool recording_only) const {
    const RecordingSession* current = session();
    return current ? current->sinks.blocks(recording_only) : std::vector<SampleBlock>();
}

uint64_t RecorderProbe::bytes_in_memory() const {
    const RecordingSession* current = session();
    return current ? current->sinks.bytes_in_memory() : 0;
}

}  // namespace record
