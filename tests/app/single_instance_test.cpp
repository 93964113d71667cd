/*
 * Checks that one claim on a program folder keeps out the next, that the holder is signalled for
 * each claim refused, and that a claim ends with its owner, whether that is an object destroyed or
 * a process that has ended.
 */
#include "app/desktop/single_instance.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <QProcess>
#include <QSignalSpy>
#include <fstream>

#include "support.h"

namespace {

namespace fs = std::filesystem;

class SingleInstanceTest : public ::testing::Test {
protected:
    test::TempHome home_;
    const fs::path folder_ = home_.path() / "program data";
};

TEST_F(SingleInstanceTest, OneHoldsTheLockAndHearsOfEveryLaterStart) {
    app::SingleInstance first(folder_);
    ASSERT_TRUE(first.claim());
    QSignalSpy started_again(&first, &app::SingleInstance::started_again);
    for (int start = 1; start <= 2; ++start) {
        app::SingleInstance later(folder_);
        EXPECT_FALSE(later.claim());
        // The signal may come while claim() still runs, so the count is looked at first: wait()
        // alone would then sit out its ten seconds for a further one.
        EXPECT_TRUE(started_again.count() >= start || started_again.wait(10000));
    }
    EXPECT_EQ(started_again.count(), 2);
}

TEST_F(SingleInstanceTest, TheLockGoesWithItsOwner) {
    {
        app::SingleInstance first(folder_);
        ASSERT_TRUE(first.claim());
    }
    app::SingleInstance next(folder_);
    EXPECT_TRUE(next.claim());
}

TEST_F(SingleInstanceTest, ALockOfAProgramThatIsGoneIsTakenOver) {
    // As a program killed with its lock leaves it: the process id of one that has ended.
    QProcess ended;
    ended.start("cat", QStringList{});
    ASSERT_TRUE(ended.waitForStarted(10000));
    const qint64 pid = ended.processId();
    // cat ends when its input closes; once waitForFinished has returned, the process id belongs to
    // no running cat.
    ended.closeWriteChannel();
    ASSERT_TRUE(ended.waitForFinished(10000));
    fs::create_directories(folder_);
    std::ofstream(folder_ / "talvik.lock") << pid << "\nsingle_instance_tests\n"
                                           << QSysInfo::machineHostName().toStdString() << "\n";

    app::SingleInstance next(folder_);
    EXPECT_TRUE(next.claim());
    app::SingleInstance later(folder_);
    EXPECT_FALSE(later.claim());
}

}  // namespace
