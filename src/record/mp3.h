#pragma once

// MP3 files as ffmpeg writes them: how long they play, and whether ffmpeg finished one.

#include <filesystem>

namespace record {

// The playing time of an MP3 as ffmpeg writes them, from its first frame; 0 when unknown.
double mp3_seconds(const std::filesystem::path& path);
// Whether ffmpeg finished this MP3 of `seconds` of audio: its own counts of frames and bytes,
// which it writes last, are there and match the file.
bool mp3_is_complete(const std::filesystem::path& path, double seconds);

}  // namespace record
