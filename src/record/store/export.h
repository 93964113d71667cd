#pragma once

// A finished recording made the MP3 that every upload reads: the live MP3 moved into place, or
// the WAV encoded anew by ffmpeg.

#include <filesystem>

#include "record/store/finished_recording.h"
#include "record/store/progress.h"

namespace record {

class PendingRecordings;
struct PendingRecording;

// The export of a finished recording (Recorder::finish()) as `output`: its live MP3 moved into
// place, or else its WAV encoded anew. Throws talvik::Error; the WAV then stays for a retry.
void export_recording(const FinishedRecording& finished, const std::filesystem::path& output,
                      const Progress& progress, PendingRecordings& pending);
// Makes a finished MP3 the file `output`, where an earlier MP3 the service has not accepted is
// first set aside, and deletes the recording's WAV. Throws talvik::Error; the MP3 is then removed
// and the WAV kept.
void export_mp3(const std::filesystem::path& mp3, const std::filesystem::path& output,
                const std::filesystem::path& wav, PendingRecordings& pending);
// Encodes a complete WAV to `output` and deletes the WAV after success. Throws talvik::Error,
// keeping the WAV and the file at `output`.
void export_wav(const std::filesystem::path& wav, const std::filesystem::path& output,
                const Progress& progress, PendingRecordings& pending);
// The same for a WAV that an earlier run left, which is first repaired. Its moves are steps of
// the pending recordings, each in turn with the others; no recording may start meanwhile.
void export_pending_wav(PendingRecordings& pending, const PendingRecording& recording,
                        const std::filesystem::path& output, const Progress& progress);

}  // namespace record
