#include "record/capture/stall_watch.h"

#include <gtest/gtest.h>
#include <time.h>

#include <cmath>

namespace {

constexpr uint32_t rate = 48000;
constexpr double round_seconds = 0.05;  // the drain's

// A capture as the drain sees it, round after round: the clocks and the frames that came.
class Capture {
public:
    explicit Capture(double ppm = 0) : speed_(1 + ppm / 1e6) {}

    // `seconds` of rounds in which the device delivers at its speed.
    void run(double seconds) {
        for (double t = 0; t < seconds; t += round_seconds) {
            now_.running += round_seconds;
            owed_ += rate * round_seconds * speed_;
            const auto frames = static_cast<uint64_t>(owed_);
            owed_ -= frames;
            step(frames);
        }
    }
    // Nothing runs for `seconds` and the device's audio of that time is gone; `replayed` seconds
    // of it arrive at once afterwards, as a source that re-runs missed cycles delivers them.
    void stand_still(double seconds, double replayed = 0) {
        now_.running += seconds;
        step(static_cast<uint64_t>(replayed * rate));
    }
    // The machine sleeps: the running clock stops, the time asleep grows.
    void sleep(double seconds) { now_.asleep += seconds; }

    double silence_seconds() const { return double(silence_) / rate; }
    int losses() const { return losses_; }

private:
    void step(uint64_t frames) {
        const record::StallWatch::Step step = watch_.round(now_, frames);
        silence_ += step.silence;
        losses_ += step.silence > 0;
    }

    const double speed_;
    record::StallWatch watch_{rate};
    record::os::StallClocks now_{1000, 5};
    double owed_ = 0;
    uint64_t silence_ = 0;
    int losses_ = 0;
};

struct Case {
    const char* what;
    std::function<void(Capture&)> happens;
    double silence;
};

// The cases measured on PipeWire and JACK: what each costs the recording.
TEST(StallWatch, PutsSilenceForWhatTheDeviceNeverDeliveredAndNothingElse) {
    const Case cases[] = {
        {"the program alone stopped for 20 s", [](Capture& c) { c.stand_still(20); }, 20},
        {"the whole stack stopped, 12.5 s replayed at once",
         [](Capture& c) { c.stand_still(20, 12.5); }, 7.5},
        {"the drain starved for a second, the device went on",
         [](Capture& c) { c.stand_still(1, 1); }, 0},
        {"a stall below a quarter of a second", [](Capture& c) { c.stand_still(0.2); }, 0},
        {"a suspend of 20 s",
         [](Capture& c) {
             c.sleep(20);
             c.stand_still(0.3);
         },
         0},
        {"a suspend of 20 s that wakes late",
         [](Capture& c) {
             c.sleep(20);
             c.stand_still(0.8);
         },
         0},
        {"two stops of 5 s",
         [](Capture& c) {
             c.stand_still(5);
             c.run(3);
             c.stand_still(5);
         },
         10},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Capture capture;
        capture.run(5);
        c.happens(capture);
        capture.run(5);
        EXPECT_NEAR(capture.silence_seconds(), c.silence, 0.06);
    }
}

TEST(StallWatch, ADeviceFastOrSlowIsNeverALoss) {
    for (const double ppm : {-1000.0, -500.0, 500.0, 1000.0}) {
        SCOPED_TRACE(ppm);
        Capture capture(ppm);
        capture.run(120);
        EXPECT_EQ(capture.losses(), 0);
        // And a stall in a drifting capture costs what it stood, not the drift so far.
        capture.stand_still(5);
        capture.run(5);
        EXPECT_NEAR(capture.silence_seconds(), 5, 0.06);
    }
}

double seconds_of(clockid_t clock) {
    timespec now{};
    ::clock_gettime(clock, &now);
    return double(now.tv_sec) + double(now.tv_nsec) / 1e9;
}

// The clocks the watch reads, against the kernel's: the machine's sleep is BOOTTIME less
// MONOTONIC, never negative (read the other way round, a suspend that wakes late would become a
// stall of its length), and the running clock is MONOTONIC_RAW.
TEST(StallClocks, AreTheKernelsRunningAndSleepingTime) {
    for (int i = 0; i < 100; ++i) {
        const double raw_before = seconds_of(CLOCK_MONOTONIC_RAW);
        const double asleep_before = seconds_of(CLOCK_BOOTTIME) - seconds_of(CLOCK_MONOTONIC);
        const record::os::StallClocks clocks = record::os::stall_clocks();
        const double asleep_after = seconds_of(CLOCK_BOOTTIME) - seconds_of(CLOCK_MONOTONIC);
        const double raw_after = seconds_of(CLOCK_MONOTONIC_RAW);
        ASSERT_GE(clocks.asleep, 0.0);
        ASSERT_NEAR(clocks.asleep, (asleep_before + asleep_after) / 2, 0.001);
        ASSERT_GE(clocks.running, raw_before);
        ASSERT_LE(clocks.running, raw_after);
    }
}

}  // namespace
