#include <QSignalSpy>
#include <algorithm>

#include "jack_devices.h"

namespace {

using namespace std::chrono_literals;

// A binary of its own: PortAudio cannot be released after a stream lost its JACK server, so no
// other test could start PortAudio afresh after this one.
TEST(CaptureInterruption, AVanishedAudioServerMakesTheRecordingWaitAndTheStopKeepsWhatItHad) {
    test::LoneDevice device;
    test::Engine& engine = device.engine();
    test::FailureWatch watch(engine.recorder);
    using State = record::Recorder::State;
    QSignalSpy states(&engine.recorder, &record::Recorder::state_changed);
    const auto times_waiting = [&] {
        return std::count_if(states.begin(), states.end(), [](const QList<QVariant>& told) {
            return told.at(0).value<State>() == State::waiting;
        });
    };

    engine.start();
    ASSERT_TRUE(engine.wait_for_captured_seconds(0.2))
        << "state " << int(engine.recorder.state()) << ", " << engine.captured_frames()
        << " frames, failure: " << (watch.failure ? watch.failure->first.toStdString() : "none");
    device.server().kill();
    ASSERT_TRUE(QTest::qWaitFor([&] { return times_waiting() > 0; }, 60000));
    EXPECT_EQ(engine.recorder.state(), State::waiting);
    EXPECT_EQ(states.last().at(0).value<State>(), State::waiting);
    // The worker's news arrive in their order: a failure told before the loss would be here.
    EXPECT_FALSE(watch.failure) << watch.failure->first.toStdString();
    EXPECT_TRUE(engine.wait_for_source_closed());

    // The stop while waiting: what was captured, and no silence for the time it waited.
    const std::size_t captured = engine.recording_frames();
    ASSERT_GT(captured, 0u);
    engine.save();
    EXPECT_EQ(engine.recorder.state(), State::idle);
    const test::DecodedAudio mp3 = test::decode_audio(engine.folder.output());
    EXPECT_NEAR(mp3.seconds(), captured / 48000.0, 0.03);
    EXPECT_EQ(times_waiting(), 1);
}

}  // namespace
