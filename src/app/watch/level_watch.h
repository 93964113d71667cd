#pragma once

// What the window makes of the levels while recording, kept apart from its widgets: when to warn
// that nothing is heard, what a meter bar shows, and the warnings' texts.

#include <QString>
#include <QTime>
#include <chrono>
#include <optional>

#include "app/clock.h"
#include "record/engine.h"

namespace app {

// After this long without sound the window warns; a muted microphone is the commonest cause.
constexpr auto silence_warning_after = std::chrono::seconds(10);
// More channels than this are shown as one bar: the loudest.
constexpr int max_meter_bars = 8;

// Follows the levels of one recording: silence is every channel below the meter's floor, or no
// block at all.
class SilenceWatch {
public:
    void start(Clock::time_point now) {
        last_sound_ = now;
        heard_ = false;
    }
    void add(const record::InputLevels& levels, Clock::time_point now);
    // The whole seconds of silence, once they call for a warning.
    std::optional<int> warning_seconds(Clock::time_point now) const;
    bool heard_within(Clock::time_point now, Clock::duration within) const {
        return heard_ && now - last_sound_ < within;
    }

private:
    Clock::time_point last_sound_;
    bool heard_ = false;  // any sound since the start
};

// One bar of the meter: the peak, held for a moment and then falling, and a clip light that
// stays on for a second.
class MeterBar {
public:
    static constexpr auto hold = std::chrono::milliseconds(500);
    static constexpr double fall_db_per_second = 20;
    static constexpr auto clip_light = std::chrono::seconds(1);

    void show(double peak_dbfs, bool clipped, Clock::time_point now);
    double level_dbfs() const { return level_; }
    bool clip_lit() const { return clip_lit_; }

private:
    double level_ = record::level_floor_dbfs - 1;
    double held_peak_ = record::level_floor_dbfs - 1;
    Clock::time_point held_since_{};
    Clock::time_point clipped_at_{};
    bool ever_clipped_ = false;
    bool clip_lit_ = false;
};

// The levels as bars: one a channel, or one for the loudest when there are too many.
record::InputLevels levels_for_bars(const record::InputLevels& levels);

// The silence told by the moment it began: a notification stays true while it goes on.
QString silence_warning_text(QTime since);
QString silent_recording_text();
// Empty when the room lasts for what the countdown has left.
QString disk_room_warning_text(double seconds_of_room, int seconds_left);

}  // namespace app
