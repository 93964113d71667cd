#pragma once

#include <chrono>

namespace app {

// Work that usually ends within moments, such as the MP3 of a recording that was encoded while it
// ran, is shown as running only after this long: a dialog that flashes up would only disturb.
constexpr auto brief_work_delay = std::chrono::milliseconds(400);

}  // namespace app
