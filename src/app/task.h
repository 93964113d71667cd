#pragma once

#include <atomic>
#include <chrono>

namespace app {

// Work that usually ends within moments, such as the MP3 of a recording that was encoded while it
// ran, is shown as running only after this long: a dialog that flashes up would only disturb.
constexpr auto brief_work_delay = std::chrono::milliseconds(400);

// What long work on a worker thread shares with the GUI thread: only these two atomics.
struct TaskProgress {
    std::atomic<int> percent{0};
    std::atomic<bool> cancel_requested{false};
};

}  // namespace app
