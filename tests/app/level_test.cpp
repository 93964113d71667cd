/*
 * Checks what a recording user is told about sound level, silence and disk room. The first tests
 * hand invented levels and clock times straight to the watch, the bars and the warning text, so
 * seconds of silence pass without waiting. The window tests record from a JACK device run as a
 * separate process: its tones go through the engine to the window's meter and warning label, and
 * the tests read both back, partly against the samples the engine kept. Server and device are
 * shared by these window tests, so each one begins by switching the device back to sound.
 */
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <QAccessible>
#include <QRegularExpression>
#include <QTest>
#include <QVBoxLayout>
#include <algorithm>
#include <cstring>

#include "app/watch/level_watch.h"
#include "app_fixture.h"

namespace {

using namespace std::chrono_literals;
using app::Clock;
using test::ModalScript;

// Builds one report for all channels, one peak a channel. Zero frames stands for a tick in which
// no audio arrived; an empty clipped list means no channel clipped.
record::InputLevels levels(std::vector<double> peaks, uint64_t frames = 4800,
                           std::vector<bool> clipped = {}) {
    record::InputLevels l;
    l.frames = frames;
    // Must come before the move below: the default list takes its length from peaks, which is no
    // longer dependable once moved from.
    l.clipped = clipped.empty() ? std::vector<bool>(peaks.size()) : clipped;
    l.peak_dbfs = std::move(peaks);
    return l;
}

// What the window saw each tenth of a second, and when it must warn.
struct SilenceCase {
    const char* name;
    std::vector<std::pair<double, record::InputLevels>> ticks;  // (seconds since start, levels)
    // Seconds since start at which the warning is asked for. It may lie after the last tick, so
    // the answer has to follow from the time passed and not only from a new block.
    double at;
    // Whole seconds of silence to report, or nullopt when no warning is due.
    std::optional<int> warning;
};

TEST(SilenceWatch, WarnsAfterTenSecondsWithoutSoundAndNotBefore) {
    const auto loud = levels({-20, -70});
    const auto quiet = levels({-61, -75});
    const auto nothing = levels({-61, -61}, 0);
    // Silence counts from the last tick with sound, or from the start if there was none, and is
    // cut to whole seconds. In "sound, then silence" the last sound is at 1, so 13.5 gives 12.5
    // and reports 12; counting from the first quiet tick at 2 would give 11. Sound at 9 asked
    // about at 18.9 is 9.9 seconds, still short of ten.
    const SilenceCase cases[] = {
        {"silent from the start", {{1, quiet}, {9.9, quiet}}, 9.9, std::nullopt},
        {"silent from the start, ten seconds", {{1, quiet}, {10, quiet}}, 10, 10},
        {"one channel is enough", {{1, quiet}, {9, loud}, {18.9, quiet}}, 18.9, std::nullopt},
        {"sound, then silence", {{1, loud}, {2, quiet}, {13.5, quiet}}, 13.5, 12},
        {"no block at all", {{1, loud}, {2, nothing}, {11, nothing}}, 11, 10},
        {"a level just at the floor is sound", {{9, levels({-60, -99})}}, 18.9, std::nullopt},
        {"sound returns", {{1, loud}, {15, quiet}, {15.1, loud}}, 15.1, std::nullopt},
    };
    for (const SilenceCase& c : cases) {
        // A fixed zero point is enough, as the watch is given each time and only differences
        // matter.
        const Clock::time_point start{};
        app::SilenceWatch watch;
        watch.start(start);
        for (const auto& [seconds, l] : c.ticks) {
            watch.add(l, start + std::chrono::duration_cast<Clock::duration>(
                                     std::chrono::duration<double>(seconds)));
        }
        const auto at = start + std::chrono::duration_cast<Clock::duration>(
                                    std::chrono::duration<double>(c.at));
        EXPECT_EQ(watch.warning_seconds(at), c.warning) << c.name;
    }
}

// The times given imply a hold of 500 ms and then a fall of 20 dB a second: at 1000 ms the bar has
// fallen for half a second, from -6 to -16. By 3000 ms it would have reached -56, so the signal at
// -30 stops it.
TEST(MeterBar, HoldsThePeakThenFallsAndLightsAClipForASecond) {
    const Clock::time_point t{};
    app::MeterBar bar;
    bar.show(-6, false, t);
    EXPECT_DOUBLE_EQ(bar.level_dbfs(), -6);
    bar.show(-30, false, t + 400ms);  // held
    EXPECT_DOUBLE_EQ(bar.level_dbfs(), -6);
    bar.show(-30, false, t + 1000ms);  // half a second after the hold: 10 dB lower
    EXPECT_NEAR(bar.level_dbfs(), -16, 1e-9);
    bar.show(-30, false, t + 3000ms);  // down to the signal, not below it
    EXPECT_DOUBLE_EQ(bar.level_dbfs(), -30);
    bar.show(-10, false, t + 3100ms);  // a louder peak shows at once
    EXPECT_DOUBLE_EQ(bar.level_dbfs(), -10);
    EXPECT_FALSE(bar.clip_lit());

    bar.show(0, true, t + 4000ms);
    EXPECT_TRUE(bar.clip_lit());
    bar.show(-10, false, t + 4900ms);
    EXPECT_TRUE(bar.clip_lit());
    // Exactly one second after the clip the light is already out; at 900 ms it was still on.
    bar.show(-10, false, t + 5000ms);
    EXPECT_FALSE(bar.clip_lit());
}

TEST(MeterBars, OneAChannelUpToEightThenTheLoudest) {
    const auto eight = app::levels_for_bars(levels({-1, -2, -3, -4, -5, -6, -7, -8}));
    EXPECT_EQ(eight.peak_dbfs.size(), 8u);
    // The peak comes from the third channel and the clip from the ninth, whose own peak is only
    // -61. The single bar must therefore light for a clip on any channel, not just on the loudest.
    const auto ten = app::levels_for_bars(
        levels({-40, -30, -3, -50, -61, -61, -61, -61, -61, -61}, 4800,
               {false, false, false, false, false, false, false, false, true, false}));
    ASSERT_EQ(ten.peak_dbfs.size(), 1u);
    EXPECT_EQ(ten.peak_dbfs[0], -3);
    EXPECT_TRUE(ten.clipped[0]);
}

TEST(LevelMeterBars, AboveEightChannelsOneBarMovesWithTheLoudest) {
    app::LevelMeter meter;
    meter.start(10);
    ASSERT_EQ(meter.bars().size(), 1u);
    EXPECT_EQ(meter.bars()[0]->accessibleName(), "Pegel");
    meter.show_levels(levels({-61, -61, -61, -61, -61, -61, -61, -61, -61, -12}), Clock::now());
    EXPECT_EQ(meter.bars()[0]->value(), -12) << "the tenth channel's level is not shown";
}

// The first argument is the room in seconds. Room equal to the second argument gives no text yet.
// Minutes are rounded down, so 1000 seconds, 16.7 minutes, reads 16, and 119 seconds reads 1 with
// the singular word.
TEST(DiskRoomWarning, SaysHowManyMinutesTheRoomLasts) {
    EXPECT_EQ(app::disk_room_warning_text(3600, 3600), "");
    EXPECT_EQ(app::disk_room_warning_text(5000, 60), "");
    EXPECT_EQ(app::disk_room_warning_text(1000, 3600),
              "Der Speicherplatz reicht nur noch für etwa 16 Minuten Aufnahme.");
    EXPECT_EQ(app::disk_room_warning_text(119, 3600),
              "Der Speicherplatz reicht nur noch für etwa 1 Minute Aufnahme.");
    EXPECT_EQ(app::disk_room_warning_text(30, 3600),
              "Der Speicherplatz reicht nur noch für weniger als 1 Minute Aufnahme.");
}

// The window on a device whose first channel plays a -6 dBFS tone and whose second clips; the
// test switches both to silence and back.
class LevelWindow : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        // Each channel is given as frequency and amplitude. 0.5 is 20·log10(0.5), about -6 dBFS;
        // 2.0 is twice full scale, so that channel clips.
        test::JackSuite::set_up({{"Talvik Input", {"440:0.5", "1000:2.0"}}});
        device_ = &test::JackSuite::client(0);
    }
    static void TearDownTestSuite() { test::JackSuite::tear_down(); }
    void SetUp() override {
        // An earlier test may have left the shared device silent.
        switch_device("sound");
        program_ = std::make_unique<test::Program>(engine);
        window_ = &program_->window;
    }
    void TearDown() override {
        // A failed assertion can leave a test while the shared server is still paused; without
        // this the next test would meet a stopped server.
        test::JackSuite::server().resume();
        EXPECT_TRUE(engine.end_capture());
    }

    // Returns once the device plays the new way.
    static void switch_device(const char* signal) {
        // The device takes one command a line and answers each with a line of its own.
        device_->write(QByteArray(signal) + "\n");
        ASSERT_TRUE(device_->waitForBytesWritten(10000));
        while (!device_->canReadLine()) ASSERT_TRUE(device_->waitForReadyRead(30000));
        // Reading the answer also removes it, so the next switch waits for its own reply and not
        // for an old one.
        ASSERT_EQ(device_->readLine().trimmed(), "ok");
    }
    // Empty when the label is hidden, whatever text it still carries, so the tests compare what
    // the user can see.
    QString warning() const {
        return window_->warning_label->isVisible() ? window_->warning_label->text() : QString();
    }
    bool audible_on_every_bar() const {
        const auto& bars = window_->level_meter->bars();
        // all_of is true for an empty list, and there are no bars before a recording starts;
        // without the first check the waits would end at once.
        return !bars.empty() && std::all_of(bars.begin(), bars.end(), [](QProgressBar* bar) {
            return bar->value() > bar->minimum();
        });
    }
    // The loudest sample of a channel in what the engine kept, in dBFS.
    double kept_peak_dbfs(int channel) const {
        int peak = 0;
        for (const record::SampleBlock& block : engine.captured_blocks()) {
            // Samples are interleaved and the step of 2 is the device's channel count. The peak
            // covers everything captured so far, so one loud moment anywhere decides it.
            for (std::size_t i = channel; i < block.size(); i += 2) {
                peak = std::max(peak, std::abs(int(block[i])));
            }
        }
        return record::to_dbfs(peak);
    }

    static inline QProcess* device_ = nullptr;
    // Members are built in this order and destroyed in reverse: the program, made from the engine,
    // goes before it, and the temporary home outlasts both.
    test::TempHome home_;
    // The name must match the one given to the suite's set-up, which runs before any test object
    // is built, so the device is already there to be found.
    test::Engine engine{record::initialize_device("Talvik Input")};
    std::unique_ptr<test::Program> program_;
    app::Talvik* window_ = nullptr;
};

TEST_F(LevelWindow, MeterShowsEachChannelsPeakAndTheClipOnlyWhileRecording) {
    // An addition below the window's own widgets, empty while idle.
    auto* layout = qobject_cast<QVBoxLayout*>(window_->layout());
    ASSERT_NE(layout, nullptr);
    EXPECT_EQ(layout->itemAt(4)->widget(), window_->stop_button);
    EXPECT_EQ(layout->indexOf(window_->level_meter), 5);
    EXPECT_FALSE(window_->level_meter->isVisible());
    EXPECT_EQ(window_->level_meter->accessibleName(), "Pegel");

    QTest::mouseClick(window_->start_button, Qt::LeftButton);
    ASSERT_TRUE(QTest::qWaitFor([&] { return audible_on_every_bar(); }, 30000));
    const auto& bars = window_->level_meter->bars();
    ASSERT_EQ(bars.size(), 2u);
    ASSERT_TRUE(QTest::qWaitFor([&] { return bars[1]->property("clipped").toBool(); }, 30000));
    EXPECT_FALSE(bars[0]->property("clipped").toBool());
    // A steady tone: what the meter shows now is the peak of what the engine kept.
    EXPECT_NEAR(bars[0]->value(), kept_peak_dbfs(0), 1.0);
    // The check above compares the meter with the engine; this one compares it with the tone's
    // known amplitude, so an error shared by both would still show.
    EXPECT_NEAR(bars[0]->value(), -6.0, 1.0);
    EXPECT_EQ(bars[1]->value(), 0);
    EXPECT_TRUE(window_->level_meter->accessibleDescription().contains("dBFS"));
    EXPECT_TRUE(window_->level_meter->accessibleDescription().contains("übersteuert"));
    EXPECT_EQ(warning(), "");

    ModalScript script;
    // The answer has to be queued before the click: the stop opens its dialog inside the click,
    // which returns only once the dialog is closed.
    script.then(ModalScript::cancel());
    QTest::mouseClick(window_->stop_button, Qt::LeftButton);
    EXPECT_TRUE(script.done());
    EXPECT_FALSE(window_->level_meter->isVisible());
    EXPECT_TRUE(window_->level_meter->bars().empty());
}

TEST_F(LevelWindow, SilenceIsWarnedAboutAfterTenSecondsAndTheWarningGoesWithTheSound) {
    QTest::mouseClick(window_->start_button, Qt::LeftButton);
    // Sound has to be heard first, so that the silence is counted from the switch below and not
    // from the start of the recording.
    ASSERT_TRUE(QTest::qWaitFor([&] { return audible_on_every_bar(); }, 30000));
    switch_device("silence");
    const auto silent_from = Clock::now();
    // Deadlines here only end a broken run; the ten seconds are the watch's own test.
    ASSERT_TRUE(QTest::qWaitFor([&] { return warning().contains("kein Ton"); }, 60000));
    const double warned_after = std::chrono::duration<double>(Clock::now() - silent_from).count();
    std::printf("warned %.2f s after the device fell silent\n", warned_after);
    // Half a second of slack, because the clock was read only after the device had answered, when
    // its last sound was already a little in the past.
    EXPECT_GE(warned_after, 9.5);
    EXPECT_TRUE(warning().startsWith("Seit ") && warning().contains("kein Ton von „Talvik Input“"))
        << warning().toStdString();
    EXPECT_TRUE(window_->is_recording());  // warned, not interrupted
    EXPECT_EQ(window_->label->text(), "Aufnahme läuft...");

    switch_device("sound");
    const auto sound_from = Clock::now();
    ASSERT_TRUE(QTest::qWaitFor([&] { return warning().isEmpty(); }, 60000));
    std::printf("the warning went %.2f s after the sound returned\n",
                std::chrono::duration<double>(Clock::now() - sound_from).count());

    // Sound somewhere in it: the stop says nothing of silence.
    ModalScript script;
    script.then([this](QWidget* dialog) {
        EXPECT_EQ(warning(), "");
        ModalScript::cancel()(dialog);
    });
    QTest::mouseClick(window_->stop_button, Qt::LeftButton);
    EXPECT_TRUE(script.done());
}

TEST_F(LevelWindow, AnAudioServerThatStopsDeliveringIsWarnedAbout) {
    QTest::mouseClick(window_->start_button, Qt::LeftButton);
    ASSERT_TRUE(QTest::qWaitFor([&] { return audible_on_every_bar(); }, 30000));
    // With the server stopped no quiet samples arrive either, so the warning has to come from the
    // time without blocks alone.
    test::JackSuite::server().pause();
    const std::size_t frames = engine.captured_frames();
    ASSERT_TRUE(QTest::qWaitFor([&] { return warning().contains("kein Ton"); }, 60000));
    // No audio came meanwhile, but what was on its way: the stream's ring is drained every
    // 50 ms, and the server may have finished a period as it stopped.
    EXPECT_LE(engine.captured_frames(), frames + 0.1 * 48000);
    test::JackSuite::server().resume();
    // The sound is back; what the server's stop cost is told, and kept, as an interruption.
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return !warning().contains("kein Ton") && warning().contains("Unterbrechung"); },
        60000))
        << warning().toStdString();
}

TEST_F(LevelWindow, ARecordingSilentThroughoutIsSaidSoBeforeTheCredentials) {
    // Switched before the start: a single block of the tone would make this a recording with
    // sound.
    switch_device("silence");
    QTest::mouseClick(window_->start_button, Qt::LeftButton);
    ASSERT_TRUE(engine.wait_for_captured_seconds(1.0));
    ModalScript script;
    QString shown;
    script.then([&](QWidget* dialog) {
        // Read while the dialog is open, since the notice is gone once the submission ends.
        shown = warning();
        ModalScript::cancel()(dialog);
    });
    QTest::mouseClick(window_->stop_button, Qt::LeftButton);
    EXPECT_TRUE(script.done());
    // What the engine kept is silent to the meter: every sample below -60 dBFS.
    ASSERT_LT(std::max(kept_peak_dbfs(0), kept_peak_dbfs(1)), record::level_floor_dbfs);
    EXPECT_EQ(shown, "In der ganzen Aufnahme war kein Ton von „Talvik Input“ zu hören.");
    EXPECT_EQ(warning(), "") << "the notice outlived its submission";
    EXPECT_EQ(window_->label->text(), "Meeting aufzeichnen");
    EXPECT_TRUE(std::filesystem::exists(engine.folder.output()));  // said, and kept all the same
}

TEST_F(LevelWindow, ASmallDiskIsWarnedAboutWithTheMinutesItLasts) {
    if (!test::SmallDisk::possible()) GTEST_SKIP() << "mounting a small file system needs root";
    const std::string folder = home_.data_folder().string();
    const test::SmallDisk disk(folder, "40m");
    ASSERT_TRUE(disk.mounted());

    QTest::mouseClick(window_->start_button, Qt::LeftButton);
    ASSERT_TRUE(QTest::qWaitFor([&] { return warning().contains("Speicherplatz"); }, 60000));
    // Only the plural form matches, so the disk must leave room for at least two minutes when the
    // warning is read.
    const QRegularExpressionMatch minutes =
        QRegularExpression("reicht nur noch für etwa (\\d+) Minuten Aufnahme\\.$").match(warning());
    ASSERT_TRUE(minutes.hasMatch()) << warning().toStdString();
    // What the disk holds now, for a stereo 48 kHz recording of what has been captured.
    struct statvfs space {};
    ASSERT_EQ(::statvfs(folder.c_str(), &space), 0);
    // f_bavail counts blocks of f_frsize bytes, so the product is the free space in bytes; it is
    // widened first so that it cannot overflow a narrower type.
    const double seconds = record::seconds_of_room(uint64_t(space.f_bavail) * space.f_frsize,
                                                   engine.captured_frames() / 48000.0, 2, 48000);
    // The text drops the fraction, so 3.9 minutes reads 3, and the recording goes on using up room
    // between the warning and this measurement.
    EXPECT_NEAR(minutes.captured(1).toInt(), seconds / 60, 1.0);
    EXPECT_TRUE(window_->is_recording());
}

}  // namespace
