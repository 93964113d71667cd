#include "record/recorder.h"

#include <cmath>
#include <optional>
#include <thread>

#include "record/recording_session.h"

namespace record {

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// The worker measures the new blocks this often, for a meter that moves smoothly; on JACK a
// vanished server only shows as an inactive stream, so it looks at the stream as often.
constexpr auto worker_interval = 100ms;
// An ffmpeg that has not had all it was fed gets more this often, between the steps: the socket
// to it holds only a fraction of a second of audio.
constexpr auto pump_interval = 10ms;
// The file and the encoder get the blocks every fifth step, and the WAV is flushed to the disk
// then: a crash loses at most half a second, and each sink is called twice a second, not ten
// times.
constexpr int steps_per_handing_on = 5;
// The room on the disk is looked at when the recording starts and every 10 seconds.
constexpr int steps_per_room_check = 100;
// A device that went away is looked for twice a second.
constexpr int steps_per_search = 5;
// The silence that takes the place of a gap goes to the file in parts of this many seconds, so
// that a long gap does not sit in memory all at once.
constexpr int gap_part_seconds = 10;

}  // namespace

Recorder::Recorder() {
    qRegisterMetaType<record::Recorder::State>();
    qRegisterMetaType<record::InputLevels>();
    connect(&mailbox_, &Mailbox::levels_delivered, this, &Recorder::levels_measured);
}

Recorder::~Recorder() {
    let_go();
    // A worker that outlived its session's release still uses the recorder and holds PortAudio up;
    // only a stream that hangs in a server that stopped answering keeps it longer than this.
    std::unique_lock<std::mutex> lock(mutex_);
    wakeup_.wait_for(lock, 30s, [this] { return workers_ == 0; });
}

void Recorder::post(std::function<void()> emit_it) { mailbox_.post(std::move(emit_it)); }

void Recorder::set_state(State state) {
    if (state_.exchange(state) != state) post([this, state] { emit state_changed(state); });
}

bool Recorder::change_state(State from, State to) {
    if (!state_.compare_exchange_strong(from, to)) return false;
    post([this, to] { emit state_changed(to); });
    return true;
}

bool Recorder::current(const RecordingSession& session, bool capturing) const {
    std::lock_guard<std::mutex> lock(mutex_);
    const SessionPhase up_to = capturing ? SessionPhase::capturing : SessionPhase::capture_ended;
    return session_.get() == &session && session.phase <= up_to;
}

void Recorder::start(const DeviceInfo& device, PendingRecordings& pending, RecordingParts parts) {
    launch(device, pending, parts, true);
}

void Recorder::launch(const DeviceInfo& device, PendingRecordings& pending, RecordingParts parts,
                      bool stream) {
    if (state_ == State::capturing || state_ == State::waiting) return;
    std::unique_ptr<RecordingSession> previous;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        previous = std::move(session_);
    }
    let_go(std::move(previous));
    auto session =
        std::make_unique<RecordingSession>(device, pending, parts, stream, portaudio_lock_);
    RecordingSession* running = session.get();
    {
        std::lock_guard<std::mutex> lock(mutex_);
        session_ = std::move(session);
        ++workers_;
    }
    set_state(State::capturing);
    std::thread(&Recorder::record_audio, this, running).detach();
}

void Recorder::record_audio(RecordingSession* session) {
    if (const std::optional<std::string> failure = start_capture(*session)) {
        fail_start(*session, *failure);
    } else {
        follow(*session);
    }
    session->stream.close();
    std::lock_guard<std::mutex> lock(mutex_);
    session->phase = SessionPhase::worker_ended;
    --workers_;
    // Notified under the lock: once a waiter sees the worker gone, it is done with the
    // condition variable too.
    wakeup_.notify_all();
}

std::optional<std::string> Recorder::start_capture(RecordingSession& session) {
    try {
        session.sinks.make_way();
    } catch (const std::exception& error) {
        return std::string(error.what()) + "\nEs wird nichts aufgenommen.";
    }
    // The stream first: its blocks wait in memory while the files are opened.
    std::optional<std::string> failure;
    if (session.with_stream) {
        try {
            const CaptureStream::Match match = session.stream.find(session.device);
            if (match == CaptureStream::Match::same) {
                start_stream(session);
            } else if (match == CaptureStream::Match::changed) {
                failure = changed_device_text(session.stream.found().name);
            } else {
                failure = device_not_found_text(session.device.name);
            }
        } catch (const std::exception& error) {
            failure = error.what();
        }
    }
    session.sinks.open();
    return failure;
}

void Recorder::start_stream(RecordingSession& session) {
    session.stream.start(session.recording);
    session.clock = {Clock::now(), session.recording.captured_frame_count()};
}

void Recorder::write_gap(RecordingSession& session) {
    Recording& recording = session.recording;
    const uint64_t captured = recording.captured_frame_count();
    uint64_t missing =
        frames_missing(session.clock, Clock::now(), recording.sample_rate(), captured);
    const std::size_t part = static_cast<std::size_t>(recording.sample_rate()) * gap_part_seconds;
    const std::vector<int16_t> silence(part * recording.channels(), 0);
    while (missing > 0) {
        const std::size_t frames = static_cast<std::size_t>(std::min<uint64_t>(missing, part));
        recording.append(silence.data(), frames);
        missing -= frames;
        session.sinks.hand_on(true);
    }
    session.gap_seconds +=
        double(recording.captured_frame_count() - captured) / recording.sample_rate();
}

void Recorder::follow(RecordingSession& session) {
    std::unique_lock<std::mutex> lock(mutex_);
    for (int step = 0; session.phase < SessionPhase::handed_over; ++step) {
        const bool capturing = session.phase == SessionPhase::capturing;
        lock.unlock();
        if (!capturing && session.stream.is_open()) session.stream.close();
        hand_on(session, step, capturing);
        if (capturing && session.stream.is_open() && !session.stream.running()) {
            lose_device(session);
        } else if (capturing && session.device_return && step % steps_per_search == 0) {
            look_for_device(session);
        }
        lock.lock();
        wait_for_next_step(lock, session, capturing);
    }
}

void Recorder::hand_on(RecordingSession& session, int step, bool capturing) {
    RecordingSinks& sinks = session.sinks;
    const bool handing_on = step % steps_per_handing_on == steps_per_handing_on - 1;
    handing_on ? sinks.hand_on(true) : sinks.measure();
    if (step % steps_per_room_check == 0) {
        if (const std::optional<double> seconds = sinks.seconds_of_room()) {
            post([this, seconds = *seconds] { emit room_measured(seconds); });
        }
    }
    const InputLevels levels = sinks.take_levels();
    if (capturing) mailbox_.post_levels(levels);
    if (const uint64_t lost = session.stream.take_lost_frames(); lost > 0 && capturing) {
        post([this, seconds = double(lost) / session.recording.sample_rate()] {
            emit audio_dropped(seconds);
        });
    }
    const std::optional<std::string> failure = sinks.take_file_failure();
    if (failure && current(session, false)) {
        post([this, reason = QString::fromStdString(*failure)] {
            emit recording_file_failed(reason);
        });
    }
}

void Recorder::wait_for_next_step(std::unique_lock<std::mutex>& lock, RecordingSession& session,
                                  bool capturing) {
    const auto next_step = Clock::now() + worker_interval;
    const SessionPhase phase = capturing ? SessionPhase::capturing : SessionPhase::capture_ended;
    // Until the next step, unless the recording ends or its capture does.
    while (session.phase == phase && Clock::now() < next_step) {
        if (!session.sinks.encoder_behind()) {
            wakeup_.wait_until(lock, next_step);
            continue;
        }
        wakeup_.wait_for(lock, pump_interval);
        lock.unlock();
        session.sinks.feed_encoder();
        lock.lock();
    }
}

void Recorder::lose_device(RecordingSession& session) {
    session.stream.close();
    // Beside a JACK stream left open PortAudio cannot come up afresh to look for the device: that
    // recording waits until it is stopped.
    if (!session.stream.left_open()) {
        session.device_return.emplace(session.device.name);
        session.gap_seconds = 0;
    }
    if (current(session, true)) change_state(State::capturing, State::waiting);
}

void Recorder::look_for_device(RecordingSession& session) {
    if (!session.device_return->maybe_back()) return;
    std::optional<std::string> changed;
    try {
        const CaptureStream::Match match = session.stream.find(session.device);
        if (match == CaptureStream::Match::same) {
            write_gap(session);
            start_stream(session);
        } else if (match == CaptureStream::Match::changed) {
            changed = changed_device_text(session.stream.found().name);
        }
    } catch (const std::exception&) {
        // PortAudio or the stream would not start (a server still coming up, say): the device is
        // looked for again, and the recording goes on waiting.
    }
    const bool back = session.stream.is_open();
    if (back || changed) session.device_return.reset();
    if (!current(session, true)) return;  // a stream opened meanwhile closes at the next step
    if (changed) {
        // Back, but no longer the device the recording was made of: it cannot go on in its file.
        post([this, reason = QString::fromStdString(*changed)] {
            emit capture_failed(reason, true);
        });
    } else if (back && change_state(State::waiting, State::capturing)) {
        post([this, gap = session.gap_seconds] { emit device_back(gap); });
    }
}

void Recorder::fail_start(RecordingSession& session, const std::string& reason) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (session_.get() != &session || session.phase != SessionPhase::capturing) return;
        session.phase = SessionPhase::capture_ended;
    }
    set_state(State::failed);
    post([this, reason = QString::fromStdString(reason)] { emit capture_failed(reason, false); });
}

void Recorder::end_capture() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (session_) session_->advance(SessionPhase::capture_ended);
    }
    wakeup_.notify_all();
    if (state_ == State::capturing || state_ == State::waiting) set_state(State::stopping);
}

FinishedRecording Recorder::finish() {
    RecordingSession* session = nullptr;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        session = session_.get();
        if (session != nullptr) {
            session->recording.mark_end();
            session->advance(SessionPhase::handed_over);
        }
    }
    wakeup_.notify_all();
    set_state(State::stopping);
    try {
        if (session == nullptr || session->recording.block_count() == 0) throw NothingCaptured();
        FinishedRecording finished = session->sinks.finish();
        set_state(State::finished);
        return finished;
    } catch (...) {
        set_state(State::failed);
        throw;
    }
}

void Recorder::let_go() {
    std::unique_ptr<RecordingSession> session;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        session = std::move(session_);
    }
    if (!session) return;
    let_go(std::move(session));
    set_state(State::idle);
}

void Recorder::let_go(std::unique_ptr<RecordingSession> session) {
    if (!session) return;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        session->advance(SessionPhase::handed_over);
    }
    wakeup_.notify_all();
    session->sinks.let_go();
    std::unique_lock<std::mutex> lock(mutex_);
    // A stream that is still closing may hand it a last block until its worker has ended.
    const bool worker_ended =
        wakeup_.wait_for(lock, 2s, [&] { return session->phase == SessionPhase::worker_ended; });
    if (!worker_ended || session->stream.left_open()) {
        // Its blocks stay for the stream as long as the process.
        session.release();
    }
}

double Recorder::loudest_dbfs() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return session_ ? session_->sinks.loudest_dbfs() : to_dbfs(0);
}

}  // namespace record
