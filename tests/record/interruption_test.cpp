#include "jack_devices.h"

namespace {

using namespace std::chrono_literals;

// A binary of its own: PortAudio cannot be released after a stream lost its server, so no other
// test could start PortAudio afresh after this one.
TEST(CaptureInterruption, VanishedAudioServerIsReportedAndTheAudioKept) {
    test::LoneDevice device;
    test::FailureWatch watch;

    record::start_recording();
    std::this_thread::sleep_for(500ms);
    device.server().kill();
    ASSERT_TRUE(watch.wait(5000));
    EXPECT_TRUE(watch.failure->second);
    EXPECT_FALSE(record::captured_blocks().empty());
    EXPECT_TRUE(record::wait_for_capture_workers(5s));
    record::end_capture();
}

}  // namespace
