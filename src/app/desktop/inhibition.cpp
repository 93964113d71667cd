/*
 * Turns the meeting's state into the reason text; recording and waiting share one, so moving
 * between them leaves the held inhibition as it is.
 */
#include "app/desktop/inhibition.h"

namespace app {

std::optional<QString> inhibition_reason(MeetingState state) {
    switch (state) {
        case MeetingState::recording:
        case MeetingState::waiting:
            return QString("Ein Meeting wird aufgezeichnet.");
        case MeetingState::submitting:
            return QString("Ein Meeting wird hochgeladen.");
        case MeetingState::idle:
        case MeetingState::asking:
            break;
    }
    return std::nullopt;
}

}  // namespace app
