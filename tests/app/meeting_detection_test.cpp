// The watch on the microphone against a real PipeWire session (pipewire, wireplumber and
// pipewire-pulse in a runtime folder of the test's own, on the test's private bus), with
// microphone_client as the meeting program, and the meeting's offers that follow it.
#include "app/desktop/meeting_detection.h"

#include <alsa/asoundlib.h>
#include <gtest/gtest.h>
#include <pulse/simple.h>

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <iostream>
#include <map>

#include "app/meeting/meeting.h"
#include "app/meeting/user.h"
#include "app/settings/settings.h"
#include "app/watch/microphone_watch.h"
#include "support.h"

QT_BEGIN_NAMESPACE
// Readable failures.
inline void PrintTo(const QStringList& texts, std::ostream* out) {
    *out << texts.join(" | ").toStdString();
}
QT_END_NAMESPACE

namespace {

using namespace std::chrono_literals;

// Waits, serving the event loop, until `condition` holds; false when a minute went by first, which
// only a broken watch takes.
template <typename Condition>
bool wait_until(Condition condition, int timeout_ms = 60000) {
    QElapsedTimer waited;
    waited.start();
    while (!condition()) {
        if (waited.elapsed() > timeout_ms) return false;
        QTest::qWait(10);
    }
    return true;
}

// PipeWire as a desktop runs it; it can be stopped and started again, as a crash or an update
// does.
class PipeWire {
public:
    PipeWire() {
        qputenv("XDG_RUNTIME_DIR", QFile::encodeName(runtime_.path()));
        qputenv("XDG_CONFIG_HOME", QFile::encodeName(config_.path()));
        // Without systemd-logind wireplumber's Bluetooth monitor ends wireplumber itself.
        QDir(config_.path()).mkpath("wireplumber/bluetooth.lua.d");
        QFile bluetooth(config_.path() + "/wireplumber/bluetooth.lua.d/51-talvik-test.lua");
        bluetooth.open(QIODevice::WriteOnly);
        bluetooth.write("bluez_monitor.enabled = false\n");
    }
    ~PipeWire() { stop(); }

    bool start() {
        // What a stopped PipeWire leaves behind would make the new one fail or look alive.
        QFile::remove(runtime_.path() + "/pipewire-0");
        QFile::remove(runtime_.path() + "/pipewire-0.lock");
        QDir(runtime_.path() + "/pulse").removeRecursively();
        QDir(runtime_.path()).mkdir("pulse");
        processes_.push_back(std::make_unique<test::Child>("pipewire", QStringList{}, true));
        if (!wait_until([&] { return QFile::exists(runtime_.path() + "/pipewire-0"); })) {
            return false;
        }
        processes_.push_back(std::make_unique<test::Child>("wireplumber", QStringList{}, true));
        processes_.push_back(std::make_unique<test::Child>("pipewire-pulse", QStringList{}, true));
        return wait_until([&] { return pactl({"info"}); });
    }
    void stop() {
        while (!processes_.empty()) processes_.pop_back();  // the last started ends first
    }
    // A microphone the session manager makes the default, as ALSA's would be.
    bool add_microphone() {
        return pactl({"load-module", "module-null-sink", "sink_name=feed"}) &&
               pactl({"load-module", "module-remap-source", "master=feed.monitor",
                      "source_name=microphone", "source_properties=priority.session=2009"}) &&
               wait_until([&] {
                   return pactl({"set-default-source", "microphone"});
               });
    }
    bool pactl(const QStringList& arguments, QString* output = nullptr) {
        QProcess pactl;
        pactl.start("pactl", arguments);
        const bool done = pactl.waitForFinished(15000) && pactl.exitCode() == 0;
        if (output) *output = QString::fromUtf8(pactl.readAllStandardOutput());
        return done;
    }
    // Whether a client of that name is connected.
    bool has_client(const QString& name) {
        QString clients;
        return pactl({"list", "clients"}, &clients) &&
               clients.contains("application.name = \"" + name + "\"");
    }

private:
    QTemporaryDir runtime_;
    QTemporaryDir config_;
    std::vector<std::unique_ptr<test::Child>> processes_;
};

// A program that captures until it is stopped; returns once its stream captures.
std::unique_ptr<test::Child> capture(const QString& name, const QStringList& options = {}) {
    auto client =
        std::make_unique<test::Child>(TALVIK_MICROPHONE_CLIENT, QStringList{name} + options);
    client->process().setReadChannel(QProcess::StandardOutput);
    EXPECT_TRUE(wait_until([&] { return client->process().canReadLine(); }, 30000))
        << name.toStdString() << " did not capture";
    EXPECT_EQ(client->process().readLine().trimmed(), "ready");
    return client;
}

// What a watch told, by program: streams capturing now.
struct Told {
    explicit Told(app::MicrophoneWatch& watch) {
        QObject::connect(&watch, &app::MicrophoneWatch::capture_started,
                         [this](quint64 stream, const QString& program) {
                             capturing[stream] = program;
                             started << program;
                         });
        QObject::connect(&watch, &app::MicrophoneWatch::capture_stopped,
                         [this](quint64 stream) { capturing.erase(stream); });
    }
    std::map<quint64, QString> capturing;
    QStringList started;
};

class MicrophoneWatch : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(pipewire_.start());
        ASSERT_TRUE(pipewire_.add_microphone());
    }

    test::TempHome home_;
    PipeWire pipewire_;
};

TEST_F(MicrophoneWatch, TellsWhenAMeetingProgramStartsAndStopsCapturing) {
    const auto watch = app::watch_microphone();
    Told told(*watch);
    ASSERT_TRUE(wait_until([&] { return pipewire_.has_client("Talvik"); }));
    QElapsedTimer since_start;
    since_start.start();
    auto firefox = capture("Firefox");
    ASSERT_TRUE(wait_until([&] { return !told.capturing.empty(); }));
    std::cout << "[ figure ] from the program's start to the report: " << since_start.elapsed()
              << " ms\n";
    EXPECT_EQ(told.started, QStringList{"Firefox"});
    firefox->stop();
    EXPECT_TRUE(wait_until([&] { return told.capturing.empty(); }));
}

TEST_F(MicrophoneWatch, CountsNoModuleMonitorLevelMeterOrTalvikItself) {
    const auto watch = app::watch_microphone();
    Told told(*watch);
    ASSERT_TRUE(wait_until([&] { return pipewire_.has_client("Talvik"); }));
    // The microphone's own remapping stream captures since the start; a loopback, a recorder of
    // the speaker, a level meter and a stream of this very process join it.
    ASSERT_TRUE(pipewire_.pactl({"load-module", "module-loopback", "source=microphone"}));
    auto monitor = capture("Speaker recorder", {"--source", "feed.monitor"});
    auto meter = capture("Level meter", {"--peak"});
    const pa_sample_spec spec = {PA_SAMPLE_S16LE, 48000, 1};
    pa_simple* own = pa_simple_new(nullptr, "Talvik tests", PA_STREAM_RECORD, nullptr, "own", &spec,
                                   nullptr, nullptr, nullptr);
    ASSERT_NE(own, nullptr);
    // And one through PipeWire's ALSA plugin, as Talvik captures "Talvik Input": the process id
    // is on its client only.
    snd_pcm_t* alsa = nullptr;
    ASSERT_EQ(snd_pcm_open(&alsa, "pipewire", SND_PCM_STREAM_CAPTURE, 0), 0);
    ASSERT_EQ(snd_pcm_set_params(alsa, SND_PCM_FORMAT_S16_LE, SND_PCM_ACCESS_RW_INTERLEAVED, 1,
                                 48000, 1, 500000),
              0);
    ASSERT_EQ(snd_pcm_start(alsa), 0);
    ASSERT_TRUE(wait_until([&] {
        QString streams;
        return pipewire_.pactl({"list", "source-outputs"}, &streams) &&
               streams.contains("PipeWire ALSA");
    }));
    // The server answers in order: once the meeting program is told, every stream before it has
    // been looked at.
    auto zoom = capture("Zoom");
    ASSERT_TRUE(wait_until([&] { return !told.started.empty(); }));
    // And nothing that came late: a second meeting program is told after all of them.
    auto teams = capture("Teams");
    ASSERT_TRUE(wait_until([&] { return told.started.size() >= 2; }));
    EXPECT_EQ(told.started, (QStringList{"Zoom", "Teams"}));
    pa_simple_free(own);
    snd_pcm_close(alsa);
}

TEST_F(MicrophoneWatch, ComesBackAfterTheAudioServerRestarted) {
    const auto watch = app::watch_microphone();
    Told told(*watch);
    auto firefox = capture("Firefox");
    ASSERT_TRUE(wait_until([&] { return told.capturing.size() == 1; }));
    firefox.reset();
    pipewire_.stop();
    // The server going is the end of every stream it had.
    EXPECT_TRUE(wait_until([&] { return told.capturing.empty(); }));
    ASSERT_TRUE(pipewire_.start());
    ASSERT_TRUE(pipewire_.add_microphone());
    auto again = capture("Firefox");
    EXPECT_TRUE(wait_until([&] { return told.capturing.size() == 1; }));
    EXPECT_EQ(told.started, (QStringList{"Firefox", "Firefox"}));
}

TEST_F(MicrophoneWatch, WithoutAnAudioServerItWaitsForOneQuietly) {
    pipewire_.stop();
    const auto watch = app::watch_microphone();
    Told told(*watch);
    QSignalSpy following(watch.get(), &app::MicrophoneWatch::following_changed);
    ASSERT_TRUE(pipewire_.start());
    ASSERT_TRUE(pipewire_.add_microphone());
    // It comes by itself once there is a server, and follows it from then on.
    EXPECT_TRUE(
        wait_until([&] { return !following.isEmpty() && following.last().at(0).toBool(); }));
    auto firefox = capture("Firefox");
    EXPECT_TRUE(wait_until([&] { return told.started == QStringList{"Firefox"}; }));
}

// Answers no question: writes down what it was asked.
class Asked : public app::User {
public:
    QStringList asked;
    std::optional<app::Credentials> ask_for_credentials(app::CredentialMemory&, const QString&,
                                                        const QString&) override {
        asked << "credentials";
        return std::nullopt;
    }
    bool ask_to_retry(const QString& title, const QString&, const QString&) override {
        asked << title;
        return false;
    }
    app::PendingAnswer ask_about_pending(const app::EarlierRecording&) override {
        return app::PendingAnswer::later;
    }
    void warn(const QString& title, const QString& text, const QString&) override {
        asked << title + ": " + text;
    }
    void warn_meanwhile(const QString& title, const QString&, const QString&) override {
        asked << title;
    }
    void run_with_progress(const QString&, bool,
                           const std::function<void(const record::Progress&)>& work,
                           std::chrono::milliseconds) override {
        work([](double) { return true; });
    }
    bool looks_elsewhere() const override { return true; }
};

class MeetingDetection : public MicrophoneWatch {
protected:
    void SetUp() override {
        MicrophoneWatch::SetUp();
        engine_.sources.choose(test::TestSources::Kind::fed);
        record::create_file_path("output.mp3");
        QObject::connect(&meeting_.alerts(), &app::Alerts::raised,
                         [this](app::Alert alert, const app::AlertText& text) {
                             if (alert == app::Alert::offer) offers_ << text;
                         });
    }
    QStringList keys(const app::AlertText& text) {
        QStringList keys;
        for (const auto& action : text.actions) keys << action.key;
        return keys;
    }

    test::Engine engine_;
    Asked user_;
    app::Meeting meeting_{engine_.recorder, engine_.pending, engine_.device, engine_.folder, user_};
    QList<app::AlertText> offers_;
};

TEST_F(MeetingDetection, OffersToRecordAndThenToEndWhenTheMeetingsProgramIsGone) {
    app::MeetingDetection detection(meeting_);
    ASSERT_TRUE(detection.enabled());
    meeting_.offers().set_quiet_time(2s);
    auto firefox = capture("Firefox");
    ASSERT_TRUE(wait_until([&] { return !offers_.isEmpty(); }));
    EXPECT_EQ(offers_[0].title, "Meeting erkannt");
    EXPECT_EQ(offers_[0].body,
              "„Firefox“ benutzt das Mikrofon. Soll das Meeting aufgezeichnet werden?");
    EXPECT_EQ(keys(offers_[0]), (QStringList{"record", "dismiss"}));
    // Nothing is recorded before the user says so.
    EXPECT_EQ(meeting_.state(), app::MeetingState::idle);

    meeting_.start_recording();
    ASSERT_EQ(meeting_.state(), app::MeetingState::recording);
    const std::vector<int16_t> block(4800 * 2, 1000);
    ASSERT_TRUE(engine_.sources.tap().wait_until_started());
    engine_.feed(block.data(), 4800);
    firefox->stop();
    QElapsedTimer since_stop;
    since_stop.start();
    ASSERT_TRUE(wait_until([&] { return offers_.size() == 2; }));
    std::cout << "[ figure ] the offer to end, after a quiet time of 2 s: " << since_stop.elapsed()
              << " ms after the program stopped\n";
    EXPECT_EQ(offers_[1].body,
              "Das Meeting scheint beendet: „Firefox“ benutzt das Mikrofon nicht mehr.");
    EXPECT_EQ(keys(offers_[1]), (QStringList{"stop", "dismiss"}));
    EXPECT_EQ(meeting_.state(), app::MeetingState::recording);  // offered, not done

    // "Aufnahme beenden" in the offer is the window's stop: the login is asked.
    meeting_.stop_recording();
    EXPECT_EQ(user_.asked, QStringList{"credentials"});
    EXPECT_EQ(meeting_.offers().offer().kind, app::Offer::none);
}

TEST_F(MeetingDetection, AProgramBackBeforeTheQuietTimeEndsIsNoEnd) {
    app::MeetingDetection detection(meeting_);
    meeting_.offers().set_quiet_time(3s);
    meeting_.start_recording();
    auto firefox = capture("Firefox");
    firefox->stop();
    // Due once the program was seen and then gone.
    ASSERT_TRUE(wait_until([&] { return meeting_.offers().next_check().has_value(); }));
    auto again = capture("Firefox");  // the browser's new stream after a change of device
    ASSERT_TRUE(wait_until([&] { return !meeting_.offers().next_check(); }));
    // The first stop's quiet time was called off: the one offer comes a quiet time after the
    // second stop, not earlier.
    QElapsedTimer since_stop;
    again->stop();
    since_stop.start();
    ASSERT_TRUE(wait_until([&] { return !offers_.isEmpty(); }));
    EXPECT_EQ(offers_.size(), 1);
    EXPECT_GE(since_stop.elapsed(), 2900) << "offered at the first stop's quiet time";
    meeting_.stop_recording();
}

TEST_F(MeetingDetection, SwitchedOffItHasNoConnectionAndRemembersSo) {
    {
        app::MeetingDetection detection(meeting_);
        ASSERT_TRUE(wait_until([&] { return pipewire_.has_client("Talvik"); }));
        QSignalSpy switched(&detection, &app::MeetingDetection::enabled_changed);
        detection.set_enabled(false);
        EXPECT_EQ(switched.count(), 1);
        EXPECT_TRUE(wait_until([&] { return !pipewire_.has_client("Talvik"); }));
    }
    app::MeetingDetection next_start(meeting_);
    EXPECT_FALSE(next_start.enabled());
    auto firefox = capture("Firefox");
    // Off from its start, it never connected: a watch made with it would be on the server by now.
    EXPECT_FALSE(pipewire_.has_client("Talvik"));
    EXPECT_TRUE(offers_.isEmpty());
    next_start.set_enabled(true);
    EXPECT_TRUE(app::read_settings()->value("meetings/detect").toBool());
    EXPECT_TRUE(wait_until([&] { return pipewire_.has_client("Talvik"); }))
        << "the check above could not have seen it";
}

}  // namespace
