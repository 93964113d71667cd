#include <sys/mount.h>
#include <unistd.h>

#include <QAction>
#include <QRegularExpression>

#include "app_fixture.h"
#include "record/store/pending.h"

namespace {

using test::ModalScript;
namespace fs = std::filesystem;

class Recovery : public test::AppFixture {
protected:
    // Offers what is pending, answering each question in turn; returns what was asked.
    std::vector<test::Seen> offer(std::initializer_list<ModalScript::Answer> answers) {
        ModalScript script;
        for (const auto& answer : answers) script.then(answer);
        meeting_->offer_pending_recordings();
        EXPECT_TRUE(script.done()) << "fewer questions than answers";
        return script.seen;
    }
    static void expect_question(const test::Seen& seen, const QString& text) {
        EXPECT_EQ(seen.title, "Aufnahme wiederherstellen");
        EXPECT_EQ(seen.text, text);
        EXPECT_EQ(seen.icon, QMessageBox::Question);
        QStringList buttons = seen.buttons;  // in the order of the platform's button layout
        buttons.sort();
        EXPECT_EQ(buttons, (QStringList{"Hochladen", "Später", "Verwerfen"}));
    }
    const fs::path wav_ = home_.data_folder() / "temp_recording.wav";
};

// Told of without a question (the start with the session), or left for later: the window keeps
// a way to the question for as long as a recording waits, and gives it up when none does.
TEST_F(Recovery, AWaitingRecordingCanBeAskedAboutFromTheWindowAtAnyTime) {
    test::write_recorded_wav(wav_, 0, 48000);
    EXPECT_TRUE(window_->pending_button->isHidden());
    meeting_->tell_of_pending_recordings();
    ASSERT_FALSE(window_->pending_button->isHidden()) << "the question lost with its notification";
    EXPECT_EQ(window_->pending_button->text(), "Frühere Aufnahmen…");
    EXPECT_TRUE(window_->ask_about_pending->isVisible());
    EXPECT_TRUE(QTest::qWaitFor(
        [&] { return window_->height() >= window_->minimumSizeHint().height(); }, 60000))
        << "a line cut off";

    for (const char* answer : {"Später", "Verwerfen"}) {
        SCOPED_TRACE(answer);
        ModalScript script;
        script.then(ModalScript::press(answer));
        QTest::mouseClick(window_->pending_button, Qt::LeftButton);
        EXPECT_TRUE(script.done());
        ASSERT_EQ(script.seen.size(), 1u);
        expect_question(script.seen[0], "Eine Aufnahme wurde nicht fertig gespeichert.");
        EXPECT_EQ(window_->pending_button->isHidden(), QString(answer) == "Verwerfen");
    }
    EXPECT_FALSE(window_->ask_about_pending->isVisible());
    expect_idle();
}

TEST_F(Recovery, AnUploadThatWasNotAcceptedIsOfferedAgainUntilItIs) {
    struct Outcome {
        const char* what;
        std::vector<int> answers;  // the service's
        std::vector<ModalScript::Answer> user;
    };
    const Outcome outcomes[] = {
        {"credentials cancelled", {}, {ModalScript::cancel()}},
        {"500", {500}, {ModalScript::credentials("a@example.org", "x"), ModalScript::press("OK")}},
        {"429", {429}, {ModalScript::credentials("a@example.org", "x"), ModalScript::press("OK")}},
    };
    for (const Outcome& outcome : outcomes) {
        SCOPED_TRACE(outcome.what);
        service_.answer_with(outcome.answers);
        {
            ModalScript script;
            for (const auto& answer : outcome.user) script.then(answer);
            record_and_finish(0.3);
        }
        const auto asked = offer({ModalScript::press("Später")});
        ASSERT_EQ(asked.size(), 1u);
        expect_question(asked[0], "Eine Aufnahme wurde noch nicht hochgeladen.");
        const QRegularExpressionMatch said =
            QRegularExpression(
                "^Aufgenommen am \\d\\d\\.\\d\\d\\.\\d{4} um \\d\\d:\\d\\d "
                "Uhr, Dauer: (weniger als 1 Sekunde|(\\d+) Sekunden?)\\.$")
                .match(asked[0].informative);
        ASSERT_TRUE(said.hasMatch()) << asked[0].informative.toStdString();
        // In whole seconds, cut off: the recording's length less a fraction of a second.
        const double length = engine.recording_frames() / 48000.0;
        const int shown = said.captured(2).toInt();  // none: less than one
        EXPECT_LE(shown, length + 0.05);
        EXPECT_GT(shown, length - 1.05);
        engine.pending.discard(engine.pending.list().at(0));
    }

    // Submitted from the question and accepted: never offered again.
    service_.answer_with({201});
    {
        ModalScript script;
        script.then(ModalScript::cancel());
        record_and_finish(0.3);
    }
    const auto asked = offer(
        {ModalScript::press("Hochladen"), ModalScript::credentials("anna@example.org", "pw")});
    ASSERT_EQ(asked.size(), 2u);
    EXPECT_EQ(asked[1].kind, "credentials");
    ASSERT_EQ(service_.requests().size(), 3u);
    EXPECT_EQ(service_.requests().back().parts[2].content, test::read_file(engine.folder.output()));
    EXPECT_EQ(window_->label->text(), "Meeting erfolgreich hochgeladen!");
    expect_idle();
    EXPECT_TRUE(offer({}).empty());
    EXPECT_TRUE(fs::exists(engine.folder.output())) << "the accepted MP3 stays as it always did";
}

TEST_F(Recovery, OldestFirstLaterAsksAgainDiscardForgetsAndSubmitExportsTheWav) {
    test::write_recorded_wav(wav_, 0, 96000, 2);  // 2 s, torn by a crash two hours ago
    test::make_older(wav_, std::chrono::hours(2));
    {
        ModalScript script;
        script.then(ModalScript::cancel());
        record_and_finish(0.3);  // the newer recording: an MP3 not submitted
    }
    auto asked = offer({ModalScript::close(), ModalScript::press("Verwerfen")});
    ASSERT_EQ(asked.size(), 2u);
    expect_question(asked[0], "Eine Aufnahme wurde nicht fertig gespeichert.");
    EXPECT_TRUE(asked[0].informative.endsWith("Dauer: 2 Sekunden."))
        << asked[0].informative.toStdString();
    expect_question(asked[1], "Eine Aufnahme wurde noch nicht hochgeladen.");
    EXPECT_FALSE(fs::exists(engine.folder.output())) << "discarded";
    ASSERT_EQ(engine.pending.list().size(), 1u);

    // Closing the question meant "later": the WAV, set aside by the newer recording, is asked
    // about again, and submitting it runs the export and the upload.
    asked =
        offer({ModalScript::press("Hochladen"), ModalScript::credentials("a@example.org", "x")});
    ASSERT_EQ(asked.size(), 2u);
    expect_question(asked[0], "Eine Aufnahme wurde nicht fertig gespeichert.");
    ASSERT_EQ(service_.requests().size(), 1u);
    const test::DecodedAudio uploaded = test::decode_audio(engine.folder.output());
    EXPECT_EQ(service_.requests()[0].parts[2].content, test::read_file(engine.folder.output()));
    EXPECT_NEAR(uploaded.seconds(), 2.0, 0.03);
    EXPECT_EQ(window_->label->text(), "Meeting erfolgreich hochgeladen!");
    EXPECT_TRUE(engine.pending.list().empty());
    EXPECT_TRUE(offer({}).empty());
}

TEST_F(Recovery, AFullDiskDuringTheRecordingIsToldOnceAndTheCaptureGoesOn) {
    if (!test::SmallDisk::possible()) GTEST_SKIP() << "mounting a small file system needs root";
    test::SmallDisk disk(home_.data_folder(), "64k");
    ASSERT_TRUE(disk.mounted());

    ModalScript script;
    script.then(ModalScript::press("Erneut versuchen", [&] {
        disk.resize("8m");  // room again
    }));
    script.then(ModalScript::credentials("a@example.org", "x"));
    QTest::mouseClick(window_->start_button, Qt::LeftButton);
    const auto told = [&] {
        QList<QMessageBox*> boxes;
        for (QMessageBox* box : window_->findChildren<QMessageBox*>()) {
            if (box->isVisible() && box->windowTitle() == "Aufnahme nicht gespeichert")
                boxes << box;
        }
        return boxes;
    };
    ASSERT_TRUE(QTest::qWaitFor([&] { return !told().empty(); }, 60000));
    EXPECT_EQ(told()[0]->text(), "Die Aufnahme kann nicht auf dem Datenträger gespeichert werden.");
    EXPECT_EQ(QApplication::activeModalWidget(), nullptr) << "the box blocks the window";
    // Several times what the disk could take: the capture goes on past the failure.
    ASSERT_TRUE(engine.wait_for_captured_seconds(1.5));
    EXPECT_TRUE(window_->is_recording());
    EXPECT_EQ(told().size(), 1) << "told more than once";
    // The box still open, the recording is ended as ever.
    QTest::mouseClick(window_->stop_button, Qt::LeftButton);

    ASSERT_EQ(script.seen.size(), 2u);
    EXPECT_EQ(script.seen[0].title, "Exportfehler");
    EXPECT_EQ(service_.requests().size(), 1u);
    EXPECT_NEAR(test::decode_audio(engine.folder.output()).seconds(),
                engine.recording_frames() / 48000.0, 0.03)
        << "audio was lost";
    expect_idle();
}

}  // namespace
