#include "app/autostart.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTest>

#include "support.h"

namespace {

namespace fs = std::filesystem;

// The desktop's autostart folder in a home of the test's own.
class AutostartEntry : public ::testing::Test {
protected:
    void SetUp() override {
        if (const char* config = std::getenv("XDG_CONFIG_HOME")) old_config_ = config;
        setenv("XDG_CONFIG_HOME", (home_.path() / ".config").c_str(), 1);
        fs::create_directories(folder_);
    }
    void TearDown() override {
        if (old_config_) {
            setenv("XDG_CONFIG_HOME", old_config_->c_str(), 1);
        } else {
            unsetenv("XDG_CONFIG_HOME");
        }
    }

    test::TempHome home_;
    std::optional<std::string> old_config_;
    const fs::path folder_ = home_.path() / ".config" / "autostart";
    const fs::path entry_ = folder_ / "talvik.desktop";
};

TEST_F(AutostartEntry, OnWritesAnEntryTheDesktopTakesAndOffRemovesOnlyItsOwn) {
    const fs::path others = folder_ / "sync-client.desktop";
    test::write_file(others, "[Desktop Entry]\nType=Application\nName=Sync\nExec=sync\n");
    app::Autostart autostart("/opt/Talvik Test/bin/talvik");
    EXPECT_FALSE(autostart.enabled()) << "on before the user turned it on";
    EXPECT_EQ(app::autostart_entry_path().toStdString(), entry_.string());

    autostart.set_enabled(true);
    EXPECT_TRUE(autostart.enabled());
    QProcess validate;
    validate.start("desktop-file-validate", {QString::fromStdString(entry_.string())});
    ASSERT_TRUE(validate.waitForFinished(30000));
    EXPECT_EQ(validate.exitCode(), 0) << validate.readAllStandardOutput().toStdString();
    EXPECT_NE(test::read_file(entry_).find("\nExec=\"/opt/Talvik Test/bin/talvik\" --background\n"),
              std::string::npos)
        << test::read_file(entry_);
    EXPECT_TRUE(app::Autostart("/opt/Talvik Test/bin/talvik").enabled()) << "not remembered";

    autostart.set_enabled(false);
    EXPECT_FALSE(autostart.enabled());
    EXPECT_FALSE(fs::exists(entry_));
    EXPECT_EQ(test::read_file(others), "[Desktop Entry]\nType=Application\nName=Sync\nExec=sync\n");
}

TEST_F(AutostartEntry, AnotherProgramsEntryOfTheSameNameIsLeftAsItIs) {
    const std::string theirs = "[Desktop Entry]\nType=Application\nName=Other\nExec=other\n";
    test::write_file(entry_, theirs);
    app::Autostart autostart("/usr/bin/talvik");
    autostart.set_enabled(true);
    EXPECT_FALSE(autostart.enabled());
    EXPECT_EQ(test::read_file(entry_), theirs);
    autostart.set_enabled(false);
    EXPECT_EQ(test::read_file(entry_), theirs);
}

// What the session's launcher runs for the entry: the program's own path, whatever it holds.
TEST_F(AutostartEntry, TheLauncherStartsTheProgramAtAPathWithCharactersTheEntryEscapes) {
    const fs::path folder = home_.path() / "Kopie \"neu\" $HOME `x` \\ bin";
    fs::create_directories(folder);
    const fs::path program = folder / "talvik";
    const fs::path started = home_.path() / "started";
    test::write_file(program, "#!/bin/sh\nprintf '%s\\n' \"$0\" \"$@\" > \"" + started.string() +
                                  ".part\" && mv \"" + started.string() + ".part\" \"" +
                                  started.string() + "\"\n");
    fs::permissions(program, fs::perms::owner_all);
    app::Autostart autostart(QString::fromStdString(program.string()));
    autostart.set_enabled(true);
    ASSERT_TRUE(autostart.enabled());

    QProcess validate;
    validate.start("desktop-file-validate", {QString::fromStdString(entry_.string())});
    ASSERT_TRUE(validate.waitForFinished(30000));
    EXPECT_EQ(validate.exitCode(), 0) << validate.readAllStandardOutput().toStdString();
    QProcess launch;
    launch.start("gio", {"launch", QString::fromStdString(entry_.string())});
    ASSERT_TRUE(launch.waitForFinished(30000));
    ASSERT_TRUE(QTest::qWaitFor([&] { return fs::exists(started); }, 30000))
        << "nothing started: " << launch.readAllStandardError().toStdString();
    EXPECT_EQ(test::read_file(started), program.string() + "\n--background\n");
}

TEST_F(AutostartEntry, AProgramPathThatALauncherWouldReadAsAnotherGetsNoEntry) {
    for (const char* program : {"/tmp/50%uoff/talvik", "/opt/a\nExec=/tmp/x/talvik"}) {
        app::Autostart autostart(program);
        autostart.set_enabled(true);
        EXPECT_FALSE(autostart.enabled()) << program;
        EXPECT_FALSE(fs::exists(entry_)) << program;
    }
}

TEST_F(AutostartEntry, AFifoAtTheEntrysNameIsNotTakenForTalviksOwn) {
    app::Autostart autostart("/usr/bin/talvik");
    autostart.set_enabled(true);
    ASSERT_TRUE(autostart.enabled());
    fs::remove(entry_);
    // Read at every start: a FIFO, opened as a file, would hold the start up for ever.
    ASSERT_EQ(::mkfifo(entry_.c_str(), 0600), 0);
    EXPECT_FALSE(autostart.enabled());
}

}  // namespace
