// The stop of a long recording that was encoded while it ran, against the full export.
//
// An hour of 48 kHz stereo (5 minutes with --quick) is handed to the capture callback at ten
// times real time while the live encoder and the recording file follow it; then stop_recording.
// Printed: the stop's time against a full export of the same audio in the same run, how far the
// encoder lagged at the stop, and the CPU time ffmpeg spent per minute of audio in each case.
#include <sys/resource.h>

#include <QCoreApplication>
#include <QTemporaryDir>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>

#include "measure.h"
#include "record/capture/audio_library.h"

namespace {

constexpr int rate = 48000;
constexpr int channels = 2;
constexpr int block_frames = rate / 100;
constexpr int speed = 10;  // times real time

double children_cpu_seconds() {
    rusage usage{};
    getrusage(RUSAGE_CHILDREN, &usage);
    return usage.ru_utime.tv_sec + usage.ru_stime.tv_sec +
           (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

std::vector<int16_t> block_at(long first_frame) {
    std::vector<int16_t> block(block_frames * channels);
    uint32_t noise = static_cast<uint32_t>(first_frame);
    for (int i = 0; i < block_frames; ++i) {
        const double t = double(first_frame + i) / rate;
        for (int c = 0; c < channels; ++c) {
            noise = noise * 1664525 + 1013904223;
            block[i * 2 + c] = static_cast<int16_t>(
                6000 * std::sin(2 * M_PI * (220 + 110 * c) * t) + (noise >> 24) - 128);
        }
    }
    return block;
}

}  // namespace

int main(int argc, char** argv) {
    const bench::Environment environment(argc, argv);
    const bool quick = environment.quick;
    const int minutes = quick ? 5 : 60;
    bench::Engine engine;

    // What the start does, without a stream: the blocks come from here instead.
    const uint64_t heap_before = test::heap_bytes();
    engine.start_without_stream(record::DeviceInfo{"Talvik Input", 0, channels, rate});
    const double cpu_before_live = children_cpu_seconds();
    auto next = std::chrono::steady_clock::now();
    const auto period = std::chrono::microseconds(10000 / speed);
    for (long frame = 0; frame < long(minutes) * 60 * rate; frame += block_frames) {
        const std::vector<int16_t> block = block_at(frame);
        engine.feed(block.data(), block_frames);
        next += period;
        std::this_thread::sleep_until(next);
    }
    // What the heap holds more at the stop than before the start, in seconds of the mix: the
    // audio the file has not made durable, and what waits for ffmpeg.
    const double lag_seconds = (double(test::heap_bytes()) - double(heap_before)) / (rate * 4.0);
    const double stop = bench::measure([&] { engine.save(); }).seconds;
    const double live_cpu = children_cpu_seconds() - cpu_before_live;
    const auto output = record::create_file_path("output.mp3");
    const auto live_size = std::filesystem::file_size(output);

    // The same blocks exported in full, as before the live encoder: no encoder runs now, and
    // the WAV is made again from the file the writer kept.
    const double cpu_before_full = children_cpu_seconds();
    const double full = bench::measure([&] { engine.save(); }).seconds;
    const double full_cpu = children_cpu_seconds() - cpu_before_full;
    if (std::filesystem::file_size(output) != live_size) {
        std::fprintf(stderr, "the live MP3 and the full export differ in size\n");
        return 1;
    }

    std::printf("%d min of 48 kHz stereo fed at %dx real time with the live encoder:\n", minutes,
                speed);
    std::printf("  stop %.2f s, full export %.1f s: ratio stop/full %.4f  (target <= 0.033)\n",
                stop, full, stop / full);
    std::printf("  heap growth at the stop: %.2f s of audio\n", lag_seconds);
    std::printf(
        "  ffmpeg's CPU per minute of audio: live %.2f s, full export %.2f s "
        "(%.2f %% of a core at real-time pace)\n",
        live_cpu / minutes, full_cpu / minutes, live_cpu / minutes / 60 * 100);
    engine.recorder.let_go();
    return 0;
}
