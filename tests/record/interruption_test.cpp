#include <QSignalSpy>

#include "jack_devices.h"

namespace {

using namespace std::chrono_literals;

// A binary of its own: PortAudio cannot be released after a stream lost its JACK server, so no
// other test could start PortAudio afresh after this one.
TEST(CaptureInterruption, AVanishedAudioServerMakesTheRecordingWaitAndTheStopKeepsWhatItHad) {
    test::LoneDevice device;
    test::Engine& engine = device.engine();
    test::FailureWatch watch(engine.recorder);
    QSignalSpy lost(&engine.recorder, &record::Recorder::device_lost);
    QSignalSpy states(&engine.recorder, &record::Recorder::state_changed);

    engine.start();
    ASSERT_TRUE(engine.wait_for_captured_seconds(0.2));
    device.server().kill();
    ASSERT_TRUE(lost.count() > 0 || lost.wait(60000));
    EXPECT_EQ(engine.recorder.state(), record::Recorder::State::waiting);
    EXPECT_EQ(states.last().at(0).value<record::Recorder::State>(),
              record::Recorder::State::waiting);
    // The worker's news arrive in their order: a failure told before the loss would be here.
    EXPECT_FALSE(watch.failure) << watch.failure->first.toStdString();
    EXPECT_TRUE(engine.recorder.wait_for_stream_closed(60s));

    // The stop while waiting: what was captured, and no silence for the time it waited.
    const std::size_t captured = engine.recording_frames();
    ASSERT_GT(captured, 0u);
    engine.save();
    EXPECT_EQ(engine.recorder.state(), record::Recorder::State::finished);
    const test::DecodedAudio mp3 = test::decode_audio(engine.folder.output());
    EXPECT_NEAR(mp3.seconds(), captured / 48000.0, 0.03);
    EXPECT_EQ(lost.count(), 1);
}

}  // namespace
