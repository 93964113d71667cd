#pragma once

// 16-bit PCM WAV files and the reduction of any channel count to two.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <vector>

namespace record {

// The largest data chunk that the 32-bit size fields of a plain RIFF header can describe. Larger
// recordings get an RF64 header: a wrapped RIFF size would make readers drop the rest silently.
constexpr uint64_t riff_data_limit = 0xFFFFFFFFull - 36;

// The header for data_bytes of interleaved 16-bit samples: the canonical 44 bytes, or RF64 with
// a ds64 chunk when data_bytes exceeds rf64_above.
std::vector<uint8_t> wav_header(int channels, uint32_t sample_rate, uint64_t data_bytes,
                                uint64_t rf64_above = riff_data_limit);

struct WavFormat {
    int channels = 0;
    uint32_t sample_rate = 0;
    int bits_per_sample = 0;
    uint64_t data_bytes = 0;
};

// Reads a RIFF or RF64 header and leaves file at the first sample. Throws talvik::Error.
WavFormat read_wav_header(std::FILE* file);

// Brings frame_count interleaved frames of `channels` channels to two channels: one channel is
// copied to both, two stay as they are, more are summed in channel order with clipping to the
// 16-bit range after every addition and the sum is copied to both.
void to_stereo(const int16_t* frames, std::size_t frame_count, int channels, int16_t* stereo);

}  // namespace record
