#pragma once

// The recording engine as one object: it sequences a recording's capture source (capture_source.h),
// the meeting's parts and the sinks that follow the part being made (meeting_parts.h) and the
// device's return (device_return.h) on a worker thread for each recording, and keeps the
// capture's state.
//
//   idle ──start()──► capturing ──finish(), let_go()──► idle
//                      │  ▲
//   stopped by itself  │  │ the device is back
//                      ▼  │
//                     waiting ──finish(), let_go()──► idle
//   capturing ──► idle: the source could not start (capture_failed())
//
// How a recording ended, finish() says: it returns its files or throws, and may be called again
// after it threw.
//
// A recording is made of parts of at most part_seconds each, one after the other on the same
// stream: the capture's frames go to the part they fall in (parted_recording.h). When a part is
// full the worker keeps what follows in memory until it is told to go on (begin_next_part(): at
// the boundary the part is finished, exported and left pending, and the next one gets the files) or
// the stop finishes the full part, and what followed it belongs to no export. A recording let go
// before it finished (the program ends, the next one starts) stays on the disk as
// temp_recording.wav, for the next start to offer.
//
// The state changes in set_state() and, on the worker, in change_state() and fail_start() alone.
// Each change, like all of the recorder's news, is posted as one event of recorder_events.h and
// told through the recorder's signals by tell() (recorder_signals.cpp), from the event loop: never
// inside a call to the recorder.
//
// Blocks flow one way. The source hands each block to the Recording (the stream's callback through
// its lock-free ring and the ring's drain). The worker hands the new blocks to the sinks: to the
// meter ten times a second, to the WAV file and the live encoder twice a second. The worker is the
// sinks' one consumer while the capture runs; finish() and let_go() take its place. The export of
// the finished files is the caller's (export.h).

#include <QObject>
#include <QString>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "error.h"
#include "record/capture/capture_source.h"
#include "record/capture/device.h"
#include "record/mailbox.h"
#include "record/recording/levels.h"
#include "record/recording/recording_sinks.h"

namespace record {

class PendingRecordings;
struct RecordingSession;

// Every signal of the recorder is emitted on the thread that made it, the GUI thread: what its
// other threads have to tell goes through its Mailbox, as events.
class Recorder : public QObject {
    Q_OBJECT
public:
    enum class State { idle, capturing, waiting };
    Q_ENUM(State)

    // The service takes an hour at most per upload.
    static constexpr int default_part_seconds = 3600;

    // Each recording captures from a source that `sources` makes, in parts of at most
    // `part_seconds`.
    explicit Recorder(CaptureSources& sources, int part_seconds = default_part_seconds);
    // Lets a recording go that was not finished; it stays on the disk.
    ~Recorder() override;

    State state() const { return state_; }
    int part_seconds() const { return part_seconds_; }

    // Starts a recording of `device` in the folder of `pending`: a new Recording and the worker,
    // which sets an earlier recording found there aside, starts the source and opens the files.
    // Nothing while a capture runs. Never throws: a source that cannot start is told through
    // capture_failed().
    void start(const DeviceInfo& device, PendingRecordings& pending);
    // The stop: ends the capture, marks the recording's end if that has not happened, and
    // finishes its WAV and its live MP3. A second call, after an export that failed, gives the WAV
    // again and no MP3. Runs on one thread at a time while the GUI thread waits. Throws
    // NothingCaptured when no block arrived, talvik::Error when the WAV cannot be written; the
    // blocks stay for another call.
    FinishedRecording finish();
    // Lets the current recording go: what it captured stays in temp_recording.wav.
    void let_go();
    // The recording goes on into its next part: the part so far ends here, or where it is full,
    // and is finished and exported by the worker, then left pending for the stop's submission
    // (FinishedRecording::earlier_parts). Returns the seconds that the next part already holds.
    // Nothing while no capture runs.
    double begin_next_part();

    // The seconds of audio that the part being made holds, the silence for what was lost
    // included: once a part is full or cut, those after it; 0 while no capture runs.
    double part_seconds_recorded() const;

    // The loudest sample of the recording so far, in dBFS.
    double loudest_dbfs() const;

signals:
    void state_changed(record::Recorder::State state);
    // About ten times a second while capturing: the levels since the last time.
    void levels_measured(const record::InputLevels& levels);
    // How many more seconds of the recording its file system holds; every 10 seconds.
    void room_measured(double seconds);
    // interrupted: the stream ran and the recording cannot go on (the device came back as another
    // one); otherwise it never started.
    void capture_failed(const QString& reason, bool interrupted);
    // The device is back after it went away (waiting), and the recording goes on in the same
    // files after `gap_seconds` of silence where the meeting went on without it.
    void device_back(double gap_seconds);
    // Audio of `seconds` that the capture could not keep (it did not get to empty the stream's
    // ring in time) is silence in the recording, which goes on.
    void audio_dropped(double seconds);
    // The recording can no longer be kept on the disk while it runs; the capture goes on.
    void recording_file_failed(const QString& reason);
    // The recording goes on as its part `part` (2 for the second); the one before is on the disk.
    void part_begun(int part);

private:
    // The worker: starts the capture, follows it until the recording is finished or let go.
    void record_audio(RecordingSession* session);
    // The source and the files; the reason why not, when the start failed.
    std::optional<std::string> start_capture(RecordingSession& session);
    // The source on the device found the same; its start is where the meeting's time and the
    // captured frames agree. Throws talvik::Error.
    void start_source(RecordingSession& session);
    // Silence for the time the meeting went on without the device.
    void write_gap(RecordingSession& session);
    void follow(RecordingSession& session);
    // One step of the worker: the new blocks to the sinks, and what the sinks and the source have
    // to tell to the mailbox.
    void run_step(RecordingSession& session, int step);
    // The boundary (MeetingParts::next_part()), told as the next part's begin or as the failure
    // that ends the recording.
    void move_to_next_part(RecordingSession& session);
    // The source stopped by itself and was closed: the recording waits for the device.
    void lose_device(RecordingSession& session);
    void look_for_device(RecordingSession& session);
    // The worker's wait for its next step, with mutex_ held, during which an encoder that is
    // behind gets more.
    void wait_for_next_step(std::unique_lock<std::mutex>& lock, RecordingSession& session);
    void fail_start(RecordingSession& session, const std::string& reason);
    // Whether the session is the current one and its worker still follows it.
    bool current(const RecordingSession& session) const;
    // The worker's changes, made only from the state it saw: a stop meanwhile stands. `event`
    // tells it.
    bool change_state(State from, State to, RecorderEvent event);
    void set_state(State state);
    // On the GUI thread: an event as the signals it means.
    void tell(const RecorderEvent& event);
    // Lets a session go, waiting for its worker a moment; one whose source may still call it
    // keeps its blocks for as long as the process runs.
    void let_go(std::unique_ptr<RecordingSession> session);

    CaptureSources& sources_;
    const int part_seconds_;
    std::atomic<State> state_{State::idle};

    mutable std::mutex mutex_;  // the current session's pointer, the sessions' phases, wake-ups
    std::condition_variable wakeup_;
    std::unique_ptr<RecordingSession> session_;
    int workers_ = 0;  // the workers not yet ended, of any session

    Mailbox mailbox_;
};

}  // namespace record
