#pragma once

// Recordings the service has not accepted yet. A meeting stays on the disk until the service has
// accepted it or the user has discarded it: an unexported temp_recording.wav, an output.mp3 that
// was not accepted, and earlier ones of either kind that a newer recording had to set aside into
// the program's own data folder.

#include <cstdint>
#include <ctime>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "record/record.h"

namespace record {

struct PendingRecording {
    std::filesystem::path path;
    bool exported = false;        // an MP3 not accepted yet; otherwise a WAV that never became one
    std::time_t recorded_at = 0;  // when the recording began
    double seconds = 0;
    // Stays the same when the file is set aside, so that it is still recognised afterwards.
    std::string key;
};

// The program's own data location (Qt's AppLocalDataLocation for "Talvik"), for recordings set
// aside and the note of the last accepted upload. Never the data folder in Documents.
std::filesystem::path program_data_folder();

// Every pending recording, oldest first. A WAV without a single whole frame is removed on the
// way; a file that is not a WAV of this program is left alone and not listed.
std::vector<PendingRecording> find_pending_recordings();

// Moves a pending recording at `path` into the program's data folder, so that a new one can take
// its name. Does nothing when the file is not pending. Throws talvik::Error when it cannot move it.
void set_aside_if_pending(const std::filesystem::path& path);

// Notes that the service accepted this MP3: it is no longer pending.
void mark_accepted(const std::filesystem::path& mp3) noexcept;

// Makes a pending MP3 the file at `output`, the one every upload reads, setting aside a pending
// file that is there. Throws talvik::Error.
void make_current(const PendingRecording& recording, const std::filesystem::path& output);

// Deletes a pending recording at the user's request. Throws talvik::Error.
void discard(const PendingRecording& recording);

// The frames of a recorded WAV, taken from the file's length: a crash may have left the header's
// sizes stale and a partial frame at the end.
struct RecoveredWav {
    int channels = 0;
    uint32_t sample_rate = 0;
    uint64_t data_offset = 0;
    uint64_t frames = 0;
};
// Empty when the file is not a 16-bit PCM WAV as this program writes them.
std::optional<RecoveredWav> inspect_recorded_wav(const std::filesystem::path& path);

// Brings a recorded WAV to the frames its length holds (a trailing partial frame is dropped, the
// header's sizes are made true). Throws talvik::Error.
void repair_recorded_wav(const std::filesystem::path& path);

// Exports a pending WAV as `filename` in the data folder, as the stop's export would, and deletes
// it after success. Throws talvik::Error.
void export_pending_wav(const PendingRecording& recording, const std::string& filename,
                        const ExportProgress& progress = {});

// The playing time of an MP3 as ffmpeg writes them, from its first frame; 0 when unknown.
double mp3_seconds(const std::filesystem::path& path);
// Whether ffmpeg finished this MP3 of `seconds` of audio: its own counts of frames and bytes,
// which it writes last, are there and match the file.
bool mp3_is_complete(const std::filesystem::path& path, double seconds);

}  // namespace record
