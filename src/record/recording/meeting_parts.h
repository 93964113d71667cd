#pragma once

// A meeting as the parts it is recorded in: its audio (parted_recording.h), the sinks of the part
// being made, and the parts finished before it, each pending on the disk under the meeting's name.
// At a part's end the boundary finishes that part's files as the stop would, exports its live MP3
// as the stop's export does, and opens the next part's files; the stop finishes the part being
// made and names the earlier ones. One lock keeps the boundary, the stop and the release apart.

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "record/recording/parted_recording.h"
#include "record/recording/recording_sinks.h"
#include "record/store/finished_recording.h"

namespace record {

class PendingRecordings;

class MeetingParts {
public:
    MeetingParts(int channels, uint32_t sample_rate, uint64_t part_frames,
                 PendingRecordings& pending);

    // Where the capture appends, from any thread.
    PartedRecording& audio() { return audio_; }
    // The worker's: the sinks of the part being made, replaced only by next_part() on its thread.
    RecordingSinks& sinks() { return *sinks_; }

    // The boundary, on the worker's thread: unless `going_on` (asked under the lock) says the
    // recording has ended meanwhile, this part's files are finished and it stays pending, and the
    // next part's files are opened. The number of the part begun, or 0 when none was. Throws
    // talvik::Error when this part cannot be made complete on the disk: the recording cannot go
    // on, and the stop tries this part's WAV again.
    int next_part(const std::function<bool()>& going_on);

    // The stop: the part being made finished (as RecordingSinks::finish()), with the earlier
    // parts' names.
    FinishedRecording finish();
    // Without a stop: what arrived goes to the part's WAV, which stays on the disk.
    void close();
    // The loudest sample of the meeting so far.
    int loudest();

private:
    std::unique_ptr<RecordingSinks> make_sinks();

    PendingRecordings& pending_;
    PartedRecording audio_;
    std::mutex mutex_;  // the boundary's, the stop's and the release's; the worker's alone takes it
                        // before the recorder's
    std::unique_ptr<RecordingSinks> sinks_;
    std::vector<std::string> earlier_parts_;  // pending, oldest first
    int loudest_before_ = 0;                  // of the earlier parts
    int part_ = 1;
};

}  // namespace record
