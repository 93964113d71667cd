/*
 * Takes recordings through export, login and upload, and checks what the user is asked, what the
 * service receives and what stays on the disk. A test queues the user's answers in a ModalScript,
 * and the service's status codes with answer_with, before it ends the recording, because the
 * dialogs open from there. Afterwards the script's list of what was seen, the requests received
 * and the files are compared. The last fixture cuts a meeting into parts of two seconds and
 * follows them through a single submission.
 */
#include "app/meeting/submission.h"

#include <sys/stat.h>
#include <sys/sysmacros.h>

#include "app_fixture.h"

namespace {

using test::ModalScript;
namespace fs = std::filesystem;

class Submission : public test::AppFixture {};

// What became of each upload, as the submission tells the desktop: "title: text".
struct UploadOutcomes {
    explicit UploadOutcomes(app::Meeting& meeting) {
        QObject::connect(
            meeting.findChild<app::Submission*>(), &app::Submission::upload_ended, &context,
            [this](const QString& title, const QString& body) { seen << title + ": " + body; });
    }
    QStringList seen;
    // The receiver of the connection, declared after the list so that it is destroyed first: the
    // connection is gone before the list that the lambda writes to.
    QObject context;
};

TEST_F(Submission, CancelInTheFirstDialogSendsNothingAndKeepsTheMp3) {
    ModalScript script;
    script.then(ModalScript::cancel());
    record_and_finish();
    EXPECT_TRUE(script.done());
    ASSERT_EQ(script.seen.size(), 1u);
    EXPECT_EQ(script.seen[0].parent, window_) << "the dialog is not the window's";
    EXPECT_TRUE(service_.requests().empty());
    EXPECT_TRUE(fs::exists(engine.folder.output()));
    EXPECT_EQ(window_->label->text(), "Meeting aufzeichnen");
    expect_idle();
}

TEST_F(Submission, RefusedCredentialsAskAgainUntilAccepted) {
    // One status for each request in turn: 401 refuses the first login, 201 accepts the second.
    service_.answer_with({401, 201});
    ModalScript script;
    script.then(ModalScript::credentials("falsch@example.org", "nein"));
    script.then(ModalScript::credentials("anna@example.org", "Geheim ö"));
    UploadOutcomes outcomes(*meeting_);
    record_and_finish();

    ASSERT_EQ(script.seen.size(), 2u);
    EXPECT_EQ(script.seen[0].kind, "credentials");
    EXPECT_EQ(script.seen[0].text, "");
    EXPECT_EQ(script.seen[1].kind, "credentials");
    // Asked again where the user types: why, and the address that was refused, kept.
    EXPECT_EQ(script.seen[1].text,
              "Der Dienst hat die Anmeldung abgelehnt. Bitte prüfen Sie E-Mail-Adresse und "
              "Passwort.");
    EXPECT_EQ(script.seen[1].email, "falsch@example.org");
    const auto requests = service_.requests();
    ASSERT_EQ(requests.size(), 2u);
    // The parts of the form keep one order, which the tests below rely on too: 0 is the address, 1
    // the password, 2 the MP3.
    EXPECT_EQ(requests[1].parts[0].content, "anna@example.org");
    EXPECT_EQ(requests[1].parts[1].content, "Geheim ö");
    EXPECT_EQ(requests[1].parts[2].content, test::read_file(engine.folder.output()));
    EXPECT_EQ(window_->label->text(), "Meeting erfolgreich hochgeladen!");
    // The refusal is an outcome of its own, before the success. The success has no body, which is
    // why its entry ends in a colon and a space.
    EXPECT_EQ(outcomes.seen,
              (QStringList{"Anmeldung abgelehnt: Bitte geben Sie Ihre Zugangsdaten erneut ein.",
                           "Meeting erfolgreich hochgeladen!: "}));
    expect_idle();
}

TEST_F(Submission, RefusedCredentialsThenCancelEndsIdle) {
    service_.answer_with({401});
    ModalScript script;
    script.then(ModalScript::credentials("a@example.org", "x"));
    // Closing the dialog window instead of pressing its button also ends the submission.
    script.then(ModalScript::close());
    record_and_finish();
    EXPECT_EQ(service_.requests().size(), 1u);
    EXPECT_EQ(script.seen.size(), 2u);
    EXPECT_EQ(window_->label->text(), "Meeting aufzeichnen");
    expect_idle();
}

TEST_F(Submission, RefusalsOfTheServiceAreShownAsWarnings) {
    // 200 is among the failures: an upload counts as accepted with 201, and a different success
    // code is reported like an unexpected one.
    const std::tuple<int, QString, QString> cases[] = {
        {413, "Länge überschritten", "Das aufgezeichnete Meeting überschreitet 60 Minuten."},
        {429, "Limit überschritten", "Sie haben bereits Ihr monatliches Limit überschritten."},
        {200, "Fehler", "Ein unerwarteter Fehler ist aufgetreten. Statuscode: 200"},
        {500, "Fehler", "Ein unerwarteter Fehler ist aufgetreten. Statuscode: 500"},
    };
    // The window is the same in each round, so a round has to end idle before the next can record.
    // Script and outcomes are made anew, so their lists start empty.
    for (const auto& [status, title, text] : cases) {
        service_.answer_with({status});
        ModalScript script;
        script.then(ModalScript::credentials("a@example.org", "x"));
        script.then(ModalScript::press("OK"));
        UploadOutcomes outcomes(*meeting_);
        record_and_finish(0.4);
        EXPECT_EQ(outcomes.seen, QStringList{title + ": " + text});
        ASSERT_EQ(script.seen.size(), 2u) << status;
        EXPECT_EQ(script.seen[1].title, title);
        EXPECT_EQ(script.seen[1].text, text);
        EXPECT_EQ(script.seen[1].icon, QMessageBox::Warning);
        EXPECT_EQ(script.seen[1].buttons, QStringList{"OK"});
        EXPECT_EQ(window_->label->text(), "Meeting aufzeichnen");
        expect_idle();
    }
}

TEST_F(Submission, CountdownEndSubmitsAndSaysSoAfterASuccess) {
    ModalScript script;
    script.then(ModalScript::credentials("a@example.org", "x"));
    QStringList countdown_notices;
    // Alerts of other kinds may be raised on the way; only the countdown's are collected. With the
    // window as context, the connection ends no later than the window.
    QObject::connect(&meeting_->alerts(), &app::Alerts::raised, window_,
                     [&](app::Alert alert, const app::AlertText& text) {
                         if (alert == app::Alert::countdown) countdown_notices << text.body;
                     });
    // The watch follows the audio server and sees no meeting program: the meeting is over.
    meeting_->set_watch_following(true);
    QTest::mouseClick(window_->start_button, Qt::LeftButton);
    // Some sound has to be captured first, or the export would have nothing to save. The loop
    // below then ticks the countdown down to 1 by hand, and the meeting's own timer does the last
    // tick while qWaitFor runs the event loop.
    ASSERT_TRUE(engine.wait_for_captured_seconds(0.3));
    while (window_->remaining_time() > 1) window_->update_timer();  // the last second is real
    // The label changes last, once the upload has been answered.
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return window_->label->text() == "Automatische Einreichung"; }, 60000));
    EXPECT_TRUE(script.done());
    EXPECT_EQ(service_.requests().size(), 1u);
    EXPECT_EQ(window_->label->text(), "Automatische Einreichung");
    // Ticking by hand passes the five-minute mark as well, so its notice comes first and the
    // notice of the end second.
    EXPECT_EQ(countdown_notices,
              (QStringList{"Die Aufnahme endet in 5 Minuten.", app::countdown_ended_text(3600)}));
    expect_idle();
}

// A step of the way that fails, answered with "Abbrechen" or with "Erneut versuchen" once the
// fault is mended: the export without ffmpeg, the upload without a connection.
struct FailedStep {
    // Becomes the last piece of the test's name, where GoogleTest takes only letters, digits and
    // underscores.
    const char* name;
    bool upload;  // the upload fails; otherwise the export
    bool retried;
};
// GoogleTest finds this through the argument's namespace and prints the name; without it a failure
// would show the struct as raw bytes.
void PrintTo(const FailedStep& step, std::ostream* out) { *out << step.name; }

class FailedSteps : public Submission, public ::testing::WithParamInterface<FailedStep> {};

TEST_P(FailedSteps, AreToldAndGivenUpOrRetriedWithTheSameRecording) {
    const FailedStep step = GetParam();
    // Filled only for the export cases. With nullopt in place of a script there is no ffmpeg to be
    // found, which is what the warning's text is checked for below.
    std::optional<test::FakeFfmpeg> no_ffmpeg;
    if (!step.upload) no_ffmpeg.emplace(home_.path() / "bin", std::nullopt);
    // Stands between the program and the service: uploads sent to its address fail until mend() is
    // called. The export cases make it too but never use it.
    test::MendablePort cut_off(service_.port());
    if (step.upload) {
        app::UploadTarget through_the_cut = service_.target();
        through_the_cut.url = cut_off.url();
        // The program is made again so that it uploads to the cut address. This has to come before
        // the outcomes below are connected, as they listen to the submission of the meeting that
        // exists at that moment.
        make_program(through_the_cut);
    }
    ModalScript script;
    // The answers are queued in the order in which the dialogs come. A failing upload has asked
    // for the login before its warning; a failing export warns first and asks for the login only
    // once the retry has worked.
    if (step.upload) script.then(ModalScript::credentials("a@example.org", "x"));
    if (step.retried) {
        script.then(ModalScript::press("Erneut versuchen", [&] {
            // Mended, with the time a busy machine may take to answer.
            if (no_ffmpeg) no_ffmpeg->restore();
            if (step.upload) cut_off.mend();
        }));
        if (!step.upload) script.then(ModalScript::credentials("a@example.org", "x"));
    } else {
        script.then(ModalScript::close());  // closing the box counts as giving up
    }
    UploadOutcomes outcomes(*meeting_);
    record_and_finish(0.6);
    no_ffmpeg.reset();

    EXPECT_TRUE(script.done());
    // Both upload cases show the login and then the warning, ExportRetried the warning and then
    // the login, and ExportGivenUp the warning alone. The warning is therefore second for an
    // upload and first for an export. A retried upload doesn't ask for the login again.
    ASSERT_EQ(script.seen.size(), step.upload || step.retried ? 2u : 1u);
    const auto& warning = script.seen[step.upload ? 1 : 0];
    EXPECT_EQ(warning.icon, QMessageBox::Warning);
    EXPECT_EQ(warning.buttons, (QStringList{"Erneut versuchen", "Abbrechen"}));
    if (step.upload) {
        EXPECT_EQ(warning.title, "Verbindungsfehler");
        EXPECT_EQ(warning.text, "Die Aufnahme konnte nicht hochgeladen werden.");
        EXPECT_FALSE(warning.informative.isEmpty());
    } else {
        EXPECT_EQ(warning.title, "Exportfehler");
        EXPECT_EQ(warning.text, "Die Aufnahme konnte nicht gespeichert werden.");
        // The trouble table's text for a machine without ffmpeg, as the user sees it, and where
        // the recording waits.
        EXPECT_TRUE(warning.informative.contains("Das Programm ffmpeg wurde nicht gefunden."))
            << warning.informative.toStdString();
        EXPECT_TRUE(warning.informative.contains("temp_recording.wav"));
    }
    // An upload that fails is reported as an outcome, an export that fails is not: UploadGivenUp
    // leaves the first of these texts, ExportGivenUp an empty list.
    const QString lost = "Verbindungsfehler: Die Aufnahme konnte nicht hochgeladen werden.";
    const QString uploaded = "Meeting erfolgreich hochgeladen!: ";
    if (step.retried) {
        EXPECT_EQ(outcomes.seen,
                  (step.upload ? QStringList{lost, uploaded} : QStringList{uploaded}));
        // One request even for UploadRetried: its first try never reached the service.
        ASSERT_EQ(service_.requests().size(), 1u);
        EXPECT_EQ(service_.requests()[0].parts[0].content, "a@example.org");
        const test::DecodedAudio mp3 = test::decode_audio(engine.folder.output());
        EXPECT_EQ(mp3.channels, 2);
        // Frames are counted at 48000 a second, so 28800 of them make 0.6 seconds. The retry has
        // to export the same recording in full, within 0.03 seconds.
        EXPECT_NEAR(mp3.seconds(), engine.recording_frames() / 48000.0, 0.03)
            << "the retry lost the recording";
        EXPECT_EQ(window_->label->text(), "Meeting erfolgreich hochgeladen!");
    } else {
        EXPECT_EQ(outcomes.seen, (step.upload ? QStringList{lost} : QStringList{}));
        EXPECT_TRUE(service_.requests().empty());
        // What was made so far stays for the next try.
        EXPECT_TRUE(fs::exists(step.upload ? engine.folder.output() : engine.folder.wav()));
        EXPECT_EQ(window_->label->text(), "Meeting aufzeichnen");
    }
    expect_idle();
}

INSTANTIATE_TEST_SUITE_P(ExportAndUpload, FailedSteps,
                         ::testing::Values(FailedStep{"ExportGivenUp", false, false},
                                           FailedStep{"ExportRetried", false, true},
                                           FailedStep{"UploadGivenUp", true, false},
                                           FailedStep{"UploadRetried", true, true}),
                         [](const ::testing::TestParamInfo<FailedStep>& info) {
                             return std::string(info.param.name);
                         });

// What another program may put at output.mp3 while the credentials dialog waits: the upload
// sends none of it, never hangs, and notes nothing as accepted.
class StrangerAtTheRecording : public Submission,
                               public ::testing::WithParamInterface<const char*> {};

TEST_P(StrangerAtTheRecording, IsNeverSent) {
    // Copied into a string so that the comparisons below go by content; on the bare parameter, ==
    // would compare pointers.
    const std::string kind = GetParam();
    const fs::path secret = home_.path() / "secret.txt";
    test::write_file(secret, "the user's own words");
    ModalScript script;
    // Runs while the login dialog is open, after the export has written the MP3 and before the
    // upload reads it. The last line of the lambda then answers the dialog as usual.
    script.then([&](QWidget* w) {
        const fs::path mp3 = engine.folder.output();
        // The MP3 has to go first: making a link, a fifo or a device fails when the name is taken.
        fs::remove(mp3);
        if (kind == "link") fs::create_symlink(secret, mp3);
        // Unlike the other kinds, a hard link is an ordinary file to look at, so its type alone
        // doesn't give it away.
        if (kind == "hard link") fs::create_hard_link(secret, mp3);
        if (kind == "fifo") {
            // An ordinary open for reading blocks on a fifo that nobody writes to, so an upload
            // that simply opened the path would hang here.
            ASSERT_EQ(::mkfifo(mp3.c_str(), 0600), 0);
        } else if (kind == "device") {  // /dev/zero's numbers; the tests run as root
            // Reading from this device never comes to an end, so an upload that read up to the end
            // of the file would not finish.
            ASSERT_EQ(::mknod(mp3.c_str(), S_IFCHR | 0600, makedev(1, 5)), 0);
        }
        ModalScript::credentials("a@example.org", "x")(w);
    });
    script.then(ModalScript::press("Abbrechen"));  // "Verbindungsfehler", not retried
    record_and_finish();
    EXPECT_TRUE(script.done());
    ASSERT_EQ(script.seen.size(), 2u);
    EXPECT_EQ(script.seen[1].title, "Verbindungsfehler");
    EXPECT_TRUE(script.seen[1].informative.contains("keine Datei, die Talvik angelegt hat"))
        << script.seen[1].informative.toStdString();
    EXPECT_TRUE(service_.requests().empty());
    EXPECT_FALSE(fs::exists(engine.folder.accepted_note()));
    // Nothing was written through either link.
    EXPECT_EQ(test::read_file(secret), "the user's own words");
    expect_idle();
}

INSTANTIATE_TEST_SUITE_P(Kinds, StrangerAtTheRecording,
                         ::testing::Values("link", "hard link", "fifo", "device"),
                         [](const auto& info) {
                             // A test's name can't hold a space: "hard link" becomes "hard_link".
                             std::string name = info.param;
                             std::replace(name.begin(), name.end(), ' ', '_');
                             return name;
                         });

// The note of an accepted upload holds the size and the SHA-256 of the bytes the service received.
TEST_F(Submission, TheAcceptedNoteIsOfWhatWasSent) {
    ModalScript script;
    script.then(ModalScript::credentials("a@example.org", "x"));
    record_and_finish();
    EXPECT_TRUE(script.done());
    ASSERT_EQ(service_.requests().size(), 1u);
    const std::string sent = service_.requests()[0].parts[2].content;
    const record::SentContent expected = test::content_of(engine.folder.output());
    // Ties the file on the disk to the bytes received. The expected size and hash are taken from
    // the file, so together the two checks show that the note describes what was sent.
    EXPECT_EQ(test::read_file(engine.folder.output()), sent);
    EXPECT_EQ(test::read_file(engine.folder.accepted_note()),
              "sha256 " + std::to_string(expected.size) + " " + expected.sha256 + "\n");
}

TEST_F(Submission, AHangingFfmpegCanBeCancelledAndTheRecordingKept) {
    // The encoder that runs with the recording fails at once; the export's one never ends.
    const fs::path started = home_.path() / "started";
    // The first run finds no marker, leaves one and exits with 1; the next run finds it and sleeps
    // for ten minutes. With exec the sleep takes the shell's place, so ending that one process
    // leaves no child behind.
    test::FakeFfmpeg ffmpeg(home_.path() / "bin", "if [ -e '" + started.string() +
                                                      "' ]; then exec sleep 600; fi\ntouch '" +
                                                      started.string() + "'\nexit 1");

    ModalScript script;
    // Cancels the progress dialog with this label when it appears. The answer queued next is for
    // the warning that follows.
    script.cancel_progress("Aufnahme wird gespeichert...");
    script.then(ModalScript::press("Abbrechen"));
    record_and_finish(0.4);
    ffmpeg.restore();

    // A progress dialog isn't listed among what was seen, so the export's warning is the only
    // entry.
    ASSERT_EQ(script.seen.size(), 1u);
    EXPECT_EQ(script.seen[0].title, "Exportfehler");
    EXPECT_EQ(script.seen[0].buttons, (QStringList{"Erneut versuchen", "Abbrechen"}));
    EXPECT_TRUE(script.seen[0].informative.contains("abgebrochen"))
        << script.seen[0].informative.toStdString();
    EXPECT_TRUE(fs::exists(home_.data_folder() / "temp_recording.wav"));
    EXPECT_EQ(window_->label->text(), "Meeting aufzeichnen");
    expect_idle();
}

TEST_F(Submission, NothingCapturedIsReportedWithoutARetry) {
    // A capture whose device never delivers a block: the recorder runs without a stream, so the
    // window's start finds it capturing already.
    engine.start_without_stream();
    QTest::mouseClick(window_->start_button, Qt::LeftButton);
    // Made after the start and before the stop, since the click on stop is what leads to the
    // warning.
    ModalScript script;
    script.then(ModalScript::press("OK"));
    QTest::mouseClick(window_->stop_button, Qt::LeftButton);

    ASSERT_EQ(script.seen.size(), 1u);
    EXPECT_EQ(script.seen[0].title, "Exportfehler");
    // Other export failures offer "Erneut versuchen"; here a second try would find no sound
    // either, so there is only "OK".
    EXPECT_EQ(script.seen[0].buttons, QStringList{"OK"});
    EXPECT_TRUE(script.seen[0].informative.contains("kein Ton"))
        << script.seen[0].informative.toStdString();
    expect_idle();
}

}  // namespace

namespace {

// A meeting longer than a part, with parts of two seconds: the device's sound goes on, so each
// countdown's end begins the next part.
class LongMeeting : public test::AppFixture {
protected:
    LongMeeting() : AppFixture(part_seconds) {}

    static constexpr int part_seconds = 2;

    // The countdown to its end by hand, and on into the next part.
    void end_countdown_into(int part) {
        // The meeting's own timer is stopped so that it can't count along with the loop. From 2,
        // two ticks by hand reach 0, and one more goes past the end and closes the part.
        test::countdown_ticks(*meeting_).stop();
        while (window_->remaining_time() > 0) window_->update_timer();
        window_->update_timer();
        const QString status = QString("Aufnahme läuft... (Teil %1)").arg(part);
        // The next part begins from the event loop, so its label is waited for. A failed ASSERT
        // leaves only this helper, not the test that called it.
        ASSERT_TRUE(QTest::qWaitFor([&] { return window_->label->text() == status; }, 60000))
            << "part " << part << " never began: " << window_->label->text().toStdString();
        EXPECT_TRUE(window_->is_recording());
        // The new part has set the timer going again. Left running, it would end the part by
        // itself while the test waits for sound.
        test::countdown_ticks(*meeting_).stop();
    }

    // Three parts, the second of them falling silent, then "Aufnahme beenden".
    void record_three_parts() {
        QProcess& device = test::JackSuite::client(0);
        QTest::mouseClick(window_->start_button, Qt::LeftButton);
        test::countdown_ticks(*meeting_).stop();
        // The seconds count from the meeting's start: 2.3 for the first part, and 4.3 below for
        // two. The extra 0.3 makes sure that a part has its full length before its countdown is
        // ended by hand.
        ASSERT_TRUE(engine.wait_for_captured_seconds(part_seconds + 0.3));
        end_countdown_into(2);
        // Sent only once the second part has begun, and taken back only after 4.3 seconds, so that
        // the second part ends in silence and the other two in the tone. This is how a test can
        // tell which upload is which part.
        device.write("silence\n");
        ASSERT_TRUE(engine.wait_for_captured_seconds(2 * part_seconds + 0.3));
        device.write("sound\n");
        end_countdown_into(3);
        // 33600 frames more than at this moment, or 0.7 seconds: longer than the half second that
        // loudest_at_the_end listens to, so the last part ends in the tone.
        ASSERT_TRUE(engine.wait_for_captured_frames(engine.captured_frames() + 0.7 * 48000));
        QTest::mouseClick(window_->stop_button, Qt::LeftButton);
    }

    void TearDown() override {
        // The device belongs to the suite, not to the test. A test that stopped between "silence"
        // and "sound" would otherwise leave it silent for the next one.
        test::JackSuite::client(0).write("sound\n");
        AppFixture::TearDown();
    }

    // The loudest sample of an upload's last half second.
    static int loudest_at_the_end(const test::ReceivedRequest& request, const fs::path& scratch) {
        test::write_file(scratch, request.parts.at(2).content);
        const test::DecodedAudio audio = test::decode_audio(scratch);
        // Samples of all channels lie in one row, so half a second of stereo at 48000 Hz is 24000
        // times 2, or 48000 values.
        const std::size_t tail = std::size_t(audio.sample_rate / 2) * audio.channels;
        int loudest = 0;
        // The smaller of the two lengths keeps the unsigned subtraction from wrapping round when
        // the audio is shorter than half a second; then all of it is searched.
        for (std::size_t i = audio.samples.size() - std::min(tail, audio.samples.size());
             i < audio.samples.size(); ++i) {
            loudest = std::max(loudest, std::abs(int(audio.samples[i])));
        }
        return loudest;
    }

    // One path for all uploads: each call that writes there replaces the last one, so an upload
    // has to be decoded before the next is written.
    fs::path scratch() const { return home_.path() / "upload.mp3"; }
};

TEST_F(LongMeeting, OneLoginUploadsEveryPartInTurnOldestFirst) {
    ModalScript script;
    // A single login is queued for three uploads; a second login dialog would show up in the count
    // of what was seen.
    script.then(ModalScript::credentials("anna@example.org", "Geheim"));
    UploadOutcomes outcomes(*meeting_);
    record_three_parts();
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return script.done() && service_.requests().size() == 3; }, 60000));
    // Three requests received doesn't mean that the last answer has been dealt with. The stop
    // button is disabled only when the submission is over, and the label and the pending list are
    // settled by then.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !window_->stop_button->isEnabled(); }, 60000));

    const auto requests = service_.requests();
    double seconds = 0;
    for (const auto& request : requests) {
        EXPECT_EQ(request.parts[0].content, "anna@example.org");
        EXPECT_EQ(request.parts[2].filename, "output.mp3");
        test::write_file(scratch(), request.parts[2].content);
        const double part = test::decode_audio(scratch()).seconds();
        EXPECT_LE(part, part_seconds + 0.05) << "a part longer than its countdown";
        seconds += part;
    }
    // The parts together have to be as long as the recording: a gap at a cut would make the sum
    // smaller, an overlap would make it larger.
    EXPECT_NEAR(seconds, engine.recording_frames() / 48000.0, 0.1) << "audio lost or doubled";
    // The second part fell silent; the first and the last end in the device's tone.
    EXPECT_GT(loudest_at_the_end(requests[0], scratch()), 3000);
    // MP3 is lossy, so silence needn't decode to exact zeros. The limit of 300 allows for that and
    // still lies well below the 3000 asked of the tone.
    EXPECT_LT(loudest_at_the_end(requests[1], scratch()), 300) << "not sent oldest first";
    EXPECT_GT(loudest_at_the_end(requests[2], scratch()), 3000);
    EXPECT_EQ(script.seen.size(), 1u) << "asked for the login more than once";
    EXPECT_EQ(window_->label->text(), "Meeting erfolgreich hochgeladen!");
    EXPECT_EQ(outcomes.seen.last(),
              "Meeting erfolgreich hochgeladen!: Alle 3 Teile wurden hochgeladen.");
    EXPECT_TRUE(engine.pending.list().empty()) << "an accepted part is still pending";
    expect_idle();
}

// What a backup or sync tool does to the parts that wait on the disk while the login dialog waits
// for the user: touched, they are the same parts and all go; one gone is told, never counted.
TEST_F(LongMeeting, PartsTouchedMeanwhileAllGoAndAPartGoneIsToldNotCounted) {
    struct Case {
        const char* done_to_the_parts;
        bool remove_oldest;
        std::size_t uploads;
        QString outcome;
    };
    const Case cases[] = {
        {"touched", false, 3, "Meeting erfolgreich hochgeladen!: Alle 3 Teile wurden hochgeladen."},
        {"the oldest removed", true, 2,
         "Meeting nicht vollständig hochgeladen: 2 von 3 Teilen wurden hochgeladen. Nicht mehr "
         "gefunden: Teil 1. Talvik bietet jeden Teil, der noch gespeichert ist, beim nächsten "
         "Start an."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.done_to_the_parts);
        // The service keeps the requests of the earlier round, so only the difference counts: 3
        // after the first case, 5 after the second, which makes 2 for the latter.
        const std::size_t uploaded_before = service_.requests().size();
        ModalScript script;
        script.then([&](QWidget* dialog) {
            // While the login dialog is open, the first two parts lie in this folder and the
            // third, the last recorded, doesn't, hence two files and not three.
            const fs::path aside = record::DataFolder::of_user().set_aside_folder();
            std::vector<fs::path> parts;
            for (const auto& entry : fs::directory_iterator(aside)) parts.push_back(entry.path());
            // A directory is listed in no particular order. Sorted by name, the oldest part comes
            // first, and the message expected below names it as "Teil 1".
            std::sort(parts.begin(), parts.end());
            ASSERT_EQ(parts.size(), 2u);
            for (const fs::path& part : parts) {
                // Moves the time of last change an hour ahead and leaves the content alone. A part
                // recognised by that time would count as gone.
                fs::last_write_time(part, fs::last_write_time(part) + std::chrono::hours(1));
            }
            if (c.remove_oldest) fs::remove(parts[0]);
            ModalScript::credentials("anna@example.org", "Geheim")(dialog);
        });
        // Only the incomplete upload ends in a message that has to be closed; in the other case
        // this answer would be left over and the script never done.
        if (c.remove_oldest) script.then(ModalScript::press("OK"));
        UploadOutcomes outcomes(*meeting_);
        record_three_parts();
        ASSERT_TRUE(QTest::qWaitFor([&] { return script.done(); }, 60000));
        ASSERT_TRUE(QTest::qWaitFor([&] { return !window_->stop_button->isEnabled(); }, 60000));
        EXPECT_EQ(service_.requests().size() - uploaded_before, c.uploads);
        ASSERT_FALSE(outcomes.seen.isEmpty());
        EXPECT_EQ(outcomes.seen.last(), c.outcome);
        if (c.remove_oldest) {
            ASSERT_EQ(script.seen.size(), 2u);
            EXPECT_EQ(script.seen[1].title, "Meeting nicht vollständig hochgeladen");
        }
        EXPECT_TRUE(engine.pending.list().empty());
        expect_idle();
    }
}

TEST_F(LongMeeting, ARefusedLoginAsksAgainAndGoesOnWithThePartRefused) {
    // Part 1 is accepted, part 2 refused with 401, then part 2 is accepted with the new login, and
    // part 3 after it: four requests for three parts.
    service_.answer_with({201, 401, 201, 201});
    ModalScript script;
    script.then(ModalScript::credentials("falsch@example.org", "nein"));
    script.then(ModalScript::credentials("anna@example.org", "Geheim"));
    record_three_parts();
    ASSERT_TRUE(QTest::qWaitFor([&] { return service_.requests().size() == 4; }, 60000));
    ASSERT_TRUE(QTest::qWaitFor([&] { return !window_->stop_button->isEnabled(); }, 60000));

    const auto requests = service_.requests();
    // The first two requests carry different parts, so the refusal met part 2 and not a repeat of
    // part 1.
    EXPECT_NE(requests[0].parts[2].content, requests[1].parts[2].content);
    EXPECT_EQ(requests[1].parts[2].content, requests[2].parts[2].content)
        << "the part refused was not the one sent again";
    EXPECT_EQ(requests[2].parts[0].content, "anna@example.org");
    EXPECT_NE(requests[3].parts[2].content, requests[0].parts[2].content)
        << "the first part was sent again";
    EXPECT_EQ(script.seen.size(), 2u);
    EXPECT_TRUE(engine.pending.list().empty());
}

TEST_F(LongMeeting, ARefusalStopsTheWayAndKeepsThePartsNotYetAccepted) {
    // Part 1 is accepted and part 2 meets the limit. Part 3 is then not tried at all, so there are
    // two requests, not three.
    service_.answer_with({201, 429});
    ModalScript script;
    script.then(ModalScript::credentials("anna@example.org", "Geheim"));
    script.then(ModalScript::press("OK"));
    record_three_parts();
    ASSERT_TRUE(QTest::qWaitFor([&] { return script.done(); }, 60000));
    ASSERT_TRUE(QTest::qWaitFor([&] { return !window_->stop_button->isEnabled(); }, 60000));

    EXPECT_EQ(service_.requests().size(), 2u);
    ASSERT_EQ(script.seen.size(), 2u);
    // In a meeting of several parts, the title of the warning also says which part was refused.
    EXPECT_EQ(script.seen[1].title, "Teil 2 von 3: Limit überschritten");
    const std::vector<record::PendingRecording> pending = engine.pending.list();
    ASSERT_EQ(pending.size(), 2u) << "the parts 2 and 3 are not both kept";
    // Two pending recordings could still be the wrong two, so each is compared with the bytes of
    // the part that was accepted.
    for (const auto& part : pending) {
        EXPECT_NE(test::read_file(part.path), service_.requests()[0].parts[2].content)
            << "the accepted part is still pending";
    }
    expect_idle();
}

}  // namespace
