#pragma once

// Where captured blocks go, in the order they were captured, each once: the recording in the
// program, a sink of their own in tests and benchmarks.

#include <cstddef>
#include <cstdint>

namespace record {

class BlockSink {
public:
    virtual ~BlockSink() = default;
    virtual int channels() const = 0;
    virtual uint32_t sample_rate() const = 0;
    // Takes a copy of `frames` interleaved frames of all channels.
    virtual void append(const int16_t* samples, std::size_t frames) = 0;
};

}  // namespace record
