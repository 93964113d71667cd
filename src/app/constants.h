#pragma once

#include <string>

#include "record/store.h"

namespace app {

inline constexpr const char* INPUT_DEVICE_NAME = "Talvik Input";
inline constexpr const char* OUTPUT_FILENAME = record::output_mp3_name;
inline constexpr int DEFAULT_COUNTDOWN_SECONDS = 3600;
// Longer than any meeting: a recording that reaches it was forgotten, and goes into no further
// part.
inline constexpr int LONGEST_MEETING_SECONDS = 4 * 3600;

// Chosen when the program is built (build_config.cpp, linked into each program of its own), so a
// test or demo build's target never ends up in the product.
// The service's upload endpoint; the default host is reserved and reaches no one.
extern const char* const TRANSCRIBE_URL;
// A CA trusted besides the system's authorities; empty in product builds.
extern const char* const EXTRA_CA_FILE;
// The countdown of each part of a recording: DEFAULT_COUNTDOWN_SECONDS in the product, seconds in
// the builds that test the parts.
extern const int COUNTDOWN_SECONDS;

}  // namespace app
