#include <numeric>

#include "jack_devices.h"

namespace {

using namespace std::chrono_literals;

class Capture : public test::JackDevices {};

TEST_F(Capture, BlocksCarryEveryChannelWithItsOwnSignal) {
    capture("Level Feed", 0.6);
    const auto blocks = record::captured_blocks();
    ASSERT_FALSE(blocks.empty());
    std::vector<double> sums(3);
    std::size_t frames = 0;
    for (const record::SampleBlock* block : blocks) {
        ASSERT_EQ(block->size() % 3, 0u);
        for (std::size_t i = 0; i < block->size(); ++i) sums[i % 3] += (*block)[i];
        frames += block->size() / 3;
    }
    // The fixture plays constant levels of 0.1, -0.2 and 0.3 of full scale.
    const double expected[] = {0.1 * 32767, -0.2 * 32767, 0.3 * 32767};
    for (int c = 0; c < 3; ++c) EXPECT_NEAR(sums[c] / frames, expected[c], 40) << "channel " << c;
    EXPECT_GT(frames, 0.3 * 48000);
    EXPECT_LT(frames, 1.2 * 48000);
}

TEST_F(Capture, SecondStartWhileCapturingChangesNothing) {
    record::initialize_device("Talvik Input");
    const auto started = std::chrono::steady_clock::now();
    record::start_recording();
    std::this_thread::sleep_for(400ms);
    const auto before = record::captured_blocks();
    ASSERT_FALSE(before.empty());

    record::start_recording();
    std::this_thread::sleep_for(600ms);
    record::end_capture();
    const double elapsed =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    ASSERT_TRUE(record::wait_for_capture_workers(5s));

    const auto after = record::captured_blocks();
    ASSERT_GE(after.size(), before.size());
    EXPECT_EQ(after.front(), before.front()) << "the earlier blocks were dropped";
    // A second worker with a second stream would deliver audio twice as fast as real time.
    EXPECT_LT(captured_frames(), 1.3 * 48000 * elapsed);
}

TEST_F(Capture, NewStartBeginsWithNoBlocks) {
    capture("Talvik Input", 0.5);
    const std::size_t first = record::captured_blocks().size();
    ASSERT_GT(first, 0u);
    record::start_recording();
    EXPECT_LT(record::captured_blocks().size(), first);
}

TEST_F(Capture, StreamThatCannotOpenIsReportedAndTheWorkerEnds) {
    test::FailureWatch watch;
    record::initialize_device("Speaker Sink");  // a device without capture channels
    record::start_recording();
    ASSERT_TRUE(watch.wait(5000));
    EXPECT_FALSE(watch.failure->second) << "reported as an interruption";
    EXPECT_FALSE(watch.failure->first.isEmpty());
    EXPECT_TRUE(record::wait_for_capture_workers(5s));
}

}  // namespace
