#pragma once

// The countdown of a recording's current part, kept by the meeting alone: the window, the alerts
// and the tray read it.

namespace app {

struct Countdown {
    explicit Countdown(int part_seconds) : part_seconds(part_seconds), seconds_left(part_seconds) {}

    const int part_seconds;  // of every part: the build's countdown, 3600 in the product
    int seconds_left;
    int part = 1;  // the recording's current part, counted from 1

    // How long the recording has run as the countdown counts it, over all its parts.
    int recorded_seconds() const { return (part - 1) * part_seconds + part_seconds - seconds_left; }
};

}  // namespace app
