/*
 * Plays the course of a recording to an app::Alerts object and checks three results: the notices
 * it raises and withdraws, the warning lines it keeps, and the tray state or tooltip that follows.
 * Levels and state changes carry times computed from one start, and room and countdown arrive as
 * plain seconds, so an hour passes without waiting. The fixture's signal handlers append to one
 * list that told() empties, so each expectation covers only what happened since the previous read,
 * and in that order.
 */
#include "app/meeting/alerts.h"

#include <gtest/gtest.h>

#include <QRegularExpression>
#include <QStringList>
#include <ostream>

#include "app/ui/desktop.h"

// googletest finds PrintTo by argument-dependent lookup, so the overloads must stand in the
// namespace of Qt's own types, which these macros open where Qt was built with one.
QT_BEGIN_NAMESPACE
// Readable failures.
inline void PrintTo(const QString& text, std::ostream* out) { *out << text.toStdString(); }
inline void PrintTo(const QStringList& texts, std::ostream* out) {
    *out << texts.join(" | ").toStdString();
}
QT_END_NAMESPACE

namespace {

using namespace std::chrono_literals;
using app::Alert;
using app::Clock;
using State = app::MeetingState;

// Only the first channel changes between -20 and -90 dBFS while the second stays at -90, so sound
// on a single channel has to be enough to end a silence.
record::InputLevels heard(bool sound) {
    record::InputLevels levels;
    levels.frames = 4800;
    levels.peak_dbfs = {sound ? -20.0 : -90.0, -90.0};
    levels.clipped = {false, false};
    return levels;
}

// The switch has no default, so that a compiler warning can point at an enumerator added later.
QString name(Alert alert) {
    switch (alert) {
        case Alert::no_sound:
            return "no_sound";
        case Alert::disk_room:
            return "disk_room";
        case Alert::recording_failed:
            return "recording_failed";
        case Alert::countdown:
            return "countdown";
        case Alert::upload:
            return "upload";
        case Alert::interruption:
            return "interruption";
        case Alert::pending:
            return "pending";
        case Alert::device_lost:
            return "device_lost";
        case Alert::offer:
            return "offer";
    }
    return {};
}

// A recording followed in virtual time; what the alerts raised and withdrew, in order.
class AlertsTest : public ::testing::Test {
protected:
    // The handlers are connected before the first follow(), so nothing told at the start is lost.
    // Without a context object they run directly inside the emitting call, and told_ is complete
    // as soon as that call returns.
    void SetUp() override {
        QObject::connect(&alerts_, &app::Alerts::raised, [this](Alert a, const app::AlertText& t) {
            told_ << "raised " + name(a) + ": " + t.body;
        });
        QObject::connect(&alerts_, &app::Alerts::withdrawn,
                         [this](Alert a) { told_ << "withdrawn " + name(a); });
        alerts_.follow(State::recording, start_, {});
    }
    // The recording ends: it is submitted.
    void end() { alerts_.follow(State::submitting, start_ + 1h, {}); }
    // The recorder's levels, ten times a second, from `from` up to `to` tenths of a second
    // after the start.
    void levels(int from, int to, bool sound) {
        // `to` itself is left out, so that consecutive ranges join without sending a block twice:
        // levels(0, 20) ends at 1.9 s and levels(20, ...) goes on at 2.0 s.
        for (int tenth = from; tenth < to; ++tenth)
            alerts_.add_levels(heard(sound), start_ + tenth * 100ms);
    }
    QStringList told() { return std::exchange(told_, {}); }
    // The meeting's countdown ticks down to `left`.
    void tick_to(int left) {
        // The value must be set before the tick, which carries none: alerts_ reads it from the
        // countdown it was built with.
        countdown_.seconds_left = left;
        alerts_.countdown_ticked();
    }

    // Must stay declared before alerts_, since members are initialised in the order of declaration
    // and alerts_ is built from it.
    app::Countdown countdown_{3600};
    app::Alerts alerts_{countdown_};
    const Clock::time_point start_ = Clock::now();
    QStringList told_;
};

TEST_F(AlertsTest, SilenceIsRaisedOnceAfterTenSecondsAndWithdrawnWhenTheSoundReturns) {
    levels(0, 20, true);  // the last sound at 1.9 s
    levels(20, 119, false);
    EXPECT_EQ(told(), QStringList{});  // 9.9 s of silence
    // One block at 11.9 s, exactly ten seconds after the last sound at 1.9 s: reaching the limit
    // is enough to raise the notice.
    levels(119, 120, false);
    const QStringList raised = told();
    ASSERT_EQ(raised.size(), 1);
    // Told by the moment the silence began, ten seconds ago: true for as long as it lasts.
    const QRegularExpressionMatch told_moment =
        QRegularExpression(
            "^raised no_sound: Seit (\\d\\d:\\d\\d) Uhr kein Ton von „Talvik Input“\\. "
            "Ist das Mikrofon stummgeschaltet\\?$")
            .match(raised[0]);
    ASSERT_TRUE(told_moment.hasMatch()) << raised[0].toStdString();
    const QTime began = QTime::fromString(told_moment.captured(1), "HH:mm");
    // The text holds whole minutes, so up to 59 seconds are cut off: a silence begun at 10:32:45
    // reads 10:32, a difference of 45. The comparison uses the real clock, because the words come
    // from it and not from the virtual time.
    EXPECT_LE(std::abs(began.secsTo(QTime::currentTime().addSecs(-10))), 60);
    EXPECT_EQ(alerts_.tray_state(), app::TrayState::warning);

    // The window shows the same words while the silence goes on; nothing is told again.
    levels(120, 400, false);
    EXPECT_EQ(told(), QStringList{});
    EXPECT_EQ(alerts_.warnings(), QStringList{raised[0].mid(QString("raised no_sound: ").size())});

    levels(400, 402, true);
    EXPECT_EQ(told(), QStringList{"withdrawn no_sound"});
    EXPECT_EQ(alerts_.warnings(), QStringList{});
    EXPECT_EQ(alerts_.tray_state(), app::TrayState::recording);

    // The last sound was at 40.1 s and these blocks run to 50.2 s, just past ten seconds of new
    // silence.
    levels(402, 503, false);  // a second silence is a new notification
    const QStringList again = told();
    ASSERT_EQ(again.size(), 1);
    EXPECT_TRUE(again[0].startsWith("raised no_sound: Seit ")) << again[0].toStdString();
    end();
    EXPECT_EQ(told(), QStringList{"withdrawn no_sound"});
    EXPECT_EQ(alerts_.tray_state(), app::TrayState::idle);
}

TEST_F(AlertsTest, TheDisksRoomIsRaisedWithItsMinutesAndWithdrawnOnceItLasts) {
    alerts_.set_room(30 * 60 + 20);
    alerts_.set_room(30 * 60 + 10);  // the same minutes: nothing new
    EXPECT_EQ(told(), QStringList{"raised disk_room: " + app::disk_room_warning_text(1820, 3600)});
    // Another minute count raises the same alert again with new words, without a withdrawal in
    // between.
    alerts_.set_room(29 * 60);
    EXPECT_EQ(told(),
              QStringList{"raised disk_room: " + app::disk_room_warning_text(29 * 60, 3600)});
    EXPECT_EQ(alerts_.warnings(), QStringList{app::disk_room_warning_text(29 * 60, 3600)});

    // The countdown catches up with the room.
    for (int left = 3599; left >= 29 * 60; --left) tick_to(left);
    // The ticks stop at 1740 s, equal to the room, which is enough to withdraw. That is still
    // above the 300 s at which the countdown's own notice would join the list.
    EXPECT_EQ(told(), QStringList{"withdrawn disk_room"});
    EXPECT_EQ(alerts_.tray_state(), app::TrayState::recording);
}

TEST_F(AlertsTest, TheCountdownWarnsFiveMinutesBeforeItsEndAndSaysWhenItEnded) {
    for (int left = 3599; left >= 300; --left) tick_to(left);
    EXPECT_EQ(told(), QStringList{"raised countdown: Die Aufnahme endet in 5 Minuten."});
    for (int left = 299; left >= 0; --left) tick_to(left);
    // Reaching zero tells nothing by itself; the end is announced by countdown_ended().
    EXPECT_EQ(told(), QStringList{});

    // Comes before end(), because the move to submitting takes back a countdown notice that has
    // not been replaced by the one raised here.
    alerts_.countdown_ended();
    end();
    // Replaced, and kept while the recording is submitted.
    EXPECT_EQ(told(), QStringList{"raised countdown: " + app::countdown_ended_text(3600)});
    EXPECT_EQ(app::countdown_ended_text(3600),
              "Die Aufnahme wurde nach 60 Minuten beendet und ist gespeichert. Talvik lädt sie "
              "hoch, sobald Sie angemeldet sind.");
}

TEST(Durations, AreToldInWords) {
    // The cases cover singular and plural in both units, the joined form, and zero. An hour stays
    // in minutes.
    const std::pair<int, const char*> cases[] = {{3600, "60 Minuten"},
                                                 {60, "1 Minute"},
                                                 {3, "3 Sekunden"},
                                                 {1, "1 Sekunde"},
                                                 {90, "1 Minute und 30 Sekunden"},
                                                 {121, "2 Minuten und 1 Sekunde"},
                                                 {0, "weniger als 1 Sekunde"}};
    for (const auto& [seconds, words] : cases) EXPECT_EQ(app::duration_text(seconds), words);
}

TEST_F(AlertsTest, AStopBeforeTheEndTakesTheCountdownsNoticeBack) {
    for (int left = 3599; left >= 250; --left) tick_to(left);
    // Drops the notice raised on the way past 300 s, so that only the withdrawal is left to
    // compare.
    told();
    end();
    EXPECT_EQ(told(), QStringList{"withdrawn countdown"});
}

TEST_F(AlertsTest, FailuresAndOutcomesStayUntilTheNextRecording) {
    alerts_.recording_failed("Aufnahmefehler", "Die Aufnahme wurde vorzeitig beendet.");
    EXPECT_EQ(alerts_.tray_state(), app::TrayState::warning);
    end();
    alerts_.upload_ended("Meeting erfolgreich hochgeladen!", {});
    alerts_.upload_ended("Meeting erfolgreich hochgeladen!", {});  // the same: not stacked
    // Only the body is recorded, not the title, so the upload's entry ends after its colon. The
    // failure notice is not withdrawn by end().
    EXPECT_EQ(told(), (QStringList{"raised recording_failed: Die Aufnahme wurde vorzeitig beendet.",
                                   "raised upload: "}));

    // Twenty seconds of silence and one second of room would both raise a notice during a
    // recording.
    levels(0, 200, false);  // not recording: nothing is watched
    alerts_.set_room(1);
    EXPECT_EQ(told(), QStringList{});

    alerts_.follow(State::idle, start_ + 1h, {});
    alerts_.follow(State::recording, start_ + 1h, {});
    // Read after both steps, so the test does not fix which of them withdraws the notices.
    EXPECT_EQ(told(), (QStringList{"withdrawn recording_failed", "withdrawn upload"}));
}

TEST_F(AlertsTest, ALostDeviceIsToldOnceUntilItIsBackAndEachGapKeepsItsLine) {
    const QString lost =
        "„Talvik Input“ ist nicht verfügbar – die Aufnahme wird fortgesetzt, sobald es zurück ist.";
    levels(0, 10, true);
    // The clock time given with the loss is the one that the gap's line shows later, as 10:32.
    alerts_.follow(State::waiting, start_ + 1s, QTime(10, 32, 40));
    EXPECT_EQ(told(), QStringList{"raised device_lost: " + lost});
    EXPECT_EQ(alerts_.warnings(), QStringList{lost});
    EXPECT_EQ(alerts_.tray_state(), app::TrayState::warning);
    // No blocks while the device is away: that is not a muted microphone.
    levels(10, 300, false);
    EXPECT_EQ(told(), QStringList{});

    alerts_.follow(State::recording, start_ + 30s, {});
    alerts_.follow(State::recording, start_ + 30s, {});  // told once
    alerts_.add_gap(2.4);
    EXPECT_EQ(told(), QStringList{"withdrawn device_lost"});
    EXPECT_EQ(alerts_.warnings(), QStringList{"Unterbrechung von 2 s um 10:32"});
    EXPECT_EQ(alerts_.tray_state(), app::TrayState::recording);
    // These blocks end 4.9 s after the return at 30 s. Counted from the last sound at 0.9 s, the
    // silence would be 34 s and would raise no_sound.
    levels(300, 350, false);  // silence since the return only
    EXPECT_EQ(told(), QStringList{});

    alerts_.follow(State::waiting, start_ + 35s, QTime(10, 41, 0));
    alerts_.follow(State::recording, start_ + 40s, {});
    // 2.4 s was shown as 2, but 0.3 s is shown as 1 and not as 0.
    alerts_.add_gap(0.3);
    EXPECT_EQ(alerts_.warnings(),
              (QStringList{"Unterbrechung von 2 s um 10:32", "Unterbrechung von 1 s um 10:41"}));
    alerts_.follow(State::waiting, start_ + 50s, QTime(10, 50, 0));
    // Ends while the device is still away, so the end itself must withdraw the notice; it also
    // clears the lines of both gaps.
    end();
    EXPECT_EQ(told(), (QStringList{"raised device_lost: " + lost, "withdrawn device_lost",
                                   "raised device_lost: " + lost, "withdrawn device_lost"}));
    EXPECT_EQ(alerts_.warnings(), QStringList{});
}

TEST_F(AlertsTest, TheTraysTooltipShowsTheStateTheTimeLeftAndTheWarnings) {
    tick_to(3599);
    EXPECT_EQ(app::tray_tooltip(alerts_), "Talvik – Aufnahme läuft\nVerbleibende Zeit: 59:59");
    // No sound is ever heard here, so the silence counts from the recording's start; the last
    // block, at 10.0 s, reaches the limit.
    levels(0, 101, false);
    ASSERT_EQ(alerts_.warnings().size(), 1);
    EXPECT_TRUE(alerts_.warnings()[0].startsWith("Seit "));
    EXPECT_EQ(app::tray_tooltip(alerts_),
              "Talvik – Aufnahme läuft\nVerbleibende Zeit: 59:59\n" + alerts_.warnings()[0]);
    end();
    EXPECT_EQ(app::tray_tooltip(alerts_), "Talvik");
}

}  // namespace
