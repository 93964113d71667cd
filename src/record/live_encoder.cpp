#include "record/live_encoder.h"

#include <algorithm>
#include <memory>
#include <system_error>

#include "record/ffmpeg_process.h"
#include "record/mp3.h"
#include "record/record.h"
#include "record/recording.h"
#include "record/wav.h"

namespace fs = std::filesystem;

namespace record {

namespace {

using namespace std::chrono_literals;

// At the stop, ffmpeg is given up when it takes no input, or does not end, for this long.
constexpr auto stall_limit = 10s;
// Blocks copied at a time; a copy is what the encoder holds besides one block's mix.
constexpr std::size_t batch = 64;

}  // namespace

LiveEncoder::LiveEncoder(Recording& recording, fs::path part, std::chrono::milliseconds interval)
    : recording_(recording), part_(std::move(part)), interval_(interval) {
    thread_ = std::thread(&LiveEncoder::run, this);
}

LiveEncoder::~LiveEncoder() {
    failed_ = true;  // a send that waits for ffmpeg gives up within a fifth of a second
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stopping_ = true;
    }
    wakeup_.notify_all();
    if (thread_.joinable()) thread_.join();
    ffmpeg_.reset();  // killed if it still runs
    if (!finished_) {
        std::error_code ignored;
        fs::remove(part_, ignored);
    }
}

bool LiveEncoder::send(const void* data, std::size_t size) {
    if (!ffmpeg_->send(data, size, [this] { return !failed_; })) return false;
    ffmpeg_->take_output_lines();  // its progress means nothing here; not kept for an hour
    bytes_sent_ += size;
    return true;
}

void LiveEncoder::run() {
    // The sizes are unknown while the recording runs; ffmpeg then reads up to the end of input.
    const std::vector<uint8_t> header = growing_wav_header(2, recording_.sample_rate());
    ffmpeg_ = std::make_unique<FfmpegProcess>(get_ffmpeg_path(), ffmpeg_arguments(part_, false));
    if (!ffmpeg_->started() || !send(header.data(), header.size())) failed_ = true;

    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
        wakeup_.wait_for(lock, interval_, [this] { return stopping_; });
        const bool last = stopping_;
        const std::size_t end = end_block_;
        lock.unlock();
        feed(end);
        // The blocks it has had may go; once it failed, it needs none at all.
        recording_.encoded(failed_ ? std::nullopt : std::optional<std::size_t>(blocks_fed_));
        lock.lock();
        if (last) break;
    }
    fed_ = true;
    lock.unlock();
    wakeup_.notify_all();
}

void LiveEncoder::feed(std::size_t end) {
    // Never past the recording's end, once it is marked: what ffmpeg has taken cannot be undone.
    const int channels = recording_.channels();
    for (;;) {
        // Copies: the recording may let a block go meanwhile, once it is on the disk.
        std::vector<SampleBlock> blocks;
        try {
            blocks = recording_.copy_blocks(blocks_fed_, std::min(end, blocks_fed_ + batch), true);
        } catch (const std::exception&) {
            failed_ = true;  // the file cannot be read back: the stop exports in full
        }
        if (blocks.empty()) return;
        for (const SampleBlock& block : blocks) {
            if (failed_) return;
            const std::size_t frames = block.size() / channels;
            stereo_.resize(frames * 2);
            to_stereo(block.data(), frames, channels, stereo_.data());
            if (!send(stereo_.data(), stereo_.size() * sizeof(int16_t))) {
                failed_ = true;
                return;
            }
            ++blocks_fed_;
            frames_fed_ += frames;
        }
        recording_.encoded(blocks_fed_);
    }
}

bool LiveEncoder::finish(std::size_t block_count) {
    {
        std::unique_lock<std::mutex> lock(mutex_);
        stopping_ = true;
        end_block_ = block_count;
        wakeup_.notify_all();
        // A stuck ffmpeg would hold the stop for ever: it is given up once it takes nothing.
        for (uint64_t seen = bytes_sent_; !fed_; seen = bytes_sent_) {
            if (wakeup_.wait_for(lock, stall_limit, [this] { return fed_; })) break;
            if (bytes_sent_ == seen) failed_ = true;
        }
    }
    thread_.join();
    if (failed_ || blocks_fed_ != block_count) return false;
    ffmpeg_->close_input();  // the end of the recording: ffmpeg finishes the file
    const auto deadline = std::chrono::steady_clock::now() + stall_limit;
    const std::optional<int> status =
        ffmpeg_->wait([&] { return std::chrono::steady_clock::now() < deadline; });
    finished_ = status == 0 &&
                mp3_is_complete(part_, static_cast<double>(frames_fed_) / recording_.sample_rate());
    return finished_;
}

}  // namespace record
