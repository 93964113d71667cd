#pragma once

// The export's two channels, whatever the device has.

#include <cstddef>
#include <cstdint>

namespace record {

// Brings frame_count interleaved frames of `channels` channels to two channels: one channel is
// copied to both, two stay as they are, more are summed in channel order with clipping to the
// 16-bit range after every addition and the sum is copied to both.
void to_stereo(const int16_t* frames, std::size_t frame_count, int channels, int16_t* stereo);

}  // namespace record
