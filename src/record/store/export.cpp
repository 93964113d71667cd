#include "record/store/export.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <system_error>

#include "error.h"
#include "record/store/data_folder.h"
#include "record/store/ffmpeg_process.h"
#include "record/store/mix.h"
#include "record/store/mp3.h"
#include "record/store/pending.h"
#include "record/store/wav.h"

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

// Reads the intermediate WAV back, brings it to two channels chunk by chunk and pipes it to
// ffmpeg, which encodes it into `part`, open as part_fd. Returns an empty string on success, else
// the reason.
std::string encode_mp3(const fs::path& temp_wav, const std::string& ffmpeg_path,
                       const fs::path& part, int part_fd, const Progress& progress) {
    File wav = open_file(temp_wav, "rb");
    if (!wav)
        return "Die Zwischendatei konnte nicht gelesen werden: " + std::string(strerror(errno));
    const WavFormat format = read_wav_header(wav.get());
    const uint64_t frame_count = format.data_bytes / (format.channels * 2);
    const double total_us = 1e6 * static_cast<double>(frame_count) / format.sample_rate;

    FfmpegProcess ffmpeg(ffmpeg_path, ffmpeg_arguments(true), part_fd);
    if (!ffmpeg.started()) {
        return ffmpeg_path.empty()
                   ? "Das Programm ffmpeg wurde nicht gefunden."
                   : "Das Programm ffmpeg konnte nicht gestartet werden (" + ffmpeg_path + ").";
    }
    // ffmpeg reports "out_time_us=<microseconds>" lines; the user may cancel meanwhile, for
    // instance an ffmpeg that takes nothing.
    double done = 0;
    bool cancelled = false;
    const auto keep_going = [&] {
        for (const std::string& line : ffmpeg.take_output_lines()) {
            if (total_us > 0 && line.rfind("out_time_us=", 0) == 0) {
                done = std::clamp(std::atof(line.c_str() + 12) / total_us, 0.0, 1.0);
            }
        }
        cancelled = cancelled || (progress && !progress(done));
        return !cancelled;
    };

    const std::vector<uint8_t> header = wav_header(2, format.sample_rate, frame_count * 4);
    bool sent = ffmpeg.send(header.data(), header.size(), keep_going);
    std::vector<int16_t> in(chunk_frames * format.channels);
    std::vector<int16_t> out(chunk_frames * 2);
    std::string read_error;
    for (uint64_t left = frame_count; left > 0 && sent;) {
        const std::size_t want = std::min<uint64_t>(left, chunk_frames);
        const std::size_t got = std::fread(in.data(), format.channels * 2, want, wav.get());
        if (got != want) {
            read_error = "Die Zwischendatei konnte nicht vollständig gelesen werden.";
            break;
        }
        to_stereo(in.data(), got, format.channels, out.data());
        sent = ffmpeg.send(out.data(), got * 4, keep_going) && keep_going();
        left -= got;
    }
    ffmpeg.close_input();
    const std::optional<int> status = cancelled ? std::nullopt : ffmpeg.wait(keep_going);
    if (cancelled) return "Die Umwandlung wurde abgebrochen.";
    if (!read_error.empty()) return read_error;
    if (status != 0) {
        std::string details = ffmpeg.errors();
        details.erase(details.find_last_not_of(" \n") + 1);  // npos + 1 clears it all
        if (details.size() > 500) details.erase(0, details.size() - 500);
        return "ffmpeg konnte die Aufnahme nicht umwandeln (Exit-Status " +
               std::to_string(status.value_or(-1)) + ")" + (details.empty() ? "." : ": " + details);
    }
    if (!names_file(part, part_fd)) return "Die MP3-Datei wurde während der Umwandlung ersetzt.";
    if (!mp3_is_complete(part, static_cast<double>(frame_count) / format.sample_rate)) {
        return "ffmpeg hat die MP3-Datei nicht vollständig geschrieben. Ist der Datenträger voll?";
    }
    if (progress) progress(1.0);
    return {};
}

}  // namespace

void export_recording(const FinishedRecording& finished, const fs::path& output,
                      const Progress& progress, PendingRecordings& pending) {
    if (finished.mp3) {
        export_mp3(*finished.mp3, output, finished.wav, pending);
    } else {
        export_wav(finished.wav, output, progress, pending);
    }
}

void export_mp3(const fs::path& mp3, const fs::path& output, const fs::path& wav,
                PendingRecordings& pending) {
    std::error_code error;
    try {
        if (!sync_to_disk(mp3)) {
            throw talvik::Error("Die Datei " + mp3.string() +
                                " konnte nicht gespeichert werden: " + std::strerror(errno));
        }
        make_private_folder(output.parent_path(), error);
        pending.set_aside(output);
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

void export_wav(const fs::path& wav, const fs::path& output, const Progress& progress,
                PendingRecordings& pending) {
    // ffmpeg writes beside the result, which takes its place only after a clean exit, so a
    // failed encode never leaves a truncated file nor destroys the previous one.
    std::error_code ignored;
    make_private_folder(output.parent_path(), ignored);
    const fs::path part = part_of(output);
    // Made here, a file only the user can read, and handed to ffmpeg as it is.
    const int part_fd = create_new_private_file(part);
    std::string failure;
    try {
        failure = part_fd >= 0 ? encode_mp3(wav, get_ffmpeg_path(), part, part_fd, progress)
                               : "Die Datei " + part.string() +
                                     " konnte nicht angelegt werden: " + strerror(errno);
    } catch (const std::exception& error) {
        failure = error.what();
    }
    if (part_fd >= 0) ::close(part_fd);
    if (!failure.empty()) {
        fs::remove(part, ignored);
        throw talvik::Error(failure + wav_kept(wav));
    }
    export_mp3(part, output, wav, pending);
}

void export_pending_wav(PendingRecordings& pending, const PendingRecording& recording,
                        const fs::path& output, const Progress& progress) {
    repair_recorded_wav(recording.path);
    export_wav(recording.path, output, progress, pending);
    pending.remove_leftover_live_mp3();
}

}  // namespace record
