#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <system_error>

#include "record/ffmpeg_process.h"
#include "record/mp3.h"
#include "record/pending.h"
#include "record/record.h"
#include "record/wav.h"

namespace fs = std::filesystem;

namespace record {

namespace {

using File = std::unique_ptr<std::FILE, int (*)(std::FILE*)>;

// A failed open gives an empty File, for which fclose is not called; errno still tells why.
File open_file(const fs::path& path, const char* mode) {
    return File(std::fopen(path.c_str(), mode), std::fclose);
}

// Frames per chunk handed to ffmpeg: bounded, so the two-channel audio never exists in full.
constexpr std::size_t chunk_frames = 64 * 1024;

std::string wav_kept(const fs::path& temp_wav) {
    return "\nDie Aufnahme bleibt als WAV-Datei erhalten: " + temp_wav.string();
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

    FfmpegProcess ffmpeg(ffmpeg_path, ffmpeg_arguments(part, true));
    if (!ffmpeg.started()) {
        return "Das Programm ffmpeg wurde nicht gefunden oder konnte nicht gestartet werden (" +
               ffmpeg_path + ").";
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
    if (!mp3_is_complete(part, static_cast<double>(frame_count) / format.sample_rate)) {
        return "ffmpeg hat die MP3-Datei nicht vollständig geschrieben. Ist der Datenträger voll?";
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
        if (!sync_to_disk(mp3)) {
            throw talvik::Error("Die Datei " + mp3.string() +
                                " konnte nicht gespeichert werden: " + std::strerror(errno));
        }
        pending_recordings().set_aside(output);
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

std::vector<std::string> ffmpeg_arguments(const fs::path& output, bool input_size_known) {
    std::vector<std::string> arguments{"-hide_banner", "-nostats", "-loglevel", "error"};
    // -xerror: without it, ffmpeg exits with 0 when only writing the file's end failed. A
    // stream of unknown size ends in a short packet, which -xerror would take for an error:
    // there the check of the finished file alone tells.
    if (input_size_known) arguments.push_back("-xerror");
    for (const char* argument :
         {"-progress", "pipe:1", "-y", "-f", "wav", "-i", "pipe:0", "-f", "mp3"}) {
        arguments.push_back(argument);
    }
    arguments.push_back(output.string());
    return arguments;
}

void stop_recording(const std::string& output_filename, const ExportProgress& progress) {
    if (!recording_active) return;
    end_capture();
    current_recording()->end();
    save_audio(output_filename, progress);
}

void save_audio(const std::string& filename, const ExportProgress& progress) {
    Recording* recording = current_recording();
    if (recording == nullptr) throw NothingCaptured();
    const Recording::Finished finished = recording->finish();
    if (finished.mp3) {
        publish_mp3(*finished.mp3, filename, finished.wav);
    } else {
        export_wav(finished.wav, filename, progress);
    }
}

// The export's part of the pending recordings: on their thread, like every move of them.
void PendingRecordings::export_wav(const PendingRecording& recording, const std::string& filename,
                                   const ExportProgress& progress) {
    run([&] {
        repair_recorded_wav(recording.path);
        record::export_wav(recording.path, filename, progress);
        remove_leftover_live_mp3();
    });
}

}  // namespace record
