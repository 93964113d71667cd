/*
 * Checks when switching autostart on writes a desktop entry that starts the program, and when it
 * must refuse or leave a file alone. The fixture points XDG_CONFIG_HOME into a temporary home, so
 * the entry under test is a real file there, while the programs it names lie in a folder of the
 * account's own. Each test then builds an app::Autostart for one program path, switches it and
 * compares what enabled() says with what is on disk. Two outside tools judge the written entry as
 * a desktop would: desktop-file-validate its form, gio the start itself.
 */
#include "app/desktop/autostart.h"

#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include "support.h"

namespace {

namespace fs = std::filesystem;

// A folder only this account may write, as an installed program's is: under the account's own
// home (the test's HOME lies in /tmp, which everyone may write).
class OwnFolder {
public:
    // The home comes from the password database, not from HOME, so a changed HOME cannot move this
    // folder. QTemporaryDir fills in the XXXXXX and deletes the folder with the object.
    OwnFolder() : dir_(QString::fromUtf8(getpwuid(geteuid())->pw_dir) + "/talvik-test-XXXXXX") {}
    fs::path path() const { return dir_.path().toStdString(); }
    // An executable file in it, made with its folders.
    fs::path program(const fs::path& relative, const std::string& text = "#!/bin/sh\n") const {
        const fs::path file = path() / relative;
        fs::create_directories(file.parent_path());
        test::write_file(file, text);
        // Replaces the whole mode by 0700, so the umask cannot leave the file writable for others,
        // which would make it a case for refusal.
        fs::permissions(file, fs::perms::owner_all);
        return file;
    }

private:
    QTemporaryDir dir_;
};

// The desktop's autostart folder in a home of the test's own.
class AutostartEntry : public ::testing::Test {
protected:
    void SetUp() override {
        // If the temporary folder could not be made, its path is empty and isDir() is false; the
        // test stops here instead of working on relative paths.
        ASSERT_TRUE(QFileInfo(QString::fromStdString(own_.path().string())).isDir());
        // Copied into a std::string before setenv, which may invalidate the pointer getenv
        // returned.
        if (const char* config = std::getenv("XDG_CONFIG_HOME")) old_config_ = config;
        setenv("XDG_CONFIG_HOME", (home_.path() / ".config").c_str(), 1);
        fs::create_directories(folder_);
    }
    void TearDown() override {
        if (old_config_) {
            setenv("XDG_CONFIG_HOME", old_config_->c_str(), 1);
        } else {
            // No saved value means the variable was not set before; an empty one in its place
            // would not be the same state.
            unsetenv("XDG_CONFIG_HOME");
        }
    }

    static QString q(const fs::path& path) { return QString::fromStdString(path.string()); }
    // The entry as the desktop's own check takes it.
    void expect_valid_entry() const {
        QProcess validate;
        validate.start("desktop-file-validate", {q(entry_)});
        // Also fails when the tool cannot be started. The assertion leaves only this helper: the
        // calling test goes on, already marked as failed.
        ASSERT_TRUE(validate.waitForFinished(30000));
        EXPECT_EQ(validate.exitCode(), 0) << validate.readAllStandardOutput().toStdString();
    }

    test::TempHome home_;
    OwnFolder own_;
    std::optional<std::string> old_config_;
    // Initialised from home_, and entry_ from this, so the order of these declarations matters.
    const fs::path folder_ = home_.path() / ".config" / "autostart";
    const fs::path entry_ = folder_ / "talvik.desktop";
};

TEST_F(AutostartEntry, OnWritesAnEntryTheDesktopTakesAndOffRemovesOnlyItsOwn) {
    const fs::path others = folder_ / "sync-client.desktop";
    test::write_file(others, "[Desktop Entry]\nType=Application\nName=Sync\nExec=sync\n");
    // The space in the folder's name makes the quotes around the path in the Exec line necessary.
    const fs::path program = own_.program("Talvik Test/bin/talvik");
    app::Autostart autostart(q(program));
    EXPECT_FALSE(autostart.enabled()) << "on before the user turned it on";
    EXPECT_EQ(app::autostart_entry_path().toStdString(), entry_.string());

    autostart.set_enabled(true);
    EXPECT_TRUE(autostart.enabled());
    expect_valid_entry();
    // The line breaks at both ends of the searched text make it match a whole line, so further
    // arguments or a prefix would fail.
    EXPECT_NE(test::read_file(entry_).find("\nExec=\"" + program.string() + "\" --background\n"),
              std::string::npos)
        << test::read_file(entry_);
    // A second object has seen none of the calls above, so it can know the state only from outside
    // the first one.
    EXPECT_TRUE(app::Autostart(q(program)).enabled()) << "not remembered";

    autostart.set_enabled(false);
    EXPECT_FALSE(autostart.enabled());
    EXPECT_FALSE(fs::exists(entry_));
    EXPECT_EQ(test::read_file(others), "[Desktop Entry]\nType=Application\nName=Sync\nExec=sync\n");
}

TEST_F(AutostartEntry, AnotherProgramsEntryOfTheSameNameIsLeftAsItIs) {
    const std::string theirs = "[Desktop Entry]\nType=Application\nName=Other\nExec=other\n";
    test::write_file(entry_, theirs);
    app::Autostart autostart(q(own_.program("bin/talvik")));
    autostart.set_enabled(true);
    // A file exists at the entry's path, yet the answer is off: existence alone does not count as
    // enabled.
    EXPECT_FALSE(autostart.enabled());
    EXPECT_EQ(test::read_file(entry_), theirs);
    autostart.set_enabled(false);
    EXPECT_EQ(test::read_file(entry_), theirs);
}

// What the session's launcher runs for the entry: the program's own path, whatever it holds.
TEST_F(AutostartEntry, TheLauncherStartsTheProgramAtAPathWithCharactersTheEntryEscapes) {
    const fs::path started = home_.path() / "started";
    // The script writes its own path and its arguments, one per line, to a ".part" file and
    // renames that at the end. Once the final name exists its content is complete, so the wait
    // below cannot read half of it.
    const fs::path program = own_.program(
        "Kopie \"neu\" $HOME `x` \\ bin/talvik",
        "#!/bin/sh\nprintf '%s\\n' \"$0\" \"$@\" > \"" + started.string() + ".part\" && mv \"" +
            started.string() + ".part\" \"" + started.string() + "\"\n");
    app::Autostart autostart(q(program));
    autostart.set_enabled(true);
    ASSERT_TRUE(autostart.enabled());
    expect_valid_entry();
    QProcess launch;
    launch.start("gio", {"launch", q(entry_)});
    ASSERT_TRUE(launch.waitForFinished(30000));
    // The launcher may return before the started program has written anything, hence the wait for
    // the file and not just for gio.
    ASSERT_TRUE(QTest::qWaitFor([&] { return fs::exists(started); }, 30000))
        << "nothing started: " << launch.readAllStandardError().toStdString();
    // An expanded $HOME, a lost backslash or a path split at a space would show in the first line;
    // the second proves that --background is the only argument.
    EXPECT_EQ(test::read_file(started), program.string() + "\n--background\n");
}

// Where another account could put its own program at the entry's path before the next login, or
// a launcher would read the path as another's, the switch stays off and the user is told why.
TEST_F(AutostartEntry, AProgramAnotherAccountCouldReplaceOrALauncherWouldMisreadGetsNoEntry) {
    struct Case {
        const char* where;
        fs::path program;
        // A piece of text the refusal must contain, so that each case is refused for its own
        // reason.
        const char* told;
    };
    const fs::path open_folder = own_.path() / "shared";
    const fs::path in_open_folder = own_.program("shared/bin/talvik");
    // The open folder is two levels above the program: looking at the file and its direct parent
    // alone would miss it.
    fs::permissions(open_folder, fs::perms::all);
    const fs::path open_file = own_.program("writable/talvik");
    // Mode 0722: the folders stay as they were and only the file itself is open to others.
    fs::permissions(open_file,
                    fs::perms::owner_all | fs::perms::group_write | fs::perms::others_write);
    std::vector<Case> cases = {
        {"under /tmp, which anyone may write", home_.path() / "talvik", "„/tmp“"},
        {"in a folder of the user's that anyone may write", in_open_folder, "shared"},
        {"a program file that others may write", open_file, "writable/talvik"},
        {"a path with a %", own_.program("50%uoff/talvik"), "„%“"},
        {"a path with a line break", own_.program("a\nExec=/tmp/x/talvik"), "„%“"},
        {"a program that is not there", own_.path() / "gone" / "talvik", "gone"},
    };
    // The program has to exist, or this case would be refused as missing, like the last one in the
    // list.
    test::write_file(cases[0].program, "#!/bin/sh\n");
    // Only root may give a folder to another account, so other users run without this case. The
    // file inside keeps its owner; just the folder changes hands.
    if (geteuid() == 0) {
        const fs::path theirs = own_.program("theirs/talvik");
        ASSERT_EQ(::chown(theirs.parent_path().c_str(), 65534, 65534), 0);
        cases.push_back({"in another account's folder", theirs, "theirs"});
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(c.where);
        app::Autostart autostart(q(c.program));
        // Set up before the switch is touched, since a spy records only signals emitted after its
        // creation.
        QSignalSpy refused(&autostart, &app::Autostart::refused);
        autostart.set_enabled(true);
        EXPECT_FALSE(autostart.enabled());
        EXPECT_FALSE(fs::exists(entry_));
        ASSERT_EQ(refused.size(), 1);
        EXPECT_TRUE(refused.at(0).at(0).toString().contains(QString::fromUtf8(c.told)))
            << refused.at(0).at(0).toString().toStdString();
    }
}

TEST_F(AutostartEntry, AFifoAtTheEntrysNameIsNotTakenForTalviksOwn) {
    app::Autostart autostart(q(own_.program("bin/talvik")));
    autostart.set_enabled(true);
    // Shows that this path does count as Talvik's own entry while a regular file lies there, so
    // the later "off" is due to the FIFO.
    ASSERT_TRUE(autostart.enabled());
    fs::remove(entry_);
    // Read at every start: a FIFO, opened as a file, would hold the start up for ever.
    ASSERT_EQ(::mkfifo(entry_.c_str(), 0600), 0);
    EXPECT_FALSE(autostart.enabled());
}

}  // namespace
