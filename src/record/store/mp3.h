#pragma once

// MP3 files as ffmpeg writes them: where ffmpeg is, how it is asked for one, how long one plays,
// and whether ffmpeg finished it.

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace record {

// ffmpeg's default bit rate for MP3, which every encode keeps: 128 kbit/s.
constexpr uint64_t mp3_bytes_per_second = 128000 / 8;

std::string get_ffmpeg_path();
// Where ffmpeg is found for an executable in exe_dir: the copy a self-contained distribution
// carries, when it and the folders up to the installation's belong to root or the user and no
// one else can write them; else the platform's fallback. Empty when there is none.
std::string ffmpeg_path_for(const std::filesystem::path& exe_dir);

// ffmpeg's arguments for every encode: 16-bit PCM WAV on its standard input, MP3 into the file
// handed to it as descriptor 3 (FfmpegProcess), which stays seekable for the MP3's header;
// ffmpeg's default settings, its progress on its standard output. input_size_known: the WAV's
// header gives its true size, which lets ffmpeg treat every error as fatal.
std::vector<std::string> ffmpeg_arguments(bool input_size_known);

// The playing time of an MP3 as ffmpeg writes them, from its first frame; 0 when unknown.
double mp3_seconds(const std::filesystem::path& path);
// Whether ffmpeg finished this MP3 of `seconds` of audio: its own counts of frames and bytes,
// which it writes last, are there and match the file.
bool mp3_is_complete(const std::filesystem::path& path, double seconds);

}  // namespace record
