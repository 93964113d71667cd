#include "app_fixture.h"

namespace {

using test::ModalScript;

// A binary of its own: PortAudio cannot be released after a stream lost its server.
TEST(WindowInterruption, LostAudioServerIsReportedAndWhatWasCapturedIsSaved) {
    test::LoneDevice device;
    test::Engine& engine = device.engine();
    test::Program program(engine);
    app::Talvik& window = program.window;

    ModalScript script;
    script.then(ModalScript::press("OK"));
    script.then(ModalScript::cancel());
    QTest::mouseClick(window.start_button, Qt::LeftButton);
    ASSERT_TRUE(engine.wait_for_captured_seconds(0.5));
    device.server().kill();
    // The start button comes back last, once the flow after the interruption has ended.
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return script.done() && window.start_button->isEnabled(); }, 60000));

    ASSERT_EQ(script.seen.size(), 2u);
    EXPECT_EQ(script.seen[0].title, "Aufnahmefehler");
    EXPECT_EQ(script.seen[0].text, "Die Aufnahme wurde unterbrochen.");
    EXPECT_FALSE(script.seen[0].informative.isEmpty());
    EXPECT_EQ(script.seen[1].kind, "credentials") << "the recording was not finished";
    const test::DecodedAudio mp3 = test::decode_audio(engine.folder.output());
    EXPECT_EQ(mp3.channels, 2);
    EXPECT_GE(engine.recording_frames(), 0.5 * 48000);
    EXPECT_NEAR(mp3.seconds(), engine.recording_frames() / 48000.0, 0.03)
        << "the audio before the interruption is missing";
    EXPECT_FALSE(program.meeting.countdown().isActive());
    EXPECT_TRUE(window.start_button->isEnabled());
    EXPECT_FALSE(window.stop_button->isEnabled());
}

}  // namespace
