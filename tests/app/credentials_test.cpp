// The credentials the dialog remembers, against a real Secret Service (gnome-keyring-daemon on a
// bus of the test's own, see keyring-session.sh) or a bus on which no keyring answers.
#include "app/settings/credentials.h"

#include <qt5keychain/keychain.h>
#include <sys/stat.h>

#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>

#include "app_fixture.h"

namespace {

using test::ModalScript;
const QString email = "anna@example.org";
const QString password = "Geheim ö 42";

// Runs a keyring job for an address to its end, as any program could.
void run_for(QKeychain::Job& job, const QString& address) {
    job.setAutoDelete(false);
    job.setKey(address);
    QEventLoop loop;
    QObject::connect(&job, &QKeychain::Job::finished, &loop, &QEventLoop::quit);
    job.start();
    loop.exec();
}

// The password the keyring holds for an address; nullopt: none.
std::optional<QString> keyring_password(const QString& address) {
    QKeychain::ReadPasswordJob job("Talvik");
    run_for(job, address);
    EXPECT_TRUE(job.error() == QKeychain::NoError || job.error() == QKeychain::EntryNotFound)
        << job.errorString().toStdString();
    if (job.error() != QKeychain::NoError) return std::nullopt;
    return job.textData();
}

// Whether any file under `folder` holds `bytes`.
bool any_file_holds(const QString& folder, const QByteArray& bytes) {
    QDirIterator files(folder, QDir::Files | QDir::Hidden | QDir::System,
                       QDirIterator::Subdirectories);
    while (files.hasNext()) {
        QFile file(files.next());
        if (file.open(QIODevice::ReadOnly) && file.readAll().contains(bytes)) {
            ADD_FAILURE() << "found in " << file.fileName().toStdString();
            return true;
        }
    }
    return false;
}

// Deletes what the keyring holds for an address.
void delete_from_keyring(const QString& address) {
    QKeychain::DeletePasswordJob job("Talvik");
    run_for(job, address);
}

class Credentials : public test::AppFixture {
protected:
    void SetUp() override {
        AppFixture::SetUp();
        // One keyring serves all the tests of the program.
        for (const QString& address :
             {email, QString("bert@example.org"), QString("carla@example.org")}) {
            delete_from_keyring(address);
        }
    }
    void TearDown() override {
        AppFixture::TearDown();
        // The password is in the keyring's encrypted file at most: in no file in the clear.
        EXPECT_FALSE(
            any_file_holds(QString::fromStdString(home_.path().string()), password.toUtf8()));
        if (const char* keyring_home = std::getenv("KEYRING_HOME")) {
            EXPECT_FALSE(any_file_holds(keyring_home, password.toUtf8()));
        }
    }

    // Answers the dialog: what it offered is noted, then the fields are set as given.
    ModalScript::Answer answer(const QString& address, const QString& pass, bool save) {
        return [=](QWidget* w) {
            auto* dialog = qobject_cast<app::CredentialsDialog*>(w);
            ASSERT_NE(dialog, nullptr);
            offered_email = dialog->email_input->text();
            offered_password = dialog->password_input->text();
            box_enabled = dialog->save_password->isEnabled();
            box_tooltip = dialog->save_password->toolTip();
            dialog->email_input->setText(address);
            dialog->password_input->setText(pass);
            dialog->save_password->setChecked(save);
            QTest::keyClick(dialog->password_input, Qt::Key_Return);
        };
    }
    // A first submission whose password is stored: the next dialog offers it.
    void submit_storing_the_password() {
        ModalScript script;
        script.then(answer(email, password, true));
        record_and_finish();
        EXPECT_TRUE(script.done());
        expect_keyring(email, password);
    }
    // The dialog once it offers the stored password; nullptr if it is no credentials dialog or
    // never does.
    static app::CredentialsDialog* offering_the_stored_password(QWidget* w) {
        auto* dialog = qobject_cast<app::CredentialsDialog*>(w);
        const bool offered =
            dialog && QTest::qWaitFor([&] { return dialog->save_password->isChecked(); }, 30000);
        return offered ? dialog : nullptr;
    }
    // Waits until the keyring holds `expected` for the address.
    void expect_keyring(const QString& address, std::optional<QString> expected) {
        EXPECT_TRUE(QTest::qWaitFor([&] { return keyring_password(address) == expected; }, 30000))
            << "the keyring holds " << keyring_password(address).value_or("nothing").toStdString();
    }
    std::string sent_password(std::size_t request) const {
        const std::vector<test::ReceivedRequest> requests = service_.requests();
        for (const auto& part : requests.at(request).parts) {
            if (part.name == "password") return part.content;
        }
        return {};
    }

    QString offered_email, offered_password, box_tooltip;
    bool box_enabled = false;
};

TEST_F(Credentials, StoredAfterAcceptanceAndTheNextSubmissionIsOneReturn) {
    ModalScript script;
    script.then(answer(email, password, true));
    record_and_finish();
    EXPECT_TRUE(script.done());
    EXPECT_EQ(offered_email, "");  // nothing remembered yet
    expect_keyring(email, password);
    EXPECT_EQ(app::CredentialMemory::remembered_email(), email);
    // The settings that hold the address are the user's alone.
    struct stat settings {};
    const QString settings_file =
        QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) +
        "/Talvik/Talvik.conf";
    ASSERT_EQ(::stat(QFile::encodeName(settings_file).constData(), &settings), 0);
    EXPECT_EQ(settings.st_mode & 0777, 0600u);
    struct stat folder {};  // made private, not made open and then closed
    ASSERT_EQ(::stat(QFile::encodeName(QFileInfo(settings_file).path()).constData(), &folder), 0);
    EXPECT_EQ(folder.st_mode & 0777, 0700u);

    // The next dialog: the address, the cursor in the password field, the password from the
    // keyring a moment later, the box checked; Return alone submits.
    script.then([&](QWidget* w) {
        auto* dialog = qobject_cast<app::CredentialsDialog*>(w);
        ASSERT_NE(dialog, nullptr);
        EXPECT_EQ(dialog->email_input->text(), email);
        EXPECT_EQ(dialog->focusWidget(), dialog->password_input);
        QElapsedTimer waited;
        waited.start();
        ASSERT_TRUE(
            QTest::qWaitFor([&] { return !dialog->password_input->text().isEmpty(); }, 30000));
        std::printf("the password arrived %lld ms after the dialog was seen\n", waited.elapsed());
        EXPECT_EQ(dialog->password_input->text(), password);
        EXPECT_TRUE(dialog->save_password->isChecked());
        QTest::keyClick(dialog->focusWidget(), Qt::Key_Return);
    });
    record_and_finish();
    EXPECT_TRUE(script.done());
    ASSERT_EQ(service_.requests().size(), 2u);
    EXPECT_EQ(sent_password(1), password.toStdString());
    EXPECT_EQ(window_->label->text(), "Meeting erfolgreich hochgeladen!");
    expect_keyring(email, password);
}

// A link or a hard link in the settings' place is replaced as a name: the file it leads to, or
// the file's other name, stays as it was, its mode too.
TEST_F(Credentials, TheAddressIsNeverWrittenThroughALink) {
    const QString folder =
        QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) + "/Talvik";
    const QString precious = folder + "/../precious.txt";
    QDir().mkpath(folder);
    for (const bool hard : {false, true}) {
        SCOPED_TRACE(hard ? "hard link" : "link");
        QFile::remove(folder + "/Talvik.conf");
        test::write_file(QFile::encodeName(precious).toStdString(), "the user's own words");
        ::chmod(QFile::encodeName(precious).constData(), 0644);
        if (hard) {
            ASSERT_EQ(::link(QFile::encodeName(precious).constData(),
                             QFile::encodeName(folder + "/Talvik.conf").constData()),
                      0);
        } else {
            ASSERT_TRUE(QFile::link(precious, folder + "/Talvik.conf"));
        }

        app::CredentialMemory::remember_email(email);
        EXPECT_EQ(test::read_file(QFile::encodeName(precious).toStdString()),
                  "the user's own words");
        struct stat target {};
        ASSERT_EQ(::stat(QFile::encodeName(precious).constData(), &target), 0);
        EXPECT_EQ(target.st_mode & 0777, 0644u);
        EXPECT_EQ(target.st_nlink, 1u) << "the settings are still the user's file";
        EXPECT_FALSE(QFileInfo(folder + "/Talvik.conf").isSymLink());
        EXPECT_EQ(app::CredentialMemory::remembered_email(), email);
    }
}

TEST_F(Credentials, NothingIsStoredUncheckedOrWithoutAcceptance) {
    service_.answer_with({201, 429, 201});
    ModalScript script;
    script.then(answer(email, password, false));
    record_and_finish();
    EXPECT_TRUE(script.done());
    EXPECT_EQ(app::CredentialMemory::remembered_email(), email);

    // Checked, but the service refuses: neither the password nor the address are kept.
    script.then(answer("bert@example.org", password, true));
    script.then(ModalScript::press("OK"));  // "Limit überschritten"
    record_and_finish();
    EXPECT_TRUE(script.done());
    EXPECT_EQ(offered_email, email);
    EXPECT_EQ(app::CredentialMemory::remembered_email(), email);

    // A store is the last thing a submission starts: one that is stored now has come after
    // the two above, whose would have been answered first.
    script.then(answer("carla@example.org", "anders", true));
    record_and_finish();
    EXPECT_TRUE(script.done());
    expect_keyring("carla@example.org", QString("anders"));
    EXPECT_EQ(keyring_password(email), std::nullopt);
    EXPECT_EQ(keyring_password("bert@example.org"), std::nullopt);
}

TEST_F(Credentials, ARefusedStoredPasswordIsDeletedAndTheDialogAsksAgainForIt) {
    submit_storing_the_password();
    ModalScript script;
    service_.answer_with({401});
    script.then([&](QWidget* w) {
        auto* dialog = offering_the_stored_password(w);
        ASSERT_NE(dialog, nullptr);
        QTest::keyClick(dialog->focusWidget(), Qt::Key_Return);
    });
    script.then([&](QWidget* w) {  // the next dialog: noted, then cancelled
        auto* dialog = qobject_cast<app::CredentialsDialog*>(w);
        ASSERT_NE(dialog, nullptr);
        offered_email = dialog->email_input->text();
        offered_password = dialog->password_input->text();
        dialog->reject();
    });
    record_and_finish();
    EXPECT_TRUE(script.done());
    // The address stays for the user to check; the refused password is gone from the field and
    // from the keyring.
    EXPECT_EQ(offered_email, email);
    EXPECT_EQ(offered_password, "");
    expect_keyring(email, std::nullopt);
}

// A stored password goes with its address only: typing another address takes it out of the
// field, typing its own brings it back, and a refusal of the other address keeps it stored.
TEST_F(Credentials, AStoredPasswordNeverGoesOutWithAnotherAddress) {
    submit_storing_the_password();
    ModalScript script;
    service_.answer_with({401});
    const QString other = "bert@example.org";
    script.then([&](QWidget* w) {
        auto* dialog = offering_the_stored_password(w);
        ASSERT_NE(dialog, nullptr);
        QTest::keyClick(dialog->password_input, Qt::Key_Tab, Qt::ShiftModifier);
        ASSERT_EQ(dialog->focusWidget(), dialog->email_input);
        QTest::keyClick(dialog->email_input, Qt::Key_A, Qt::ControlModifier);
        QTest::keyClicks(dialog->email_input, other);
        EXPECT_EQ(dialog->password_input->text(), "");
        EXPECT_FALSE(dialog->save_password->isChecked());
        QTest::keyClick(dialog->email_input, Qt::Key_A, Qt::ControlModifier);
        QTest::keyClicks(dialog->email_input, email);
        EXPECT_EQ(dialog->password_input->text(), password);
        EXPECT_TRUE(dialog->save_password->isChecked());
        QTest::keyClick(dialog->email_input, Qt::Key_A, Qt::ControlModifier);
        QTest::keyClicks(dialog->email_input, other);
        QTest::keyClick(dialog->email_input, Qt::Key_Tab);
        QTest::keyClicks(dialog->password_input, "bertsWort");
        QTest::keyClick(dialog->password_input, Qt::Key_Tab);
        QTest::keyClick(dialog->save_password, Qt::Key_Space);  // bert's to be stored
        EXPECT_TRUE(dialog->save_password->isChecked());
        QTest::keyClick(dialog->save_password, Qt::Key_Return);
    });
    script.then([&](QWidget* w) { qobject_cast<QDialog*>(w)->reject(); });  // asked afresh
    record_and_finish();
    EXPECT_TRUE(script.done());
    ASSERT_EQ(service_.requests().size(), 2u);
    EXPECT_EQ(sent_password(1), "bertsWort");
    // The refusal was bert's: anna's stored password stays, and nothing is stored for bert.
    expect_keyring(email, password);
    EXPECT_EQ(keyring_password(other), std::nullopt);
}

TEST_F(Credentials, UncheckingTheBoxDeletesTheStoredPassword) {
    submit_storing_the_password();
    ModalScript script;
    script.then([&](QWidget* w) {
        auto* dialog = offering_the_stored_password(w);
        ASSERT_NE(dialog, nullptr);
        // Keyboard order: e-mail, password, the box.
        EXPECT_EQ(dialog->focusWidget(), dialog->password_input);
        QTest::keyClick(dialog->focusWidget(), Qt::Key_Tab);
        EXPECT_EQ(dialog->focusWidget(), dialog->save_password);
        QTest::keyClick(dialog->save_password, Qt::Key_Space);
        EXPECT_FALSE(dialog->save_password->isChecked());
        QTest::keyClick(dialog->save_password, Qt::Key_Return);
    });
    record_and_finish();
    EXPECT_TRUE(script.done());
    EXPECT_EQ(service_.requests().size(), 2u);
    EXPECT_EQ(window_->label->text(), "Meeting erfolgreich hochgeladen!");
    expect_keyring(email, std::nullopt);
}

// On a bus where no keyring answers (see keyring-session.sh --no-keyring).
class NoKeyring : public Credentials {};

TEST_F(NoKeyring, TheBoxIsDisabledAndTheUploadWorks) {
    ModalScript script;
    script.then([&](QWidget* w) {
        auto* dialog = qobject_cast<app::CredentialsDialog*>(w);
        ASSERT_NE(dialog, nullptr);
        ASSERT_TRUE(QTest::qWaitFor([&] { return !dialog->save_password->isEnabled(); }, 30000));
        answer(email, password, true)(w);
    });
    record_and_finish();
    EXPECT_TRUE(script.done());
    EXPECT_FALSE(box_enabled);
    EXPECT_TRUE(box_tooltip.contains("Schlüsselbund")) << box_tooltip.toStdString();
    EXPECT_EQ(script.seen.size(), 1u) << "no box about the keyring";
    EXPECT_EQ(window_->label->text(), "Meeting erfolgreich hochgeladen!");
    EXPECT_EQ(app::CredentialMemory::remembered_email(), email);

    // Not asked again in this run: the next dialog knows at once.
    script.then(answer(email, password, false));
    record_and_finish();
    EXPECT_TRUE(script.done());
    EXPECT_FALSE(box_enabled);
    EXPECT_EQ(offered_email, email);
}

}  // namespace
