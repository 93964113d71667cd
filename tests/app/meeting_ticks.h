#pragma once

#include <QTimer>
#include <stdexcept>

#include "app/meeting/meeting.h"

namespace test {

// The meeting's one-second countdown, for the tests that tick it by hand.
inline QTimer& countdown_ticks(app::Meeting& meeting) {
    auto* ticks = meeting.findChild<QTimer*>("countdown ticks", Qt::FindDirectChildrenOnly);
    if (ticks == nullptr) throw std::logic_error("the meeting has no countdown ticks");
    return *ticks;
}

}  // namespace test
