/*
 * Fills the caller's buffer, which must hold 2 * frame_count samples, with stereo made from
 * interleaved frames.
 */
#include "record/store/mix.h"

#include <algorithm>

namespace record {

void to_stereo(const int16_t* frames, std::size_t frame_count, int channels, int16_t* stereo) {
    if (channels == 2) {
        std::copy(frames, frames + frame_count * 2, stereo);
        return;
    }
    for (std::size_t i = 0; i < frame_count; ++i) {
        const int16_t* frame = frames + i * channels;
        int mix = frame[0];
        // Clipping at each step makes channel order matter: 30000, 10000, -10000 gives 32767, then
        // 22767, not 30000.
        for (int c = 1; c < channels; ++c) mix = std::clamp(mix + frame[c], -32768, 32767);
        stereo[2 * i] = stereo[2 * i + 1] = static_cast<int16_t>(mix);
    }
}

}  // namespace record
