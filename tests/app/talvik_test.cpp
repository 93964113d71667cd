/*
 * Drives the window through simulated mouse clicks and checks its texts, buttons, height and
 * countdown, and the dialogs it opens. Tests that reach a dialog queue a ModalScript before the
 * click that leads to it, because the script has to answer while the window is still handling that
 * click. Tests that stop a recording first wait for captured audio. The countdown advances either
 * by its own timer or, once that is stopped, by direct calls to update_timer. The fixture's
 * window_, meeting_ and engine are the state that the tests act on.
 */
#include <QAccessible>
#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QVBoxLayout>

#include "app_fixture.h"

namespace {

using test::ModalScript;

// Adds nothing to AppFixture; the separate type gives these tests the suite name Window while
// set-up and helpers are inherited.
class Window : public test::AppFixture {};

TEST_F(Window, StartsIdleWithItsTextsAndLayout) {
    EXPECT_EQ(window_->windowTitle(), "Talvik");
    // Measured on a second window that is built here and not shown, so its layout has had no
    // chance to enlarge it.
    EXPECT_EQ(app::Talvik(*meeting_).size(), QSize(300, 100))
        << "before the layout grows it to fit";
    EXPECT_EQ(window_->label->text(), "Meeting aufzeichnen");
    EXPECT_EQ(window_->label->styleSheet(), "font-size: 14px;");
    EXPECT_EQ(window_->label->alignment(), Qt::AlignCenter);
    EXPECT_EQ(window_->countdown_label->text(), "Verbleibende Zeit: 60:00");
    EXPECT_EQ(window_->countdown_label->styleSheet(), "font-size: 12px; color: gray;");
    EXPECT_EQ(window_->countdown_label->alignment(), Qt::AlignCenter);
    EXPECT_EQ(window_->start_button->text(), "Aufzeichnen");
    EXPECT_EQ(window_->stop_button->text(), "Aufnahme beenden");
    EXPECT_EQ(window_->remaining_time(), 3600);
    expect_idle();

    auto* layout = qobject_cast<QVBoxLayout*>(window_->layout());
    ASSERT_NE(layout, nullptr);
    // The line of a meeting offered stands above the buttons, hidden until one is.
    const QWidget* order[] = {window_->label, window_->countdown_label, window_->offer_label,
                              window_->start_button, window_->stop_button};
    // Compares the first five positions, so items placed after the stop button do not fail this
    // check.
    for (int i = 0; i < 5; ++i) EXPECT_EQ(layout->itemAt(i)->widget(), order[i]);
    EXPECT_TRUE(window_->offer_label->isHidden());
}

// The controls of `top` that a screen reader would announce without a name.
QStringList unnamed_controls(QWidget* top) {
    QStringList unnamed;
    for (QWidget* widget : top->findChildren<QWidget*>()) {
        // Labels and plain containers are skipped. QAbstractButton takes in push buttons and check
        // boxes alike, but a control of another kind has to be added to this condition before it
        // is checked.
        if (!qobject_cast<QAbstractButton*>(widget) && !qobject_cast<QLineEdit*>(widget) &&
            !qobject_cast<QProgressBar*>(widget) && !qobject_cast<app::LevelMeter*>(widget)) {
            continue;
        }
        // Qt keeps the interface and owns it, so it is not deleted here. A widget without one
        // counts as unnamed too.
        QAccessibleInterface* accessible = QAccessible::queryAccessibleInterface(widget);
        if (accessible == nullptr || accessible->text(QAccessible::Name).isEmpty()) {
            // The class name goes into the list so that a failed comparison with the empty list
            // shows which kind of control lacks a name.
            unnamed << widget->metaObject()->className();
        }
    }
    return unnamed;
}

TEST_F(Window, EveryControlOfTheWindowAndTheDialogHasAName) {
    EXPECT_EQ(unnamed_controls(window_), QStringList{});
    ModalScript script;
    // The names are read inside the script step because the dialog is up while the stop click
    // below is being handled; done() is checked straight after that click. The step then hands the
    // dialog to cancel(), as the other tests do.
    script.then([](QWidget* dialog) {
        EXPECT_EQ(unnamed_controls(dialog), QStringList{});
        ModalScript::cancel()(dialog);
    });
    QTest::mouseClick(window_->start_button, Qt::LeftButton);
    ASSERT_TRUE(engine.wait_for_captured_frames(1));
    // Ensures that the meter is filled before the names are checked again, so that the second
    // check sees the window in its recording state.
    ASSERT_FALSE(window_->level_meter->bars().empty());
    EXPECT_EQ(unnamed_controls(window_), QStringList{}) << "while recording";
    QTest::mouseClick(window_->stop_button, Qt::LeftButton);
    EXPECT_TRUE(script.done());
}

TEST_F(Window, IsAsCompactAfterARecordingAsBefore) {
    // Lets pending layout work finish first, otherwise the height noted next might not be the
    // settled one.
    QApplication::processEvents();
    const int before = window_->height();
    ModalScript script;
    script.then(ModalScript::cancel());
    QTest::mouseClick(window_->start_button, Qt::LeftButton);
    ASSERT_TRUE(engine.wait_for_captured_frames(1));
    // The meter's rows below the buttons made the window taller.
    ASSERT_TRUE(QTest::qWaitFor([&] { return window_->height() > before; }, 60000));
    QTest::mouseClick(window_->stop_button, Qt::LeftButton);
    ASSERT_TRUE(script.done());
    ASSERT_TRUE(window_->level_meter->isHidden());
    // Hiding the meter changes the layout through posted events, so these have to run before the
    // height is compared.
    QApplication::processEvents();
    EXPECT_EQ(window_->height(), before);
}

// Each label of the window whole on the screen: as tall as its wrapped text needs, and inside
// the window.
void expect_every_line_whole(const QWidget& window) {
    for (const QLabel* label : window.findChildren<QLabel*>()) {
        // Hidden or empty labels have no line to show, and their geometry may be stale.
        if (!label->isVisible() || label->text().isEmpty()) continue;
        SCOPED_TRACE(label->text().toStdString());
        // heightForWidth gives the height of the text when wrapped to the label's present width; a
        // shorter label would cut off its last lines.
        EXPECT_GE(label->height(), label->heightForWidth(label->width()));
        // Maps the label into the window's coordinates, so that labels inside nested widgets are
        // compared with the same rectangle.
        const QRect on_window(label->mapTo(&window, QPoint(0, 0)), label->size());
        EXPECT_TRUE(window.rect().contains(on_window)) << "cut off at the window's edge";
    }
}

TEST_F(Window, ShowsItsLongestLinesWholeAndGivesTheRoomBack) {
    QApplication::processEvents();
    const int before = window_->height();
    // The most the meeting tells at once: the device away, the silence, the room, two gaps,
    // and the earlier recordings waiting.
    QStringList lines{app::device_lost_text(),
                      app::silence_warning_text(QTime(14, 5)),
                      app::disk_room_warning_text(50, 3600),
                      "Unterbrechung von 12 s um 14:07",
                      "Unterbrechung von 305 s um 14:20",
                      app::pending_text(12)};
    // Emitting the signal directly puts the lines on display without a lost device, a silence or a
    // full disk having to be staged.
    emit meeting_->warnings_changed(lines);
    // The window grows some time after the lines arrive, so the test polls until it is at least as
    // tall as its layout asks.
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return window_->height() >= window_->minimumSizeHint().height(); }, 60000));
    QApplication::processEvents();
    expect_every_line_whole(*window_);

    emit meeting_->warnings_changed({});
    QApplication::processEvents();
    // Equality matters here: a window that merely fits its text again but stays taller than before
    // would fail.
    EXPECT_TRUE(QTest::qWaitFor([&] { return window_->height() == before; }, 10000))
        << "the window kept the room of lines gone: " << window_->height() << " against " << before;
}

TEST(Countdown, ShowsMinutesAndSeconds) {
    // The values sit at the edges: 3600 stays in minutes as 60:00 instead of turning into an hour,
    // 61 is one minute and one second, and 59 still gets two digits for its minutes.
    const std::pair<int, const char*> cases[] = {
        {3600, "60:00"}, {3599, "59:59"}, {61, "01:01"}, {59, "00:59"}, {0, "00:00"}};
    for (const auto& [seconds, shown] : cases) {
        EXPECT_EQ(app::countdown_text(seconds), QString("Verbleibende Zeit: ") + shown);
    }
}

TEST_F(Window, RecordingCountsDownEverySecondAndKeepsTheTimeWhenFinished) {
    ModalScript script;
    script.then(ModalScript::cancel());
    QTest::mouseClick(window_->start_button, Qt::LeftButton);
    EXPECT_TRUE(window_->is_recording());
    EXPECT_EQ(window_->label->text(), "Aufnahme läuft...");
    EXPECT_FALSE(window_->start_button->isEnabled());
    EXPECT_TRUE(window_->stop_button->isEnabled());
    EXPECT_TRUE(test::countdown_ticks(*meeting_).isActive());
    EXPECT_EQ(test::countdown_ticks(*meeting_).interval(), 1000);
    EXPECT_TRUE((engine.recorder.state() == record::Recorder::State::capturing));

    // The first tick, whenever a busy machine gets round to it; no later one comes meanwhile.
    ASSERT_TRUE(QTest::qWaitFor([&] { return window_->remaining_time() < 3600; }, 60000))
        << "no countdown tick within a minute";
    // Stopped at once so that the exact values below hold: 3600 less one tick is 3599, shown as
    // 59:59, and the same text must remain after the recording has ended.
    test::countdown_ticks(*meeting_).stop();
    EXPECT_EQ(window_->remaining_time(), 3599);
    EXPECT_EQ(window_->countdown_label->text(), "Verbleibende Zeit: 59:59");
    ASSERT_TRUE(engine.wait_for_captured_frames(1));  // something to export

    QTest::mouseClick(window_->stop_button, Qt::LeftButton);
    EXPECT_TRUE(script.done());
    expect_idle();
    EXPECT_FALSE((engine.recorder.state() == record::Recorder::State::capturing));
    EXPECT_EQ(window_->countdown_label->text(), "Verbleibende Zeit: 59:59");
}

TEST_F(Window, TickAfterZeroSubmitsAutomatically) {
    // The watch follows the audio server and sees no meeting program: the meeting is over.
    meeting_->set_watch_following(true);
    ModalScript script;
    script.then(ModalScript::cancel());
    QTest::mouseClick(window_->start_button, Qt::LeftButton);
    // Comes before the wait for audio, since a tick of the timer during that wait would put the
    // count below out by one.
    test::countdown_ticks(*meeting_).stop();             // the test ticks by hand
    ASSERT_TRUE(engine.wait_for_captured_seconds(0.5));  // something to export
    // Takes the count from 3600 down to 1. The next call reaches 0 and still leaves the recording
    // running.
    for (int tick = 0; tick < 3599; ++tick) window_->update_timer();
    EXPECT_EQ(window_->countdown_label->text(), "Verbleibende Zeit: 00:01");
    window_->update_timer();
    EXPECT_EQ(window_->countdown_label->text(), "Verbleibende Zeit: 00:00");
    EXPECT_TRUE(window_->is_recording()) << "zero is shown for one tick before the submission";
    EXPECT_TRUE(script.seen.empty());

    // This call finds the count already at zero and submits. The dialog has been seen by the time
    // it returns, and the display stays at 00:00 instead of going below it.
    window_->update_timer();
    ASSERT_EQ(script.seen.size(), 1u);
    EXPECT_EQ(script.seen[0].kind, "credentials");
    EXPECT_EQ(window_->label->text(), "Automatische Einreichung");
    EXPECT_EQ(window_->countdown_label->text(), "Verbleibende Zeit: 00:00");
    expect_idle();
}

TEST_F(Window, StreamThatCannotStartIsReportedAndTheWindowReturnsToIdle) {
    // The device is exchanged before make_program() runs, and window_ is used after it.
    engine.device = record::initialize_device("Speaker Sink");  // no capture channels
    make_program();
    ModalScript script;
    script.then(ModalScript::press("OK"));
    QTest::mouseClick(window_->start_button, Qt::LeftButton);
    // Waits for both conditions because the script may have finished its last step while the
    // message box is still closing.
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return script.done() && QApplication::activeModalWidget() == nullptr; }, 60000));

    ASSERT_EQ(script.seen.size(), 1u);
    EXPECT_EQ(script.seen[0].title, "Aufnahmefehler");
    EXPECT_EQ(script.seen[0].text, "Die Aufnahme konnte nicht gestartet werden.");
    // Checked just for being present, as the wording of the reason comes from PortAudio.
    EXPECT_FALSE(script.seen[0].informative.isEmpty()) << "PortAudio's reason is missing";
    EXPECT_EQ(script.seen[0].icon, QMessageBox::Warning);
    expect_idle();
    EXPECT_FALSE((engine.recorder.state() == record::Recorder::State::capturing));
    EXPECT_EQ(window_->label->text(), "Meeting aufzeichnen");
}

}  // namespace

namespace {

// The offer is raised by calling the meeting directly. The test ends with the recording still
// running, so no dialog script is queued. isHidden() reports the label's own state, whether or not
// the window around it is on the screen.
TEST_F(Window, ShowsTheMeetingOfferedAboveTheButtonsUntilARecordingStarts) {
    meeting_->capture_started(1, "Firefox");
    EXPECT_FALSE(window_->offer_label->isHidden());
    EXPECT_EQ(window_->offer_label->text(),
              "„Firefox“ benutzt das Mikrofon. Soll das Meeting aufgezeichnet werden?");
    QTest::mouseClick(window_->start_button, Qt::LeftButton);
    EXPECT_TRUE(window_->is_recording());
    EXPECT_TRUE(window_->offer_label->isHidden());
}

}  // namespace
