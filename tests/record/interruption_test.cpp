#include "jack_devices.h"

namespace {

using namespace std::chrono_literals;

// A binary of its own: PortAudio cannot be released after a stream lost its server, so no other
// test could start PortAudio afresh after this one.
TEST(CaptureInterruption, VanishedAudioServerIsReportedAndTheAudioKept) {
    test::LoneDevice device;
    test::Engine& engine = device.engine();
    test::FailureWatch watch(engine.recorder);

    engine.start();
    ASSERT_TRUE(engine.wait_for_captured_seconds(0.2));
    device.server().kill();
    ASSERT_TRUE(watch.wait(60000));
    EXPECT_TRUE(watch.failure->second);
    EXPECT_GT(engine.captured_frames(), 0u);
    EXPECT_TRUE(engine.recorder.wait_for_stream_closed(60s));
    engine.recorder.end_capture();
}

}  // namespace
