#pragma once

// 16-bit PCM WAV files: their headers written, brought up to date, read and checked.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <vector>

namespace record {

// The largest data chunk that the 32-bit size fields of a plain RIFF header can describe. Larger
// recordings get an RF64 header: a wrapped RIFF size would make readers drop the rest silently.
constexpr uint64_t riff_data_limit = 0xFFFFFFFFull - 36;

// The size of the canonical header, the plain RIFF one written for all but the longest files.
constexpr uint64_t canonical_header_size = 44;

// The header for data_bytes of interleaved 16-bit samples: the canonical 44 bytes, or RF64 with
// a ds64 chunk when data_bytes exceeds rf64_above.
std::vector<uint8_t> wav_header(int channels, uint32_t sample_rate, uint64_t data_bytes,
                                uint64_t rf64_above = riff_data_limit);

// The canonical header of a file that is still growing. Its sizes say data_bytes while they fit
// the 32-bit fields, and "unknown" beyond (or when data_bytes is not given), which readers such
// as ffmpeg take as "up to the end of the file".
std::vector<uint8_t> growing_wav_header(int channels, uint32_t sample_rate,
                                        std::optional<uint64_t> data_bytes = std::nullopt);

struct WavFormat {
    int channels = 0;
    uint32_t sample_rate = 0;
    int bits_per_sample = 0;
    uint64_t data_bytes = 0;
};

// The shapes a recording of this program can have; a header that claims another is not one.
constexpr int max_channels = 256;
constexpr uint32_t min_sample_rate = 8000;
constexpr uint32_t max_sample_rate = 384000;

// Reads a RIFF or RF64 header of 16-bit PCM (an unknown RIFF data size meaning "up to the end") in
// one of those shapes and leaves file at the first sample. Throws talvik::Error.
WavFormat read_wav_header(std::FILE* file);

// The frames of a recorded WAV, taken from the file's length: a crash may have left the header's
// sizes stale and a partial frame at the end.
struct RecoveredWav {
    int channels = 0;
    uint32_t sample_rate = 0;
    uint64_t data_offset = 0;
    uint64_t frames = 0;
};
// Empty when the file is not a 16-bit PCM WAV as this program writes them.
std::optional<RecoveredWav> inspect_recorded_wav(const std::filesystem::path& path);

// Brings a recorded WAV to the frames its length holds (a trailing partial frame is dropped, the
// header's sizes are made true, or "unknown" where a canonical header cannot hold them). Throws
// talvik::Error.
void repair_recorded_wav(const std::filesystem::path& path);

}  // namespace record
