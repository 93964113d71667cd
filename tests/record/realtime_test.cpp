// The capture on the audio graph's real-time thread: what the callback does there, and what a
// drain that falls behind costs. This program counts, on the thread inside JACK's process
// callback, every heap call and every mutex lock: it stands in front of libjack's
// jack_set_process_callback, malloc and pthread_mutex_lock, as a measuring tool would.

#include <dlfcn.h>
#include <gtest/gtest.h>
#include <jack/jack.h>
#include <pthread.h>

#include <QTest>
#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include "record/capture/audio_library.h"
#include "record/capture/capture_ring.h"
#include "record/capture/capture_stream.h"
#include "support.h"

extern "C" void* __libc_malloc(size_t);
extern "C" void* __libc_calloc(size_t, size_t);
extern "C" void* __libc_realloc(void*, size_t);

namespace {

thread_local bool in_process_callback = false;
std::atomic<bool> counting{false};
std::atomic<uint64_t> heap_calls{0}, lock_calls{0}, trylock_calls{0}, cycles{0};
JackProcessCallback process_callback = nullptr;
void* process_argument = nullptr;

bool counted() { return in_process_callback && counting; }

// libc's own call of that name, looked up at its first use: static initialisers lock mutexes too.
using MutexCall = int (*)(pthread_mutex_t*);
MutexCall libc_call(std::atomic<MutexCall>& call, const char* name) {
    if (!call) call = reinterpret_cast<MutexCall>(dlsym(RTLD_NEXT, name));
    return call;
}
std::atomic<MutexCall> libc_lock{nullptr}, libc_trylock{nullptr};

int counted_process(jack_nframes_t frames, void*) {
    in_process_callback = true;
    const int result = process_callback(frames, process_argument);
    in_process_callback = false;
    if (counting) ++cycles;
    return result;
}

}  // namespace

extern "C" {

int jack_set_process_callback(jack_client_t* client, JackProcessCallback callback, void* argument) {
    using Set = int (*)(jack_client_t*, JackProcessCallback, void*);
    static const Set real = reinterpret_cast<Set>(dlsym(RTLD_NEXT, "jack_set_process_callback"));
    process_callback = callback;
    process_argument = argument;
    return real(client, counted_process, nullptr);
}

void* malloc(size_t size) {
    if (counted()) ++heap_calls;
    return __libc_malloc(size);
}

void* calloc(size_t count, size_t size) {
    if (counted()) ++heap_calls;
    return __libc_calloc(count, size);
}

void* realloc(void* pointer, size_t size) {
    if (counted()) ++heap_calls;
    return __libc_realloc(pointer, size);
}

int pthread_mutex_lock(pthread_mutex_t* mutex) {
    if (counted()) ++lock_calls;
    return libc_call(libc_lock, "pthread_mutex_lock")(mutex);
}

int pthread_mutex_trylock(pthread_mutex_t* mutex) {
    if (counted()) ++trylock_calls;
    return libc_call(libc_trylock, "pthread_mutex_trylock")(mutex);
}

}  // extern "C"

namespace {

// The blocks as the drain hands them on; held, it takes nothing, as a drain that is not
// scheduled would.
class HeldSink : public record::BlockSink {
public:
    HeldSink(int channels, uint32_t rate) : channels_(channels), rate_(rate) {}
    int channels() const override { return channels_; }
    uint32_t sample_rate() const override { return rate_; }
    void append(const int16_t* samples, std::size_t frames) override {
        std::unique_lock<std::mutex> lock(mutex_);
        ++entered_;
        changed_.notify_all();
        changed_.wait(lock, [this] { return !held_; });
        blocks_.emplace_back(samples, samples + frames * channels_);
        frames_ += frames;
        changed_.notify_all();
    }
    void hold(bool held) {
        std::lock_guard<std::mutex> lock(mutex_);
        held_ = held;
        changed_.notify_all();
    }
    // Waits until the drain is inside `count` appends in all.
    void wait_entered(int count) {
        std::unique_lock<std::mutex> lock(mutex_);
        changed_.wait(lock, [&] { return entered_ >= count; });
    }
    // Waits until the sink holds `frames` frames.
    void wait_frames(uint64_t frames) {
        std::unique_lock<std::mutex> lock(mutex_);
        changed_.wait(lock, [&] { return frames_ >= frames; });
    }
    uint64_t frames() {
        std::lock_guard<std::mutex> lock(mutex_);
        return frames_;
    }
    std::vector<std::vector<int16_t>> blocks() {
        std::lock_guard<std::mutex> lock(mutex_);
        return blocks_;
    }

private:
    const int channels_;
    const uint32_t rate_;
    std::mutex mutex_;
    std::condition_variable changed_;
    bool held_ = false;
    int entered_ = 0;
    uint64_t frames_ = 0;
    std::vector<std::vector<int16_t>> blocks_;
};

std::vector<int16_t> block_of(int16_t value, std::size_t frames) {
    return std::vector<int16_t>(frames, value);
}

// Drains the ring every few milliseconds, as the recorder's worker does at its steps.
class Consumer {
public:
    explicit Consumer(record::CaptureRing& ring)
        : thread_([this, &ring] {
              while (!done_) {
                  ring.drain();
                  std::this_thread::sleep_for(std::chrono::milliseconds(5));
              }
          }) {}
    ~Consumer() { stop(); }
    void stop() {
        done_ = true;
        if (thread_.joinable()) thread_.join();
    }

private:
    std::atomic<bool> done_{false};
    std::thread thread_;
};

// A device delivering at its own pace, block after block, each block's samples its number.
class DevicePace {
public:
    static constexpr std::size_t block = 100;
    static constexpr uint32_t rate = 8000;

    // Pushes `blocks` blocks on the device's schedule; before block `pause_before`, none comes
    // for `pause` (their audio is gone), as when the audio server stood still.
    void run(record::CaptureRing& ring, int blocks, int pause_before = 0,
             std::chrono::milliseconds pause = {}) {
        using Clock = std::chrono::steady_clock;
        const auto period = std::chrono::microseconds(1000000 * block / rate);
        auto due = Clock::now();
        for (int b = 1; b <= blocks; ++b) {
            if (b == pause_before) due += pause;
            std::this_thread::sleep_until(due);
            ring.push(block_of(static_cast<int16_t>(b), block).data(), block);
            pushed_ += block;
            due += period;
        }
    }
    uint64_t pushed() const { return pushed_; }

private:
    uint64_t pushed_ = 0;
};

std::vector<int16_t> samples_of(HeldSink& sink) {
    std::vector<int16_t> got;
    for (const auto& block : sink.blocks()) got.insert(got.end(), block.begin(), block.end());
    return got;
}

// A drain held for a second while the device goes on at its pace: what found no room is silence
// once, counted by the rings, and never again as a stall; the recording holds the device's time.
TEST(CaptureRing, ADrainHeldAtTheDevicesPaceCostsTheLostFramesOnce) {
    HeldSink sink(1, DevicePace::rate);
    record::CaptureRing ring(sink, 0.5);
    Consumer consumer(ring);
    DevicePace device;
    std::thread holder([&] {
        sink.wait_entered(20);
        sink.hold(true);
        std::this_thread::sleep_for(std::chrono::seconds(1));  // the slow disk, as the test's
        sink.hold(false);
    });
    device.run(ring, 240);  // 3 s
    holder.join();
    consumer.stop();
    ring.close(true);
    const uint64_t lost = ring.take_lost_frames();
    std::cout << "[ figure ] lost while the drain was held: " << lost << " frames\n";
    EXPECT_GT(lost, 0u) << "the rings never overflowed: no loss to count";
    EXPECT_EQ(sink.frames(), device.pushed()) << "lost frames counted twice, or not at all";
}

// The device pauses before a known block: the silence for what never came goes right after the
// last block before the pause, and the blocks after it follow in order.
TEST(CaptureRing, TheSilenceOfAStallGoesWhereTheStallWas) {
    HeldSink sink(1, DevicePace::rate);
    record::CaptureRing ring(sink, 2);
    Consumer consumer(ring);
    DevicePace device;
    device.run(ring, 120, 41, std::chrono::milliseconds(1000));
    consumer.stop();
    ring.close(true);
    const std::vector<int16_t> got = samples_of(sink);
    const std::size_t first_zero = std::find(got.begin(), got.end(), 0) - got.begin();
    ASSERT_EQ(first_zero, 40 * DevicePace::block) << "silence elsewhere than at the stall";
    const auto resumed = std::find_if(got.begin() + first_zero, got.end(),
                                      [](int16_t sample) { return sample != 0; });
    ASSERT_NE(resumed, got.end());
    EXPECT_EQ(*resumed, 41) << "blocks after the stall went before its silence";
    const double silence = double(resumed - got.begin() - first_zero) / DevicePace::rate;
    std::cout << "[ figure ] silence for a 1-s stall: " << silence << " s\n";
    EXPECT_NEAR(silence, 1.0, 0.1);
    for (int16_t b = 41; b <= 120; ++b) {  // every block after it, once, in order
        const std::size_t at = (resumed - got.begin()) + (b - 41) * DevicePace::block;
        ASSERT_LT(at, got.size());
        EXPECT_EQ(got[at], b);
    }
}

// A drain held for longer than the rings hold: the blocks that found no room are silence of
// their length, in their place, and the recording's length is the meeting's.
TEST(CaptureRing, AStarvedDrainCostsSilenceOfTheLostLengthInItsPlace) {
    HeldSink sink(1, 8000);
    record::CaptureRing ring(sink, 0.5);  // 4000 frames
    Consumer consumer(ring);
    sink.hold(true);
    ring.push(block_of(1, 100).data(), 100);
    sink.wait_entered(1);  // the drain took the first block and waits in the sink
    for (int16_t b = 2; b <= 101; ++b) ring.push(block_of(b, 100).data(), 100);
    sink.hold(false);
    sink.wait_frames(41 * 100);  // the rings are empty again
    for (int16_t b = 102; b <= 106; ++b) ring.push(block_of(b, 100).data(), 100);
    consumer.stop();
    ring.close(true);

    EXPECT_EQ(sink.frames(), 106u * 100) << "the recording's time is not the meeting's";
    std::vector<int16_t> expected;
    for (int16_t b = 1; b <= 41; ++b) {  // the first, then the 40 the rings held
        const auto block = block_of(b, 100);
        expected.insert(expected.end(), block.begin(), block.end());
    }
    expected.insert(expected.end(), 6000, 0);
    for (int16_t b = 102; b <= 106; ++b) {
        const auto block = block_of(b, 100);
        expected.insert(expected.end(), block.begin(), block.end());
    }
    std::vector<int16_t> got;
    for (const auto& block : sink.blocks()) got.insert(got.end(), block.begin(), block.end());
    EXPECT_TRUE(got == expected);
    EXPECT_EQ(ring.take_lost_frames(), 6000u);
    EXPECT_EQ(ring.take_lost_frames(), 0u);
}

// A consumer held up elsewhere (its disk, say) drains nothing: the ring's own thread does, and
// nothing is lost.
TEST(CaptureRing, WhatNoConsumerDrainsTheRingsOwnThreadDoes) {
    HeldSink sink(1, 8000);
    record::CaptureRing ring(sink, 0.5);
    for (int16_t b = 1; b <= 3; ++b) ring.push(block_of(b, 100).data(), 100);
    sink.wait_frames(300);
    std::vector<int16_t> got;
    for (const auto& block : sink.blocks()) got.insert(got.end(), block.begin(), block.end());
    std::vector<int16_t> expected;
    for (int16_t b = 1; b <= 3; ++b) {
        const auto block = block_of(b, 100);
        expected.insert(expected.end(), block.begin(), block.end());
    }
    EXPECT_TRUE(got == expected);
    EXPECT_EQ(ring.take_lost_frames(), 0u);
    ring.close(true);
}

// Frames lost after the last block the callback kept are silence at the end.
TEST(CaptureRing, FramesLostLastAreSilenceAtTheEnd) {
    HeldSink sink(2, 8000);
    record::CaptureRing ring(sink, 0.25);  // 2000 frames
    const std::vector<int16_t> block(2 * 500, 7);
    sink.hold(true);
    ring.push(block.data(), 500);
    sink.wait_entered(1);  // the drain took the first block and waits in the sink
    for (int i = 0; i < 6; ++i) ring.push(block.data(), 500);  // two find no room
    sink.hold(false);
    ring.close(true);
    EXPECT_EQ(sink.frames(), 3500u);
    const auto blocks = sink.blocks();
    ASSERT_FALSE(blocks.empty());
    EXPECT_EQ(blocks.back(), std::vector<int16_t>(2 * 1000, 0));
    EXPECT_EQ(ring.take_lost_frames(), 1000u);
}

class RealTime : public ::testing::Test {
protected:
    static void SetUpTestSuite() { test::JackSuite::set_up({{"Talvik Input", {"440:0.3"}}}); }
    static void TearDownTestSuite() { test::JackSuite::tear_down(); }
};

// On a real JACK stream: inside the process callback nothing allocates or locks, also while the
// drain is held; and every frame arrives.
TEST_F(RealTime, TheCallbackNeitherAllocatesNorLocks) {
    const record::DeviceInfo device = record::initialize_device("Talvik Input");
    HeldSink sink(device.max_input_channels, static_cast<uint32_t>(device.default_samplerate));
    std::mutex portaudio_lock;
    record::CaptureStream stream(portaudio_lock);
    ASSERT_EQ(stream.find(device), record::CaptureStream::Match::same);
    heap_calls = 0;
    lock_calls = 0;
    cycles = 0;
    counting = true;
    stream.start(sink);
    ASSERT_TRUE(QTest::qWaitFor([&] { return sink.frames() >= 48000; }, 60000));
    // Held: the blocks of a second wait in the ring.
    sink.hold(true);
    const uint64_t before = cycles;
    ASSERT_TRUE(QTest::qWaitFor([&] { return cycles >= before + 48; }, 60000));
    sink.hold(false);
    ASSERT_TRUE(QTest::qWaitFor([&] { return sink.frames() >= 3 * 48000; }, 60000));
    counting = false;
    stream.close();
    // PortAudio's JACK backend tries its own lock once a cycle, and never waits for it.
    std::printf("%llu process cycles: %llu heap calls, %llu locks, %llu tries of a lock\n",
                static_cast<unsigned long long>(cycles.load()),
                static_cast<unsigned long long>(heap_calls.load()),
                static_cast<unsigned long long>(lock_calls.load()),
                static_cast<unsigned long long>(trylock_calls.load()));
    EXPECT_GT(cycles, 100u);
    EXPECT_EQ(heap_calls, 0u);
    EXPECT_EQ(lock_calls, 0u);
    EXPECT_EQ(stream.take_lost_frames(), 0u) << "a second held cost audio";
}

}  // namespace
