#include <fcntl.h>
#include <unistd.h>

#include <QFile>
#include <QProcess>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <memory>
#include <system_error>

#include "record/pending.h"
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

bool sync_file(const fs::path& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    const bool synced = ::fdatasync(fd) == 0;
    return ::close(fd) == 0 && synced;
}

std::string wav_kept(const fs::path& temp_wav) {
    return "\nDie Aufnahme bleibt als WAV-Datei erhalten: " + temp_wav.string();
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
    ffmpeg.setProgram(QFile::decodeName(ffmpeg_path.c_str()));
    QStringList arguments;
    // Paths go as the file system's bytes, which need not be UTF-8.
    for (const std::string& argument : ffmpeg_arguments(part))
        arguments << QFile::decodeName(argument.c_str());
    ffmpeg.setArguments(arguments);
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

// Makes a finished MP3 the file `filename` in the data folder, where an earlier MP3 the service
// has not accepted is first set aside, and deletes the recording's WAV. Throws talvik::Error; the
// MP3 is then removed and the WAV kept.
void publish_mp3(const fs::path& mp3, const std::string& filename, const fs::path& wav) {
    const fs::path output = create_file_path(filename);
    std::error_code error;
    try {
        if (!sync_file(mp3)) {
            throw talvik::Error("Die Datei " + mp3.string() +
                                " konnte nicht gespeichert werden: " + std::strerror(errno));
        }
        set_aside_if_pending(output);
        fs::rename(mp3, output, error);
        if (error) {
            throw talvik::Error("Die Datei " + output.string() +
                                " konnte nicht geschrieben werden: " + error.message());
        }
    } catch (const talvik::Error& failure) {
        fs::remove(mp3, error);
        throw talvik::Error(failure.what() + wav_kept(wav));
    }
    fs::remove(wav, error);
}

// Encodes a finished WAV to `filename` in the data folder and deletes the WAV after success.
void export_wav(const fs::path& wav, const std::string& filename, const ExportProgress& progress) {
    // ffmpeg writes beside the result and is renamed over it only after a clean exit, so a
    // failed encode never leaves a truncated file nor destroys the previous one.
    const fs::path part = create_file_path(filename + ".part");
    const std::string failure = encode_mp3(wav, get_ffmpeg_path(), part, progress);
    if (!failure.empty()) {
        std::error_code ignored;
        fs::remove(part, ignored);
        throw talvik::Error(failure + wav_kept(wav));
    }
    publish_mp3(part, filename, wav);
}

}  // namespace

std::vector<std::string> ffmpeg_arguments(const fs::path& output) {
    return {"-hide_banner", "-nostats", "-loglevel", "error",        "-progress",
            "pipe:1",       "-y",       "-f",        "wav",          "-i",
            "pipe:0",       "-f",       "mp3",       output.string()};
}

void stop_recording(const std::string& output_filename, const ExportProgress& progress) {
    if (!recording_active) return;
    end_capture();
    mark_recording_end();
    save_audio(output_filename, progress);
}

void save_audio(const std::string& filename, const ExportProgress& progress) {
    const std::vector<const SampleBlock*> blocks = recording_blocks();
    if (blocks.empty()) {
        throw talvik::Error(
            "Es wurde kein Ton aufgenommen: das Audiogerät hat keine Daten geliefert.");
    }
    const fs::path wav = complete_recording_file(blocks);
    if (const std::optional<fs::path> encoded = finish_live_encoding(blocks.size())) {
        publish_mp3(*encoded, filename, wav);
    } else {
        export_wav(wav, filename, progress);
    }
}

void export_pending_wav(const PendingRecording& recording, const std::string& filename,
                        const ExportProgress& progress) {
    repair_recorded_wav(recording.path);
    export_wav(recording.path, filename, progress);
}

}  // namespace record
