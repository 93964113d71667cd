#include <QProcess>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <memory>
#include <system_error>

#include "record/record.h"
#include "record/wav.h"

namespace fs = std::filesystem;

namespace record {

namespace {

using File = std::unique_ptr<std::FILE, int (*)(std::FILE*)>;

File open_file(const fs::path& path, const char* mode) {
    return File(std::fopen(path.c_str(), mode), std::fclose);
}

// Frames per chunk handed to ffmpeg: bounded, so the two-channel audio never exists in full.
constexpr std::size_t chunk_frames = 64 * 1024;

std::string wav_kept(const fs::path& temp_wav) {
    return "\nDie Aufnahme bleibt als WAV-Datei erhalten: " + temp_wav.string();
}

// Writes the blocks as they are, one after the other, without joining them into a second copy.
void write_wav(const fs::path& path, const std::vector<const SampleBlock*>& blocks, int channels,
               uint32_t sample_rate) {
    uint64_t data_bytes = 0;
    for (const SampleBlock* block : blocks) data_bytes += block->size() * sizeof(int16_t);

    const auto fail = [&](int error) {
        std::error_code ignored;
        fs::remove(path, ignored);
        throw talvik::Error("Die Zwischendatei " + path.string() +
                            " konnte nicht geschrieben werden: " + std::strerror(error));
    };
    File file = open_file(path, "wb");
    if (!file) fail(errno);
    std::setvbuf(file.get(), nullptr, _IOFBF, 1 << 20);
    const std::vector<uint8_t> header = wav_header(channels, sample_rate, data_bytes);
    bool ok = std::fwrite(header.data(), 1, header.size(), file.get()) == header.size();
    for (const SampleBlock* block : blocks) {
        if (!ok) break;
        ok =
            std::fwrite(block->data(), sizeof(int16_t), block->size(), file.get()) == block->size();
    }
    ok = ok && std::fflush(file.get()) == 0;
    const int error = errno;
    if (std::fclose(file.release()) != 0 && ok) fail(errno);
    if (!ok) fail(error);
}

// ffmpeg reports "out_time_us=<microseconds>" lines on the progress pipe.
void forward_progress(QProcess& ffmpeg, double total_us, const ExportProgress& progress) {
    while (ffmpeg.canReadLine()) {
        const QByteArray line = ffmpeg.readLine().trimmed();
        if (progress && total_us > 0 && line.startsWith("out_time_us=")) {
            const double done = line.mid(12).toDouble();
            progress(std::clamp(done / total_us, 0.0, 1.0));
        }
    }
}

// Reads the intermediate WAV back, brings it to two channels chunk by chunk and pipes it to
// ffmpeg, which encodes it to `part`. Returns an empty string on success, else the reason.
std::string encode_mp3(const fs::path& temp_wav, const std::string& ffmpeg_path,
                       const fs::path& part, const ExportProgress& progress) {
    File wav = open_file(temp_wav, "rb");
    if (!wav)
        return "Die Zwischendatei konnte nicht gelesen werden: " + std::string(strerror(errno));
    const WavFormat format = read_wav_header(wav.get());
    const uint64_t frame_count = format.data_bytes / (format.channels * 2);
    const double total_us = 1e6 * static_cast<double>(frame_count) / format.sample_rate;

    QProcess ffmpeg;
    ffmpeg.setProgram(QString::fromStdString(ffmpeg_path));
    ffmpeg.setArguments({"-hide_banner", "-nostats", "-loglevel", "error", "-progress", "pipe:1",
                         "-y", "-f", "wav", "-i", "pipe:0", "-f", "mp3",
                         QString::fromStdString(part.string())});
    ffmpeg.start();
    if (!ffmpeg.waitForStarted(-1)) {
        return "Das Programm ffmpeg wurde nicht gefunden oder konnte nicht gestartet werden (" +
               ffmpeg_path + ").";
    }

    const std::vector<uint8_t> header = wav_header(2, format.sample_rate, frame_count * 4);
    ffmpeg.write(reinterpret_cast<const char*>(header.data()), header.size());
    std::vector<int16_t> in(chunk_frames * format.channels);
    std::vector<int16_t> out(chunk_frames * 2);
    std::string read_error;
    for (uint64_t left = frame_count; left > 0 && ffmpeg.state() == QProcess::Running;) {
        const std::size_t want = std::min<uint64_t>(left, chunk_frames);
        const std::size_t got = std::fread(in.data(), format.channels * 2, want, wav.get());
        if (got != want) {
            read_error = "Die Zwischendatei konnte nicht vollständig gelesen werden.";
            break;
        }
        to_stereo(in.data(), got, format.channels, out.data());
        ffmpeg.write(reinterpret_cast<const char*>(out.data()), got * 4);
        left -= got;
        // QProcess buffers without limit: wait until ffmpeg has taken this chunk.
        while (ffmpeg.bytesToWrite() > 0 && ffmpeg.waitForBytesWritten(-1)) {
            forward_progress(ffmpeg, total_us, progress);
        }
        forward_progress(ffmpeg, total_us, progress);
    }
    ffmpeg.closeWriteChannel();
    while (ffmpeg.state() != QProcess::NotRunning) {
        ffmpeg.waitForReadyRead(200);
        forward_progress(ffmpeg, total_us, progress);
    }
    if (!read_error.empty()) return read_error;
    if (ffmpeg.exitStatus() != QProcess::NormalExit || ffmpeg.exitCode() != 0) {
        const QString details = QString::fromLocal8Bit(ffmpeg.readAllStandardError()).trimmed();
        return "ffmpeg konnte die Aufnahme nicht umwandeln (Exit-Status " +
               std::to_string(ffmpeg.exitCode()) + ")" +
               (details.isEmpty() ? "." : ": " + details.right(500).toStdString());
    }
    if (progress) progress(1.0);
    return {};
}

}  // namespace

void stop_recording(const std::string& output_filename, const ExportProgress& progress) {
    if (!recording_active) return;
    end_capture();
    save_audio(output_filename, progress);
}

void save_audio(const std::string& filename, const ExportProgress& progress) {
    const std::vector<const SampleBlock*> blocks = captured_blocks();
    if (blocks.empty()) {
        throw talvik::Error(
            "Es wurde kein Ton aufgenommen: das Audiogerät hat keine Daten geliefert.");
    }
    const int channels = device_info->max_input_channels;
    const auto sample_rate = static_cast<uint32_t>(std::lround(device_info->default_samplerate));

    const fs::path temp_wav = create_file_path(temp_wav_name);
    write_wav(temp_wav, blocks, channels, sample_rate);

    // ffmpeg writes beside the result and is renamed over it only after a clean exit, so a
    // failed encode never leaves a truncated file nor destroys the previous one.
    const fs::path output = create_file_path(filename);
    const fs::path part = create_file_path(filename + ".part");
    const std::string failure = encode_mp3(temp_wav, get_ffmpeg_path(), part, progress);
    std::error_code error;
    if (!failure.empty()) {
        fs::remove(part, error);
        throw talvik::Error(failure + wav_kept(temp_wav));
    }
    fs::rename(part, output, error);
    if (error) {
        throw talvik::Error("Die Datei " + output.string() + " konnte nicht geschrieben werden: " +
                            error.message() + wav_kept(temp_wav));
    }
    fs::remove(temp_wav, error);
}

}  // namespace record
