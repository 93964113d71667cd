#pragma once

// The hand-over from the audio callback to the recording. The callback runs on the audio graph's
// real-time thread (JACK's process thread, CoreAudio's I/O thread): there it only copies the
// block into lock-free single-producer/single-consumer rings made when the stream opens, and
// never allocates, locks, logs or waits. The drain moves the blocks into the Recording, in order
// and each once, so that neither the recording's lock nor the allocator is ever taken on the
// real-time thread: the recorder's worker at each of its steps, which costs no wake-up of its
// own, and a drain thread of the ring's own whenever the worker has not for a second, so that
// nothing downstream (the disk, the encoder) can hold the callback up or lose its audio. When the
// rings are full (the drain starved for seconds) the callback counts
// the frames it could not keep, and the drain puts as much silence in their place: the
// recording's time stays the meeting's. So it does when the whole program or the audio server
// stood still and the device's audio of that time never came (stall_watch.h).

#include <atomic>
#include <boost/lockfree/spsc_queue.hpp>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>
#include <vector>

#include "record/capture/block_sink.h"
#include "record/capture/stall_watch.h"

namespace record {

class CaptureRing {
public:
    // Room for `seconds` of the sink's channels and rate, and never more than this many bytes.
    // The drain starts with the ring.
    static constexpr std::size_t most_bytes = 64 << 20;
    explicit CaptureRing(BlockSink& sink, double seconds = 4);
    // Stops the drain if close() did not; what is left in the rings stays there.
    ~CaptureRing();
    CaptureRing(const CaptureRing&) = delete;
    CaptureRing& operator=(const CaptureRing&) = delete;

    // The audio callback's side: copies one block of interleaved frames, or counts them as lost.
    void push(const int16_t* samples, std::size_t frames) noexcept;

    // The consumer's side: moves what the callback pushed into the sink, unless the stall watch
    // holds it back for a moment. The consumer calls it at each of its steps; when it has not for
    // a second (a slow disk holds it up), the ring's own drain thread does, until the ring is
    // closed, once. `callback_ended`: the callback can no longer run, and all it pushed goes to
    // the sink before the call returns, the frames lost last as silence too; otherwise the rings
    // keep what is in them.
    void drain();
    void close(bool callback_ended);

    // Frames put in as silence since the last call: the audio the callback could not keep, or
    // that never came while the program or its audio server stood still.
    uint64_t take_lost_frames() { return lost_frames_.exchange(0); }

private:
    struct BlockNote {
        uint32_t frames = 0;
        uint64_t lost_before = 0;  // frames the callback could not keep before this block
    };

    using Clock = std::chrono::steady_clock;

    void drain_loop();
    // With drain_mutex_ held: every block the callback has pushed into the sink, unless the stall
    // watch holds them back for a moment; `last`: all of them.
    void move_blocks(bool last = false);
    void append_silence(uint64_t frames);

    BlockSink& sink_;
    const std::size_t channels_;
    boost::lockfree::spsc_queue<int16_t> samples_;
    boost::lockfree::spsc_queue<BlockNote> notes_;
    uint64_t lost_pending_ = 0;  // the callback's alone while the stream runs

    // The drain's, whoever drains, under drain_mutex_: the blocks of this round, after those held
    // back, and their samples.
    std::mutex drain_mutex_;
    std::vector<BlockNote> taken_;
    std::vector<int16_t> scratch_;
    std::size_t taken_samples_ = 0;
    StallWatch stall_watch_;
    std::atomic<uint64_t> lost_frames_{0};
    std::atomic<Clock::rep> last_drained_{Clock::now().time_since_epoch().count()};
    std::mutex mutex_;
    std::condition_variable wakeup_;
    bool draining_ = true;  // guarded by mutex_
    std::thread drain_thread_;
};

}  // namespace record
