/*
 * Creates or destroys the microphone watch as the stored switch says, and wires its signals
 * straight to the meeting.
 */
#include "app/desktop/meeting_detection.h"

#include "app/meeting/meeting.h"
#include "app/settings/settings.h"

namespace app {

namespace {
const char* const setting = "meetings/detect";
}

MeetingDetection::MeetingDetection(Meeting& meeting, QObject* parent)
    : QObject(parent), meeting_(meeting) {
    watch(read_settings()->value(setting, true).toBool());
}

MeetingDetection::~MeetingDetection() = default;

void MeetingDetection::set_enabled(bool enabled) {
    // Whether watch_ exists is the state compared here, so a repeated value neither writes the
    // settings nor restarts the watch.
    if (enabled == this->enabled()) return;
    write_settings()->setValue(setting, enabled);
    watch(enabled);
    emit enabled_changed(enabled);
}

void MeetingDetection::watch(bool enabled) {
    if (!enabled) {
        watch_.reset();
        // With the watch gone no capture_stopped will come from it, so the meeting has to drop its
        // captures here.
        meeting_.forget_captures();
        meeting_.set_watch_following(false);
        return;
    }
    watch_ = watch_microphone();
    connect(watch_.get(), &MicrophoneWatch::following_changed, &meeting_,
            &Meeting::set_watch_following);
    connect(watch_.get(), &MicrophoneWatch::capture_started, &meeting_, &Meeting::capture_started);
    connect(watch_.get(), &MicrophoneWatch::capture_stopped, &meeting_, &Meeting::capture_stopped);
}

}  // namespace app
