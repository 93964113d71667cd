#include "record/recording/recording_sinks.h"

#include <cerrno>
#include <cstring>

#include "error.h"
#include "record/recording/live_encoder.h"
#include "record/recording/recording_file.h"
#include "record/store/mp3.h"
#include "record/store/pending.h"

namespace fs = std::filesystem;

namespace record {

RecordingSinks::RecordingSinks(Recording& recording, PendingRecordings& pending)
    : recording_(recording),
      pending_(pending),
      folder_(pending.folder()),
      meter_(recording.channels()) {}

RecordingSinks::~RecordingSinks() = default;

void RecordingSinks::open() {
    std::lock_guard<std::mutex> lock(mutex_);
    open_files();
}

void RecordingSinks::open_files() {
    if (stage_ != Stage::closed) return;
    stage_ = Stage::open;
    file_ = std::make_unique<RecordingFile>(folder_.wav(), recording_.channels(),
                                            recording_.sample_rate());
    if (const std::optional<std::string> failure = make_private_folder(folder_.folder)) {
        // The capture goes on in memory; the stop looks for the folder once more.
        note_file_failure(*failure);
        return;
    }
    bool kept = false;
    try {
        pending_.take_recording_place();
        kept = file_->open();
    } catch (const std::exception& failure) {
        note_file_failure(folder_.wav().string() + ": " + failure.what());
    }
    if (!kept) note_file_failure(file_->failure());
    // What the encoder misses it reads from the WAV, where there is one.
    encoder_ = std::make_unique<LiveEncoder>(folder_.live_mp3(), kept ? folder_.wav() : fs::path(),
                                             recording_.channels(), recording_.sample_rate());
}

void RecordingSinks::note_file_failure(const std::string& reason) {
    if (std::exchange(file_failure_noted_, true)) return;
    file_failure_ = reason;
}

std::optional<std::string> RecordingSinks::take_file_failure() {
    std::lock_guard<std::mutex> lock(mutex_);
    return std::exchange(file_failure_, std::nullopt);
}

void RecordingSinks::measure(const std::vector<const SampleBlock*>& blocks, std::size_t first) {
    // `blocks` start at block `first`; those before next_block_to_measure_ were measured already.
    const int channels = recording_.channels();
    for (std::size_t i = next_block_to_measure_ - first; i < blocks.size(); ++i) {
        meter_.measure(blocks[i]->data(), blocks[i]->size() / channels);
    }
    loudest_ = meter_.loudest();
    next_block_to_measure_ = std::max(next_block_to_measure_, first + blocks.size());
}

void RecordingSinks::measure() {
    std::lock_guard<std::mutex> lock(mutex_);
    if (stage_ == Stage::open) {
        measure(recording_.take(next_block_to_measure_, file_->durable_blocks()),
                next_block_to_measure_);
    }
}

void RecordingSinks::hand_on(bool sync) {
    std::lock_guard<std::mutex> lock(mutex_);
    // What the WAV holds on the disk leaves memory here.
    if (stage_ == Stage::open) deliver(recording_.take(next_block_, file_->durable_blocks()), sync);
}

void RecordingSinks::deliver(const std::vector<const SampleBlock*>& blocks, bool sync) {
    // One snapshot of the new blocks for every sink: a block that arrives meanwhile waits for the
    // next call, so none leaves memory unmeasured.
    measure(blocks, next_block_);
    RecordingFile& file = *file_;
    if (!file.failed() && (!file.append(blocks) || (sync && !file.sync()))) {
        note_file_failure(file.failure());
    }
    if (encoder_) encoder_->feed(blocks, file.readable_bytes());
    note_encoder();
    next_block_ += blocks.size();
}

void RecordingSinks::feed_encoder() {
    std::lock_guard<std::mutex> lock(mutex_);
    if (stage_ == Stage::open && encoder_) {
        encoder_->pump(file_->readable_bytes());
        note_encoder();
    }
}

void RecordingSinks::note_encoder() {
    if (encoder_ && encoder_->failed()) end_encoder();
    encoder_behind_ = encoder_ && encoder_->behind();
}

void RecordingSinks::end_encoder() {
    encoder_.reset();  // removes what it wrote unless it finished
    encoder_behind_ = false;
    pending_.leave_recording_place();
}

InputLevels RecordingSinks::take_levels() {
    std::lock_guard<std::mutex> lock(mutex_);
    return meter_.take();
}

std::optional<double> RecordingSinks::seconds_of_room() {
    std::lock_guard<std::mutex> lock(mutex_);
    if (stage_ != Stage::open) return std::nullopt;
    const std::optional<uint64_t> free = file_->free_bytes();
    if (!free) return std::nullopt;
    const double recorded = double(recording_.captured_frame_count()) / recording_.sample_rate();
    return record::seconds_of_room(*free, recorded, recording_.channels(),
                                   recording_.sample_rate());
}

FinishedRecording RecordingSinks::finish() {
    std::lock_guard<std::mutex> lock(mutex_);
    // Blocks that come after the end belong to no export, also not to a second stop.
    const std::size_t durable = file_ ? file_->durable_blocks() : 0;
    const Recording::Ending end = recording_.take_to_end(durable);
    if (end.block_count == 0) throw NothingCaptured();
    open_files();
    RecordingFile& file = *file_;
    if (stage_ == Stage::open) {
        const auto new_blocks =
            end.blocks.begin() + static_cast<std::ptrdiff_t>(next_block_ - durable);
        deliver(std::vector<const SampleBlock*>(new_blocks, end.blocks.end()), false);
    }
    stage_ = Stage::finished;
    // Only a file of this recording may be replaced; an earlier one found there is kept.
    if (file.foreign_file_at_path()) pending_.set_aside(file.path());
    // The blocks the file does not yet hold on the disk.
    const std::vector<const SampleBlock*> rest(
        end.blocks.begin() + static_cast<std::ptrdiff_t>(file.durable_blocks() - durable),
        end.blocks.end());
    file.finish(end.block_count, end.byte_count, rest);
    FinishedRecording finished{file.path(), std::nullopt, {}};
    if (encoder_) {
        if (encoder_->finish(file.readable_bytes())) finished.mp3 = folder_.live_mp3();
        end_encoder();
    }
    return finished;
}

void RecordingSinks::close() {
    std::lock_guard<std::mutex> lock(mutex_);
    // Whatever arrived since the worker's last step is still worth keeping.
    if (stage_ == Stage::open) deliver(recording_.take(next_block_, file_->durable_blocks()), true);
    stage_ = Stage::finished;
    if (encoder_) end_encoder();
    file_.reset();
}

double seconds_of_room(uint64_t free_bytes, double recorded_seconds, int channels,
                       uint32_t sample_rate) {
    const double wav_per_second = double(sample_rate) * channels * sizeof(int16_t);
    const double export_reserve = recorded_seconds * mp3_bytes_per_second;
    if (free_bytes <= export_reserve) return 0;
    return (free_bytes - export_reserve) / (wav_per_second + 2.0 * mp3_bytes_per_second);
}

}  // namespace record
