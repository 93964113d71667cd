/*
 * Keeps the captured audio as a growing sequence of blocks and frees each block once its users are
 * through with it. append() adds at the back; durable_, encoded_ and metered_ say how far the
 * file, the live encoder and the meter have come, and drop_unneeded_blocks() takes from the front
 * what they release. A block keeps its index after it is dropped: first_in_memory_ counts those
 * gone, and dropped_runs_ remembers their sizes so that copy_blocks() finds them in the file.
 * finish() needs the writer, so it cannot follow abandon().
 */
#include "record/recording.h"

#include <algorithm>
#include <cstring>

#include "record/live_encoder.h"
#include "record/record.h"
#include "record/recording_file.h"

namespace fs = std::filesystem;

namespace record {

namespace {

// Durable blocks kept for an encoder that lags behind, at most: beyond, it reads them back.
constexpr uint64_t encoder_memory_limit = 16 << 20;

}  // namespace

Recording::Recording(int channels, uint32_t sample_rate, Parts parts)
    : channels_(channels), sample_rate_(sample_rate), meter_(channels) {
    fs::path wav;
    try {
        wav = create_file_path(temp_wav_name);
    } catch (const std::exception& error) {
        // The capture goes on in memory; the end's WAV step looks for the folder once more.
        if (parts.keep_on_disk) {
            emit capture_events().recording_file_failed(QString::fromStdString(error.what()));
        }
    }
    writer_ = std::make_unique<RecordingWriter>(*this, wav, parts.keep_on_disk && !wav.empty());
    if (parts.encode_live && !wav.empty()) {
        live_mp3_ = wav.parent_path() / live_mp3_name;
        // Set before the encoder exists, so that blocks are held for it from the first one on.
        encoded_ = 0;
        encoder_ = std::make_unique<LiveEncoder>(*this, live_mp3_);
    }
}

Recording::~Recording() { abandon(); }

void Recording::abandon() {
    // The encoder first: it reads blocks that the writer's end may let go.
    encoder_.reset();
    writer_.reset();
}

// `samples` must hold frames * channels_ values, interleaved.
void Recording::append(const int16_t* samples, std::size_t frames) {
    // Copy before taking the lock, so that the lock covers only the append.
    SampleBlock block(samples, samples + frames * channels_);
    std::lock_guard<std::mutex> lock(mutex_);
    bytes_in_memory_ += block.size() * sizeof(int16_t);
    in_memory_.push_back(std::move(block));
    frame_count_ += frames;
}

void Recording::end() {
    std::lock_guard<std::mutex> lock(mutex_);
    // SIZE_MAX means that the end is not marked yet. Only the first call sets it: with 5 blocks
    // dropped and 3 in memory the end is 8, and blocks appended later do not move it.
    if (end_ == SIZE_MAX) end_ = first_in_memory_ + in_memory_.size();
}

Recording::Finished Recording::finish() {
    end();
    const std::size_t count = block_count();
    if (count == 0) throw NothingCaptured();
    // The WAV comes first: if this throws, the encoder is still there for another call. Once it
    // has succeeded the encoder is gone, so a further call returns no MP3.
    writer_->finish(count);
    Finished finished{writer_->path(), std::nullopt};
    if (encoder_) {
        if (encoder_->finish(count)) finished.mp3 = live_mp3_;
        encoder_.reset();  // removes what it wrote unless it finished
        encoded(std::nullopt);
    }
    return finished;
}

// Counts the blocks after the marked end too, unlike block_count().
std::size_t Recording::captured_block_count() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return first_in_memory_ + in_memory_.size();
}

uint64_t Recording::captured_frame_count() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return frame_count_;
}

std::size_t Recording::block_count() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return std::min(end_, first_in_memory_ + in_memory_.size());
}

std::size_t Recording::blocks_in_memory() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return in_memory_.size();
}

std::size_t Recording::encoder_backlog() const {
    // SIZE_MAX, when no encoder needs blocks, gives a backlog of 0.
    const std::size_t had = encoded_;
    const std::size_t count = block_count();
    return had < count ? count - had : 0;
}

// The pointers are used after the lock is released, so the caller must keep these blocks from
// being dropped meanwhile, as measure_levels() does through metered_. Blocks already dropped are
// left out: the result may start later than `first`.
std::vector<const SampleBlock*> Recording::blocks_in_memory(std::size_t first,
                                                            std::size_t end) const {
    std::lock_guard<std::mutex> lock(mutex_);
    end = std::min({end, end_, first_in_memory_ + in_memory_.size()});
    first = std::max(first, first_in_memory_);
    std::vector<const SampleBlock*> blocks;
    blocks.reserve(end > first ? end - first : 0);
    for (std::size_t i = first; i < end; ++i) blocks.push_back(&in_memory_[i - first_in_memory_]);
    return blocks;
}

// The size of the first `block_count` blocks, dropped ones included. In stereo, with runs of 3
// blocks of 480 frames and 2 of 512, 4 blocks make 3 * 1920 + 2048 = 7808 bytes.
uint64_t Recording::byte_count(std::size_t block_count) const {
    std::lock_guard<std::mutex> lock(mutex_);
    uint64_t bytes = 0;
    std::size_t counted = 0;
    for (const auto& [frames, blocks] : dropped_runs_) {
        const std::size_t n = std::min(blocks, block_count - counted);
        bytes += uint64_t(n) * frames * channels_ * sizeof(int16_t);
        counted += n;
        if (counted == block_count) return bytes;
    }
    for (const SampleBlock& block : in_memory_) {
        if (counted++ == block_count) break;
        bytes += block.size() * sizeof(int16_t);
    }
    return bytes;
}

std::vector<SampleBlock> Recording::copy_blocks(std::size_t first, std::size_t end,
                                                bool recording_only) const {
    std::vector<SampleBlock> copies;
    // Where each dropped block lies in the file, taken under the lock and read after it.
    std::vector<std::pair<uint64_t, std::size_t>> to_read;  // (byte offset, index in copies)
    {
        // The lock covers no disk access, so a slow read does not hold up append().
        std::lock_guard<std::mutex> lock(mutex_);
        const std::size_t count = first_in_memory_ + in_memory_.size();
        end = std::min({end, count, recording_only ? end_ : SIZE_MAX});
        if (first >= end) return copies;
        copies.reserve(end - first);
        std::size_t index = 0;
        uint64_t offset = 0;
        for (const auto& [frames, blocks] : dropped_runs_) {
            for (std::size_t b = 0; b < blocks; ++b, ++index) {
                const std::size_t samples = frames * channels_;
                if (index >= first && index < end) {
                    to_read.emplace_back(offset, copies.size());
                    copies.emplace_back(samples);
                }
                // Advances for skipped blocks too, since the offset counts from the first sample:
                // after 3 stereo blocks of 480 frames it is 5760.
                offset += samples * sizeof(int16_t);
            }
        }
        for (std::size_t i = std::max(first, first_in_memory_); i < end; ++i) {
            copies.push_back(in_memory_[i - first_in_memory_]);
        }
    }
    for (const auto& [offset, i] : to_read) {
        if (!writer_->read_samples(offset, copies[i].data(), copies[i].size() * sizeof(int16_t))) {
            throw talvik::Error("Die Zwischendatei " + writer_->path().string() +
                                " konnte nicht gelesen werden: " + std::strerror(errno));
        }
    }
    return copies;
}

// The count is of blocks from the recording's start, not of those added since the last call.
void Recording::made_durable(std::size_t block_count) {
    durable_ = block_count;
    drop_unneeded_blocks();
}

// No value means that the encoder needs no more blocks; SIZE_MAX then holds none back for it.
void Recording::encoded(std::optional<std::size_t> block_count) {
    encoded_ = block_count.value_or(SIZE_MAX);
    drop_unneeded_blocks();
}

void Recording::measure_levels() {
    // Where both mutexes are held, meter_mutex_ is taken first. Measuring itself runs without
    // mutex_, so append() does not wait for it.
    std::lock_guard<std::mutex> meter_lock(meter_mutex_);
    std::size_t first = 0;
    {
        // From here on no block from `first` on can be dropped while it is read.
        std::lock_guard<std::mutex> lock(mutex_);
        // SIZE_MAX means that nothing is held for the meter; measuring then begins with the oldest
        // block in memory.
        first = metered_ == SIZE_MAX ? first_in_memory_ : metered_;
        metered_ = first;
    }
    const std::vector<const SampleBlock*> blocks = blocks_in_memory(first, SIZE_MAX);
    for (const SampleBlock* block : blocks)
        meter_.measure(block->data(), block->size() / channels_);
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (metered_ != SIZE_MAX) metered_ = first + blocks.size();
    }
    drop_unneeded_blocks();
}

void Recording::stop_measuring() {
    {
        // Not while a measurement reads the blocks it pinned.
        std::lock_guard<std::mutex> meter_lock(meter_mutex_);
        std::lock_guard<std::mutex> lock(mutex_);
        metered_ = SIZE_MAX;
    }
    drop_unneeded_blocks();
}

InputLevels Recording::take_levels() {
    std::lock_guard<std::mutex> meter_lock(meter_mutex_);
    return meter_.take();
}

double Recording::loudest_dbfs() const {
    std::lock_guard<std::mutex> meter_lock(meter_mutex_);
    return to_dbfs(meter_.loudest());
}

std::optional<uint64_t> Recording::free_disk_bytes() const {
    // A negative value stands for a size that is not known.
    const int64_t bytes = free_disk_bytes_;
    return bytes < 0 ? std::nullopt : std::optional<uint64_t>(bytes);
}

void Recording::drop_unneeded_blocks() {
    const std::size_t durable = durable_, encoded = encoded_;
    std::lock_guard<std::mutex> lock(mutex_);
    // A block leaves only when it is durable and metered, since copy_blocks() will look for it in
    // the file.
    while (first_in_memory_ < durable && !in_memory_.empty() && first_in_memory_ < metered_) {
        // With 10 blocks durable, 8 metered and 4 encoded, blocks 0 to 3 go. Blocks 4 to 7 wait
        // for the encoder unless more than the limit is in memory; then they go too, until it is
        // down to the limit.
        if (first_in_memory_ >= encoded && bytes_in_memory_ <= encoder_memory_limit) break;
        const std::size_t frames = in_memory_.front().size() / channels_;
        // Neighbours of equal size share one entry: blocks of 480, 480 and 512 frames become (480,
        // 2) and (512, 1).
        if (dropped_runs_.empty() || dropped_runs_.back().first != frames) {
            dropped_runs_.emplace_back(frames, 0);
        }
        ++dropped_runs_.back().second;
        bytes_in_memory_ -= in_memory_.front().size() * sizeof(int16_t);
        in_memory_.pop_front();
        ++first_in_memory_;
    }
}

// Solves free_bytes = reserve + t * (WAV rate + 2 * MP3 rate) for t, where the reserve is an MP3
// of what is recorded so far. At 48000 Hz in stereo the WAV rate is 192000 bytes per second.
double seconds_of_room(uint64_t free_bytes, double recorded_seconds, int channels,
                       uint32_t sample_rate) {
    const double wav_per_second = double(sample_rate) * channels * sizeof(int16_t);
    const double export_reserve = recorded_seconds * mp3_bytes_per_second;
    // Also keeps the difference below from going negative.
    if (free_bytes <= export_reserve) return 0;
    return (free_bytes - export_reserve) / (wav_per_second + 2.0 * mp3_bytes_per_second);
}

}  // namespace record
