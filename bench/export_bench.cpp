// The export of a long recording against ffmpeg's own encode of the same audio.
//
// For each case, audio_data is filled with a synthetic recording, save_audio runs, and then a
// bare "ffmpeg -i <two-channel wav> -f mp3 <file>" encodes the same audio. Printed: the ratio of
// the export's time to ffmpeg's, and of the export's peak resident memory growth to the raw
// recording size.
#include <malloc.h>

#include <QCoreApplication>
#include <QProcess>
#include <QTemporaryDir>
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "measure.h"
#include "record/capture/audio_library.h"
#include "record/store/mix.h"
#include "record/store/wav.h"

namespace {

constexpr int rate = 48000;
constexpr int block_frames = 512;

// A tone per channel with a little noise, so that the encoder has real work to do.
void fill(bench::Engine& engine, int channels, int minutes) {
    engine.start_without_stream(record::DeviceInfo{"Talvik Input", 0, channels, rate},
                                {false, false});  // in memory, exported in full at the end
    std::vector<int16_t> block(block_frames * channels);
    uint32_t noise = 1;
    const long total = static_cast<long>(minutes) * 60 * rate;
    for (long frame = 0; frame < total; frame += block_frames) {
        for (int i = 0; i < block_frames; ++i) {
            for (int c = 0; c < channels; ++c) {
                noise = noise * 1664525 + 1013904223;
                const double tone = std::sin(2 * M_PI * (220 + 110 * c) * (frame + i) / rate);
                block[i * channels + c] = static_cast<int16_t>(6000 * tone + (noise >> 24) - 128);
            }
        }
        engine.feed(block.data(), block_frames);
    }
}

// The same audio as the export hands ffmpeg: the captured blocks brought to two channels.
void write_stereo_wav(const bench::Engine& engine, const std::filesystem::path& path,
                      int channels) {
    // Where they are, not as copies: an hour of them would double the memory measured.
    const auto blocks = engine.sources.tap().recording()->current().blocks_from(0);
    uint64_t frames = 0;
    for (const auto* block : blocks) frames += block->size() / channels;
    std::ofstream out(path, std::ios::binary);
    const auto header = record::wav_header(2, rate, frames * 4);
    out.write(reinterpret_cast<const char*>(header.data()), header.size());
    std::vector<int16_t> stereo(block_frames * 2);
    for (const auto* block : blocks) {
        const std::size_t n = block->size() / channels;
        record::to_stereo(block->data(), n, channels, stereo.data());
        out.write(reinterpret_cast<const char*>(stereo.data()), n * 4);
    }
}

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

// The machine is shared and noisy: export and bare encode alternate, and medians are compared.
void run_case(bench::Engine& engine, int channels, int minutes, int repetitions,
              const QTemporaryDir& dir) {
    const long before_fill = bench::resident_bytes();
    fill(engine, channels, minutes);
    const double raw = double(minutes) * 60 * rate * channels * 2;
    const std::filesystem::path wav = dir.filePath("bare.wav").toStdString();
    write_stereo_wav(engine, wav, channels);

    std::vector<double> exports, bares;
    long peak = 0;
    for (int i = 0; i < repetitions; ++i) {
        const bench::Run exported = bench::measure([&] { engine.save(); });
        exports.push_back(exported.seconds);
        peak = std::max(peak, exported.peak_resident);
        bares.push_back(bench::measure([&] {
                            QProcess ffmpeg;
                            ffmpeg.start("ffmpeg", {"-hide_banner", "-loglevel", "error", "-y",
                                                    "-i", QString::fromStdString(wav.string()),
                                                    "-f", "mp3", dir.filePath("bare.mp3")});
                            ffmpeg.waitForFinished(-1);
                            if (ffmpeg.exitCode() != 0) std::abort();
                        }).seconds);
    }
    std::filesystem::remove(wav);

    std::printf(
        "%d min, %d channels (%.0f MB raw): export %.1f s, bare ffmpeg %.1f s "
        "(medians of %d)\n",
        minutes, channels, raw / 1e6, median(exports), median(bares), repetitions);
    std::printf("  time ratio export/ffmpeg      %.3f  (target <= 1.10)\n",
                median(exports) / median(bares));
    std::printf("  memory ratio peak growth/raw  %.3f  (target <= 1.15)\n",
                (peak - before_fill) / raw);
    std::fflush(stdout);
    engine.recorder.let_go();
    malloc_trim(0);  // so that the next case starts from what the process really holds
}

}  // namespace

int main(int argc, char** argv) {
    const bench::Environment environment(argc, argv);
    const bool quick = environment.quick;
    bench::Engine engine;
    run_case(engine, 2, quick ? 5 : 60, quick ? 3 : 1, environment.home());
    run_case(engine, 4, quick ? 2 : 10, 3, environment.home());
    return 0;
}
