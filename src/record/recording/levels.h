#pragma once

// What the level meter and the silence warning need to know about the audio arriving: the peak of
// each channel and whether it clipped, measured by the capture worker off the audio callback.

#include <QMetaType>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace record {

// The quietest level the meter tells apart; digital silence and dither are below it.
constexpr double level_floor_dbfs = -60.0;

// A sample's magnitude in dBFS; 0 (or less) gives level_floor_dbfs or below, never -inf.
double to_dbfs(int peak);

// The levels since the last look.
struct InputLevels {
    std::vector<double> peak_dbfs;  // per channel
    std::vector<bool> clipped;      // per channel: 3 or more full-scale samples in a row
    uint64_t frames = 0;            // frames measured; 0 when no block arrived
    // Whether any channel reached level_floor_dbfs.
    bool audible() const;
    // Adds the levels of a later moment: the louder peak and either clip of each channel.
    void merge(const InputLevels& later);
};

// Peaks and clipping of interleaved 16-bit blocks, channel by channel. A run of full-scale
// samples counts across the blocks' borders.
class PeakMeter {
public:
    explicit PeakMeter(int channels);
    void measure(const int16_t* samples, std::size_t frames);
    // The levels since the previous take.
    InputLevels take();
    // The loudest sample measured since the start, of any channel.
    int loudest() const { return loudest_; }

private:
    const int channels_;
    std::vector<int> peak_;
    std::vector<int> full_scale_run_;
    std::vector<bool> clipped_;
    uint64_t frames_ = 0;
    int loudest_ = 0;
};

}  // namespace record

Q_DECLARE_METATYPE(record::InputLevels)
