// What the level meter costs: the capture worker measures every block once, ten times a second.
//
// 48 kHz audio of 2 and of 8 channels handed to a recording as fast as it takes it, in 10 ms
// blocks, once without and once with the meter's steps (measure_levels, and the window's
// take_levels, after every tenth block). Printed: CPU time per minute of audio for both, their
// ratio, and the meter's share of a core while recording in real time (target: under 0.1 %).
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <vector>

#include "measure.h"
#include "record/recording/levels.h"
#include "record/recording/recording.h"

namespace {

constexpr int rate = 48000;
constexpr int block_frames = rate / 100;

std::vector<int16_t> tone_block(int channels) {
    std::vector<int16_t> block(block_frames * channels);
    for (int i = 0; i < block_frames; ++i) {
        for (int c = 0; c < channels; ++c) {
            block[i * channels + c] =
                static_cast<int16_t>(8000 * std::sin(2 * M_PI * (440 + 100 * c) * i / rate));
        }
    }
    return block;
}

// CPU seconds per minute of audio.
double feed(int channels, int seconds, bool with_meter) {
    // What the recorder's worker does ten times a second, with and without the meter.
    record::Recording recording(channels, rate);
    record::PeakMeter meter(channels);
    const std::vector<int16_t> block = tone_block(channels);
    uint64_t measured = 0;
    std::size_t next = 0;
    const double before = bench::cpu_seconds();
    for (int i = 1; i <= seconds * 100; ++i) {
        recording.append(block.data(), block_frames);
        if (i % 10 != 0) continue;
        // What was taken last time is let go now, as the file's durable blocks are.
        const std::vector<const record::SampleBlock*> blocks = recording.take(next, next);
        if (with_meter) {
            for (const record::SampleBlock* b : blocks)
                meter.measure(b->data(), b->size() / channels);
            measured += meter.take().frames;
        }
        next += blocks.size();
    }
    const double cpu = bench::cpu_seconds() - before;
    if (with_meter && measured != uint64_t(seconds) * rate) {
        std::fprintf(stderr, "the meter missed frames\n");
        std::exit(1);
    }
    return cpu * 60 / seconds;
}

}  // namespace

int main(int argc, char** argv) {
    const bench::Environment environment(argc, argv);
    const int seconds = environment.quick ? 120 : 600;
    std::printf("Level meter, %d s of 48 kHz audio per round (CPU time per minute of audio):\n",
                seconds);
    for (int channels : {2, 8}) {
        feed(channels, 10, true);  // warm-up
        // Alternating rounds, so that a busy moment of the machine hits both.
        double bare = 0, metered = 0;
        for (int round = 0; round < 2; ++round) {
            bare += feed(channels, seconds, false) / 2;
            metered += feed(channels, seconds, true) / 2;
        }
        std::printf(
            "  %d channels: capture alone %.4f s, with the meter %.4f s, ratio %.2f; the meter's "
            "share %.3f %% of a core  (target < 0.1 %%)\n",
            channels, bare, metered, metered / bare, std::max(0.0, metered - bare) / 60 * 100);
    }
    return 0;
}
