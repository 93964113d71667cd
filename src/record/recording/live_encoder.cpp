#include "record/recording/live_encoder.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <system_error>

#include "record/store/data_folder.h"
#include "record/store/ffmpeg_process.h"
#include "record/store/mix.h"
#include "record/store/mp3.h"
#include "record/store/wav.h"

namespace fs = std::filesystem;

namespace record {

namespace {

using namespace std::chrono_literals;

// At the stop, ffmpeg is given up when it takes no input, or does not end, for this long.
constexpr auto stall_limit = 10s;
// The mix kept for an ffmpeg that lags behind, at most: beyond, it reads from the WAV.
constexpr uint64_t backlog_limit = 16 << 20;
// Frames read back from the WAV at a time.
constexpr uint64_t read_back_frames = 16384;

}  // namespace

LiveEncoder::LiveEncoder(fs::path part, const fs::path& wav, int channels, uint32_t sample_rate)
    : part_(std::move(part)), channels_(channels), sample_rate_(sample_rate) {
    if (!wav.empty()) wav_fd_ = ::open(wav.c_str(), O_RDONLY | O_CLOEXEC);
    // Made here, a file only the user can read, and handed to ffmpeg as it is.
    part_fd_ = create_new_private_file(part_);
    ffmpeg_ = std::make_unique<FfmpegProcess>(get_ffmpeg_path(), ffmpeg_arguments(false), part_fd_);
    failed_ = !ffmpeg_->running();
    // The sizes are unknown while the recording runs; ffmpeg then reads up to the end of input.
    const std::vector<uint8_t> header = growing_wav_header(2, sample_rate_);
    current_.resize(header.size() / sizeof(int16_t));
    std::copy(header.begin(), header.end(), reinterpret_cast<uint8_t*>(current_.data()));
}

LiveEncoder::~LiveEncoder() {
    ffmpeg_.reset();  // killed if it still runs
    if (wav_fd_ >= 0) ::close(wav_fd_);
    if (part_fd_ >= 0) ::close(part_fd_);
    if (!finished_) {
        std::error_code ignored;
        fs::remove(part_, ignored);
    }
}

void LiveEncoder::mix(const int16_t* samples, std::size_t frames,
                      std::vector<int16_t>& stereo) const {
    stereo.resize(frames * 2);
    to_stereo(samples, frames, channels_, stereo.data());
}

void LiveEncoder::feed(const std::vector<const SampleBlock*>& blocks, uint64_t readable_bytes) {
    if (failed_) return;
    // One piece for all the blocks of a call: ffmpeg gets them in one send, not one per block.
    std::size_t frames = 0;
    for (const SampleBlock* block : blocks) frames += block->size() / channels_;
    if (frames > 0) {
        std::vector<int16_t> stereo(frames * 2);
        int16_t* out = stereo.data();
        for (const SampleBlock* block : blocks) {
            const std::size_t block_frames = block->size() / channels_;
            to_stereo(block->data(), block_frames, channels_, out);
            out += block_frames * 2;
        }
        queue_bytes_ += stereo.size() * sizeof(int16_t);
        queue_.push_back(std::move(stereo));
        frames_fed_ += frames;
    }
    // Past the limit the oldest waiting mix goes: the WAV has it.
    while (queue_bytes_ > backlog_limit && !queue_.empty()) {
        queue_bytes_ -= queue_.front().size() * sizeof(int16_t);
        queue_first_frame_ += queue_.front().size() / 2;
        queue_.pop_front();
    }
    send_what_ffmpeg_takes(readable_bytes);
}

bool LiveEncoder::refill(uint64_t readable_bytes) {
    current_.clear();
    current_sent_bytes_ = 0;
    if (current_end_frame_ < queue_first_frame_) {
        const uint64_t frame_bytes = uint64_t(channels_) * sizeof(int16_t);
        const uint64_t frames = std::min(read_back_frames, queue_first_frame_ - current_end_frame_);
        std::vector<int16_t> samples(frames * channels_);
        const auto offset =
            static_cast<off_t>(canonical_header_size + current_end_frame_ * frame_bytes);
        if ((current_end_frame_ + frames) * frame_bytes > readable_bytes || wav_fd_ < 0 ||
            ::pread(wav_fd_, samples.data(), frames * frame_bytes, offset) !=
                static_cast<ssize_t>(frames * frame_bytes)) {
            failed_ = true;  // the WAV cannot give it: the stop exports in full
            return false;
        }
        mix(samples.data(), frames, current_);
        current_end_frame_ += frames;
        return true;
    }
    if (queue_.empty()) return false;
    current_ = std::move(queue_.front());
    queue_.pop_front();
    queue_bytes_ -= current_.size() * sizeof(int16_t);
    queue_first_frame_ += current_.size() / 2;
    current_end_frame_ = queue_first_frame_;
    return true;
}

bool LiveEncoder::next_piece(uint64_t readable_bytes) {
    return current_sent_bytes_ < current_.size() * sizeof(int16_t) || refill(readable_bytes);
}

void LiveEncoder::send_what_ffmpeg_takes(uint64_t readable_bytes) {
    while (!failed_ && next_piece(readable_bytes)) {
        const auto* data = reinterpret_cast<const char*>(current_.data());
        const std::optional<std::size_t> taken = ffmpeg_->send(
            data + current_sent_bytes_, current_.size() * sizeof(int16_t) - current_sent_bytes_,
            FfmpegProcess::Clock::now());
        if (!taken) failed_ = true;
        if (!taken || *taken == 0) break;
        current_sent_bytes_ += *taken;
    }
}

bool LiveEncoder::finish(uint64_t readable_bytes) {
    // A stuck ffmpeg would hold the stop for ever: it is given up once it takes no piece (at most
    // a few seconds of audio) within the limit.
    while (!failed_ && next_piece(readable_bytes)) {
        const std::size_t left = current_.size() * sizeof(int16_t) - current_sent_bytes_;
        const auto* data = reinterpret_cast<const char*>(current_.data());
        const std::optional<std::size_t> taken = ffmpeg_->send(
            data + current_sent_bytes_, left, FfmpegProcess::Clock::now() + stall_limit);
        if (taken != left) {
            failed_ = true;
            break;
        }
        current_sent_bytes_ += left;
    }
    if (failed_ || current_end_frame_ != frames_fed_) return false;
    ffmpeg_->close_input();  // the end of the recording: ffmpeg finishes the file
    const std::optional<int> status = ffmpeg_->wait(FfmpegProcess::Clock::now() + stall_limit);
    finished_ = status == 0 && names_file(part_, part_fd_) &&
                mp3_is_complete(part_, static_cast<double>(frames_fed_) / sample_rate_);
    return finished_;
}

}  // namespace record
