/*
 * Judges the input levels and words the warnings about them and about the disk. SilenceWatch
 * measures the time since the last audible level, while MeterBar turns single peaks into a bar
 * that holds and then falls. Callers pass the current time in, so nothing here reads a clock.
 */
#include "app/watch/level_watch.h"

#include <algorithm>
#include <cmath>

#include "app/constants.h"

namespace app {

void SilenceWatch::add(const record::InputLevels& levels, Clock::time_point now) {
    if (!levels.audible()) return;
    last_sound_ = now;
    heard_ = true;
}

std::optional<int> SilenceWatch::warning_seconds(Clock::time_point now) const {
    const auto silent = now - last_sound_;
    if (silent < silence_warning_after) return std::nullopt;
    return static_cast<int>(std::chrono::duration_cast<std::chrono::seconds>(silent).count());
}

void MeterBar::show(double peak_dbfs, bool clipped, Clock::time_point now) {
    const double after_hold = std::chrono::duration<double>(now - held_since_ - hold).count();
    // Computed from the held peak, not the last level, so the rate of calls does not matter. With
    // a hold of 1 s and a fall of 20 dB/s, for example, a peak of -10 stands at -20 after 1.5 s.
    const double falling = held_peak_ - fall_db_per_second * std::max(0.0, after_hold);
    if (peak_dbfs >= falling) {
        held_peak_ = peak_dbfs;
        held_since_ = now;
        level_ = peak_dbfs;
    } else {
        level_ = falling;
    }
    if (clipped) {
        clipped_at_ = now;
        ever_clipped_ = true;
    }
    // ever_clipped_ keeps the light off until a first clip has set clipped_at_.
    clip_lit_ = ever_clipped_ && now - clipped_at_ < clip_light;
}

record::InputLevels levels_for_bars(const record::InputLevels& levels) {
    // With more channels than bars, one bar stands for all: the loudest peak, and clipped if any
    // channel is.
    if (levels.peak_dbfs.size() <= std::size_t(max_meter_bars)) return levels;
    record::InputLevels loudest;
    loudest.frames = levels.frames;
    loudest.peak_dbfs = {*std::max_element(levels.peak_dbfs.begin(), levels.peak_dbfs.end())};
    loudest.clipped = {
        std::any_of(levels.clipped.begin(), levels.clipped.end(), [](bool c) { return c; })};
    return loudest;
}

QString silence_warning_text(QTime since) {
    return QString("Seit %1 Uhr kein Ton von „%2“. Ist das Mikrofon stummgeschaltet?")
        .arg(since.toString("HH:mm"), INPUT_DEVICE_NAME);
}

QString silent_recording_text() {
    return QString("In der ganzen Aufnahme war kein Ton von „%1“ zu hören.").arg(INPUT_DEVICE_NAME);
}

QString disk_room_warning_text(double seconds_of_room, int seconds_left) {
    // An empty text means no warning; room for exactly the time left is enough.
    if (seconds_of_room >= seconds_left) return {};
    // Rounded down, so as not to promise too much: 119 seconds count as 1 minute, 59 as less than
    // one.
    const int minutes = static_cast<int>(seconds_of_room / 60);
    if (minutes < 1) return "Der Speicherplatz reicht nur noch für weniger als 1 Minute Aufnahme.";
    if (minutes == 1) return "Der Speicherplatz reicht nur noch für etwa 1 Minute Aufnahme.";
    return QString("Der Speicherplatz reicht nur noch für etwa %1 Minuten Aufnahme.").arg(minutes);
}

}  // namespace app
