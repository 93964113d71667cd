#include "app/desktop/inhibition.h"
#include "app_fixture.h"
#include "inhibit_services.h"

namespace {

using test::ModalScript;

// A binary of its own: PortAudio cannot be released after a stream lost its JACK server.
TEST(WindowInterruption, ALostAudioServerIsShownWhileTheRecordingGoesOnAndTheStopSubmitsIt) {
    test::LoneDevice device;
    test::Engine& engine = device.engine();
    test::Program program(engine);
    app::Talvik& window = program.window;
    // The desktop's portal, held off from sleep as the program holds it off.
    test::InhibitServices desktop({test::InhibitServices::Service::portal});
    app::DesktopInhibition inhibition;
    QObject::connect(&program.meeting, &app::Meeting::state_changed, &inhibition,
                     &app::DesktopInhibition::follow);
    const QStringList recording{"Ein Meeting wird aufgezeichnet."};

    ModalScript script;
    script.then([&](QWidget* dialog) {
        // Nothing runs while the stop's dialog waits for the user: nothing is held.
        EXPECT_TRUE(QTest::qWaitFor([&] { return desktop.held().isEmpty(); }, 60000));
        ModalScript::cancel()(dialog);
    });
    QTest::mouseClick(window.start_button, Qt::LeftButton);
    ASSERT_TRUE(QTest::qWaitFor([&] { return desktop.held() == recording; }, 60000));
    ASSERT_TRUE(engine.wait_for_captured_seconds(0.5));
    device.server().kill();
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return window.warning_label->text().contains(app::device_lost_text()); }, 60000));
    // No box: the user is in the meeting, which goes on with its countdown and its stop.
    EXPECT_TRUE(script.seen.empty());
    EXPECT_EQ(program.meeting.state(), app::MeetingState::waiting);
    EXPECT_TRUE(window.is_recording());
    EXPECT_TRUE(window.stop_button->isEnabled());
    EXPECT_FALSE(window.start_button->isEnabled());
    EXPECT_FALSE(window.level_meter->isHidden()) << "the meter went with the device";
    EXPECT_TRUE(test::countdown_ticks(program.meeting).isActive());
    EXPECT_EQ(program.meeting.alerts().tray_state(), app::TrayState::warning);
    EXPECT_EQ(desktop.held(), recording) << "the device's loss let the desktop sleep";
    EXPECT_EQ(desktop.inhibits(test::InhibitServices::Service::portal).size(), 1u);

    QTest::mouseClick(window.stop_button, Qt::LeftButton);
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return script.done() && window.start_button->isEnabled(); }, 60000));
    ASSERT_EQ(script.seen.size(), 1u);
    EXPECT_EQ(script.seen[0].kind, "credentials");
    const test::DecodedAudio mp3 = test::decode_audio(engine.folder.output());
    EXPECT_EQ(mp3.channels, 2);
    EXPECT_GE(engine.recording_frames(), 0.5 * 48000);
    EXPECT_NEAR(mp3.seconds(), engine.recording_frames() / 48000.0, 0.03)
        << "the audio before the loss is missing, or silence was added after it";
    EXPECT_FALSE(window.warning_label->text().contains(app::device_lost_text()));
    EXPECT_TRUE(QTest::qWaitFor([&] { return desktop.held().isEmpty(); }, 60000));
}

}  // namespace
