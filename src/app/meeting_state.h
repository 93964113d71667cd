#pragma once

// The one state the program is in, which the meeting derives and the alerts follow.

#include <QObject>

namespace app {

Q_NAMESPACE

// recording: the recorder captures; waiting: the recording goes on while its device is away, with
// its countdown and its stop; submitting: the work of a stop, an interruption or a recording of an
// earlier run on its way to the service runs (the recording finished, its export, the upload);
// asking: that way waits for the user's answer in one of its dialogs.
enum class MeetingState { idle, recording, waiting, submitting, asking };
Q_ENUM_NS(MeetingState)

// A recording runs: its countdown, its stop and its warnings.
inline bool is_running(MeetingState state) {
    return state == MeetingState::recording || state == MeetingState::waiting;
}

// A recording is on its way to the service: its work runs, or it waits for the user.
inline bool is_submitting(MeetingState state) {
    return state == MeetingState::submitting || state == MeetingState::asking;
}

}  // namespace app
