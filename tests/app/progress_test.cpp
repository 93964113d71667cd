#include <sys/stat.h>

#include <QElapsedTimer>
#include <QProgressDialog>
#include <QStandardPaths>
#include <QTimer>
#include <atomic>
#include <thread>

#include "app_fixture.h"

namespace {

using namespace std::chrono_literals;
using test::ModalScript;
namespace fs = std::filesystem;

// Counts how often the GUI thread's event loop gets round to a 50 ms timer.
class EventLoopWatch {
public:
    EventLoopWatch() {
        QObject::connect(&timer_, &QTimer::timeout, [this] { ++ticks; });
        timer_.start(50);
    }
    int ticks = 0;

private:
    QTimer timer_;
};

class Progress : public test::AppFixture {};

// Counts every progress dialog that is shown, however briefly.
class ProgressDialogsShown : public QObject {
public:
    ProgressDialogsShown() { qApp->installEventFilter(this); }
    bool eventFilter(QObject* object, QEvent* event) override {
        if (event->type() == QEvent::Show && qobject_cast<QProgressDialog*>(object)) ++count;
        return false;
    }
    std::atomic<int> count{0};  // read by the work's thread too
};

// Work that ends within the delay shows no dialog that would only flash up; work that outlasts it
// shows one. Neither depends on how fast the machine is: the first delay outlasts any machine, and
// the second work ends only once its dialog is there.
TEST(ProgressDialog, OnlyWorkThatOutlastsTheDelayShowsIt) {
    app::Dialogs dialogs;
    {
        ProgressDialogsShown shown;
        dialogs.run_with_progress(
            "Kurze Arbeit", false, [](const record::Progress&) {}, std::chrono::minutes(10));
        EXPECT_EQ(shown.count, 0) << "a dialog flashed up";
    }
    ProgressDialogsShown shown;
    dialogs.run_with_progress(
        "Lange Arbeit", false,
        [&](const record::Progress&) {
            const auto deadline = std::chrono::steady_clock::now() + 60s;
            while (shown.count == 0 && std::chrono::steady_clock::now() < deadline) {
                std::this_thread::sleep_for(10ms);
            }
        },
        app::brief_work_delay);
    EXPECT_EQ(shown.count, 1) << "work longer than the delay showed no dialog";
}

TEST_F(Progress, SlowExportKeepsTheProgramResponsive) {
    // An ffmpeg that starts to encode only once the gate is open, or after a minute: the export
    // (the live MP3's encoder gives way at once) is busy when the stop comes.
    const fs::path gate = home_.path() / "gate";
    test::FakeFfmpeg ffmpeg(home_.path() / "bin",
                            "case \" $* \" in *\" -xerror \"*) ;; *) exit 1;; esac\n"
                            "for i in $(seq 1200); do [ -e '" +
                                gate.string() +
                                "' ] && break; sleep 0.05; done\nexec {ffmpeg} \"$@\"");

    ModalScript script;
    script.then(ModalScript::cancel());
    QTest::mouseClick(window_->start_button, Qt::LeftButton);
    ASSERT_TRUE(engine.wait_for_captured_seconds(0.6));
    // From the stop on, the event loop opens the gate once it has come round ten times and the
    // dialog has been painted with its progress five times: a loop or a dialog that stood still
    // would leave that to the minute.
    EventLoopWatch watch;
    bool opened_by_the_loop = false;
    QTimer opener;
    QObject::connect(&opener, &QTimer::timeout, [&] {
        if (!opened_by_the_loop && watch.ticks >= 10 && !script.progress.empty() &&
            script.progress[0].second.size() > 5) {
            test::write_file(gate, "");
            opened_by_the_loop = true;
        }
    });
    opener.start(20);
    QTest::mouseClick(window_->stop_button, Qt::LeftButton);
    ffmpeg.restore();

    ASSERT_FALSE(script.progress.empty());
    EXPECT_EQ(script.progress[0].first, "Aufnahme wird gespeichert...");
    EXPECT_TRUE(opened_by_the_loop) << "the event loop or the dialog stood still";
    EXPECT_TRUE(std::is_sorted(script.progress[0].second.begin(), script.progress[0].second.end()));
    EXPECT_TRUE(fs::exists(engine.folder.output()));
    expect_idle();
}

TEST_F(Progress, SlowUploadShowsItsProgressAfterAMomentUntilTheAnswer) {
    // The file itself is sent at once; the answer waits until the event loop has come round ten
    // times with the upload's dialog shown: a loop that stood still, or no dialog, would leave
    // the answer to the service's minute.
    service_.hold_answers();
    ModalScript script;
    script.then(ModalScript::credentials("a@example.org", "x"));
    QTest::mouseClick(window_->start_button, Qt::LeftButton);
    ASSERT_TRUE(engine.wait_for_captured_seconds(0.6));
    EventLoopWatch watch;
    int ticks_at_the_dialog = -1;
    bool released_by_the_loop = false;
    QTimer releaser;
    QObject::connect(&releaser, &QTimer::timeout, [&] {
        if (script.progress.empty() ||
            script.progress.back().first != "Aufnahme wird hochgeladen...")
            return;
        if (ticks_at_the_dialog < 0) ticks_at_the_dialog = watch.ticks;
        if (!released_by_the_loop && watch.ticks >= ticks_at_the_dialog + 10) {
            service_.release_answers();
            released_by_the_loop = true;
        }
    });
    releaser.start(20);
    QTest::mouseClick(window_->stop_button, Qt::LeftButton);

    EXPECT_TRUE(released_by_the_loop) << "the event loop stood still or no dialog showed";
    ASSERT_FALSE(script.progress.empty());
    EXPECT_EQ(script.progress.back().first, "Aufnahme wird hochgeladen...");
    const std::vector<int>& shown = script.progress.back().second;
    EXPECT_TRUE(std::is_sorted(shown.begin(), shown.end()));
    EXPECT_EQ(shown.back(), 100);
    EXPECT_EQ(window_->label->text(), "Meeting erfolgreich hochgeladen!");
    expect_idle();
}

TEST_F(Progress, AbortedUploadLeavesTheWindowIdleAndTheFileInPlace) {
    service_.delay_answers(20s);
    ModalScript script;
    script.then(ModalScript::credentials("a@example.org", "x"));
    script.cancel_progress("Aufnahme wird hochgeladen...");
    record_and_finish(0.6);

    ASSERT_EQ(script.seen.size(), 1u) << "no message after a cancelled upload";
    EXPECT_TRUE(script.stayed_after_cancel) << "the dialog went before the upload had ended";
    EXPECT_EQ(window_->label->text(), "Meeting aufzeichnen");
    EXPECT_TRUE(fs::exists(engine.folder.output()));
    expect_idle();
}

}  // namespace
