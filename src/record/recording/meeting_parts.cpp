#include "record/recording/meeting_parts.h"

#include <algorithm>
#include <optional>

#include "error.h"
#include "record/store/export.h"
#include "record/store/pending.h"

namespace record {

MeetingParts::MeetingParts(int channels, uint32_t sample_rate, uint64_t part_frames,
                           PendingRecordings& pending)
    : pending_(pending), audio_(channels, sample_rate, part_frames), sinks_(make_sinks()) {}

std::unique_ptr<RecordingSinks> MeetingParts::make_sinks() {
    return std::make_unique<RecordingSinks>(audio_.current(), pending_);
}

int MeetingParts::next_part(const std::function<bool()>& going_on) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!going_on()) return 0;  // the stop came first
    // From here on the frames go to the next part; the blocks of this one are all there.
    audio_.cut();
    std::optional<FinishedRecording> finished;
    try {
        finished = sinks_->finish();
    } catch (const NothingCaptured&) {
        // A part without a frame (the device away all along) leaves nothing to keep; the next
        // part follows all the same, or its frames would belong to no one.
    }
    loudest_before_ = std::max(loudest_before_, sinks_->loudest());
    // Closed, so that it is no longer a recording in the making.
    sinks_.reset();
    std::filesystem::path kept = finished ? finished->wav : std::filesystem::path();
    if (finished && finished->mp3) {
        try {
            // As the stop's export: an earlier part pending at output.mp3 is set aside first.
            export_mp3(*finished->mp3, pending_.folder().output(), finished->wav, pending_);
            kept = pending_.folder().output();
        } catch (const std::exception&) {
            // The WAV stays, and is exported when the part is submitted.
        }
    }
    try {
        if (finished) {
            if (const std::optional<PendingRecording> part = pending_.find(kept)) {
                earlier_parts_.push_back(part->key);
            }
        }
    } catch (const std::exception&) {
        // Not named with the meeting's parts: it stays pending and is offered at the next start.
    }
    audio_.next();
    sinks_ = make_sinks();
    // What is not Talvik's at the next part's names goes first; this part's own WAV, left where
    // its MP3 could not be made, is set aside as the next part's file takes its place.
    try {
        pending_.make_way_for_recording();
    } catch (const std::exception&) {
    }
    sinks_->open();
    return ++part_;
}

FinishedRecording MeetingParts::finish() {
    std::lock_guard<std::mutex> lock(mutex_);
    FinishedRecording finished = sinks_->finish();
    finished.earlier_parts = earlier_parts_;
    return finished;
}

void MeetingParts::close() {
    std::lock_guard<std::mutex> lock(mutex_);
    sinks_->close();
}

int MeetingParts::loudest() {
    std::lock_guard<std::mutex> lock(mutex_);
    return std::max(loudest_before_, sinks_->loudest());
}

}  // namespace record
