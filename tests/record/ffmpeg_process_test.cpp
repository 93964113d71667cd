#include "record/ffmpeg_process.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "support.h"

namespace {

namespace fs = std::filesystem;

// The process runs whatever program it is given: a shell stands in for ffmpeg where a test needs
// a child that does one thing.
const auto always = [] { return true; };

TEST(FfmpegProcess, HandsOverAllItsInputAndCollectsTheOutputTheErrorsAndTheStatus) {
    test::TempHome home;
    const fs::path copy = home.path() / "copy";
    record::FfmpegProcess process(
        "sh", {"-c", "cat > \"$0\"; echo out_time_us=5; echo progress=end; echo broken >&2; exit 3",
               copy.string()});
    ASSERT_TRUE(process.started());
    // Far more than a pipe holds at once.
    std::string input(3 << 20, '\0');
    for (std::size_t i = 0; i < input.size(); ++i) input[i] = static_cast<char>(i * 7 % 251);
    EXPECT_TRUE(process.send(input.data(), input.size(), always));
    process.close_input();
    EXPECT_EQ(process.wait(always), 3);
    EXPECT_TRUE(test::read_file(copy) == input) << "the input did not arrive whole";
    const std::vector<std::string> lines = process.take_output_lines();
    EXPECT_EQ(lines, (std::vector<std::string>{"out_time_us=5", "progress=end"}));
    EXPECT_TRUE(process.take_output_lines().empty()) << "lines given twice";
    EXPECT_NE(process.errors().find("broken"), std::string::npos) << process.errors();
}

TEST(FfmpegProcess, GivesUpOnAChildThatTakesNothingWhenAskedTo) {
    record::FfmpegProcess process("sh", {"-c", "sleep 600"});
    ASSERT_TRUE(process.started());
    const std::string input(1 << 20, 'x');
    int asked = 0;
    EXPECT_FALSE(process.send(input.data(), input.size(), [&] { return ++asked < 3; }));
    EXPECT_EQ(asked, 3);
    EXPECT_FALSE(process.wait([] { return false; }).has_value());
    process.kill();
}

TEST(FfmpegProcess, AProgramThatIsNotThereDoesNotStart) {
    record::FfmpegProcess process("/nonexistent/ffmpeg", {"-version"});
    EXPECT_FALSE(process.started());
    EXPECT_FALSE(process.send("x", 1, always));
}

// A path in a folder whose name is not UTF-8 reaches the program as the file system's bytes.
TEST(FfmpegProcess, ArgumentsReachTheProgramUnchanged) {
    test::TempHome home;
    const fs::path out = home.path() / "out";
    const std::string name = "Besprechung \xe4\xf6\xfc \xff.mp3";
    record::FfmpegProcess process("sh", {"-c", "printf %s \"$0\" > \"$1\"", name, out.string()});
    ASSERT_TRUE(process.started());
    process.close_input();
    EXPECT_EQ(process.wait(always), 0);
    EXPECT_EQ(test::read_file(out), name);
}

}  // namespace
