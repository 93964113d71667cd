#pragma once

// Where captured blocks go, in the order they were captured, each once: the recording in the
// program, a sink of their own in tests and benchmarks.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace record {

class BlockSink {
public:
    virtual ~BlockSink() = default;
    virtual int channels() const = 0;
    virtual uint32_t sample_rate() const = 0;
    // Takes a copy of `frames` interleaved frames of all channels.
    virtual void append(const int16_t* samples, std::size_t frames) = 0;
    // Takes `frames` of silence, for audio that was lost: in parts of at most a second here; a
    // sink that keeps its blocks in memory keeps silence at the cost of a second's at most.
    virtual void append_silence(std::size_t frames) {
        const std::size_t part = std::min<std::size_t>(frames, sample_rate());
        const std::vector<int16_t> silence(part * static_cast<std::size_t>(channels()), 0);
        for (std::size_t left = frames; left > 0;) {
            const std::size_t count = std::min(left, part);
            append(silence.data(), count);
            left -= count;
        }
    }
};

}  // namespace record
