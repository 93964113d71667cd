/*
 * Finds recordings that still wait on the disk for a decision, and moves, repairs, accepts or
 * deletes them. pending_recording() decides for every path: a WAV counts when its header can be
 * read and it holds audio, an MP3 unless the note written by mark_accepted() carries its stamp.
 * set_aside_if_pending() moves a waiting file into a folder of its own, which
 * find_pending_recordings() searches along with the two current files; make_current() brings one
 * back. The MP3 functions read ffmpeg's first frame to tell a file's length and whether its encode
 * was finished.
 */
#include "record/pending.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QFile>
#include <QStandardPaths>
#include <QString>
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <memory>
#include <system_error>

#include "record/wav.h"

namespace fs = std::filesystem;

namespace record {

namespace {

struct FileStamp {
    uint64_t size = 0;
    std::time_t modified = 0;
    int64_t modified_ns = 0;
};

// None for a path that cannot be read and for anything but a regular file, so callers need no
// separate test for existence.
std::optional<FileStamp> stamp_of(const fs::path& path) {
    struct stat status {};
    if (::stat(path.c_str(), &status) != 0 || !S_ISREG(status.st_mode)) return std::nullopt;
    return FileStamp{static_cast<uint64_t>(status.st_size), status.st_mtim.tv_sec,
                     status.st_mtim.tv_sec * int64_t{1000000000} + status.st_mtim.tv_nsec};
}

fs::path aside_folder() { return program_data_folder() / "recordings"; }
fs::path accepted_note() { return program_data_folder() / "accepted"; }

bool is_wav(const fs::path& path) { return path.extension() == ".wav"; }

// Size and nanoseconds, such as "96044 5000000020". The accepted note and the recording's key both
// use this text; with another format, a note already on the disk would no longer match.
std::string stamp_text(const FileStamp& stamp) {
    return std::to_string(stamp.size) + " " + std::to_string(stamp.modified_ns);
}

// A missing note gives an empty line, which no stamp equals. The folder is compared too, because a
// rename keeps size and time: an MP3 in another folder stays pending even if its stamp matches.
bool is_accepted(const fs::path& mp3, const FileStamp& stamp) {
    std::ifstream note(accepted_note());
    std::string line;
    std::getline(note, line);
    std::error_code error;
    return line == stamp_text(stamp) &&
           fs::equivalent(mp3.parent_path(), create_file_path("").parent_path(), error);
}

// Renames, or copies and removes where the two folders lie on different file systems.
void move_file(const fs::path& from, const fs::path& to) {
    std::error_code error;
    fs::rename(from, to, error);
    // A rename cannot cross file systems; only this error leads to the copy, any other is reported
    // below.
    if (error == std::errc::cross_device_link) {
        error.clear();
        fs::copy_file(from, to, error);
        // The copy has to be on the disk before the original is removed, or a power cut could cost
        // both.
        if (!error && !sync_to_disk(to)) error = std::error_code(errno, std::generic_category());
        if (!error) {
            fs::remove(from, error);
        } else {
            // A separate error code, so that the message below still names what went wrong first.
            std::error_code ignored;
            fs::remove(to, ignored);
        }
    }
    if (error) {
        throw talvik::Error("Die Aufnahme " + from.string() + " konnte nicht nach " + to.string() +
                            " verschoben werden: " + error.message());
    }
    sync_to_disk(to.parent_path());  // the move itself; the file is there either way
}

// None when the file is missing, already accepted, not a readable WAV, or empty. Looking has a
// side effect: a WAV without a single frame is deleted here, and so also by a mere search.
std::optional<PendingRecording> pending_recording(const fs::path& path) {
    const std::optional<FileStamp> stamp = stamp_of(path);
    if (!stamp) return std::nullopt;
    PendingRecording recording;
    recording.path = path;
    recording.exported = !is_wav(path);
    // Whatever does not end in .wav is taken for an export and read as an MP3.
    if (recording.exported) {
        if (is_accepted(path, *stamp)) return std::nullopt;
        recording.seconds = mp3_seconds(path);
    } else {
        const std::optional<RecoveredWav> wav = inspect_recorded_wav(path);
        if (!wav) return std::nullopt;  // not a recording of this program
        if (wav->frames == 0) {
            std::error_code ignored;
            fs::remove(path, ignored);
            return std::nullopt;
        }
        recording.seconds = static_cast<double>(wav->frames) / wav->sample_rate;
    }
    // The file was last written when the recording (or its export) ended.
    recording.recorded_at = stamp->modified - static_cast<std::time_t>(recording.seconds);
    // Changes whenever the file is written again, since it holds the size and the time in
    // nanoseconds.
    recording.key = (recording.exported ? "mp3 " : "wav ") + stamp_text(*stamp);
    return recording;
}

// The bytes 00 00 01 02 give 258. Each is widened before its shift, as a high byte of 0x80 or more
// would not fit a signed int.
uint32_t big_endian(const unsigned char* bytes) {
    return uint32_t{bytes[0]} << 24 | uint32_t{bytes[1]} << 16 | uint32_t{bytes[2]} << 8 | bytes[3];
}

}  // namespace

fs::path program_data_folder() {
    // GenericDataLocation/Talvik is AppLocalDataLocation for an application named "Talvik",
    // whatever the name of the program or test that links this code.
    const QString generic = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
    if (generic.isEmpty()) {
        throw talvik::Error("Der Datenordner des Programms konnte nicht ermittelt werden.");
    }
    return fs::path(QFile::encodeName(generic).toStdString()) / "Talvik";
}

// Takes the length from the file's size, not from the sizes in the header, which need not be right
// if the recording was cut off. None when the file cannot be opened or its header is refused.
std::optional<RecoveredWav> inspect_recorded_wav(const fs::path& path) {
    std::unique_ptr<std::FILE, int (*)(std::FILE*)> file(std::fopen(path.c_str(), "rb"),
                                                         std::fclose);
    if (!file) return std::nullopt;
    WavFormat format;
    try {
        format = read_wav_header(file.get());
    } catch (const talvik::Error&) {
        return std::nullopt;
    }
    // Reading the header leaves the position at its end, which is taken as the start of the
    // samples.
    const long offset = std::ftell(file.get());
    const std::optional<FileStamp> stamp = stamp_of(path);
    if (offset < 0 || !stamp || format.sample_rate == 0) return std::nullopt;
    RecoveredWav wav;
    wav.channels = format.channels;
    wav.sample_rate = format.sample_rate;
    wav.data_offset = static_cast<uint64_t>(offset);
    // Rounds down to whole frames of 16-bit samples: 96047 bytes with a 44-byte header and two
    // channels leave 96003 bytes, so 24000 frames and 3 bytes over.
    wav.frames = (stamp->size - wav.data_offset) / (format.channels * 2);
    return wav;
}

// Writes a header that matches the data really there and cuts off an incomplete last frame; the
// samples stay where they are. Throws when the file cannot be repaired.
void repair_recorded_wav(const fs::path& path) {
    const std::optional<RecoveredWav> wav = inspect_recorded_wav(path);
    // Always throws, so the code after each call can rely on the condition it tested.
    const auto fail = [&](const std::string& reason) {
        throw talvik::Error("Die Aufnahme " + path.string() +
                            " konnte nicht wiederhergestellt werden: " + reason);
    };
    if (!wav) fail("Sie ist keine lesbare WAV-Datei mit 16-Bit-PCM.");
    const uint64_t data_bytes = wav->frames * wav->channels * 2;
    // The file keeps its header's layout: canonical 44 bytes, or RF64 for a very long one.
    const std::vector<uint8_t> header = wav_header(wav->channels, wav->sample_rate, data_bytes,
                                                   wav->data_offset == 44 ? riff_data_limit : 0);
    // The new header goes over the old one in place: a longer one would overwrite samples, a
    // shorter one would leave old bytes before them.
    if (header.size() != wav->data_offset) fail("Sie ist für ihren Dateikopf zu groß.");
    const int fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
    if (fd < 0) fail(std::strerror(errno));
    // Each step runs only if the one before succeeded. In the example of 96047 bytes, the file is
    // cut to 96044.
    const bool ok =
        ::ftruncate(fd, static_cast<off_t>(wav->data_offset + data_bytes)) == 0 &&
        ::pwrite(fd, header.data(), header.size(), 0) == static_cast<ssize_t>(header.size()) &&
        ::fdatasync(fd) == 0;
    // Kept before close(), which may change errno.
    const int error = errno;
    ::close(fd);
    if (!ok) fail(std::strerror(error));
}

std::vector<PendingRecording> find_pending_recordings() {
    std::vector<fs::path> candidates{create_file_path(temp_wav_name),
                                     create_file_path("output.mp3")};
    // With the error code, a folder that does not exist yet simply yields no entries.
    std::error_code error;
    for (const auto& entry : fs::directory_iterator(aside_folder(), error)) {
        const fs::path& path = entry.path();
        if (path.extension() == ".wav" || path.extension() == ".mp3") candidates.push_back(path);
    }
    std::vector<PendingRecording> pending;
    for (const fs::path& path : candidates) {
        if (auto recording = pending_recording(path)) pending.push_back(std::move(*recording));
    }
    // Oldest first; the path settles equal times, so the order does not depend on how the folder
    // is listed.
    std::sort(pending.begin(), pending.end(), [](const auto& a, const auto& b) {
        return a.recorded_at != b.recorded_at ? a.recorded_at < b.recorded_at : a.path < b.path;
    });
    return pending;
}

// Does nothing for a file that is not pending, which then stays where it is.
void set_aside_if_pending(const fs::path& path) {
    const std::optional<PendingRecording> recording = pending_recording(path);
    if (!recording) return;
    const fs::path folder = aside_folder();
    std::error_code error;
    fs::create_directories(folder, error);
    if (error) {
        throw talvik::Error("Der Ordner " + folder.string() +
                            " konnte nicht angelegt werden: " + error.message());
    }
    char name[32];
    // The start of the recording in local time, as digits for date and time; 15 characters, well
    // within the buffer.
    std::strftime(name, sizeof name, "%Y%m%d-%H%M%S", std::localtime(&recording->recorded_at));
    fs::path target;
    // The empty target lets the first round run. The number goes up from 1 until the name is free,
    // so two recordings of the same second become -1 and -2.
    for (int n = 1; target.empty() || fs::exists(target); ++n) {
        target = folder / (name + ("-" + std::to_string(n)) + path.extension().string());
    }
    move_file(path, target);
}

// The note holds one stamp only, so accepting a recording replaces the one before. If the MP3 is
// written again, its stamp no longer matches and it is pending once more.
void mark_accepted(const fs::path& mp3) noexcept {
    // Best effort: without the note, the next start merely offers this recording once more.
    const std::optional<FileStamp> stamp = stamp_of(mp3);
    if (!stamp) return;
    try {
        const fs::path note = accepted_note();
        // Written beside the note and renamed over it, so a reader finds the old note or the new
        // one, never half a line.
        const fs::path part = note.string() + ".part";
        fs::create_directories(note.parent_path());
        {
            std::ofstream out(part, std::ios::trunc);
            out << stamp_text(*stamp) << '\n';
            // A failed write returns before the rename and leaves the old note in force.
            if (!out.flush()) return;
        }
        fs::rename(part, note);
    } catch (const std::exception&) {
    }
}

void make_current(const PendingRecording& recording, const fs::path& output) {
    std::error_code error;
    // Already in place: going on would set the recording itself aside.
    if (fs::equivalent(recording.path, output, error)) return;
    // First, because the rename in move_file() would replace a recording still waiting at the
    // output path.
    set_aside_if_pending(output);
    move_file(recording.path, output);
}

void discard(const PendingRecording& recording) {
    std::error_code error;
    // A file that is already gone is no error, so discarding twice does no harm.
    fs::remove(recording.path, error);
    if (error) {
        throw talvik::Error("Die Aufnahme " + recording.path.string() +
                            " konnte nicht gelöscht werden: " + error.message());
    }
}

namespace {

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

// None when the file is too short or no usable Layer III frame is found. Missing counts are no
// failure: frames and bytes then stay empty, and the callers decide.
std::optional<Mp3Head> read_mp3_head(const fs::path& path) {
    const std::optional<FileStamp> stamp = stamp_of(path);
    std::ifstream in(path, std::ios::binary);
    unsigned char id3[10] = {};
    if (!stamp || !in.read(reinterpret_cast<char*>(id3), sizeof id3)) return std::nullopt;
    Mp3Head mp3;
    mp3.file_size = stamp->size;
    uint64_t start = 0;
    if (std::memcmp(id3, "ID3", 3) == 0) {
        // The tag's size has seven bits per byte, and its own 10-byte header is not counted: 00 00
        // 02 01 is 257, so the audio starts at 267.
        start = 10 + ((id3[6] & 0x7F) << 21 | (id3[7] & 0x7F) << 14 | (id3[8] & 0x7F) << 7 |
                      (id3[9] & 0x7F));
        if (id3[5] & 0x10) start += 10;  // a footer
    }
    std::vector<unsigned char> head(4096);
    in.seekg(static_cast<std::streamoff>(start));
    in.read(reinterpret_cast<char*>(head.data()), head.size());
    // Near the end of a short file fewer than 4096 bytes arrive; the checks below rely on the real
    // count.
    head.resize(static_cast<std::size_t>(in.gcount()));

    // Looks for the eleven set bits that open a frame, with room for its four header bytes, and so
    // passes over padding after the tag.
    std::size_t at = 0;
    while (at + 4 <= head.size() && !(head[at] == 0xFF && (head[at + 1] & 0xE0) == 0xE0)) ++at;
    if (at + 4 > head.size()) return std::nullopt;
    const unsigned char* frame = head.data() + at;
    const int version = (frame[1] >> 3) & 3;  // 3: MPEG-1, 2: MPEG-2, 0: MPEG-2.5
    const int layer = (frame[1] >> 1) & 3;    // 1: Layer III
    const int bitrate_index = frame[2] >> 4, rate_index = (frame[2] >> 2) & 3;
    // Refuses the reserved version and rate, other layers, and the bit rate indexes 0 (free
    // format) and 15 (invalid). Index 0 would also give a rate of 0, by which mp3_seconds() might
    // divide.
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
    // MPEG-2 halves the MPEG-1 rates and MPEG-2.5 quarters them: 44100 becomes 22050 or 11025.
    mp3.sample_rate = mpeg1_rates[rate_index] >> (mpeg1 ? 0 : version == 2 ? 1 : 2);
    mp3.samples_per_frame = mpeg1 ? 1152 : 576;
    mp3.kbps = (mpeg1 ? mpeg1_kbps : mpeg2_kbps)[bitrate_index];
    const bool mono = (frame[3] >> 6) == 3;
    // The counts follow the frame header and the side information, whose length depends on version
    // and channels: for MPEG-1 stereo they start 4 + 32 = 36 bytes into the frame.
    const std::size_t tag = at + 4 + (mpeg1 ? (mono ? 17 : 32) : (mono ? 9 : 17));
    // Sixteen bytes cover the name, the flags and both counts, so the reads below stay inside the
    // buffer.
    if (tag + 16 <= head.size() &&
        (std::memcmp(&head[tag], "Xing", 4) == 0 || std::memcmp(&head[tag], "Info", 4) == 0)) {
        const uint32_t flags = big_endian(&head[tag + 4]);
        // A count is present only if its flag is set, so the bytes stand at tag + 12 after a frame
        // count, but at tag + 8 without one.
        std::size_t field = tag + 8;
        if (flags & 1) {
            mp3.frames = big_endian(&head[field]);
            field += 4;
        }
        if (flags & 2) mp3.bytes = big_endian(&head[field]);
    }
    return mp3;
}

}  // namespace

double mp3_seconds(const fs::path& path) {
    const std::optional<Mp3Head> mp3 = read_mp3_head(path);
    // No length is known, so pending_recording() then takes the file's time itself as the start.
    if (!mp3) return 0;
    // At 48000 Hz a frame of 1152 samples lasts 0.024 s, so 2500 frames give 60 s.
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
    // One frame may be missing, no more: for 60 s at 48000 Hz the limit is 59.976 s, so 2498
    // frames, 59.952 s, are too few. The byte count has to match exactly.
    const double frame_seconds = static_cast<double>(mp3->samples_per_frame) / mp3->sample_rate;
    return *mp3->bytes == mp3->file_size - mp3->audio_start &&
           *mp3->frames * frame_seconds >= seconds - frame_seconds;
}

}  // namespace record
