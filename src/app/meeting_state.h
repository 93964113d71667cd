#pragma once

// The one state the program is in, which the meeting derives and the alerts follow.

#include <QObject>

namespace app {

Q_NAMESPACE

// recording: the recorder captures; waiting: the recording goes on while its device is away, with
// its countdown and its stop; submitting: a stop, an interruption or a recording of an earlier run
// is on its way to the service, and the user answers its questions.
enum class MeetingState { idle, recording, waiting, submitting };
Q_ENUM_NS(MeetingState)

// A recording runs: its countdown, its stop and its warnings.
inline bool is_running(MeetingState state) {
    return state == MeetingState::recording || state == MeetingState::waiting;
}

}  // namespace app
