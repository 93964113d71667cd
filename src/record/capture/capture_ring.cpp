#include "record/capture/capture_ring.h"

#include <algorithm>
#include <chrono>

#include "record/platform/os.h"

namespace record {

namespace {

using namespace std::chrono_literals;

// The consumer drains the rings at each of its steps (drain()); when it has not for this long (a
// slow disk holds it up), the ring's own thread does: a fraction of what the rings hold, and one
// wake-up a second while the consumer keeps up.
constexpr auto longest_undrained = 1s;
// The shortest block the rings count on: JACK's smallest period.
constexpr double shortest_block_frames = 16;

// The seconds a ring of at most CaptureRing::most_bytes holds of the sink's channels and rate.
double capped(double seconds, const BlockSink& sink) {
    const double bytes_per_second = double(sink.sample_rate()) * sink.channels() * sizeof(int16_t);
    return std::min(seconds, CaptureRing::most_bytes / bytes_per_second);
}

}  // namespace

CaptureRing::CaptureRing(BlockSink& sink, double seconds)
    : sink_(sink),
      channels_(static_cast<std::size_t>(sink.channels())),
      samples_(static_cast<std::size_t>(capped(seconds, sink) * sink.sample_rate()) * channels_ +
               1),
      notes_(static_cast<std::size_t>(capped(seconds, sink) * sink.sample_rate() /
                                      shortest_block_frames) +
             2),
      stall_watch_(sink.sample_rate()),
      drain_thread_(&CaptureRing::drain_loop, this) {}

CaptureRing::~CaptureRing() {
    if (drain_thread_.joinable()) close(false);
}

void CaptureRing::push(const int16_t* samples, std::size_t frames) noexcept {
    const std::size_t count = frames * channels_;
    if (samples_.write_available() < count || notes_.write_available() < 1) {
        lost_pending_ += frames;
        return;
    }
    samples_.push(samples, count);
    // After the samples: a note the drain sees has all its samples in the ring.
    notes_.push(BlockNote{static_cast<uint32_t>(frames), lost_pending_});
    lost_pending_ = 0;
}

void CaptureRing::close(bool callback_ended) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        draining_ = false;
    }
    wakeup_.notify_all();
    drain_thread_.join();
    if (!callback_ended) return;
    std::lock_guard<std::mutex> lock(drain_mutex_);
    move_blocks(true);
    // The frames lost after the last block the callback kept.
    append_silence(lost_pending_);
    lost_pending_ = 0;
}

void CaptureRing::drain() {
    std::lock_guard<std::mutex> lock(drain_mutex_);
    move_blocks();
}

void CaptureRing::drain_loop() {
    os::name_this_thread("talvik-drain");
    std::unique_lock<std::mutex> lock(mutex_);
    while (draining_) {
        const Clock::time_point due =
            Clock::time_point(Clock::duration(last_drained_.load())) +
            std::chrono::duration_cast<Clock::duration>(longest_undrained);
        if (Clock::now() < due) {
            wakeup_.wait_until(lock, due, [this] { return !draining_; });
            continue;
        }
        lock.unlock();
        drain();
        lock.lock();
    }
}

void CaptureRing::move_blocks(bool last) {
    last_drained_ = Clock::now().time_since_epoch().count();
    BlockNote note;
    uint64_t frames = 0;
    while (notes_.pop(note)) {
        const std::size_t count = note.frames * channels_;
        scratch_.resize(std::max(scratch_.size(), taken_samples_ + count));
        samples_.pop(scratch_.data() + taken_samples_, count);
        taken_samples_ += count;
        taken_.push_back(note);
        frames += note.lost_before + note.frames;
    }
    const StallWatch::Step step = stall_watch_.round(os::stall_clocks(), frames, last);
    if (step.hold) return;
    // What the stall cost goes where it happened: before the blocks that came after it.
    append_silence(step.silence);
    const int16_t* samples = scratch_.data();
    for (const BlockNote& block : taken_) {
        append_silence(block.lost_before);
        sink_.append(samples, block.frames);
        samples += block.frames * channels_;
    }
    taken_.clear();
    taken_samples_ = 0;
    // What a hold after a stall took in goes back to the system: a round otherwise takes a few
    // blocks, and memory would stay at the stall's for the rest of the meeting.
    if (scratch_.capacity() > std::size_t(sink_.sample_rate()) * channels_ / 4) {
        std::vector<int16_t>().swap(scratch_);
    }
}

void CaptureRing::append_silence(uint64_t frames) {
    if (frames == 0) return;
    lost_frames_ += frames;
    sink_.append_silence(static_cast<std::size_t>(frames));
}

}  // namespace record
