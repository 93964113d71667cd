/*
 * Checks which ffmpeg gets picked to run and how a finished MP3 is told from an incomplete one.
 * The path tests put small scripts named ffmpeg into a temporary home, vary modes, ownership or
 * PATH, and compare the answer with the system's ffmpeg, looked up before anything is changed.
 * PATH and the working folder belong to the whole process, so the tests that change them put them
 * back at the end. The last test exports a short recording and then damages a copy of it.
 */
#include "record/store/mp3.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QStandardPaths>
#include <functional>

#include "record/capture/audio_library.h"
#include "support.h"

namespace {

namespace fs = std::filesystem;

TEST(FfmpegPath, PrefersTheCopyOfAnInstallTreeThatOnlyItsOwnerCanChange) {
    test::TempHome home;
    const fs::path prefix = home.path() / "talvik";
    fs::create_directories(prefix / "bin");
    const std::string system = QStandardPaths::findExecutable("ffmpeg").toStdString();
    // No bundled copy exists yet, so the lookup falls through to the one on PATH.
    EXPECT_EQ(record::ffmpeg_path_for(prefix / "bin"), system);

    const fs::path bundled = prefix / "share" / "talvik" / "ffmpeg" / "ffmpeg";
    fs::create_directories(bundled.parent_path());
    test::write_file(bundled, "#!/bin/sh\n");
    chmod(bundled.c_str(), 0755);
    EXPECT_EQ(record::ffmpeg_path_for(prefix / "bin"), bundled.string());

    // A tree where others may write: whatever lies there may be another user's program.
    for (const fs::path& place : {bundled, bundled.parent_path(), prefix / "share", prefix}) {
        SCOPED_TRACE(place.string());
        const mode_t mode = 0755;
        // Each bit is tried alone: 0755 becomes 0757 for others and 0775 for the group, and either
        // must rule the bundled copy out.
        for (const mode_t open_to : {mode_t(S_IWOTH), mode_t(S_IWGRP)}) {
            chmod(place.c_str(), mode | open_to);
            EXPECT_EQ(record::ffmpeg_path_for(prefix / "bin"), system);
        }
        // Closed again before the next place is opened, so that a failure can only come from the
        // place in the trace.
        chmod(place.c_str(), mode);
    }
    EXPECT_EQ(record::ffmpeg_path_for(prefix / "bin"), bundled.string());
}

// Only absolute folders of PATH count: an empty or relative entry would run the working folder's.
TEST(FfmpegPath, NeverTheOneInTheWorkingFolder) {
    test::TempHome home;
    const std::string system = QStandardPaths::findExecutable("ffmpeg").toStdString();
    const fs::path planted = home.path() / "ffmpeg";
    test::write_file(planted, "#!/bin/sh\n");
    chmod(planted.c_str(), 0755);
    const fs::path before = fs::current_path();
    fs::current_path(home.path());
    // Copied into a string, because the setenv calls below may invalidate the pointer getenv
    // returns.
    const std::string path = std::getenv("PATH");
    for (const char* search : {"", ":", ".", "bin:.", "./"}) {
        SCOPED_TRACE(search);
        setenv("PATH", search, 1);
        EXPECT_EQ(record::ffmpeg_path_for(home.path() / "bin"), "");
    }
    // The relative entry comes first here: it must be skipped without ending the search through
    // the absolute folders after it.
    setenv("PATH", (std::string(".:") + path).c_str(), 1);
    EXPECT_EQ(record::ffmpeg_path_for(home.path() / "bin"), system);
    setenv("PATH", path.c_str(), 1);
    fs::current_path(before);
}

// An ffmpeg on PATH that someone else could have put there (another account's, or in a folder
// others may write to) is passed over for the next one; with none left there is none.
TEST(FfmpegPath, NeverOneOnPathThatAnotherUserCouldHavePutThere) {
    test::TempHome home;
    const std::string system = QStandardPaths::findExecutable("ffmpeg").toStdString();
    const fs::path open_folder = home.path() / "open";
    fs::create_directories(open_folder);
    const fs::path planted = open_folder / "ffmpeg";
    test::write_file(planted, "#!/bin/sh\n");
    chmod(planted.c_str(), 0755);
    const std::string path = std::getenv("PATH");
    setenv("PATH", (open_folder.string() + ":" + path).c_str(), 1);
    EXPECT_EQ(record::ffmpeg_path_for(home.path() / "bin"), planted.string()) << "the user's own";

    struct Case {
        const char* what;
        std::function<void()> make, undo;
    };
    // Each case spoils one condition of the setup accepted above, and its undo restores that setup
    // for the next case. Giving a file to another account needs root's rights.
    const Case cases[] = {
        {"a folder anyone may write to", [&] { chmod(open_folder.c_str(), 0777); },
         [&] { chmod(open_folder.c_str(), 0755); }},
        {"a file of another account's", [&] { ASSERT_EQ(chown(planted.c_str(), 4321, 4321), 0); },
         [&] { ASSERT_EQ(chown(planted.c_str(), getuid(), getgid()), 0); }},
        {"a file others may change", [&] { chmod(planted.c_str(), 0777); },
         [&] { chmod(planted.c_str(), 0755); }},
        // The link leads to a trusted ffmpeg, but anyone may make it lead elsewhere.
        {"a link in a folder anyone may write",
         [&] {
             fs::remove(planted);
             fs::create_symlink(system, planted);
             // The mode is changed on the folder, since chmod on the link would follow it to the
             // system's ffmpeg.
             chmod(open_folder.c_str(), 0777);
         },
         [&] {
             chmod(open_folder.c_str(), 0755);
             // The link has to go before the script is written again, or the write and the chmod
             // would follow it to the system's ffmpeg.
             fs::remove(planted);
             test::write_file(planted, "#!/bin/sh\n");
             chmod(planted.c_str(), 0755);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        c.make();
        EXPECT_EQ(record::ffmpeg_path_for(home.path() / "bin"), system);
        // With the open folder alone on PATH there is no later entry to fall back on, so the
        // result is empty.
        setenv("PATH", open_folder.c_str(), 1);
        EXPECT_EQ(record::ffmpeg_path_for(home.path() / "bin"), "") << "nothing left to run";
        setenv("PATH", (open_folder.string() + ":" + path).c_str(), 1);
        c.undo();
    }
    setenv("PATH", path.c_str(), 1);
}

TEST(FinishedMp3, IsRecognisedAndACutOrShortOneIsNot) {
    test::TempHome home;
    test::Engine engine;
    engine.device = record::DeviceInfo{"Talvik Input", 0, 2, 48000};
    engine.start_without_stream();
    // 3 * 48000 = 144000 frames in blocks of 4800 make 30 blocks, three seconds of sound.
    test::BlockFeed(engine, 2, test::tone(440, 0.25)).feed(3 * 48000, 4800);
    engine.save_encoded_anew();
    const fs::path mp3 = home.data_folder() / "output.mp3";
    EXPECT_TRUE(record::mp3_is_complete(mp3, 3.0));
    EXPECT_FALSE(record::mp3_is_complete(mp3, 4.0)) << "a second is missing";

    const std::string whole = test::read_file(mp3);
    const fs::path cut = home.path() / "cut.mp3";
    test::write_file(cut, whole.substr(0, whole.size() - 417));  // the last frame did not land
    EXPECT_FALSE(record::mp3_is_complete(cut, 3.0));
    test::write_file(cut, "");
    EXPECT_FALSE(record::mp3_is_complete(cut, 3.0));
}

}  // namespace
