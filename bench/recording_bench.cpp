// The recording file that follows the capture: what it costs while recording, and what it saves
// at the stop.
//
// 1. 48 kHz stereo handed on at real-time pace, in 10 ms blocks, once to the blocks alone (a
//    Recording whose blocks are taken and let go twice a second) and once to the recorder, whose
//    sinks keep temp_recording.wav on the disk and encode the live MP3. Printed: this process's
//    CPU time per minute of audio for both, and the peak resident memory of each.
// 2. A 60-minute stereo recording (5 with --quick): the stop's WAV step when the writer has kept
//    up (the file is only ended), against writing the whole file at the stop, as a retried
//    export still does. Its live encoder is ended first, so that the stop has only the WAV.
#include <QCoreApplication>
#include <QTemporaryDir>
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>

#include "measure.h"
#include "record/capture/audio_library.h"
#include "record/recording/recording.h"

namespace {

constexpr int rate = 48000;
constexpr int channels = 2;
constexpr int block_frames = rate / 100;
const record::DeviceInfo stereo{"Talvik Input", 0, channels, rate};

std::vector<int16_t> tone_block(long first_frame) {
    std::vector<int16_t> block(block_frames * channels);
    for (int i = 0; i < block_frames; ++i) {
        const double t = double(first_frame + i) / rate;
        block[i * 2] = static_cast<int16_t>(8000 * std::sin(2 * M_PI * 440 * t));
        block[i * 2 + 1] = static_cast<int16_t>(8000 * std::sin(2 * M_PI * 1000 * t));
    }
    return block;
}

struct Pace {
    double cpu_per_minute;
    long resident_growth;
};

// Feeds `seconds` of audio at the pace a sound card delivers it, to the recorder or to the blocks
// alone.
Pace feed_in_real_time(bench::Engine& engine, int seconds, bool to_recorder) {
    record::Recording blocks_alone(channels, rate);
    std::size_t taken = 0;
    if (to_recorder) engine.start_without_stream(stereo);
    const std::vector<int16_t> block = tone_block(0);
    const long resident_before = bench::resident_bytes();
    const double cpu_before = bench::cpu_seconds();
    auto next = std::chrono::steady_clock::now();
    for (int i = 1; i <= seconds * 100; ++i) {
        if (to_recorder) {
            engine.feed(block.data(), block_frames);
        } else {
            blocks_alone.append(block.data(), block_frames);
            if (i % 50 == 0) taken += blocks_alone.take(taken, taken).size();
        }
        next += std::chrono::milliseconds(10);
        std::this_thread::sleep_until(next);
    }
    const double cpu = bench::cpu_seconds() - cpu_before;
    const long growth = bench::resident_bytes() - resident_before;
    engine.recorder.let_go();  // also ends the sinks
    return {cpu * 60 / seconds, growth};
}

// `minutes` of audio, and `blocks` more.
void fill_minutes(bench::Engine& engine, int minutes, int blocks = 0) {
    for (long frame = 0; frame < long(minutes) * 60 * rate + long(blocks) * block_frames;
         frame += block_frames) {
        const std::vector<int16_t> block = tone_block(frame);
        engine.feed(block.data(), block_frames);
    }
}

}  // namespace

int main(int argc, char** argv) {
    const bench::Environment environment(argc, argv);
    const bool quick = environment.quick;
    bench::Engine engine;

    // Alternating halves after a warm-up, so that a busy moment of the machine hits both.
    const int seconds = quick ? 15 : 60;
    feed_in_real_time(engine, 2, true);
    Pace bare{0, 0}, written{0, 0};
    for (int half = 0; half < 2; ++half) {
        for (bool to_recorder : {false, true}) {
            const Pace pace = feed_in_real_time(engine, seconds / 2, to_recorder);
            Pace& sum = to_recorder ? written : bare;
            sum.cpu_per_minute += pace.cpu_per_minute / 2;
            sum.resident_growth = std::max(sum.resident_growth, pace.resident_growth);
        }
    }
    std::printf("Recording %d s of 48 kHz stereo in real time (CPU time per minute of audio):\n",
                seconds);
    std::printf("  blocks alone %.3f s (%.2f %% of a core), with the recorder %.3f s (%.2f %%)\n",
                bare.cpu_per_minute, bare.cpu_per_minute / 60 * 100, written.cpu_per_minute,
                written.cpu_per_minute / 60 * 100);
    std::printf("  file's and encoder's share %.2f %% of a core  (target: the total under 1 %%)\n",
                (written.cpu_per_minute - bare.cpu_per_minute) / 60 * 100);
    std::printf(
        "  resident growth: %.1f MB alone, %.1f MB with the recorder (the blocks: %.1f MB)\n",
        bare.resident_growth / 1e6, written.resident_growth / 1e6,
        seconds * rate * channels * 2 / 1e6);
    std::fflush(stdout);

    const int minutes = quick ? 5 : 60;
    engine.start_without_stream(stereo);
    fill_minutes(engine, minutes);
    // The WAV's step alone: the live encoder ends as a crash ends it, and the next block shows
    // the worker that it is gone, so that the stop has only the WAV to finish.
    test::kill_own_ffmpeg();
    fill_minutes(engine, 0, 1);
    const uint64_t expected = 44 + (uint64_t(minutes) * 60 * rate + block_frames) * channels * 2;
    const auto wav = engine.folder.wav();
    std::error_code missing;
    while (std::filesystem::file_size(wav, missing) != expected) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));  // the writer catches up
    }
    // As during a real recording, whose frames it has synced every half second all along.
    std::this_thread::sleep_for(std::chrono::seconds(1));
    record::Recorder& recorder = engine.recorder;
    const double finish = bench::measure([&] { recorder.finish(); }).seconds;
    // Without the file, finishing again writes it in full.
    std::filesystem::remove(wav);
    const double full = bench::measure([&] { recorder.finish(); }).seconds;
    if (std::filesystem::file_size(wav) != expected) {
        std::fprintf(stderr, "the WAV has the wrong size\n");
        return 1;
    }
    std::printf("Stop's WAV step for %d min of stereo (%.0f MB): %.4f s, full write %.3f s\n",
                minutes, expected / 1e6, finish, full);
    std::printf("  speed-up full/finish %.0f  (target >= 20)\n", full / finish);
    engine.recorder.let_go();
    return 0;
}
