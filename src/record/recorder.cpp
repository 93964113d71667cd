#include "record/recorder.h"

#include <cmath>
#include <optional>
#include <thread>

#include "record/capture/device_return.h"
#include "record/capture/meeting_clock.h"
#include "record/platform/os.h"
#include "record/recording/meeting_parts.h"
#include "record/store/pending.h"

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

// How far a session has come; it only moves on.
enum class SessionPhase {
    capturing,    // the worker follows the recording
    handed_over,  // the stop, the recorder letting it go, or a failed start ended the capture
    worker_ended,
};

// A recording, its source and its sinks, which its worker and the stop share.
struct RecordingSession {
    RecordingSession(const DeviceInfo& device, PendingRecordings& pending, uint64_t part_frames,
                     std::unique_ptr<CaptureSource> source)
        : device(device),
          pending(pending),
          parts(device.max_input_channels,
                static_cast<uint32_t>(std::lround(device.default_samplerate)), part_frames,
                pending),
          source(std::move(source)) {}

    const DeviceInfo device;
    PendingRecordings& pending;
    MeetingParts parts;
    std::atomic<bool> next_part_wanted{false};

    // Under the recorder's mutex_.
    SessionPhase phase = SessionPhase::capturing;
    void advance(SessionPhase to) { phase = std::max(phase, to); }

    // The worker's.
    std::unique_ptr<CaptureSource> source;
    std::optional<DeviceReturn> device_return;  // while a device that went away is looked for
    MeetingClock clock;
    double gap_seconds = 0;  // the silence written since it went away
    int part = 1;
};

Recorder::Recorder(CaptureSources& sources, int part_seconds)
    : sources_(sources), part_seconds_(part_seconds) {
    qRegisterMetaType<record::Recorder::State>();
    qRegisterMetaType<record::InputLevels>();
    connect(&mailbox_, &Mailbox::event_delivered, this, &Recorder::tell);
    connect(&mailbox_, &Mailbox::levels_delivered, this, &Recorder::levels_measured);
}

Recorder::~Recorder() {
    let_go();
    // A worker that outlived its session's release still uses the recorder and holds PortAudio up;
    // only a stream that hangs in a server that stopped answering keeps it longer than this.
    std::unique_lock<std::mutex> lock(mutex_);
    wakeup_.wait_for(lock, 30s, [this] { return workers_ == 0; });
}

void Recorder::set_state(State state) {
    if (state_.exchange(state) == state) return;
    if (state == State::capturing) mailbox_.post(events::Started{});
    if (state == State::idle) mailbox_.post(events::Ended{});
}

bool Recorder::change_state(State from, State to, RecorderEvent event) {
    if (!state_.compare_exchange_strong(from, to)) return false;
    mailbox_.post(std::move(event));
    return true;
}

bool Recorder::current(const RecordingSession& session) const {
    std::lock_guard<std::mutex> lock(mutex_);
    return session_.get() == &session && session.phase == SessionPhase::capturing;
}

void Recorder::start(const DeviceInfo& device, PendingRecordings& pending) {
    if (state_ != State::idle) return;
    std::unique_ptr<RecordingSession> previous;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        previous = std::move(session_);
    }
    let_go(std::move(previous));
    const uint64_t part_frames =
        uint64_t(part_seconds_) * static_cast<uint64_t>(std::lround(device.default_samplerate));
    auto session =
        std::make_unique<RecordingSession>(device, pending, part_frames, sources_.make());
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
    os::name_this_thread("talvik-worker");
    if (const std::optional<std::string> failure = start_capture(*session)) {
        fail_start(*session, *failure);
    } else {
        follow(*session);
    }
    session->source->close();
    std::lock_guard<std::mutex> lock(mutex_);
    session->phase = SessionPhase::worker_ended;
    --workers_;
    // Notified under the lock: once a waiter sees the worker gone, it is done with the
    // condition variable too.
    wakeup_.notify_all();
}

std::optional<std::string> Recorder::start_capture(RecordingSession& session) {
    try {
        session.pending.make_way_for_recording();
    } catch (const std::exception& error) {
        return std::string(error.what()) + "\nEs wird nichts aufgenommen.";
    }
    // The source first: its blocks wait in memory while the files are opened.
    std::optional<std::string> failure;
    try {
        CaptureSource& source = *session.source;
        const CaptureSource::Match match = source.find(session.device);
        if (match == CaptureSource::Match::same) {
            start_source(session);
        } else if (match == CaptureSource::Match::changed) {
            failure = changed_device_text(source.found().name);
        } else {
            failure = device_not_found_text(session.device.name);
        }
    } catch (const std::exception& error) {
        failure = error.what();
    }
    session.parts.sinks().open();
    return failure;
}

void Recorder::start_source(RecordingSession& session) {
    session.source->start(session.parts.audio());
    session.clock = {Clock::now(), session.parts.audio().captured_frame_count()};
}

void Recorder::write_gap(RecordingSession& session) {
    PartedRecording& recording = session.parts.audio();
    const uint64_t captured = recording.captured_frame_count();
    uint64_t missing =
        frames_missing(session.clock, Clock::now(), recording.sample_rate(), captured);
    const std::size_t part = static_cast<std::size_t>(recording.sample_rate()) * gap_part_seconds;
    const std::vector<int16_t> silence(part * recording.channels(), 0);
    while (missing > 0) {
        const std::size_t frames = static_cast<std::size_t>(std::min<uint64_t>(missing, part));
        recording.append(silence.data(), frames);
        missing -= frames;
        session.parts.sinks().hand_on(true);
    }
    session.gap_seconds +=
        double(recording.captured_frame_count() - captured) / recording.sample_rate();
}

void Recorder::follow(RecordingSession& session) {
    CaptureSource& source = *session.source;
    std::unique_lock<std::mutex> lock(mutex_);
    for (int step = 0; session.phase == SessionPhase::capturing; ++step) {
        lock.unlock();
        run_step(session, step);
        if (session.next_part_wanted.exchange(false)) move_to_next_part(session);
        if (source.close_if_stopped()) {
            lose_device(session);
        } else if (session.device_return && step % steps_per_search == 0) {
            look_for_device(session);
        }
        lock.lock();
        wait_for_next_step(lock, session);
    }
}

void Recorder::run_step(RecordingSession& session, int step) {
    session.source->drain();
    RecordingSinks& sinks = session.parts.sinks();
    const bool handing_on = step % steps_per_handing_on == steps_per_handing_on - 1;
    handing_on ? sinks.hand_on(true) : sinks.measure();
    if (step % steps_per_room_check == 0) {
        if (const std::optional<double> seconds = sinks.seconds_of_room()) {
            mailbox_.post(events::RoomMeasured{*seconds});
        }
    }
    mailbox_.post_levels(sinks.take_levels());
    if (const uint64_t lost = session.source->take_lost_frames(); lost > 0) {
        mailbox_.post(events::AudioLost{double(lost) / session.parts.audio().sample_rate()});
    }
    const std::optional<std::string> failure = sinks.take_file_failure();
    if (failure && current(session)) mailbox_.post(events::FileFailed{*failure});
}

void Recorder::wait_for_next_step(std::unique_lock<std::mutex>& lock, RecordingSession& session) {
    const auto next_step = Clock::now() + worker_interval;
    // Until the next step, unless the capture ends.
    while (session.phase == SessionPhase::capturing && Clock::now() < next_step &&
           !session.next_part_wanted) {
        if (!session.parts.sinks().encoder_behind()) {
            wakeup_.wait_until(lock, next_step);
            continue;
        }
        wakeup_.wait_for(lock, pump_interval);
        lock.unlock();
        session.parts.sinks().feed_encoder();
        lock.lock();
    }
}

void Recorder::move_to_next_part(RecordingSession& session) {
    try {
        const int part = session.parts.next_part([&] {
            std::lock_guard<std::mutex> lock(mutex_);
            return session.phase == SessionPhase::capturing;
        });
        if (part > 0 && current(session)) mailbox_.post(events::PartBegun{part});
    } catch (const std::exception& error) {
        // The recording ends here as an interruption, whose stop tries this part's WAV again.
        if (current(session)) {
            mailbox_.post(events::Failed{std::string(error.what()) +
                                             "\nDie Aufnahme konnte nicht als nächster Teil "
                                             "weiterlaufen.",
                                         true});
        }
    }
}

double Recorder::begin_next_part() {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!session_ || session_->phase != SessionPhase::capturing) return 0;
    session_->next_part_wanted = true;
    wakeup_.notify_all();
    const PartedRecording& audio = session_->parts.audio();
    return double(audio.current_full() ? audio.frames_after_current() : 0) / audio.sample_rate();
}

void Recorder::lose_device(RecordingSession& session) {
    // Beside a JACK stream left open PortAudio cannot come up afresh to look for the device: that
    // recording waits until it is stopped.
    if (!session.source->left_open()) {
        session.device_return.emplace(session.device.name);
        session.gap_seconds = 0;
    }
    if (current(session)) change_state(State::capturing, State::waiting, events::DeviceAway{});
}

void Recorder::look_for_device(RecordingSession& session) {
    if (!session.device_return->maybe_back()) return;
    CaptureSource& source = *session.source;
    std::optional<std::string> changed;
    try {
        const CaptureSource::Match match = source.find(session.device);
        if (match == CaptureSource::Match::same) {
            write_gap(session);
            start_source(session);
        } else if (match == CaptureSource::Match::changed) {
            changed = changed_device_text(source.found().name);
        }
    } catch (const std::exception&) {
        // PortAudio or the stream would not start (a server still coming up, say): the device is
        // looked for again, and the recording goes on waiting.
    }
    const bool back = source.is_open();
    if (back || changed) session.device_return.reset();
    if (!current(session)) return;  // a source started meanwhile closes when the worker ends
    if (changed) {
        // Back, but no longer the device the recording was made of: it cannot go on in its file.
        mailbox_.post(events::Failed{*changed, true});
    } else if (back) {
        change_state(State::waiting, State::capturing, events::DeviceBack{session.gap_seconds});
    }
}

void Recorder::fail_start(RecordingSession& session, const std::string& reason) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (session_.get() != &session || session.phase != SessionPhase::capturing) return;
        session.phase = SessionPhase::handed_over;
    }
    // Capturing until now: the session was the current one (its phase says so).
    state_ = State::idle;
    mailbox_.post(events::Failed{reason, false});
}

FinishedRecording Recorder::finish() {
    RecordingSession* session = nullptr;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        session = session_.get();
        if (session != nullptr) session->advance(SessionPhase::handed_over);
    }
    wakeup_.notify_all();
    set_state(State::idle);
    if (session == nullptr) throw NothingCaptured();
    return session->parts.finish();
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
    session->parts.close();
    std::unique_lock<std::mutex> lock(mutex_);
    // A stream that is still closing may hand it a last block until its worker has ended.
    const bool worker_ended =
        wakeup_.wait_for(lock, 2s, [&] { return session->phase == SessionPhase::worker_ended; });
    if (!worker_ended || session->source->left_open()) {
        // Its blocks stay for the stream as long as the process.
        session.release();
    }
}

double Recorder::part_seconds_recorded() const {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!session_ || session_->phase != SessionPhase::capturing) return 0;
    const PartedRecording& audio = session_->parts.audio();
    const uint64_t frames =
        audio.current_full() ? audio.frames_after_current() : audio.current_frame_count();
    return double(frames) / audio.sample_rate();
}

double Recorder::loudest_dbfs() const {
    RecordingSession* session = nullptr;
    {
        // The session goes only on this thread (start(), let_go()); the worker takes the parts'
        // lock before mutex_, never after.
        std::lock_guard<std::mutex> lock(mutex_);
        session = session_.get();
    }
    if (!session) return to_dbfs(0);
    return to_dbfs(session->parts.loudest());
}

}  // namespace record
