// The meeting without a widget or a display: under a QCoreApplication, with a script in the
// user's place, on a JACK fixture device and the local HTTPS service.
#include "app/meeting.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QTest>
#include <deque>

#include "app/user.h"
#include "https_service.h"
#include "record/data_folder.h"
#include "record/pending.h"
#include "support.h"

namespace {

using State = app::Meeting::State;

// Answers the meeting's questions from a list; writes down what it was asked and told.
class ScriptedUser : public app::User {
public:
    std::deque<std::optional<app::Credentials>> credentials;
    QStringList asked;

    std::optional<app::Credentials> ask_for_credentials(app::CredentialMemory&,
                                                        const QString&) override {
        asked << "credentials";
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
                           const std::function<void(app::TaskProgress&)>& work,
                           std::chrono::milliseconds) override {
        app::TaskProgress progress;
        work(progress);
    }
    bool looks_elsewhere() const override { return true; }
};

app::Credentials login() { return {"a@example.org", "secret", false, std::nullopt}; }

class MeetingCore : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        test::JackSuite::set_up({{"Talvik Input", {"440:0.3", "1000:0.3"}}});
    }
    static void TearDownTestSuite() { test::JackSuite::tear_down(); }
    void SetUp() override {
        QObject::connect(&meeting_, &app::Meeting::state_changed, &meeting_,
                         [this](State state) { states_.push_back(state); });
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
    std::vector<State> states_;
    QStringList statuses_;
};

TEST_F(MeetingCore, AStopSubmitsWhatTheEngineKeptAndTheStateFollowsTheRecorder) {
    user_.credentials.push_back(login());
    meeting_.start_recording();
    // The recorder tells its new state at once: no event loop needed for the state to follow.
    EXPECT_EQ(meeting_.state(), State::recording);
    EXPECT_TRUE(meeting_.countdown().isActive());
    ASSERT_TRUE(engine_.wait_for_captured_seconds(0.5));

    meeting_.stop_recording();
    EXPECT_EQ(meeting_.state(), State::idle);
    EXPECT_FALSE(meeting_.countdown().isActive());
    EXPECT_EQ(states_, (std::vector<State>{State::recording, State::submitting, State::idle}));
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
    service_.answer_with({429});
    user_.credentials.push_back(login());
    meeting_.start_recording();
    ASSERT_TRUE(engine_.wait_for_captured_seconds(0.3));
    meeting_.countdown().stop();  // the test ticks by hand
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

TEST_F(MeetingCore, AnEarlierRecordingIsOfferedExportedAndSubmitted) {
    // A WAV as a killed run leaves it: its header never updated.
    record::create_file_path("output.mp3");
    test::write_recorded_wav(engine_.folder.wav(), 0, 48000);
    user_.credentials.push_back(login());
    meeting_.offer_pending_recordings();
    EXPECT_EQ(user_.asked, (QStringList{"pending?", "credentials"}));
    EXPECT_EQ(states_, (std::vector<State>{State::submitting, State::idle}));
    ASSERT_EQ(service_.requests().size(), 1u);
    EXPECT_FALSE(std::filesystem::exists(engine_.folder.wav())) << "exported, yet kept";
    EXPECT_NEAR(test::decode_audio(engine_.folder.output()).seconds(), 1.0, 0.03);
}

}  // namespace

int main(int argc, char** argv) {
    testing::InitGoogleTest(&argc, argv);
    QCoreApplication application(argc, argv);  // no display: the core needs none
    return RUN_ALL_TESTS();
}
