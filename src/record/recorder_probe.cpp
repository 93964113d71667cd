#include "record/recorder_probe.h"

namespace record {

void RecorderProbe::start_without_stream(const DeviceInfo& device, const DataFolder& folder,
                                         RecordingParts parts) {
    recorder_.launch(device, folder, parts, false);
}

void RecorderProbe::feed(const int16_t* samples, std::size_t frames) {
    // Only this thread, the recorder's owner, replaces the current recording.
    if (Recording* recording = recorder_.current().recording; recording && samples) {
        recording->append(samples, frames);
    }
}

void RecorderProbe::end_capture() { recorder_.end_capture(); }

void RecorderProbe::mark_end() {
    recorder_.end_capture();
    if (Recording* recording = recorder_.current().recording) recording->mark_end();
}

bool RecorderProbe::wait_for_stream_closed(std::chrono::milliseconds timeout) {
    return recorder_.wait_for_stream_closed(timeout);
}

std::vector<SampleBlock> RecorderProbe::blocks(bool recording_only) const {
    const RecordingSinks* sinks = recorder_.current().sinks;
    return sinks ? sinks->blocks(recording_only) : std::vector<SampleBlock>();
}

uint64_t RecorderProbe::bytes_in_memory() const {
    const RecordingSinks* sinks = recorder_.current().sinks;
    return sinks ? sinks->bytes_in_memory() : 0;
}

}  // namespace record
