#include <sys/stat.h>

#include <QElapsedTimer>
#include <QProgressDialog>
#include <QStandardPaths>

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
    int count = 0;
};

// Work that ends within moments shows no dialog that would only flash up. Whether it ended within
// the delay is measured, not assumed: on a busy machine even no work can take longer.
TEST(ProgressDialog, BriefWorkShowsNone) {
    app::Dialogs dialogs;
    const auto show_after = app::brief_work_delay;
    bool brief = false;
    for (int attempt = 0; attempt < 20 && !brief; ++attempt) {
        ProgressDialogsShown shown;
        QElapsedTimer took;
        took.start();
        dialogs.run_with_progress(
            "Kurze Arbeit", false, [](const record::Progress&) {}, show_after);
        brief = took.elapsed() < app::brief_work_delay.count();
        if (brief) {
            EXPECT_EQ(shown.count, 0) << "a dialog flashed up";
        }
    }
    EXPECT_TRUE(brief) << "no attempt ended within the delay";
}

TEST_F(Progress, SlowExportKeepsTheProgramResponsive) {
    // An ffmpeg that takes its time before it starts to encode: still busy when the stop comes.
    test::FakeFfmpeg ffmpeg(home_.path() / "bin", "/bin/sleep 3\nexec {ffmpeg} \"$@\"");

    ModalScript script;
    script.then(ModalScript::cancel());
    QTest::mouseClick(window_->start_button, Qt::LeftButton);
    ASSERT_TRUE(engine.wait_for_captured_seconds(0.6));
    EventLoopWatch watch;  // from the stop on: its three seconds would give some 60 ticks
    QTest::mouseClick(window_->stop_button, Qt::LeftButton);
    ffmpeg.restore();

    ASSERT_FALSE(script.progress.empty());
    EXPECT_EQ(script.progress[0].first, "Aufnahme wird gespeichert...");
    EXPECT_GT(script.progress[0].second.size(), 5u) << "the dialog was not kept painted";
    EXPECT_TRUE(std::is_sorted(script.progress[0].second.begin(), script.progress[0].second.end()));
    EXPECT_GT(watch.ticks, 5) << "the event loop stood still";
    EXPECT_TRUE(fs::exists(engine.folder.output()));
    expect_idle();
}

TEST_F(Progress, SlowUploadShowsItsProgressAfterAMomentUntilTheAnswer) {
    // The file itself is sent at once; the answer takes long enough for the dialog to show.
    service_.delay_answers(1500ms);
    ModalScript script;
    script.then(ModalScript::credentials("a@example.org", "x"));
    QTest::mouseClick(window_->start_button, Qt::LeftButton);
    ASSERT_TRUE(engine.wait_for_captured_seconds(0.6));
    EventLoopWatch watch;  // from the stop on: the answer alone takes 1.5 s, some 30 ticks
    QTest::mouseClick(window_->stop_button, Qt::LeftButton);

    ASSERT_FALSE(script.progress.empty());
    EXPECT_EQ(script.progress.back().first, "Aufnahme wird hochgeladen...");
    const std::vector<int>& shown = script.progress.back().second;
    EXPECT_TRUE(std::is_sorted(shown.begin(), shown.end()));
    EXPECT_EQ(shown.back(), 100);
    EXPECT_GT(watch.ticks, 5) << "the event loop stood still";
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
