#include "record/store/ffmpeg_process.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <string>

#include "support.h"

namespace {

namespace fs = std::filesystem;

// The process runs whatever program it is given: a shell stands in for ffmpeg where a test needs
// a child that does one thing.
using Clock = record::FfmpegProcess::Clock;
const Clock::time_point never = Clock::time_point::max();

// The file a child writes as its descriptor 3.
struct Output {
    explicit Output(const fs::path& path)
        : path(path), fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600)) {}
    ~Output() { ::close(fd); }
    fs::path path;
    int fd;
};

TEST(FfmpegProcess, HandsOverAllItsInputAndReadsTheProgressTheErrorsAndTheStatus) {
    test::TempHome home;
    const Output copy(home.path() / "copy");
    record::FfmpegProcess process(
        "/bin/sh",
        {"-c",
         "cat >&3; echo out_time_us=2500000; echo out_time_us=5000000; echo progress=end; "
         "echo broken >&2; exit 3"},
        copy.fd);
    ASSERT_TRUE(process.running());
    // Far more than a pipe holds at once.
    std::string input(3 << 20, '\0');
    for (std::size_t i = 0; i < input.size(); ++i) input[i] = static_cast<char>(i * 7 % 251);
    EXPECT_EQ(process.send(input.data(), input.size(), never), input.size());
    process.close_input();
    EXPECT_EQ(process.wait(never), 3);
    EXPECT_FALSE(process.running());
    EXPECT_TRUE(test::read_file(copy.path) == input) << "the input did not arrive whole";
    EXPECT_DOUBLE_EQ(process.encoded_seconds(), 5.0);
    EXPECT_NE(process.errors().find("broken"), std::string::npos) << process.errors();
}

TEST(FfmpegProcess, WaitsForAChildThatTakesNothingNoLongerThanItsDeadline) {
    test::TempHome home;
    const Output out(home.path() / "out");
    record::FfmpegProcess process("/bin/sh", {"-c", "sleep 600"}, out.fd);
    ASSERT_TRUE(process.running());
    const std::string input(16 << 20, 'x');  // more than a socket's buffer takes
    const auto deadline = Clock::now() + std::chrono::milliseconds(300);
    const std::optional<std::size_t> taken = process.send(input.data(), input.size(), deadline);
    EXPECT_GE(Clock::now(), deadline) << "gave up before the deadline";
    ASSERT_TRUE(taken.has_value()) << "a child that still runs counted as gone";
    EXPECT_LT(*taken, input.size());
    EXPECT_FALSE(process.wait(Clock::now()).has_value());
    EXPECT_TRUE(process.running());
    process.kill();
    EXPECT_FALSE(process.running());
}

TEST(FfmpegProcess, AProgramThatIsNotThereDoesNotStart) {
    test::TempHome home;
    const Output out(home.path() / "out");
    for (const char* program : {"/nonexistent/ffmpeg", "", "sh"}) {  // never searched on PATH
        SCOPED_TRACE(program);
        record::FfmpegProcess process(program, {"-version"}, out.fd);
        EXPECT_FALSE(process.running());
        EXPECT_FALSE(process.send("x", 1, never).has_value());
    }
}

// The child has its three standard streams and the output file, nothing else of this process's:
// not a descriptor a launcher passed on, not the audio server's sockets.
TEST(FfmpegProcess, TheChildInheritsNoOtherDescriptor) {
    test::TempHome home;
    const Output out(home.path() / "out");
    const int stray = ::open("/dev/null", O_RDONLY);  // inheritable, as a launcher's may be
    ASSERT_GE(stray, 0);
    record::FfmpegProcess process("/bin/sh", {"-c", "exec >&3; ls /proc/$$/fd"}, out.fd);
    ASSERT_TRUE(process.running());
    process.close_input();
    EXPECT_EQ(process.wait(never), 0);
    ::close(stray);
    EXPECT_EQ(test::read_file(out.path), "0\n1\n2\n3\n");
}

// A path in a folder whose name is not UTF-8 reaches the program as the file system's bytes.
TEST(FfmpegProcess, ArgumentsReachTheProgramUnchanged) {
    test::TempHome home;
    const Output out(home.path() / "out");
    const std::string name = "Besprechung \xe4\xf6\xfc \xff.mp3";
    record::FfmpegProcess process("/bin/sh", {"-c", "printf %s \"$0\" >&3", name}, out.fd);
    ASSERT_TRUE(process.running());
    process.close_input();
    EXPECT_EQ(process.wait(never), 0);
    EXPECT_EQ(test::read_file(out.path), name);
}

}  // namespace
