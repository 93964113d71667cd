#include "record/store/mp3.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <fstream>
#include <optional>
#include <vector>

#include "record/platform/os.h"
#include "record/store/data_folder.h"

namespace fs = std::filesystem;

namespace record {

namespace {

uint32_t big_endian(const unsigned char* bytes) {
    return uint32_t{bytes[0]} << 24 | uint32_t{bytes[1]} << 16 | uint32_t{bytes[2]} << 8 | bytes[3];
}

// What the start of an MP3 as ffmpeg writes it tells: an ID3v2 tag, then a first frame that is
// a Xing or Info frame counting the frames and bytes that ffmpeg wrote.
struct Mp3Head {
    uint64_t file_size = 0;
    uint64_t audio_start = 0;  // the first frame, after the ID3v2 tag
    int sample_rate = 0;
    int samples_per_frame = 0;
    int kbps = 0;
    std::optional<uint32_t> frames, bytes;  // from the Xing or Info frame
};

std::optional<Mp3Head> read_mp3_head(const fs::path& path) {
    const std::optional<os::FileStamp> stamp = os::file_stamp(path);
    if (!stamp) return std::nullopt;
    const int fd = open_regular_file_to_read(path);
    if (fd < 0) return std::nullopt;
    unsigned char id3[10] = {};
    if (::pread(fd, id3, sizeof id3, 0) != static_cast<ssize_t>(sizeof id3)) {
        ::close(fd);
        return std::nullopt;
    }
    Mp3Head mp3;
    mp3.file_size = stamp->size;
    uint64_t start = 0;
    if (std::memcmp(id3, "ID3", 3) == 0) {
        start = 10 + ((id3[6] & 0x7F) << 21 | (id3[7] & 0x7F) << 14 | (id3[8] & 0x7F) << 7 |
                      (id3[9] & 0x7F));
        if (id3[5] & 0x10) start += 10;  // a footer
    }
    std::vector<unsigned char> head(4096);
    const ssize_t got = ::pread(fd, head.data(), head.size(), static_cast<off_t>(start));
    ::close(fd);
    if (got < 0) return std::nullopt;
    head.resize(static_cast<std::size_t>(got));

    std::size_t at = 0;
    while (at + 4 <= head.size() && !(head[at] == 0xFF && (head[at + 1] & 0xE0) == 0xE0)) ++at;
    if (at + 4 > head.size()) return std::nullopt;
    const unsigned char* frame = head.data() + at;
    const int version = (frame[1] >> 3) & 3;  // 3: MPEG-1, 2: MPEG-2, 0: MPEG-2.5
    const int layer = (frame[1] >> 1) & 3;    // 1: Layer III
    const int bitrate_index = frame[2] >> 4, rate_index = (frame[2] >> 2) & 3;
    if (version == 1 || layer != 1 || rate_index == 3 || bitrate_index == 0 ||
        bitrate_index == 15) {
        return std::nullopt;
    }
    static const int mpeg1_kbps[] = {0,   32,  40,  48,  56,  64,  80, 96,
                                     112, 128, 160, 192, 224, 256, 320};
    static const int mpeg2_kbps[] = {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160};
    static const int mpeg1_rates[] = {44100, 48000, 32000};
    const bool mpeg1 = version == 3;
    mp3.audio_start = start + at;
    mp3.sample_rate = mpeg1_rates[rate_index] >> (mpeg1 ? 0 : version == 2 ? 1 : 2);
    mp3.samples_per_frame = mpeg1 ? 1152 : 576;
    mp3.kbps = (mpeg1 ? mpeg1_kbps : mpeg2_kbps)[bitrate_index];
    const bool mono = (frame[3] >> 6) == 3;
    const std::size_t tag = at + 4 + (mpeg1 ? (mono ? 17 : 32) : (mono ? 9 : 17));
    if (tag + 16 <= head.size() &&
        (std::memcmp(&head[tag], "Xing", 4) == 0 || std::memcmp(&head[tag], "Info", 4) == 0)) {
        const uint32_t flags = big_endian(&head[tag + 4]);
        std::size_t field = tag + 8;
        if (flags & 1) {
            mp3.frames = big_endian(&head[field]);
            field += 4;
        }
        if (flags & 2) mp3.bytes = big_endian(&head[field]);
    }
    return mp3;
}

// Whether a path belongs to root or this user and no one else may change it. `sticky_ok`: a
// folder that others may write to but whose sticky bit keeps them from replacing what is not
// theirs (/tmp) may lie above.
bool only_ours(const fs::path& path, bool regular_file, bool sticky_ok = false) {
    struct stat status {};
    if (::lstat(path.c_str(), &status) != 0) return false;
    const bool kind = regular_file ? S_ISREG(status.st_mode) : S_ISDIR(status.st_mode);
    const bool writable_by_others =
        (status.st_mode & (S_IWGRP | S_IWOTH)) != 0 &&
        !(sticky_ok && (status.st_mode & static_cast<mode_t>(fs::perms::sticky_bit)) != 0);
    return kind && (status.st_uid == 0 || status.st_uid == ::getuid()) && !writable_by_others;
}

// An ffmpeg found on PATH is run only when no one but root or this user could have put it there
// either: the file it names, and every folder above it.
bool is_trusted_system_executable(const fs::path& candidate) {
    std::error_code error;
    const fs::path file = fs::canonical(candidate, error);
    if (error || !only_ours(file, true) || ::access(file.c_str(), X_OK) != 0) return false;
    const fs::path named_in = fs::canonical(candidate.parent_path(), error);
    if (error || !only_ours(named_in, false)) return false;  // the folder of PATH itself
    for (fs::path folder = file.parent_path();; folder = folder.parent_path()) {
        if (!only_ours(folder, false, folder != file.parent_path())) return false;
        if (folder == folder.parent_path()) return true;
    }
}

// A bundled ffmpeg is run only when no one but root or this user could have put it there: it and
// every folder from it up to the installation's own.
bool is_trusted_executable(const fs::path& file, const fs::path& prefix) {
    if (!only_ours(file, true) || ::access(file.c_str(), X_OK) != 0) return false;
    for (fs::path folder = file.parent_path();; folder = folder.parent_path()) {
        if (!only_ours(folder, false)) return false;
        if (folder == prefix || folder == folder.parent_path()) return folder == prefix;
    }
}

}  // namespace

std::string ffmpeg_path_for(const fs::path& exe_dir) {
    // A self-contained distribution carries its own ffmpeg among its resources.
    const fs::path bundled = os::bundled_ffmpeg(exe_dir);
    if (!exe_dir.empty() && exe_dir.is_absolute() &&
        is_trusted_executable(bundled.lexically_normal(), exe_dir.parent_path())) {
        return bundled.lexically_normal().string();
    }
    for (const fs::path& candidate : os::system_ffmpeg_candidates()) {
        if (is_trusted_system_executable(candidate)) return candidate.string();
    }
    return {};
}

std::string get_ffmpeg_path() { return ffmpeg_path_for(os::executable_dir()); }

std::vector<std::string> ffmpeg_arguments(bool input_size_known) {
    std::vector<std::string> arguments{"-hide_banner", "-nostats", "-loglevel", "error"};
    // -xerror: without it, ffmpeg exits with 0 when only writing the file's end failed. A
    // stream of unknown size ends in a short packet, which -xerror would take for an error:
    // there the check of the finished file alone tells.
    if (input_size_known) arguments.push_back("-xerror");
    for (const char* argument :
         {"-progress", "pipe:1", "-y", "-f", "wav", "-i", "pipe:0", "-f", "mp3"}) {
        arguments.push_back(argument);
    }
    arguments.push_back("file:/dev/fd/3");
    return arguments;
}

double mp3_seconds(const fs::path& path) {
    const std::optional<Mp3Head> mp3 = read_mp3_head(path);
    if (!mp3) return 0;
    if (mp3->frames)
        return static_cast<double>(*mp3->frames) * mp3->samples_per_frame / mp3->sample_rate;
    // Otherwise the constant bit rate of ffmpeg's default settings gives it.
    return static_cast<double>(mp3->file_size - mp3->audio_start) * 8 / (mp3->kbps * 1000.0);
}

bool mp3_is_complete(const fs::path& path, double seconds) {
    // ffmpeg fills in the counts last, at the end of its encode: a file whose end did not reach
    // the disk has none, or counts more bytes than it holds.
    const std::optional<Mp3Head> mp3 = read_mp3_head(path);
    if (!mp3 || !mp3->frames || !mp3->bytes) return false;
    const double frame_seconds = static_cast<double>(mp3->samples_per_frame) / mp3->sample_rate;
    return *mp3->bytes == mp3->file_size - mp3->audio_start &&
           *mp3->frames * frame_seconds >= seconds - frame_seconds;
}

}  // namespace record
