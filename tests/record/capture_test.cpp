#include <algorithm>
#include <numeric>

#include "jack_devices.h"

namespace {

using namespace std::chrono_literals;

class Capture : public test::JackDevices {};

TEST_F(Capture, BlocksCarryEveryChannelWithItsOwnSignal) {
    capture("Level Feed", 0.3);
    const auto blocks = record::audio_data();
    ASSERT_FALSE(blocks.empty());
    std::vector<std::vector<int16_t>> channels(3);
    for (const record::SampleBlock& block : blocks) {
        ASSERT_EQ(block.size() % 3, 0u);
        for (std::size_t i = 0; i < block.size(); ++i) channels[i % 3].push_back(block[i]);
    }
    EXPECT_GE(channels[0].size(), 0.3 * 48000);
    // The fixture plays constant levels of 0.1, -0.2 and 0.3 of full scale. The median: a period
    // the fixture missed on a busy machine arrives as silence.
    const double expected[] = {0.1 * 32767, -0.2 * 32767, 0.3 * 32767};
    for (int c = 0; c < 3; ++c) {
        std::vector<int16_t>& samples = channels[c];
        std::nth_element(samples.begin(), samples.begin() + samples.size() / 2, samples.end());
        EXPECT_NEAR(samples[samples.size() / 2], expected[c], 2) << "channel " << c;
    }
}

// How many blocks repeat the one before them. The fixture's tones never give two equal periods
// in a row: a period the fixture missed on a busy machine can leave one, a second stream
// repeats every period.
std::size_t repeated_blocks(const std::vector<record::SampleBlock>& blocks) {
    std::size_t repeats = 0;
    for (std::size_t i = 1; i < blocks.size(); ++i) repeats += blocks[i] == blocks[i - 1];
    return repeats;
}

TEST_F(Capture, SecondStartWhileCapturingChangesNothing) {
    record::initialize_device("Talvik Input");
    record::start_recording();
    ASSERT_TRUE(test::wait_for_captured_seconds(0.2));
    const std::vector<record::SampleBlock> before = record::audio_data();

    record::start_recording();
    ASSERT_TRUE(test::wait_for_captured_frames(test::captured_frames() + 0.3 * 48000));
    record::end_capture();
    ASSERT_TRUE(record::wait_for_capture_workers(60s));

    const auto after = record::audio_data();
    ASSERT_GE(after.size(), before.size());
    for (std::size_t i = 0; i < before.size(); ++i)
        ASSERT_EQ(after[i], before[i]) << "the earlier blocks were dropped";
    EXPECT_LT(repeated_blocks(after), after.size() / 4) << "a second stream delivered the audio";
}

TEST_F(Capture, NewStartBeginsWithNoBlocks) {
    capture("Talvik Input", 0.5);
    const std::size_t first = record::current_recording()->captured_block_count();
    ASSERT_GT(first, 0u);
    record::start_recording();
    EXPECT_LT(record::current_recording()->captured_block_count(), first);
}

TEST_F(Capture, StreamThatCannotOpenIsReportedAndTheWorkerEnds) {
    test::FailureWatch watch;
    record::initialize_device("Speaker Sink");  // a device without capture channels
    record::start_recording();
    ASSERT_TRUE(watch.wait(60000));
    EXPECT_FALSE(watch.failure->second) << "reported as an interruption";
    EXPECT_FALSE(watch.failure->first.isEmpty());
    EXPECT_TRUE(record::wait_for_capture_workers(60s));
}

}  // namespace
