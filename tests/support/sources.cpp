/*
 * Blocks on their way from a capture source to a recording pass through a Tap, which forwards and
 * counts them under one mutex. TestSources::make gives each source a fresh Tap and keeps a share
 * of it, so the counts can still be read once the source is gone. A source connects its Tap on
 * start, marks it closed on close and disconnects it when destroyed. Two process-wide helpers
 * stand apart: one kills child encoders, one measures the heap.
 */
#include "sources.h"

#include <malloc.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace test {

int kill_own_ffmpeg() {
    int killed = 0;
    for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
        std::ifstream stat(entry.path() / "stat");
        std::string line;
        // Entries that are no process, and processes that ended since the listing, have no stat to
        // read.
        if (!std::getline(stat, line)) continue;
        // pid (name) state ppid ...: the name may hold spaces and parentheses itself.
        const std::size_t open = line.find('('), close = line.rfind(')');
        if (open == std::string::npos || close == std::string::npos) continue;
        std::istringstream rest(line.substr(close + 1));
        char state = 0;
        pid_t parent = 0;
        rest >> state >> parent;
        // A zombie still accepts a signal, so without the state check an encoder already dead
        // would be counted.
        if (parent != ::getpid() || state == 'Z' ||
            line.substr(open + 1, close - open - 1) != "ffmpeg") {
            continue;
        }
        if (::kill(std::stoi(line), SIGKILL) == 0) ++killed;
    }
    return killed;
}

uint64_t heap_bytes() {
    const struct mallinfo2 heap = mallinfo2();
    // glibc counts mapped blocks apart from uordblks, so the sum counts nothing twice.
    return heap.uordblks + heap.hblkhd;
}

void Tap::connect(record::BlockSink& recording) {
    std::lock_guard<std::mutex> lock(mutex_);
    sink_ = &recording;
    recording_ = dynamic_cast<record::PartedRecording*>(&recording);
    channels_ = recording.channels();
    sample_rate_ = recording.sample_rate();
    closed_ = false;
    started_.notify_all();
}

void Tap::disconnect() {
    std::lock_guard<std::mutex> lock(mutex_);
    // Must come before recording_ is cleared, since the count is read through it; a second
    // disconnect just keeps the number.
    recording_frames_ = recording_frames_locked();
    sink_ = nullptr;
    recording_ = nullptr;
    closed_ = true;
}

void Tap::note_closed() {
    std::lock_guard<std::mutex> lock(mutex_);
    closed_ = true;
    started_.notify_all();
}

int Tap::channels() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return channels_;
}

uint32_t Tap::sample_rate() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return sample_rate_;
}

void Tap::append(const int16_t* samples, std::size_t frames) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (sink_ == nullptr) return;
    // The lock is held through the hand-over, so once disconnect returns no block is still on its
    // way into the sink.
    sink_->append(samples, frames);
    frames_ += frames;
    if (keep_blocks_) blocks_.emplace_back(samples, samples + frames * channels_);
}

bool Tap::wait_until_started() {
    std::unique_lock<std::mutex> lock(mutex_);
    started_.wait_for(lock, std::chrono::minutes(1), [this] { return channels_ > 0 || closed_; });
    // channels_ survives the close, so a source that started and has already closed still counts
    // as started.
    return channels_ > 0;
}

bool Tap::closed() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return closed_;
}

uint64_t Tap::frames() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return frames_;
}

std::vector<record::SampleBlock> Tap::blocks() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return blocks_;
}

uint64_t Tap::recording_frames() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return recording_frames_locked();
}

uint64_t Tap::recording_frames_locked() const {
    // The caller holds mutex_, which is not recursive. A sink that is no PartedRecording leaves
    // the kept count, 0 at first.
    if (recording_ == nullptr || channels_ == 0) return recording_frames_;
    return recording_->recorded_frame_count();
}

record::PartedRecording* Tap::recording() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return recording_;
}

record::CaptureSource::Match FedSource::find(const record::DeviceInfo& shape) {
    found_ = shape;
    return Match::same;
}

void FedSource::start(record::BlockSink& sink) {
    open_ = true;
    tap_->connect(sink);
}

void FedSource::close() {
    open_ = false;
    tap_->note_closed();
}

TappedStream::~TappedStream() {
    // What the stream's ring still holds reaches the recording through the tap first.
    stream_.close();
    tap_->disconnect();
}

void TappedStream::start(record::BlockSink& sink) {
    // The tap needs its sink before the stream runs: append drops blocks while there is none.
    tap_->connect(sink);
    stream_.start(*tap_);
}

bool TappedStream::close_if_stopped() {
    if (!stream_.close_if_stopped()) return false;
    tap_->note_closed();
    return true;
}

void TappedStream::close() {
    stream_.close();
    tap_->note_closed();
}

std::unique_ptr<record::CaptureSource> TestSources::make() {
    tap_ = std::make_shared<Tap>(kind_ == Kind::stream);
    if (kind_ == Kind::fed) return std::make_unique<FedSource>(tap_);
    return std::make_unique<TappedStream>(portaudio_lock_, tap_);
}

}  // namespace test
