#pragma once

// The program's clock for what it watches and tells: steady, so that a change of the wall clock
// never makes a silence longer or an offer older.

#include <chrono>

namespace app {

using Clock = std::chrono::steady_clock;

}  // namespace app
