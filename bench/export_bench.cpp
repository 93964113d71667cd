// The export of a long recording against ffmpeg's own encode of the same audio.
//
// For each case, a synthetic recording's WAV is exported as the stop does when it encodes anew,
// and then a bare "ffmpeg -i <two-channel wav> -f mp3 <file>" encodes the same audio. Printed:
// the ratio of the export's time to ffmpeg's, and of the export's peak resident memory growth to
// the raw recording size.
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

// A recording's WAV as the recorder leaves it: a tone per channel with a little noise, so that the
// encoder has real work to do. Written once; each export gets a copy.
void write_recording(const std::filesystem::path& path, int channels, int minutes) {
    std::ofstream out(path, std::ios::binary);
    const uint64_t frames = uint64_t(minutes) * 60 * rate;
    const auto header = record::wav_header(channels, rate, frames * channels * 2);
    out.write(reinterpret_cast<const char*>(header.data()), header.size());
    std::vector<int16_t> block(block_frames * channels);
    uint32_t noise = 1;
    for (uint64_t frame = 0; frame < frames; frame += block_frames) {
        for (int i = 0; i < block_frames; ++i) {
            for (int c = 0; c < channels; ++c) {
                noise = noise * 1664525 + 1013904223;
                const double tone = std::sin(2 * M_PI * (220 + 110 * c) * (frame + i) / rate);
                block[i * channels + c] = static_cast<int16_t>(6000 * tone + (noise >> 24) - 128);
            }
        }
        out.write(reinterpret_cast<const char*>(block.data()), block.size() * 2);
    }
}

// The same audio as the export hands ffmpeg: the recording brought to two channels.
void write_stereo_wav(const std::filesystem::path& recording, const std::filesystem::path& path,
                      int channels) {
    std::ifstream in(recording, std::ios::binary);
    in.seekg(44);
    const uint64_t frames = (std::filesystem::file_size(recording) - 44) / (channels * 2);
    std::ofstream out(path, std::ios::binary);
    const auto header = record::wav_header(2, rate, frames * 4);
    out.write(reinterpret_cast<const char*>(header.data()), header.size());
    std::vector<int16_t> block(block_frames * channels), stereo(block_frames * 2);
    for (uint64_t left = frames; left > 0;) {
        const std::size_t n = std::min<uint64_t>(left, block_frames);
        in.read(reinterpret_cast<char*>(block.data()),
                static_cast<std::streamsize>(n * channels * 2));
        record::to_stereo(block.data(), n, channels, stereo.data());
        out.write(reinterpret_cast<const char*>(stereo.data()),
                  static_cast<std::streamsize>(n * 4));
        left -= n;
    }
}

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

// The machine is shared and noisy: export and bare encode alternate, and medians are compared.
void run_case(bench::Engine& engine, int channels, int minutes, int repetitions,
              const QTemporaryDir& dir) {
    const double raw = double(minutes) * 60 * rate * channels * 2;
    const std::filesystem::path recording = dir.filePath("recording.wav").toStdString();
    write_recording(recording, channels, minutes);
    const std::filesystem::path wav = dir.filePath("bare.wav").toStdString();
    write_stereo_wav(recording, wav, channels);
    const std::filesystem::path temp_wav = record::create_file_path(record::temp_wav_name);

    std::vector<double> exports, bares;
    long peak = 0;
    for (int i = 0; i < repetitions; ++i) {
        // The stop's export of a recording whose live MP3 did not hold: its WAV encoded anew,
        // which the export then deletes.
        std::filesystem::copy_file(recording, temp_wav,
                                   std::filesystem::copy_options::overwrite_existing);
        malloc_trim(0);
        const long before = bench::resident_bytes();
        const bench::Run exported = bench::measure([&] {
            record::export_recording({temp_wav, std::nullopt, {}}, engine.folder.output(), {},
                                     engine.pending);
        });
        exports.push_back(exported.seconds);
        peak = std::max(peak, exported.peak_resident - before);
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
    std::filesystem::remove(recording);

    std::printf(
        "%d min, %d channels (%.0f MB raw): export %.1f s, bare ffmpeg %.1f s "
        "(medians of %d)\n",
        minutes, channels, raw / 1e6, median(exports), median(bares), repetitions);
    std::printf("  time ratio export/ffmpeg      %.3f  (target <= 1.10)\n",
                median(exports) / median(bares));
    // The recording is on the disk, not in memory: what the export itself holds.
    std::printf("  memory ratio peak growth/raw  %.3f  (target <= 1.15)\n", peak / raw);
    std::fflush(stdout);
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
