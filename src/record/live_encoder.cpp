#include "record/live_encoder.h"

#include <algorithm>
#include <memory>
#include <system_error>

#include "record/ffmpeg_process.h"
#include "record/mp3.h"
#include "record/record.h"
#include "record/wav.h"

namespace fs = std::filesystem;

namespace record {

namespace {

using namespace std::chrono_literals;

// At the stop, ffmpeg is given up when it takes no input, or does not end, for this long.
constexpr auto stall_limit = 10s;

// The encoder of the current recording. Touched by the GUI thread and by the export it waits
// for, never at the same time.
std::unique_ptr<LiveEncoder> live_encoder;

}  // namespace

LiveEncoder::LiveEncoder(int channels, uint32_t sample_rate, fs::path part,
                         std::chrono::milliseconds interval)
    : channels_(channels), sample_rate_(sample_rate), part_(std::move(part)), interval_(interval) {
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
    const std::vector<uint8_t> header = growing_wav_header(2, sample_rate_);
    ffmpeg_ = std::make_unique<FfmpegProcess>(get_ffmpeg_path(), ffmpeg_arguments(part_, false));
    if (!ffmpeg_->started() || !send(header.data(), header.size())) failed_ = true;

    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
        wakeup_.wait_for(lock, interval_, [this] { return stopping_; });
        const bool last = stopping_;
        const std::size_t end = end_block_;
        lock.unlock();
        feed(end);
        lock.lock();
        if (last) break;
    }
    fed_ = true;
    lock.unlock();
    wakeup_.notify_all();
}

void LiveEncoder::feed(std::size_t end) {
    // Never past the recording's end, once it is marked: what ffmpeg has taken cannot be undone.
    for (const SampleBlock* block : recording_blocks(blocks_fed_)) {
        if (failed_ || blocks_fed_ >= end) return;
        const std::size_t frames = block->size() / channels_;
        stereo_.resize(frames * 2);
        to_stereo(block->data(), frames, channels_, stereo_.data());
        if (!send(stereo_.data(), stereo_.size() * sizeof(int16_t))) {
            failed_ = true;
            return;
        }
        ++blocks_fed_;
        frames_fed_ += frames;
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
    finished_ =
        status == 0 && mp3_is_complete(part_, static_cast<double>(frames_fed_) / sample_rate_);
    return finished_;
}

void start_live_encoding(int channels, uint32_t sample_rate) {
    live_encoder.reset();
    try {
        live_encoder =
            std::make_unique<LiveEncoder>(channels, sample_rate, create_file_path(live_mp3_name));
    } catch (const std::exception&) {
        // Without a data folder the stop's export reports the problem.
    }
}

void stop_live_encoding() { live_encoder.reset(); }

std::size_t live_encoding_backlog() {
    if (!live_encoder) return 0;
    const std::size_t fed = live_encoder->blocks_fed();
    const std::size_t captured = recording_blocks().size();
    return captured > fed ? captured - fed : 0;
}

std::optional<fs::path> finish_live_encoding(std::size_t block_count) {
    const std::unique_ptr<LiveEncoder> encoder = std::move(live_encoder);
    if (!encoder || !encoder->finish(block_count)) return std::nullopt;
    return create_file_path(live_mp3_name);
}

}  // namespace record
