/*
 * Drives the window through whole recordings, from the capture to the dialogs that follow its end,
 * and checks what the user was shown, what the upload service received and what stayed on disk. A
 * flow test queues its answers in a ModalScript first, because the call that ends a recording
 * returns after the dialogs have been answered. The script then holds what was seen, in order, and
 * the stub service holds the requests. Tests that replace ffmpeg do so through PATH, which belongs
 * to the whole process and has to be put back.
 */
#include <sys/stat.h>

#include <QFormLayout>
#include <QVBoxLayout>

#include "app_fixture.h"

namespace {

using test::ModalScript;
namespace fs = std::filesystem;

// Adds nothing to the shared fixture, which supplies the window, the service and the temporary
// home; it gives these tests their suite name.
class Flow : public test::AppFixture {};

TEST(CredentialsDialog, HasItsFieldsAndButtonsAndClosingCountsAsCancel) {
    QWidget parent;
    app::CredentialsDialog dialog(&parent);
    EXPECT_EQ(dialog.parentWidget(), &parent);
    EXPECT_EQ(dialog.windowTitle(), "Anmeldung");
    EXPECT_EQ(dialog.size(), QSize(300, 100));
    EXPECT_EQ(dialog.email_input->placeholderText(), "E-Mail");
    EXPECT_EQ(dialog.password_input->placeholderText(), "Passwort");
    EXPECT_EQ(dialog.email_input->echoMode(), QLineEdit::Normal);
    EXPECT_EQ(dialog.password_input->echoMode(), QLineEdit::Password);
    for (QLineEdit* field : {dialog.email_input, dialog.password_input}) {
        EXPECT_EQ(field->styleSheet(), "font-size: 14px; padding: 2px;");
        EXPECT_TRUE(field->text().isEmpty());
    }
    // Both fields span their row, so no label stands beside them and the placeholder is what tells
    // the user which is which.
    auto* form = dialog.findChild<QFormLayout*>();
    ASSERT_NE(form, nullptr);
    ASSERT_EQ(form->rowCount(), 2);
    EXPECT_EQ(form->itemAt(0, QFormLayout::SpanningRole)->widget(), dialog.email_input);
    EXPECT_EQ(form->itemAt(1, QFormLayout::SpanningRole)->widget(), dialog.password_input);
    auto* buttons = dialog.findChild<QDialogButtonBox*>();
    ASSERT_NE(buttons, nullptr);
    EXPECT_EQ(buttons->standardButtons(), QDialogButtonBox::Ok | QDialogButtonBox::Cancel);

    // Queued before exec(), which blocks: the timer fires in the dialog's own event loop and
    // closes it from within.
    QTimer::singleShot(0, &dialog, [&] { dialog.close(); });
    EXPECT_EQ(dialog.exec(), QDialog::Rejected);
}

TEST_F(Flow, CancelInTheFirstDialogSendsNothingAndKeepsTheMp3) {
    ModalScript script;
    script.then(ModalScript::cancel());
    record_and_finish();
    // done() guards against a run in which the dialog never came up; the empty request list alone
    // would pass then too.
    EXPECT_TRUE(script.done());
    EXPECT_TRUE(service_.requests().empty());
    EXPECT_TRUE(fs::exists(app::file_path));
    EXPECT_EQ(window_.label->text(), "Meeting aufzeichnen");
    expect_idle();
}

TEST_F(Flow, RefusedCredentialsAskAgainUntilAccepted) {
    // One status for each request, in order: the first upload gets 401, which brings the login
    // back, and the second gets 201, which counts as success.
    service_.answer_with({401, 201});
    ModalScript script;
    script.then(ModalScript::credentials("falsch@example.org", "nein"));
    script.then(ModalScript::credentials("anna@example.org", "Geheim ö"));
    record_and_finish();

    // Asserted, not expected, because the lines below index into the list.
    ASSERT_EQ(script.seen.size(), 2u);
    EXPECT_EQ(script.seen[0].kind, "credentials");
    EXPECT_EQ(script.seen[1].kind, "credentials");
    const auto requests = service_.requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[1].parts[0].content, "anna@example.org");
    EXPECT_EQ(requests[1].parts[1].content, "Geheim ö");
    // The parts are the address, the password and the file, in that order. Comparing the file's
    // bytes shows that the second attempt carries the whole recording again, not a rest left by
    // the refused one.
    EXPECT_EQ(requests[1].parts[2].content, test::read_file(app::file_path));
    EXPECT_EQ(window_.label->text(), "Meeting erfolgreich hochgeladen!");
    expect_idle();
}

TEST_F(Flow, RefusedCredentialsThenCancelEndsIdle) {
    service_.answer_with({401});
    ModalScript script;
    script.then(ModalScript::credentials("a@example.org", "x"));
    // Closing the second login has to count as giving up; the single request below shows that
    // nothing was sent after it.
    script.then(ModalScript::close());
    record_and_finish();
    EXPECT_EQ(service_.requests().size(), 1u);
    EXPECT_EQ(script.seen.size(), 2u);
    EXPECT_EQ(window_.label->text(), "Meeting aufzeichnen");
    expect_idle();
}

TEST_F(Flow, RefusalsOfTheServiceAreShownAsWarnings) {
    // 200 is among the refusals on purpose: the accepted uploads in these tests are answered with
    // 201, and another 2xx status is reported as unexpected.
    const std::tuple<int, QString, QString> cases[] = {
        {413, "Länge überschritten", "Das aufgezeichnete Meeting überschreitet 60 Minuten."},
        {429, "Limit überschritten", "Sie haben bereits Ihr monatliches Limit überschritten."},
        {200, "Fehler", "Ein unerwarteter Fehler ist aufgetreten. Statuscode: 200"},
        {500, "Fehler", "Ein unerwarteter Fehler ist aufgetreten. Statuscode: 500"},
    };
    // All cases run on one window, so each pass has to end idle, or the next recording could not
    // start from a clean state.
    for (const auto& [status, title, text] : cases) {
        service_.answer_with({status});
        ModalScript script;
        script.then(ModalScript::credentials("a@example.org", "x"));
        script.then(ModalScript::press("OK"));
        record_and_finish(0.4);
        // The status is printed because the loop would not otherwise tell which case failed.
        ASSERT_EQ(script.seen.size(), 2u) << status;
        EXPECT_EQ(script.seen[1].title, title);
        EXPECT_EQ(script.seen[1].text, text);
        EXPECT_EQ(script.seen[1].icon, QMessageBox::Warning);
        EXPECT_EQ(script.seen[1].buttons, QStringList{"OK"});
        EXPECT_EQ(window_.label->text(), "Meeting aufzeichnen");
        expect_idle();
    }
}

TEST_F(Flow, CountdownEndSubmitsAndSaysSoAfterASuccess) {
    ModalScript script;
    script.then(ModalScript::credentials("a@example.org", "x"));
    QTest::mouseClick(window_.start_button, Qt::LeftButton);
    ASSERT_TRUE(test::wait_for_captured_seconds(0.3));
    // Cut short after some audio has been captured, so that the end of the countdown has a
    // recording to export and submit. No click on stop follows: the wait below runs the event loop
    // in which the countdown ends and the login is answered.
    window_.remaining_time = 1;
    // The label changes last, once the upload has been answered.
    ASSERT_TRUE(QTest::qWaitFor([&] { return window_.label->text() == "Automatische Einreichung"; },
                                60000));
    EXPECT_TRUE(script.done());
    EXPECT_EQ(service_.requests().size(), 1u);
    EXPECT_EQ(window_.label->text(), "Automatische Einreichung");
    expect_idle();
}

TEST_F(Flow, FailedExportGivenUpIsReportedWithoutAPrompt) {
    // Copied into a string, since the pointer getenv returns may not survive the setenv below.
    const std::string old_path = std::getenv("PATH");
    setenv("PATH", home_.path().c_str(), 1);  // no ffmpeg there
    ModalScript script;
    script.then(ModalScript::close());
    record_and_finish(0.4);
    // Put back before the assertions: a failed ASSERT leaves the test at once, and later tests
    // would inherit a PATH without ffmpeg.
    setenv("PATH", old_path.c_str(), 1);

    // A single dialog, the failure itself: without an MP3 no login is asked for.
    ASSERT_EQ(script.seen.size(), 1u);
    EXPECT_EQ(script.seen[0].title, "Exportfehler");
    EXPECT_EQ(script.seen[0].text, "Die Aufnahme konnte nicht gespeichert werden.");
    EXPECT_EQ(script.seen[0].icon, QMessageBox::Warning);
    EXPECT_TRUE(script.seen[0].informative.contains("ffmpeg"));
    EXPECT_TRUE(script.seen[0].informative.contains("temp_recording.wav"));
    EXPECT_TRUE(service_.requests().empty());
    EXPECT_EQ(window_.label->text(), "Meeting aufzeichnen");
    expect_idle();
}

TEST_F(Flow, FailedExportCanBeRetriedWithTheSameRecording) {
    const std::string old_path = std::getenv("PATH");
    setenv("PATH", home_.path().c_str(), 1);
    ModalScript script;
    // The callback runs while the failure is on show, so the export that the retry starts finds
    // ffmpeg again.
    script.then(ModalScript::press("Erneut versuchen", [&] {
        setenv("PATH", old_path.c_str(), 1);  // ffmpeg is back
    }));
    script.then(ModalScript::credentials("a@example.org", "x"));
    record_and_finish(0.6);
    // Needed as well when the script never reached its callback.
    setenv("PATH", old_path.c_str(), 1);

    ASSERT_EQ(script.seen.size(), 2u);
    EXPECT_EQ(script.seen[0].buttons, (QStringList{"Erneut versuchen", "Abbrechen"}));
    ASSERT_EQ(service_.requests().size(), 1u);
    const test::DecodedAudio mp3 = test::decode_audio(app::file_path);
    EXPECT_EQ(mp3.channels, 2);
    // The frames captured give the expected length: 28800 frames at 48000 a second are 0.6 s, and
    // the MP3 may differ by 0.03 s.
    EXPECT_NEAR(mp3.seconds(), test::recording_frames() / 48000.0, 0.03)
        << "the retry lost the recording";
    EXPECT_EQ(window_.label->text(), "Meeting erfolgreich hochgeladen!");
    expect_idle();
}

TEST_F(Flow, FailedUploadCanBeRetriedWithoutRecordingAgain) {
    test::SilentPort dead_end;
    window_.upload_target.url = dead_end.url();
    // Keeps the wait for the attempt that gets no answer to a fraction of a second.
    window_.upload_target.connect_timeout = std::chrono::milliseconds(300);
    ModalScript script;
    script.then(ModalScript::credentials("a@example.org", "x"));
    script.then(ModalScript::press("Erneut versuchen", [&] {
        // The connection is back, with the time a busy machine may take to answer.
        window_.upload_target.url = service_.url();
        window_.upload_target.connect_timeout = app::UploadTarget().connect_timeout;
    }));
    record_and_finish(0.4);

    ASSERT_EQ(script.seen.size(), 2u);
    EXPECT_EQ(script.seen[1].title, "Verbindungsfehler");
    EXPECT_EQ(script.seen[1].text, "Die Aufnahme konnte nicht hochgeladen werden.");
    EXPECT_FALSE(script.seen[1].informative.isEmpty());
    EXPECT_EQ(script.seen[1].buttons, (QStringList{"Erneut versuchen", "Abbrechen"}));
    // The first attempt went to the other address, so the service counts the retry alone. The
    // login was shown once, and the retry still carries its address.
    ASSERT_EQ(service_.requests().size(), 1u);
    EXPECT_EQ(service_.requests()[0].parts[0].content, "a@example.org");
    EXPECT_EQ(window_.label->text(), "Meeting erfolgreich hochgeladen!");
    expect_idle();
}

TEST_F(Flow, FailedUploadGivenUpLeavesTheMp3) {
    window_.upload_target.url = "https://localhost:1/api/transcribe";
    ModalScript script;
    script.then(ModalScript::credentials("a@example.org", "x"));
    script.then(ModalScript::close());
    record_and_finish(0.4);
    ASSERT_EQ(script.seen.size(), 2u);
    EXPECT_EQ(script.seen[1].title, "Verbindungsfehler");
    EXPECT_TRUE(fs::exists(app::file_path));
    EXPECT_EQ(window_.label->text(), "Meeting aufzeichnen");
    expect_idle();
}

TEST_F(Flow, AHangingFfmpegCanBeCancelledAndTheRecordingKept) {
    // The encoder that runs with the recording fails at once; the export's one never ends.
    const fs::path bin = home_.path() / "bin", started = home_.path() / "started";
    fs::create_directories(bin);
    // The marker file tells the runs apart: the first finds none, creates it and exits with 1, the
    // next finds it and sleeps. With exec the sleep takes the shell's place, so ending that
    // process ends the sleep too.
    test::write_file(bin / "ffmpeg", "#!/bin/sh\nif [ -e '" + started.string() +
                                         "' ]; then exec sleep 600; fi\ntouch '" +
                                         started.string() + "'\nexit 1\n");
    chmod((bin / "ffmpeg").c_str(), 0755);
    const std::string old_path = std::getenv("PATH");
    // The script's folder goes first to win over a real ffmpeg; the old PATH stays behind it
    // because the script needs touch and sleep.
    setenv("PATH", (bin.string() + ":" + old_path).c_str(), 1);

    ModalScript script;
    // Answered apart from the queue: the progress dialog does not appear in seen, which holds the
    // export failure alone.
    script.cancel_progress("Aufnahme wird gespeichert...");
    script.then(ModalScript::press("Abbrechen"));
    record_and_finish(0.4);
    setenv("PATH", old_path.c_str(), 1);

    ASSERT_EQ(script.seen.size(), 1u);
    EXPECT_EQ(script.seen[0].title, "Exportfehler");
    EXPECT_EQ(script.seen[0].buttons, (QStringList{"Erneut versuchen", "Abbrechen"}));
    EXPECT_TRUE(script.seen[0].informative.contains("abgebrochen"))
        << script.seen[0].informative.toStdString();
    // Cancelling the export must not cost the audio, so the WAV has to be there after the retry
    // was declined.
    EXPECT_TRUE(fs::exists(home_.data_folder() / "temp_recording.wav"));
    EXPECT_EQ(window_.label->text(), "Meeting aufzeichnen");
    expect_idle();
}

TEST_F(Flow, NothingCapturedIsReportedWithoutARetry) {
    // A capture whose device never delivered a block: the engine runs, no block arrived.
    window_.is_recording = true;
    // A disabled button ignores clicks, and here no start click has enabled it.
    window_.stop_button->setEnabled(true);
    record::begin_recording({false, false});
    record::recording_active = true;
    ModalScript script;
    script.then(ModalScript::press("OK"));
    QTest::mouseClick(window_.stop_button, Qt::LeftButton);

    ASSERT_EQ(script.seen.size(), 1u);
    EXPECT_EQ(script.seen[0].title, "Exportfehler");
    // A retry would find the same empty recording, so OK is the one button.
    EXPECT_EQ(script.seen[0].buttons, QStringList{"OK"});
    EXPECT_TRUE(script.seen[0].informative.contains("kein Ton"))
        << script.seen[0].informative.toStdString();
    expect_idle();
}

}  // namespace
