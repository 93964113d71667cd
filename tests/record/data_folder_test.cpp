#include "record/store/data_folder.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QTest>

#include "error.h"
#include "record/capture/audio_library.h"
#include "support.h"

namespace {

namespace fs = std::filesystem;

TEST(DataFolder, ThatCannotBeMadeIsAGermanError) {
    test::TempHome home;
    test::write_file(home.path() / "Documents", "a file where the folder should be");
    try {
        record::create_file_path("output.mp3");
        FAIL() << "no error";
    } catch (const talvik::Error& error) {
        EXPECT_NE(std::string(error.what()).find("konnte nicht angelegt werden"),
                  std::string::npos);
    }
}

TEST(DataFolder, APartWrittenBesideTakesThePlaceOnlyWhenComplete) {
    test::TempHome home;
    const fs::path target = home.path() / "note";
    test::write_file(target, "earlier");
    EXPECT_THROW(record::write_beside_then_rename(target,
                                                  [](const fs::path& part) {
                                                      test::write_file(part, "half");
                                                      throw talvik::Error("full disk");
                                                  }),
                 talvik::Error);
    EXPECT_EQ(test::read_file(target), "earlier");
    EXPECT_FALSE(fs::exists(record::part_of(target)));

    record::write_beside_then_rename(
        target, [](const fs::path& part) { test::write_file(part, "complete"); });
    EXPECT_EQ(test::read_file(target), "complete");
    EXPECT_FALSE(fs::exists(record::part_of(target)));
}

unsigned mode_of(const fs::path& path) {
    struct stat status {};
    return ::stat(path.c_str(), &status) == 0 ? status.st_mode & 07777 : 0;
}

// Every place a meeting lies, through a recording, its export, a set-aside and a recovery.
TEST(PrivateRecordings, AreTheUsersAloneWhateverTheUmask) {
    test::TempHome home;
    test::Engine engine;
    // The most open umask: what is not made private on purpose would be 0666 or 0777.
    struct Umask {
        mode_t old = ::umask(0);
        ~Umask() { ::umask(old); }
    } umask;
    const fs::path folder = home.data_folder(), wav = folder / "temp_recording.wav",
                   live = record::DataFolder::of_user().live_mp3(), output = folder / "output.mp3";
    const fs::path aside = record::DataFolder::of_user().set_aside_folder();
    engine.device = record::DeviceInfo{"Talvik Input", 0, 2, 48000};
    test::BlockFeed feed(engine, 2, test::tone(440, 0.3));

    engine.start_without_stream();  // kept on the disk and encoded live
    feed.feed(48000, 4800);
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return fs::exists(live) && fs::file_size(wav) > 44; }, 60000));
    EXPECT_EQ(mode_of(folder), 0700u);
    EXPECT_EQ(mode_of(wav), 0600u);
    EXPECT_EQ(mode_of(live), 0600u);
    engine.save();
    EXPECT_EQ(mode_of(output), 0600u) << "the live MP3";

    // The next export, encoded anew, sets the first MP3 aside: it was never accepted.
    engine.start_without_stream();
    feed.feed(48000, 4800);
    engine.save_encoded_anew();
    EXPECT_EQ(mode_of(output), 0600u) << "the full export";
    EXPECT_EQ(mode_of(aside), 0700u);
    std::vector<fs::path> set_aside;
    for (const auto& entry : fs::directory_iterator(aside)) set_aside.push_back(entry.path());
    ASSERT_EQ(set_aside.size(), 1u);
    EXPECT_EQ(mode_of(set_aside[0]), 0600u);
    engine.recorder.let_go();

    // A WAV left by a killed run (the user's alone, as the program made it), exported from the
    // pending recordings.
    test::write_recorded_wav(wav, 48000, 48000);
    fs::permissions(wav, fs::perms::owner_read | fs::perms::owner_write);
    for (const auto& recording : engine.pending.list()) {
        if (recording.path == wav) {
            record::export_pending_wav(engine.pending, recording, output, {});
        }
    }
    EXPECT_FALSE(fs::exists(wav));
    EXPECT_EQ(mode_of(output), 0600u) << "the recovery's export";

    // What an earlier version left is mended: the program's files. A folder that exists is the
    // user's to open to others.
    fs::permissions(folder, fs::perms::all);
    fs::permissions(output, fs::perms::owner_all | fs::perms::others_read);
    fs::permissions(set_aside[0], fs::perms::all);
    record::keep_private(record::DataFolder::of_user());
    EXPECT_EQ(mode_of(folder), 0777u);
    EXPECT_EQ(mode_of(output), 0600u);
    EXPECT_EQ(mode_of(set_aside[0]), 0600u);
}

}  // namespace

namespace {

// ~/Documents/Talvik as a link to a shared folder, a common way to move it: the folder keeps its
// mode and the user's files keep theirs; only the program's own files are made private.
TEST(PrivateRecordings, ALinkedDataFolderKeepsItsModeAndTheUsersFiles) {
    test::TempHome home;
    const fs::path shared = home.path() / "shared";
    fs::create_directories(shared);
    ASSERT_EQ(::chmod(shared.c_str(), 02775), 0);
    test::write_file(shared / "script.sh", "#!/bin/sh\n");
    ASSERT_EQ(::chmod((shared / "script.sh").c_str(), 0755), 0);
    test::write_file(shared / "output.mp3", "an earlier version's");
    ASSERT_EQ(::chmod((shared / "output.mp3").c_str(), 0644), 0);
    fs::create_directories(home.path() / "Documents");
    fs::create_symlink(shared, home.data_folder());

    const fs::path output = record::create_file_path("output.mp3");
    record::keep_private(record::DataFolder::of_user());
    EXPECT_EQ(output, home.data_folder() / "output.mp3");
    EXPECT_EQ(mode_of(shared), 02775u);
    EXPECT_EQ(mode_of(shared / "script.sh"), 0755u);
    EXPECT_EQ(mode_of(shared / "output.mp3"), 0600u);
}

}  // namespace
