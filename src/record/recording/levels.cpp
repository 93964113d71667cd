/*
 * Turns interleaved 16-bit samples into a dBFS peak and a clip flag per channel.
 * PeakMeter::measure() gathers raw magnitudes over successive blocks; take() converts them and
 * starts the next interval, and InputLevels::merge() joins intervals. Nothing here locks, so
 * threads sharing a meter must serialise their calls.
 */
#include "record/recording/levels.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace record {

namespace {

// A converter that clips writes the largest magnitude; a float source scaled by 32767 may
// reach either end.
constexpr int full_scale = 32767;
constexpr int clip_run = 3;

}  // namespace

double to_dbfs(int peak) {
    // One step below the floor stands for "nothing": the meter shows it as empty.
    if (peak <= 0) return level_floor_dbfs - 1;
    // A peak of 33 gives about -59.9 and is audible; 32 gives about -60.2 and is not.
    return std::max(20 * std::log10(peak / 32768.0), level_floor_dbfs - 1);
}

bool InputLevels::audible() const {
    return frames > 0 && std::any_of(peak_dbfs.begin(), peak_dbfs.end(),
                                     [](double peak) { return peak >= level_floor_dbfs; });
}

void InputLevels::merge(const InputLevels& later) {
    if (later.frames == 0) return;
    // Default-made levels have empty vectors, so the loop below would take nothing from `later`.
    if (frames == 0) {
        *this = later;
        return;
    }
    for (std::size_t c = 0; c < peak_dbfs.size() && c < later.peak_dbfs.size(); ++c) {
        peak_dbfs[c] = std::max(peak_dbfs[c], later.peak_dbfs[c]);
        clipped[c] = clipped[c] || later.clipped[c];
    }
    frames += later.frames;
}

PeakMeter::PeakMeter(int channels)
    : channels_(channels), peak_(channels), full_scale_run_(channels), clipped_(channels) {}

void PeakMeter::measure(const int16_t* samples, std::size_t frames) {
    for (int c = 0; c < channels_; ++c) {
        int peak = peak_[c];
        int run = full_scale_run_[c];
        bool clipped = clipped_[c];
        for (std::size_t i = 0; i < frames; ++i) {
            // Widened to int first: the magnitude of -32768 does not fit in 16 bits.
            const int magnitude = std::abs(int(samples[i * channels_ + c]));
            peak = std::max(peak, magnitude);
            run = magnitude >= full_scale ? run + 1 : 0;
            clipped = clipped || run >= clip_run;
        }
        peak_[c] = peak;
        full_scale_run_[c] = run;
        clipped_[c] = clipped;
        loudest_ = std::max(loudest_, peak);
    }
    frames_ += frames;
}

InputLevels PeakMeter::take() {
    InputLevels levels;
    levels.frames = frames_;
    levels.clipped = clipped_;
    for (int peak : peak_) levels.peak_dbfs.push_back(to_dbfs(peak));
    // full_scale_run_ and loudest_ stay: two full-scale samples before a take and one after it
    // still make a clip, flagged in the later levels.
    std::fill(peak_.begin(), peak_.end(), 0);
    std::fill(clipped_.begin(), clipped_.end(), false);
    frames_ = 0;
    return levels;
}

}  // namespace record
