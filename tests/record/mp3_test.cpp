#include "record/mp3.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QStandardPaths>

#include "record/record.h"
#include "support.h"

namespace {

namespace fs = std::filesystem;

TEST(FfmpegPath, PrefersTheCopyOfAnInstallTree) {
    test::TempHome home;
    const fs::path prefix = home.path() / "talvik";
    fs::create_directories(prefix / "bin");
    EXPECT_EQ(record::ffmpeg_path_for(prefix / "bin"),
              QStandardPaths::findExecutable("ffmpeg").toStdString());

    const fs::path bundled = prefix / "share" / "talvik" / "ffmpeg" / "ffmpeg";
    fs::create_directories(bundled.parent_path());
    test::write_file(bundled, "#!/bin/sh\n");
    chmod(bundled.c_str(), 0755);
    EXPECT_EQ(record::ffmpeg_path_for(prefix / "bin"), bundled.string());
}

TEST(FinishedMp3, IsRecognisedAndACutOrShortOneIsNot) {
    test::TempHome home;
    test::Engine engine;
    engine.device = record::DeviceInfo{"Talvik Input", 0, 2, 48000};
    engine.start_without_stream({false, false});
    test::BlockFeed(engine.probe, 2, test::tone(440, 0.25)).feed(3 * 48000, 4800);
    engine.save();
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
