#include "record/capture/device_return.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QTemporaryDir>

#include "record/capture/meeting_clock.h"

namespace {

using namespace std::chrono_literals;

// "null" is a PCM that every ALSA opens: here, a device that is back.
TEST(DeviceReturn, AsksAlsaInTheSecondsAfterTheLossOrAChangeAndAtEveryFullSearch) {
    QTemporaryDir places;
    const record::os::DevicePlaces watched{{places.path().toStdString()}, {}};
    record::DeviceReturn back("null", watched);
    record::DeviceReturn gone("talvik_no_such_pcm", watched);
    std::vector<int> back_at, gone_at;
    const auto look = [&](int look) {
        if (back.maybe_back()) back_at.push_back(look);
        if (gone.maybe_back()) gone_at.push_back(look);
    };
    for (int i = 1; i <= 70; ++i) look(i);
    QFile socket(places.filePath("pipewire-0"));  // a server's new socket
    ASSERT_TRUE(socket.open(QIODevice::WriteOnly));
    for (int i = 71; i <= 100; ++i) look(i);

    // Often in the first seconds after the loss, then less often; the full search; again after
    // the change.
    EXPECT_EQ(back_at, (std::vector<int>{1,  2,  3,  4,  6,  8,  12, 16, 24, 32,
                                         60, 71, 72, 73, 74, 76, 78, 82, 86, 94}));
    EXPECT_EQ(gone_at, std::vector<int>{60});
}

struct GapCase {
    double seconds_since_clock;
    uint64_t frames_at_clock;
    uint64_t captured;
    uint64_t missing;
};

TEST(DeviceReturn, TheGapIsWhatTheCaptureLacksOfTheMeetingsTime) {
    const GapCase cases[] = {
        {10, 0, 48000, 9 * 48000},              // a stream that ran for a second, then went away
        {10, 96000, 96000 + 48000, 9 * 48000},  // the clock taken when a later stream started
        {1, 0, 48000, 0},                       // no gap
        {1, 0, 60000, 0},                       // ahead of the clock, as a burst can leave it
        {0.5, 0, 0, 24000},                     // nothing captured yet
    };
    const auto start = std::chrono::steady_clock::time_point() + 1h;
    for (const GapCase& c : cases) {
        const record::MeetingClock clock{start, c.frames_at_clock};
        const auto now = start + std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                                     std::chrono::duration<double>(c.seconds_since_clock));
        EXPECT_EQ(record::frames_missing(clock, now, 48000, c.captured), c.missing)
            << c.seconds_since_clock << " s after the clock, " << c.captured << " frames";
    }
}

}  // namespace
