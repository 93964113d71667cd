#include "record/store/wav.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <string>

#include "error.h"
#include "record/platform/os.h"
#include "record/store/data_folder.h"

namespace fs = std::filesystem;

static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__,
              "samples are written in host byte order, which must be WAV's little-endian");

namespace record {

namespace {

void put_tag(std::vector<uint8_t>& out, const char* tag) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(tag[i]));
}

template <typename T>
void put(std::vector<uint8_t>& out, T value) {
    for (std::size_t i = 0; i < sizeof(T); ++i)
        out.push_back(static_cast<uint8_t>(value >> (8 * i)));
}

template <typename T>
T get(const uint8_t* bytes) {
    T value;
    std::memcpy(&value, bytes, sizeof(T));
    return value;
}

[[noreturn]] void malformed() {
    throw talvik::Error("Die Zwischendatei ist keine lesbare WAV-Datei mit 16-Bit-PCM.");
}

void read_exactly(std::FILE* file, uint8_t* buffer, std::size_t size) {
    if (std::fread(buffer, 1, size, file) != size) malformed();
}

uint64_t bytes_left(std::FILE* file) {
    struct stat status {};
    const off_t position = ::ftello(file);
    if (position < 0 || ::fstat(::fileno(file), &status) != 0 || status.st_size < position) {
        malformed();
    }
    return static_cast<uint64_t>(status.st_size - position);
}

}  // namespace

std::vector<uint8_t> wav_header(int channels, uint32_t sample_rate, uint64_t data_bytes,
                                uint64_t rf64_above) {
    const bool rf64 = data_bytes > rf64_above;
    const uint16_t block_align = static_cast<uint16_t>(channels * 2);
    std::vector<uint8_t> out;
    put_tag(out, rf64 ? "RF64" : "RIFF");
    put<uint32_t>(out, rf64 ? 0xFFFFFFFF : static_cast<uint32_t>(36 + data_bytes));
    put_tag(out, "WAVE");
    if (rf64) {
        put_tag(out, "ds64");
        put<uint32_t>(out, 28);
        put<uint64_t>(out, 72 + data_bytes);  // RIFF size: the file less its first 8 bytes
        put<uint64_t>(out, data_bytes);
        put<uint64_t>(out, data_bytes / block_align);
        put<uint32_t>(out, 0);  // no table of further chunk sizes
    }
    put_tag(out, "fmt ");
    put<uint32_t>(out, 16);
    put<uint16_t>(out, 1);  // linear PCM
    put<uint16_t>(out, static_cast<uint16_t>(channels));
    put<uint32_t>(out, sample_rate);
    put<uint32_t>(out, sample_rate * block_align);
    put<uint16_t>(out, block_align);
    put<uint16_t>(out, 16);
    put_tag(out, "data");
    put<uint32_t>(out, rf64 ? 0xFFFFFFFF : static_cast<uint32_t>(data_bytes));
    return out;
}

std::vector<uint8_t> growing_wav_header(int channels, uint32_t sample_rate,
                                        std::optional<uint64_t> data_bytes) {
    const uint64_t known = std::min(data_bytes.value_or(0), riff_data_limit);
    std::vector<uint8_t> header = wav_header(channels, sample_rate, known);
    if (!data_bytes || *data_bytes > riff_data_limit) {
        std::fill(header.begin() + 4, header.begin() + 8, 0xFF);    // RIFF size
        std::fill(header.begin() + 40, header.begin() + 44, 0xFF);  // data size
    }
    return header;
}

WavFormat read_wav_header(std::FILE* file) {
    uint8_t head[12];
    read_exactly(file, head, sizeof head);
    const bool rf64 = std::memcmp(head, "RF64", 4) == 0;
    if ((!rf64 && std::memcmp(head, "RIFF", 4) != 0) || std::memcmp(head + 8, "WAVE", 4) != 0) {
        malformed();
    }
    WavFormat format;
    uint64_t ds64_data_bytes = 0;
    int block_align = 0;
    for (;;) {
        uint8_t chunk[8];
        read_exactly(file, chunk, sizeof chunk);
        const uint32_t size = get<uint32_t>(chunk + 4);
        if (std::memcmp(chunk, "data", 4) == 0) {
            format.data_bytes = size;
            if (rf64 && size == 0xFFFFFFFF) format.data_bytes = ds64_data_bytes;
            // A growing file's or a recovered long one's size: "up to the end of the file".
            if (!rf64 && size == 0xFFFFFFFF) format.data_bytes = bytes_left(file);
            break;
        }
        if (size > 1024) malformed();  // only data may be large in the files written here
        std::vector<uint8_t> body(size + (size & 1));
        read_exactly(file, body.data(), body.size());
        if (std::memcmp(chunk, "ds64", 4) == 0 && size >= 16) {
            ds64_data_bytes = get<uint64_t>(body.data() + 8);
        } else if (std::memcmp(chunk, "fmt ", 4) == 0 && size >= 16) {
            if (get<uint16_t>(body.data()) != 1) malformed();
            format.channels = get<uint16_t>(body.data() + 2);
            format.sample_rate = get<uint32_t>(body.data() + 4);
            block_align = get<uint16_t>(body.data() + 12);
            format.bits_per_sample = get<uint16_t>(body.data() + 14);
        }
    }
    // Only a shape that a recording of this program can have: nothing downstream divides by a
    // zero frame size or allocates for a channel count that a header merely claims.
    if (format.channels < 1 || format.channels > max_channels || format.bits_per_sample != 16 ||
        block_align != format.channels * 2 || format.sample_rate < min_sample_rate ||
        format.sample_rate > max_sample_rate) {
        malformed();
    }
    return format;
}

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
    const long offset = std::ftell(file.get());
    const std::optional<os::FileStamp> stamp = os::file_stamp(path);
    if (offset < 0 || !stamp) return std::nullopt;
    RecoveredWav wav;
    wav.channels = format.channels;
    wav.sample_rate = format.sample_rate;
    wav.data_offset = static_cast<uint64_t>(offset);
    wav.frames = (stamp->size - wav.data_offset) / (format.channels * 2);
    return wav;
}

void repair_recorded_wav(const fs::path& path) {
    const std::optional<RecoveredWav> wav = inspect_recorded_wav(path);
    const std::string cannot =
        "Die Aufnahme " + path.string() + " konnte nicht wiederhergestellt werden.";
    const auto fail = [&](const std::string& reason) {
        throw talvik::Error(cannot + " " + reason);
    };
    const auto fail_with = [&](int error) { throw talvik::system_error(cannot, error); };
    if (!wav) fail("Sie ist keine lesbare WAV-Datei mit 16-Bit-PCM.");
    const uint64_t data_bytes = wav->frames * wav->channels * 2;
    // The file keeps its header's layout, the samples stay where they are: RF64 for a finished
    // long one; a growing one that outgrew 32-bit sizes keeps its canonical header, whose sizes
    // then say "up to the end of the file", as while it was recorded. Making it RF64 would mean
    // copying gigabytes when the disk may be full.
    const bool canonical = wav->data_offset == canonical_header_size;
    const std::vector<uint8_t> header =
        canonical ? growing_wav_header(wav->channels, wav->sample_rate, data_bytes)
                  : wav_header(wav->channels, wav->sample_rate, data_bytes, 0);
    if (header.size() != wav->data_offset) fail("Ihr Dateikopf ist unbekannt.");
    const int fd = ::open(path.c_str(), O_WRONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) fail_with(errno);
    // Only a file of its own is cut: another name of the same file may be anything of the user's.
    if (!is_sole_regular_file(fd)) {
        ::close(fd);
        fail("Sie ist keine eigenständige Datei.");
    }
    const bool ok =
        ::ftruncate(fd, static_cast<off_t>(wav->data_offset + data_bytes)) == 0 &&
        ::pwrite(fd, header.data(), header.size(), 0) == static_cast<ssize_t>(header.size()) &&
        os::sync_data(fd);
    const int error = errno;
    ::close(fd);
    if (!ok) fail_with(error);
}

}  // namespace record
