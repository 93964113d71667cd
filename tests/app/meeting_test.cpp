// The meeting without a widget or a display: under a QCoreApplication, with a script in the
// user's place, on a JACK fixture device and the local HTTPS service.
#include "app/meeting/meeting.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QTest>
#include <algorithm>
#include <deque>
#include <iostream>

#include "app/desktop/inhibition.h"
#include "app/meeting/user.h"
#include "https_service.h"
#include "inhibit_services.h"
#include "meeting_ticks.h"
#include "record/store/data_folder.h"
#include "record/store/pending.h"
#include "support.h"

namespace {

using State = app::Meeting::State;

// Answers the meeting's questions from a list; writes down what it was asked and told.
class ScriptedUser : public app::User {
public:
    // Used up from the front, one for each question. An empty list answers as a user who gives no
    // credentials, so a test that expects an upload must fill it first.
    std::deque<std::optional<app::Credentials>> credentials;
    // Questions and messages share this one list, so a comparison also checks their order and that
    // nothing else was said.
    QStringList asked;
    // While a question waits for its answer, and once the flow's work has run.
    std::function<void()> on_question = [] {};
    // Runs after each piece of work, so in a recording's flow once after the export and once after
    // the upload.
    std::function<void()> after_work = [] {};

    std::optional<app::Credentials> ask_for_credentials(app::CredentialMemory&, const QString&,
                                                        const QString&) override {
        asked << "credentials";
        on_question();
        if (credentials.empty()) return std::nullopt;
        std::optional<app::Credentials> answer = credentials.front();
        credentials.pop_front();
        return answer;
    }
    bool ask_to_retry(const QString& title, const QString&, const QString&) override {
        asked << "retry? " + title;
        return false;
    }
    app::PendingAnswer ask_about_pending(const app::EarlierRecording&) override {
        asked << "pending?";
        return app::PendingAnswer::submit;
    }
    void warn(const QString& title, const QString& text, const QString&) override {
        asked << title + ": " + text;
    }
    void warn_meanwhile(const QString& title, const QString& text, const QString&) override {
        asked << title + ": " + text;
    }
    void run_with_progress(const QString&, bool,
                           const std::function<void(const record::Progress&)>& work,
                           std::chrono::milliseconds) override {
        work([](double) { return true; });
        after_work();
    }
    bool looks_elsewhere() const override { return true; }
};

app::Credentials login() { return {"a@example.org", "secret", false, std::nullopt}; }

// Joins a real recorder, a local service and the scripted user to one meeting. The members are
// built in the order they are declared and destroyed in reverse, so what meeting_ is constructed
// from must stay above it.
class MeetingCore : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        // One device serves all tests of the suite; its name must match the one that engine_ looks
        // for.
        test::JackSuite::set_up({{"Talvik Input", {"440:0.3", "1000:0.3"}}});
    }
    static void TearDownTestSuite() { test::JackSuite::tear_down(); }
    void SetUp() override {
        // Connected before the inhibition, so a state is noted before the inhibition acts on it.
        QObject::connect(&meeting_, &app::Meeting::state_changed, &meeting_,
                         [this](State state) { states_.push_back(state); });
        // As the program has it; without a service on the bus it asks, and nothing changes.
        QObject::connect(&meeting_, &app::Meeting::state_changed, &inhibition_,
                         &app::DesktopInhibition::follow);
        QObject::connect(&meeting_, &app::Meeting::status_changed, &meeting_,
                         [this](const QString& text) { statuses_ << text; });
    }
    void TearDown() override { EXPECT_TRUE(engine_.end_capture()); }

    test::TempHome home_;
    test::HttpsService service_;
    test::Engine engine_{record::initialize_device("Talvik Input")};
    ScriptedUser user_;
    app::Meeting meeting_{engine_.recorder, engine_.pending, engine_.device,
                          engine_.folder,   user_,           service_.target()};
    // Follows the meeting through the connection in SetUp; two tests also drive it by hand while
    // the meeting stays idle.
    app::DesktopInhibition inhibition_;
    std::vector<State> states_;
    QStringList statuses_;
};

TEST_F(MeetingCore, AStopSubmitsWhatTheEngineKeptAndTheStateFollowsTheRecorder) {
    user_.credentials.push_back(login());
    meeting_.start_recording();
    // The meeting follows the recorder's new state at once: no event loop needed.
    EXPECT_EQ(meeting_.state(), State::recording);
    EXPECT_TRUE(test::countdown_ticks(meeting_).isActive());
    ASSERT_TRUE(engine_.wait_for_captured_seconds(0.5));

    meeting_.stop_recording();
    EXPECT_EQ(meeting_.state(), State::idle);
    EXPECT_FALSE(test::countdown_ticks(meeting_).isActive());
    EXPECT_EQ(states_, (std::vector<State>{State::recording, State::submitting, State::asking,
                                           State::submitting, State::idle}));
    EXPECT_EQ(user_.asked, QStringList{"credentials"});
    EXPECT_EQ(statuses_.last(), "Meeting erfolgreich hochgeladen!");
    ASSERT_EQ(service_.requests().size(), 1u);
    EXPECT_EQ(service_.requests()[0].parts[2].content, test::read_file(engine_.folder.output()));
    EXPECT_NEAR(test::decode_audio(engine_.folder.output()).seconds(),
                engine_.recording_frames() / 48000.0, 0.03);
    EXPECT_TRUE(engine_.pending.list().empty()) << "the accepted recording is still pending";
    EXPECT_EQ(meeting_.alerts().tray_state(), app::TrayState::idle);

    // "Aufnahme beenden" without a recording does nothing.
    meeting_.stop_recording();
    EXPECT_EQ(user_.asked.size(), 1);
    EXPECT_EQ(service_.requests().size(), 1u);
}

TEST_F(MeetingCore, TheCountdownsEndSubmitsAndARefusalIsToldToTheUser) {
    // The watch follows the audio server and sees no meeting program: the meeting is over.
    meeting_.set_watch_following(true);
    service_.answer_with({429});
    user_.credentials.push_back(login());
    meeting_.start_recording();
    ASSERT_TRUE(engine_.wait_for_captured_seconds(0.3));
    test::countdown_ticks(meeting_).stop();  // the test ticks by hand
    while (meeting_.remaining_time() > 0) meeting_.update_timer();
    EXPECT_EQ(meeting_.state(), State::recording) << "zero is shown for one tick";
    meeting_.update_timer();

    EXPECT_EQ(meeting_.state(), State::idle);
    EXPECT_EQ(user_.asked, (QStringList{"credentials",
                                        "Limit überschritten: Sie haben bereits "
                                        "Ihr monatliches Limit überschritten."}));
    EXPECT_EQ(statuses_.last(), "Automatische Einreichung");
    EXPECT_EQ(service_.requests().size(), 1u);
    EXPECT_EQ(engine_.pending.list().size(), 1u) << "a refused recording stays pending";
}

// Whether the countdown's end of a meeting that goes on begins the next part, or ends the
// recording as the countdown always did.
TEST_F(MeetingCore, TheCountdownsEndGoesOnIntoTheNextPartOnlyWhileTheMeetingDoes) {
    struct Case {
        const char* what;
        bool watch_follows;
        const char* program;  // captures from before the recording, or from its start on
        bool offered;         // its offer stood as the recording started
        bool device_sounds;
        bool goes_on;
    };
    const Case cases[] = {
        {"a meeting program captures", true, "Zoom", false, false, true},
        {"the program the offer named captures", true, "Meet Desk", true, false, true},
        {"a dictation tool keeps the microphone open", true, "Diktat", false, true, false},
        {"the watch sees none, the device sounds", true, nullptr, false, true, false},
        {"no watch, the device sounds", false, nullptr, false, true, true},
        {"no watch, the device is silent", false, nullptr, false, false, false},
    };
    QProcess& device = test::JackSuite::client(0);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        device.write(c.device_sounds ? "sound\n" : "silence\n");
        meeting_.set_watch_following(c.watch_follows);
        if (c.program && c.offered) meeting_.capture_started(7, c.program);
        user_.credentials.push_back(std::nullopt);  // a recording that ends is kept, not sent
        meeting_.start_recording();
        if (c.program && !c.offered) meeting_.capture_started(7, c.program);
        test::countdown_ticks(meeting_).stop();  // the test ticks by hand
        // Levels from the device's sound, or its silence, have reached the meeting.
        ASSERT_TRUE(engine_.wait_for_captured_seconds(0.5));
        QTest::qWait(300);
        while (meeting_.remaining_time() > 0) meeting_.update_timer();
        meeting_.update_timer();
        EXPECT_EQ(meeting_.state() == State::recording, c.goes_on);
        if (c.goes_on) {
            EXPECT_EQ(meeting_.remaining_time(), engine_.recorder.part_seconds());
            EXPECT_TRUE(test::countdown_ticks(meeting_).isActive());
            ASSERT_TRUE(QTest::qWaitFor(
                [&] { return statuses_.last() == "Aufnahme läuft... (Teil 2)"; }, 60000));
            meeting_.stop_recording();
        } else {
            EXPECT_EQ(statuses_.last(), "Automatische Einreichung");
        }
        EXPECT_EQ(meeting_.state(), State::idle);
        meeting_.forget_captures();
    }
    device.write("sound\n");
}

// A stretch lost while the program stood still is told at the time it began: the user looks for
// the gap in the meeting where it was, not where the recording went on.
TEST_F(MeetingCore, ALossIsToldAtTheTimeItBegan) {
    QStringList warnings;
    QObject::connect(&meeting_, &app::Meeting::warnings_changed, &meeting_,
                     [&](const QStringList& lines) { warnings = lines; });
    user_.credentials.push_back(std::nullopt);
    meeting_.start_recording();
    ASSERT_TRUE(engine_.wait_for_captured_seconds(0.2));
    const QTime before = QTime::currentTime().addSecs(-300);
    emit engine_.recorder.audio_dropped(300.0);  // as the recorder tells a 5-minute stall
    const QTime after = QTime::currentTime().addSecs(-300);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !warnings.isEmpty(); }, 60000));
    const QStringList expected{"Unterbrechung von 300 s um " + before.toString("HH:mm"),
                               "Unterbrechung von 300 s um " + after.toString("HH:mm")};
    EXPECT_TRUE(expected.contains(warnings.last())) << warnings.join(" | ").toStdString();
    meeting_.stop_recording();
}

// Past four hours a recording is one that was forgotten, whoever captures: the countdown's end
// ends it.
TEST_F(MeetingCore, NoRecordingGoesOnPastTheLongestMeeting) {
    meeting_.set_watch_following(true);
    meeting_.capture_started(7, "Firefox");
    user_.credentials.push_back(std::nullopt);
    meeting_.start_recording();
    test::countdown_ticks(meeting_).stop();  // the test ticks by hand
    const int most_parts = app::LONGEST_MEETING_SECONDS / engine_.recorder.part_seconds();
    ASSERT_TRUE(engine_.wait_for_captured_seconds(0.3));
    for (int part = 1;; ++part) {
        while (meeting_.remaining_time() > 0) meeting_.update_timer();
        meeting_.update_timer();
        if (meeting_.state() != State::recording) {
            EXPECT_EQ(part, most_parts);
            break;
        }
        ASSERT_LT(part, most_parts);
        test::countdown_ticks(meeting_).stop();
        const QString next = QString("Aufnahme läuft... (Teil %1)").arg(part + 1);
        ASSERT_TRUE(QTest::qWaitFor([&] { return statuses_.last() == next; }, 60000));
    }
    EXPECT_EQ(statuses_.last(), "Automatische Einreichung");
    EXPECT_EQ(meeting_.state(), State::idle);
    meeting_.forget_captures();
}

TEST_F(MeetingCore, AnEarlierRecordingIsOfferedExportedAndSubmitted) {
    // A WAV as a killed run leaves it: its header never updated.
    record::create_file_path("output.mp3");
    // 48000 frames are the one second expected of the exported file below.
    test::write_recorded_wav(engine_.folder.wav(), 0, 48000);
    user_.credentials.push_back(login());
    meeting_.offer_pending_recordings();
    EXPECT_EQ(user_.asked, (QStringList{"pending?", "credentials"}));
    // Asking comes twice, for the pending recording and for the credentials, with work before,
    // between and after.
    EXPECT_EQ(states_, (std::vector<State>{State::submitting, State::asking, State::submitting,
                                           State::asking, State::submitting, State::idle}));
    ASSERT_EQ(service_.requests().size(), 1u);
    EXPECT_FALSE(std::filesystem::exists(engine_.folder.wav())) << "exported, yet kept";
    EXPECT_NEAR(test::decode_audio(engine_.folder.output()).seconds(), 1.0, 0.03);
}

using Service = test::InhibitServices::Service;
using Clock = std::chrono::steady_clock;
const QString recorded = "Ein Meeting wird aufgezeichnet.";
const QString uploaded = "Ein Meeting wird hochgeladen.";

double seconds_between(Clock::time_point from, Clock::time_point to) {
    return std::chrono::duration<double>(to - from).count();
}

TEST_F(MeetingCore, ThePortalHoldsOffSleepWhileRecordingAndUploadingButNotWhileTheUserIsAsked) {
    test::InhibitServices desktop({Service::portal});
    // Runs the event loop until the held reasons match, since the calls over the bus need it to
    // get through. It returns as soon as they do; the 60 s only bound a failure.
    const auto held = [&](const QStringList& reasons) {
        return QTest::qWaitFor([&] { return desktop.held() == reasons; }, 60000);
    };
    // Stays at -1 if the question never came, which the printed line would show.
    double released_for_question = -1;
    user_.on_question = [&] {
        const Clock::time_point asked = Clock::now();
        EXPECT_TRUE(held({})) << desktop.held().join(", ").toStdString();
        // Once nothing is held, the last call is the one that released it.
        released_for_question = seconds_between(asked, desktop.calls().back().at);
    };
    user_.after_work = [&] {
        // Waits inside the flow until the inhibition has arrived; short work could otherwise be
        // over before the bus had answered.
        EXPECT_TRUE(held({uploaded})) << desktop.held().join(", ").toStdString();
    };
    user_.credentials.push_back(login());

    const Clock::time_point clicked = Clock::now();
    meeting_.start_recording();
    ASSERT_TRUE(held({recorded}));
    const test::InhibitServices::Call inhibit = desktop.inhibits(Service::portal).at(0);
    const uint suspend_and_idle = 4 | 8;
    // In the portal's flags 4 is suspend and 8 is idle. Masking with 12 demands both and lets
    // further bits pass.
    EXPECT_EQ(inhibit.arguments.value(1).toUInt() & suspend_and_idle, suspend_and_idle);
    ASSERT_TRUE(engine_.wait_for_captured_seconds(0.3));

    meeting_.stop_recording();
    const Clock::time_point uploaded_at = Clock::now();
    ASSERT_TRUE(held({}));
    ASSERT_EQ(service_.requests().size(), 1u);
    QStringList reasons;
    for (const auto& call : desktop.inhibits(Service::portal)) {
        reasons << call.reason;
    }
    // The recording; the export; the upload, after the credentials.
    EXPECT_EQ(reasons, (QStringList{recorded, uploaded, uploaded}));
    const auto& calls = desktop.calls();
    // The times are only printed; no limit is set on them, as they depend on the machine.
    std::cout << "click to the inhibit call: " << seconds_between(clicked, inhibit.at)
              << " s; the credentials dialog to the release: " << released_for_question
              << " s; the upload's end to the release: "
              << seconds_between(uploaded_at, calls.back().at) << " s\n";
    // The portal has no cookie to hand back: an inhibition ends by closing its request object.
    EXPECT_EQ(calls.back().member, "Close");
}

// What the desktop must be told in each state: the reasons held, fixed here rather than taken
// from the code under test.
QStringList held_in(State state) {
    if (state == State::recording || state == State::waiting) return {recorded};
    if (state == State::submitting) return {uploaded};
    return {};
}

TEST_F(MeetingCore, WithoutThePortalOneOtherServiceIsUsedAndEveryCookieHandedBack) {
    test::InhibitServices desktop({Service::power_management, Service::screen_saver});
    for (State state : {State::recording, State::waiting, State::recording, State::submitting,
                        State::asking, State::submitting, State::idle}) {
        inhibition_.follow(state);
        ASSERT_TRUE(QTest::qWaitFor([&] { return desktop.held() == held_in(state); }, 60000))
            << "in state " << int(state) << ": " << desktop.held().join(", ").toStdString();
    }
    const std::size_t used = desktop.inhibits(Service::power_management).size();
    const std::size_t other = desktop.inhibits(Service::screen_saver).size();
    EXPECT_TRUE((used == 3 && other == 0) || (used == 0 && other == 3)) << used << ", " << other;
}

// A desktop whose only service is GNOME's session manager, which holds off the logout too: the
// logout, suspend and idle are held while recording and uploading, and the cookie it gave back.
TEST_F(MeetingCore, OnASessionManagerDesktopTheLogoutIsHeldOffWhileRecordingAndUploading) {
    test::InhibitServices desktop({Service::session_manager});
    const auto held = [&](const QStringList& reasons) {
        return QTest::qWaitFor([&] { return desktop.held() == reasons; }, 60000);
    };
    user_.on_question = [&] { EXPECT_TRUE(held({})) << desktop.held().join(", ").toStdString(); };
    user_.after_work = [&] {
        EXPECT_TRUE(held({uploaded})) << desktop.held().join(", ").toStdString();
    };
    user_.credentials.push_back(login());
    meeting_.start_recording();
    ASSERT_TRUE(held({recorded})) << desktop.held().join(", ").toStdString();
    ASSERT_TRUE(engine_.wait_for_captured_seconds(0.3));
    meeting_.stop_recording();
    ASSERT_TRUE(held({}));
    EXPECT_EQ(service_.requests().size(), 1u);

    const auto inhibits = desktop.inhibits(Service::session_manager);
    ASSERT_FALSE(inhibits.empty());
    const uint logout_suspend_idle = 1 | 4 | 8;
    for (const auto& inhibit : inhibits) {
        // Inhibit(app_id, toplevel_xid, reason, flags).
        EXPECT_EQ(inhibit.arguments.value(0).toString(), "talvik");
        EXPECT_EQ(inhibit.arguments.value(3).toUInt() & logout_suspend_idle, logout_suspend_idle);
    }
    EXPECT_EQ(desktop.calls().back().member, "Uninhibit");
}

TEST_F(MeetingCore, AServiceThatRefusesIsAskedOnceForARecordingAndTheNextOneServes) {
    test::InhibitServices desktop({Service::screen_saver}, {Service::portal});
    for (int recording = 1; recording <= 2; ++recording) {
        for (State state :
             {State::recording, State::waiting, State::recording, State::submitting, State::idle}) {
            inhibition_.follow(state);
            ASSERT_TRUE(QTest::qWaitFor([&] { return desktop.held() == held_in(state); }, 60000));
        }
        EXPECT_EQ(desktop.inhibits(Service::portal).size(), std::size_t(recording));
        EXPECT_EQ(desktop.inhibits(Service::screen_saver).size(), std::size_t(2 * recording));
    }
}

// GNOME's portal backend takes a request it then refuses, and a session manager may give a
// cookie for nothing held: only what the service holds counts. Outside a sandbox the session
// manager comes before the portal.
TEST_F(MeetingCore, WhatAServiceAnswersButDoesNotHoldCountsAsRefused) {
    struct Case {
        const char* desktop;
        std::vector<Service> served, refusing_later;
        Service holding;
    };
    const Case cases[] = {
        {"GNOME outside a sandbox",
         {Service::session_manager, Service::portal},
         {},
         Service::session_manager},
        {"a portal whose backend refuses",
         {Service::screen_saver},
         {Service::portal},
         Service::screen_saver},
        {"a session manager holding nothing",
         {Service::portal},
         {Service::session_manager},
         Service::portal},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.desktop);
        test::InhibitServices desktop(c.served, {}, c.refusing_later);
        inhibition_.follow(State::recording);
        ASSERT_TRUE(
            QTest::qWaitFor([&] { return desktop.held() == held_in(State::recording); }, 60000))
            << desktop.held().join(", ").toStdString();
        EXPECT_EQ(desktop.inhibits(c.holding).size(), 1u);
        for (const Service other : {Service::session_manager, Service::portal,
                                    Service::power_management, Service::screen_saver}) {
            const bool earlier = std::find(c.refusing_later.begin(), c.refusing_later.end(),
                                           other) != c.refusing_later.end();
            if (other != c.holding && !earlier) {
                EXPECT_TRUE(desktop.inhibits(other).empty());
            }
        }
        inhibition_.follow(State::idle);
        ASSERT_TRUE(QTest::qWaitFor([&] { return desktop.held().isEmpty(); }, 60000));
    }
}

TEST_F(MeetingCore, WithNothingPendingTheStartPassesNoStageOfTheUpload) {
    test::InhibitServices desktop({Service::session_manager});
    meeting_.offer_pending_recordings();
    EXPECT_TRUE(states_.empty());
    EXPECT_TRUE(desktop.inhibits(Service::session_manager).empty());
}

TEST(Inhibition, IsHeldWhileARecordingRunsOrItsWorkRunsAndNeverWhileTheUserIsAsked) {
    // Spells out the expected texts, which the tests above partly take from inhibition_reason
    // itself.
    const std::pair<State, std::optional<QString>> cases[] = {
        {State::idle, std::nullopt},   {State::recording, recorded},  {State::waiting, recorded},
        {State::submitting, uploaded}, {State::asking, std::nullopt},
    };
    for (const auto& [state, reason] : cases) {
        EXPECT_EQ(app::inhibition_reason(state), reason) << int(state);
    }
}

}  // namespace

int main(int argc, char** argv) {
    // Takes the test options out of argv before Qt reads the rest.
    testing::InitGoogleTest(&argc, argv);
    // Must exist before the tests run, as their timers and waits need its event handling.
    QCoreApplication application(argc, argv);  // no display: the core needs none
    return RUN_ALL_TESTS();
}
