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

RecordingSinks::RecordingSinks(Recording& recording, DataFolder folder, RecordingParts parts,
                               PendingRecordings& pending)
    : recording_(recording),
      folder_(std::move(folder)),
      parts_(parts),
      pending_(pending),
      meter_(recording.channels()) {}

RecordingSinks::~RecordingSinks() = default;

void RecordingSinks::make_way() {
    if (parts_.keep_on_disk) pending_.make_way(folder_.wav());
    if (parts_.encode_live) pending_.make_way(folder_.live_mp3());
}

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
        if (parts_.keep_on_disk) note_file_failure(*failure);
        return;
    }
    bool kept = false;
    if (parts_.keep_on_disk) {
        try {
            pending_.set_aside(folder_.wav());
            kept = file_->open();
        } catch (const std::exception& failure) {
            note_file_failure(folder_.wav().string() + ": " + failure.what());
        }
        if (!kept) note_file_failure(file_->failure());
    }
    if (parts_.encode_live) {
        // Also here: the stop may open the files before the worker made way for them. What cannot
        // be set aside makes the encoder give up, and the stop exports in full.
        try {
            pending_.make_way(folder_.live_mp3());
        } catch (const std::exception&) {
        }
        pending_.set_live_mp3_in_use(true);
        // What the encoder misses it reads from the WAV, where there is one.
        encoder_ =
            std::make_unique<LiveEncoder>(folder_.live_mp3(), kept ? folder_.wav() : fs::path(),
                                          recording_.channels(), recording_.sample_rate());
    }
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
        measure(recording_.blocks_from(next_block_to_measure_), next_block_to_measure_);
    }
}

void RecordingSinks::hand_on(bool sync) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (stage_ == Stage::open) deliver(sync);
}

void RecordingSinks::deliver(bool sync) {
    // One snapshot of the new blocks for every sink: a block that arrives meanwhile waits for the
    // next call, so none leaves memory unmeasured.
    const std::vector<const SampleBlock*> blocks = recording_.blocks_from(next_block_);
    measure(blocks, next_block_);
    RecordingFile& file = *file_;
    const bool kept = parts_.keep_on_disk && !file.failed();
    if (kept && (!file.append(blocks) || (sync && !file.sync()))) {
        note_file_failure(file.failure());
    }
    if (encoder_) encoder_->feed(blocks, file.readable_bytes());
    note_encoder();
    next_block_ += blocks.size();
    if (parts_.keep_on_disk) recording_.let_go(file.durable_blocks());
}

void RecordingSinks::feed_encoder() {
    std::lock_guard<std::mutex> lock(mutex_);
    if (stage_ == Stage::open && encoder_) {
        encoder_->pump(file_->readable_bytes());
        note_encoder();
    }
}

void RecordingSinks::note_encoder() {
    if (encoder_ && encoder_->failed()) let_encoder_go();
    encoder_behind_ = encoder_ && encoder_->behind();
}

void RecordingSinks::let_encoder_go() {
    encoder_.reset();  // removes what it wrote unless it finished
    encoder_behind_ = false;
    pending_.set_live_mp3_in_use(false);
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
    recording_.mark_end();
    // Blocks that come after the end belong to no export, also not to a second stop.
    if (recording_.block_count() == 0) throw NothingCaptured();
    open_files();
    if (stage_ == Stage::open) deliver(false);
    stage_ = Stage::finished;
    RecordingFile& file = *file_;
    const std::size_t count = recording_.block_count();
    // Only a file of this recording may be replaced; an earlier one found there is kept.
    if (file.foreign_file_at_path()) pending_.set_aside(file.path());
    file.finish(count, recording_.byte_count(count), recording_.blocks_from(file.durable_blocks()));
    FinishedRecording finished{file.path(), std::nullopt, {}};
    if (encoder_) {
        if (encoder_->finish(file.readable_bytes())) finished.mp3 = folder_.live_mp3();
        let_encoder_go();
    }
    return finished;
}

void RecordingSinks::let_go() {
    std::lock_guard<std::mutex> lock(mutex_);
    // Whatever arrived since the worker's last step is still worth keeping.
    if (stage_ == Stage::open) deliver(true);
    stage_ = Stage::finished;
    if (encoder_) let_encoder_go();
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
