#pragma once

namespace app {

inline constexpr const char* INPUT_DEVICE_NAME = "Talvik Input";
inline constexpr const char* OUTPUT_FILENAME = "output.mp3";
// Chosen at build time (TALVIK_TRANSCRIBE_URL); the default host is reserved and reaches no one.
inline constexpr const char* TRANSCRIBE_URL = TALVIK_TRANSCRIBE_URL;
// A CA the program trusts besides the system's (TALVIK_CA_FILE); empty in product builds.
inline constexpr const char* EXTRA_CA_FILE = TALVIK_CA_FILE;
inline constexpr int DEFAULT_COUNTDOWN_SECONDS = 3600;

}  // namespace app
