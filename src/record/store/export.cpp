/*
 * Turns a recording into the MP3 at the output path and deletes its WAV once that has succeeded. A
 * recording that already has an MP3 goes straight to export_mp3; otherwise export_wav has ffmpeg
 * encode the WAV into a part file first and then takes the same last step. The encoder reports
 * failures as a returned value, which export_wav turns into a talvik::Error after removing the
 * part file. Until the rename has succeeded the WAV stays, and the error text tells the user where
 * it is.
 */
#include "record/store/export.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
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

// The result is null when fopen fails, and the deleter is then not run.
File open_file(const fs::path& path, const char* mode) {
    return File(std::fopen(path.c_str(), mode), std::fclose);
}

using namespace std::chrono_literals;

// Frames per chunk handed to ffmpeg: bounded, so the two-channel audio never exists in full.
constexpr std::size_t chunk_frames = 64 * 1024;
// The progress is told, and a cancel seen, at least this often.
constexpr auto progress_interval = 200ms;

std::string wav_kept(const fs::path& temp_wav) {
    return "\nDie Aufnahme bleibt als WAV-Datei erhalten: " + temp_wav.string();
}

// Reads the intermediate WAV back, brings it to two channels chunk by chunk and pipes it to
// ffmpeg, which encodes it into `part`, open as part_fd. Returns nothing on success, else the
// reason.
std::optional<talvik::Error> encode_mp3(const fs::path& temp_wav, const std::string& ffmpeg_path,
                                        const fs::path& part, int part_fd,
                                        const Progress& progress) {
    File wav = open_file(temp_wav, "rb");
    if (!wav) return talvik::system_error("Die Zwischendatei konnte nicht gelesen werden.", errno);
    const WavFormat format = read_wav_header(wav.get());
    // Samples are 16 bits, so a frame takes channels * 2 bytes, and the division drops a cut-off
    // last frame: 1,000,004 bytes of four channels give 125,000 frames.
    const uint64_t frame_count = format.data_bytes / (format.channels * 2);
    const double total_seconds = static_cast<double>(frame_count) / format.sample_rate;

    FfmpegProcess ffmpeg(ffmpeg_path, ffmpeg_arguments(true), part_fd);
    if (!ffmpeg.running()) {
        return talvik::Error(ffmpeg_path.empty() ? "Das Programm ffmpeg wurde nicht gefunden. "
                                                   "Installieren Sie das Paket „ffmpeg“."
                                                 : "Das Programm ffmpeg (" + ffmpeg_path +
                                                       ") konnte nicht gestartet werden.");
    }
    // The user may cancel between the waits, for instance an ffmpeg that takes nothing.
    bool cancelled = false;
    // A cancel sticks: after progress has returned false once, it is not asked again here. An
    // empty progress never cancels.
    const auto keep_going = [&] {
        const double done =
            total_seconds > 0 ? std::clamp(ffmpeg.encoded_seconds() / total_seconds, 0.0, 1.0) : 0;
        cancelled = cancelled || (progress && !progress(done));
        return !cancelled;
    };
    // Each wait ends after progress_interval at the latest, so progress is still called while
    // ffmpeg takes nothing. False means either a cancel or that ffmpeg is gone; the code after the
    // loop tells them apart by `cancelled`.
    const auto send = [&](const void* data, std::size_t size) {
        for (const char* bytes = static_cast<const char*>(data); size > 0 && keep_going();) {
            const std::optional<std::size_t> taken =
                ffmpeg.send(bytes, size, FfmpegProcess::Clock::now() + progress_interval);
            if (!taken) return false;  // ffmpeg is gone
            bytes += *taken;
            size -= *taken;
        }
        return size == 0;
    };

    // The header goes out before any sample, so its size is worked out from the frame count: two
    // channels of 16 bits are 4 bytes a frame.
    const std::vector<uint8_t> header = wav_header(2, format.sample_rate, frame_count * 4);
    bool sent = send(header.data(), header.size());
    std::vector<int16_t> in(chunk_frames * format.channels);
    std::vector<int16_t> out(chunk_frames * 2);
    std::string read_error;
    for (uint64_t left = frame_count; left > 0 && sent;) {
        // The last chunk may be shorter: 150,000 frames go as 65,536, 65,536 and 18,928.
        const std::size_t want = std::min<uint64_t>(left, chunk_frames);
        const std::size_t got = std::fread(in.data(), format.channels * 2, want, wav.get());
        // fread counts whole frames here, so a mismatch means that the file ends before its header
        // says or that reading failed.
        if (got != want) {
            read_error = "Die Zwischendatei konnte nicht vollständig gelesen werden.";
            break;
        }
        to_stereo(in.data(), got, format.channels, out.data());
        // send() does not ask again once its last byte is taken, hence the extra call after each
        // chunk.
        sent = send(out.data(), got * 4) && keep_going();
        left -= got;
    }
    // ffmpeg finishes its output only when its input ends, so this must come before the wait, also
    // after a failed read.
    ffmpeg.close_input();
    std::optional<int> status;
    while (!cancelled && ffmpeg.running() && !status) {
        status = ffmpeg.wait(FfmpegProcess::Clock::now() + progress_interval);
        if (!status) keep_going();
    }
    // The order of these checks picks the reason shown: a cancel or a short read comes before the
    // exit status, which may only be their consequence.
    if (cancelled) return talvik::Error("Die Umwandlung wurde abgebrochen.");
    if (!read_error.empty()) return talvik::Error(read_error);
    // An empty status also differs from 0, so an ffmpeg without an exit status counts as failed
    // and is shown as -1.
    if (status != 0) {
        std::string details = ffmpeg.errors();
        details.erase(details.find_last_not_of(" \n") + 1);  // npos + 1 clears it all
        if (details.size() > 500) details.erase(0, details.size() - 500);
        return talvik::Error("ffmpeg konnte die Aufnahme nicht umwandeln.",
                             "ffmpeg: Status " + std::to_string(status.value_or(-1)) +
                                 (details.empty() ? "" : "\n" + details));
    }
    // ffmpeg wrote through the descriptor, but the check below and the later rename go by name;
    // both must mean the same file.
    if (!names_file(part, part_fd)) {
        return talvik::Error("Die MP3-Datei wurde während der Umwandlung ersetzt.");
    }
    if (!mp3_is_complete(part, static_cast<double>(frame_count) / format.sample_rate)) {
        return talvik::Error(
            "ffmpeg hat die MP3-Datei nicht vollständig geschrieben. Ist der "
            "Datenträger voll? Geben Sie Speicherplatz frei und versuchen Sie es "
            "erneut.");
    }
    // The answer is ignored: the encoding is done and can no longer be cancelled.
    if (progress) progress(1.0);
    return std::nullopt;
}

}  // namespace

void export_recording(const FinishedRecording& finished, const fs::path& output,
                      const Progress& progress, PendingRecordings& pending) {
    // Only the WAV branch reports progress or can be cancelled.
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
        // Flushed before the WAV is deleted, or a power cut could leave neither recording intact.
        if (!sync_to_disk(mp3)) {
            throw talvik::system_error(
                "Die Datei " + mp3.string() + " konnte nicht gespeichert werden.", errno);
        }
        // A failure here is not checked; the rename reports it if the folder is missing.
        make_private_folder(output.parent_path(), error);
        // Must precede the rename, which would silently replace a file at this path.
        pending.set_aside(output);
        fs::rename(mp3, output, error);
        if (error) {
            throw talvik::system_error(
                "Die Datei " + output.string() + " konnte nicht geschrieben werden.", error);
        }
    } catch (const talvik::Error& failure) {
        // The WAV is still there, so a later attempt can encode it anew.
        fs::remove(mp3, error);
        throw talvik::Error(failure.message() + wav_kept(wav), failure.details());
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
    // Saved at once, since later calls may overwrite errno before the message is built.
    const int create_error = errno;
    std::optional<talvik::Error> failure;
    try {
        failure = part_fd >= 0 ? encode_mp3(wav, get_ffmpeg_path(), part, part_fd, progress)
                               : talvik::system_error("Die Datei " + part.string() +
                                                          " konnte nicht angelegt werden.",
                                                      create_error);
    } catch (const talvik::Error& error) {
        failure = error;
    } catch (const std::exception& error) {
        failure = talvik::Error(error.what());
    }
    if (part_fd >= 0) ::close(part_fd);
    if (failure) {
        fs::remove(part, ignored);
        throw talvik::Error(failure->message() + wav_kept(wav), failure->details());
    }
    export_mp3(part, output, wav, pending);
}

void export_pending_wav(PendingRecordings& pending, const PendingRecording& recording,
                        const fs::path& output, const Progress& progress) {
    // Must come first, because the encoder takes the frame count from the WAV's header.
    repair_recorded_wav(recording.path);
    export_wav(recording.path, output, progress, pending);
    // Reached only after a successful export, as a failed one throws.
    pending.remove_leftover_live_mp3();
}

}  // namespace record
