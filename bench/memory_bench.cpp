// Resident memory while a long recording runs with everything that follows it: the file on the
// disk and the live encoder.
//
// 60 minutes (5 with --quick) of 2 and of 8 channels at 48 kHz are handed to the capture
// callback at twenty times real time; the highest resident set during the feed is compared with
// the size of the audio itself, which the engine used to hold in full until the stop.
#include <malloc.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <thread>
#include <vector>

#include "measure.h"
#include "record/capture/audio_library.h"

namespace {

constexpr int rate = 48000;
constexpr int block_frames = rate / 100;
constexpr int speed = 20;  // times real time

void run_case(bench::Engine& engine, int channels, int minutes) {
    malloc_trim(0);
    const long before = bench::resident_bytes();
    const uint64_t heap_before = test::heap_bytes();
    engine.start_without_stream(record::DeviceInfo{"Talvik Input", 0, channels, rate});
    std::vector<int16_t> block(block_frames * channels);
    const bench::Run fed = bench::measure([&] {
        auto next = std::chrono::steady_clock::now();
        const auto period = std::chrono::microseconds(10000 / speed);
        for (long frame = 0; frame < long(minutes) * 60 * rate; frame += block_frames) {
            for (int i = 0; i < block_frames; ++i) {
                for (int c = 0; c < channels; ++c) {
                    block[i * channels + c] = static_cast<int16_t>(
                        6000 * std::sin(2 * M_PI * (220 + 110 * c) * (frame + i) / rate));
                }
            }
            engine.feed(block.data(), block_frames);
            next += period;
            std::this_thread::sleep_until(next);
        }
    });
    // What the heap holds more at the stop than before the start: the audio not yet durable and
    // what waits for ffmpeg.
    const double held = (double(test::heap_bytes()) - double(heap_before)) / 1e6;
    const bench::Run stopped = bench::measure([&] { engine.save(); });
    const double audio = double(minutes) * 60 * rate * channels * 2;
    std::printf("%d min of %d channels at %dx real time (%.0f MB of audio):\n", minutes, channels,
                speed, audio / 1e6);
    std::printf(
        "  resident growth %.1f MB while recording, %.1f MB up to the end of the stop"
        "  (target <= 32; before: the audio, %.0f MB)\n",
        (fed.peak_resident - before) / 1e6,
        (std::max(fed.peak_resident, stopped.peak_resident) - before) / 1e6, audio / 1e6);
    std::printf("  heap growth at the stop %.1f MB, stop %.2f s\n", held, stopped.seconds);
    std::fflush(stdout);
    engine.recorder.let_go();
}

}  // namespace

int main(int argc, char** argv) {
    const bench::Environment environment(argc, argv);
    const int minutes = environment.quick ? 5 : 60;
    bench::Engine engine;
    run_case(engine, 2, minutes);
    run_case(engine, 8, minutes);
    return 0;
}
