/*
 * Checks the WAV header writer byte for byte and against two readers: the decoder of the test
 * support and the project's own header reader. The size limit is a parameter, so a file of 32000
 * data bytes is enough to exercise the large-file form.
 */
#include "record/store/wav.h"

#include <gtest/gtest.h>

#include <cstdio>

#include "support.h"

namespace {

namespace fs = std::filesystem;

std::string bytes(const std::vector<uint8_t>& v) { return std::string(v.begin(), v.end()); }

TEST(WavHeader, IsTheCanonical44Bytes) {
    // The length is given because the literal holds zero bytes. The RIFF size is 4104 + 36 = 4140,
    // or 0x102C.
    const std::string expected(
        "RIFF\x2C\x10\x00\x00WAVEfmt \x10\x00\x00\x00\x01\x00\x03\x00"
        "\x44\xAC\x00\x00\x98\x09\x04\x00\x06\x00\x10\x00"
        "data\x08\x10\x00\x00",
        44);
    EXPECT_EQ(bytes(record::wav_header(3, 44100, 4104)), expected);
}

TEST(WavHeader, SwitchesToRf64AboveTheLimitAndFfmpegReadsAllOfIt) {
    test::TempHome home;
    const fs::path file = home.path() / "big.wav";
    const uint64_t data_bytes = 8000 * 2 * 2;  // one second of 8 kHz stereo
    const std::vector<uint8_t> header = record::wav_header(2, 8000, data_bytes, 1000);
    ASSERT_EQ(header.size(), 80u);
    EXPECT_EQ(bytes(header).substr(0, 4), "RF64");
    // Data of just the limit still gets the plain form.
    EXPECT_EQ(bytes(record::wav_header(2, 8000, 1000, 1000)).substr(0, 4), "RIFF");

    std::string content = bytes(header);
    for (uint64_t i = 0; i < data_bytes / 2; ++i) content.append("\x10\x00", 2);
    test::write_file(file, content);

    const test::DecodedAudio decoded = test::decode_audio(file);
    EXPECT_EQ(decoded.channels, 2);
    EXPECT_EQ(decoded.samples.size(), data_bytes / 2);

    std::FILE* in = std::fopen(file.c_str(), "rb");
    const record::WavFormat format = record::read_wav_header(in);
    // The reader must stop at the first sample, right behind the 80 bytes of header.
    EXPECT_EQ(std::ftell(in), 80);
    std::fclose(in);
    EXPECT_EQ(format.channels, 2);
    EXPECT_EQ(format.sample_rate, 8000u);
    EXPECT_EQ(format.data_bytes, data_bytes);
}

}  // namespace
