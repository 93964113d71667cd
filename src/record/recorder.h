#pragma once

// The recording engine as one object: the device's stream (with PortAudio up while it runs), the
// worker that follows it and the current recording with its file, its live MP3 and its meter.
//
//   idle, finished, failed ──start()──► capturing ──finish()──► stopping ──► finished
//                                        │  ▲                          └──► failed
//            the stream stopped by itself │  │ the device is back
//                                        ▼  │
//                                        waiting ──finish()──► stopping
//   capturing, waiting ──end_capture()──► stopping: the stream closes, the recording waits for
//                                        finish()
//   capturing ──► failed: the stream could not open
//   finished: the WAV and the live MP3 are complete; failed: nothing was captured or the WAV
//   cannot be written, and finish() may be called again.
//   any ──abandon()──► idle: a recording not finished stays on the disk as temp_recording.wav
//
// The state changes in set_state() and, on the worker, change_state() alone, and is told through
// state_changed().
//
// Blocks flow one way. The stream's callback appends each block to the Recording under its one
// short lock. The worker takes the new blocks in order and hands each to the meter (ten times a
// second), then to the WAV file and the live encoder (twice a second); once the file has them on
// the disk they leave memory.
// The worker is the one consumer while the capture runs; finish() and abandon() take its place once
// it has stopped following the recording, to hand on the last blocks. The export of the finished
// files is the caller's (export.h). A recording let go before it finished (the program ends, the
// next one starts) stays on the disk as temp_recording.wav, for the next start to offer.

#include <QObject>
#include <QString>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "error.h"
#include "record/data_folder.h"
#include "record/device.h"
#include "record/levels.h"
#include "record/mailbox.h"
#include "record/recording.h"

// PortAudio's own declaration of a stream.
typedef void PaStream;

namespace record {

class AudioLibrary;
class PendingRecordings;

// The stop found no captured audio at all: trying again cannot help.
class NothingCaptured : public talvik::Error {
public:
    NothingCaptured()
        : talvik::Error(
              "Es wurde kein Ton aufgenommen: das Audiogerät hat keine Daten geliefert.") {}
};

// What follows the capture. Without keep_on_disk the WAV is written only at the stop.
struct RecordingParts {
    bool keep_on_disk = true;
    bool encode_live = true;
};

// Every signal of the recorder is emitted on the thread that made it, the GUI thread: what its
// other threads have to tell goes through its Mailbox.
class Recorder : public QObject {
    Q_OBJECT
public:
    enum class State { idle, capturing, waiting, stopping, finished, failed };
    Q_ENUM(State)

    using Parts = RecordingParts;

    explicit Recorder(PendingRecordings& pending);
    // Lets a recording go that was not finished; it stays on the disk.
    ~Recorder() override;

    State state() const { return state_; }

    // Starts a recording of `device` in `folder`: a new Recording and the worker, which sets an
    // earlier recording found there aside, opens the file and the stream. Nothing while a capture
    // runs. Never throws: a stream that cannot open is told through capture_failed().
    void start(const DeviceInfo& device, const DataFolder& folder, Parts parts = {});
    // The same without a stream: blocks come through feed() alone. For tests and tools.
    void begin(const DeviceInfo& device, const DataFolder& folder, Parts parts = {});
    // Hands one block to the current recording, as the stream does with each block it captures.
    void feed(const int16_t* samples, std::size_t frames);

    // Ends the capture: the worker closes the stream; the recording stays for the stop.
    void end_capture();
    // Ends the capture and marks the recording's end: later blocks belong to no export.
    void end();
    struct Finished {
        std::filesystem::path wav;                 // the complete WAV of the recording
        std::optional<std::filesystem::path> mp3;  // its MP3, when the live encode held
    };
    // The stop: ends the capture and the recording if that has not happened, and completes its
    // WAV and its live MP3 (finished). A second call, after an export that failed, gives the WAV
    // again and no MP3. Runs on one thread at a time while the GUI thread waits. Throws
    // NothingCaptured when no block arrived, talvik::Error when the WAV cannot be written
    // (failed); the blocks stay for another call.
    Finished finish();
    // Lets the current recording go: what it captured stays in temp_recording.wav.
    void abandon();

    // Waits until the stream is closed (or left open); false when the timeout ran out first.
    bool wait_for_stream_closed(std::chrono::milliseconds timeout);

    // --- for checks and tools ---
    // The current recording; null before the first start.
    const Recording* recording() const;
    // Every block captured since the last start (recording_only: up to the recording's end), read
    // back from the file where they are no longer in memory.
    std::vector<SampleBlock> blocks(bool recording_only) const;
    // The recording's audio held in memory: its blocks and the mix waiting for ffmpeg.
    uint64_t bytes_in_memory() const;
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
    // The stream stopped while capturing (the device or its audio server went away): the recording
    // waits for the device, which is looked for twice a second.
    void device_lost();
    // The device is back and the recording goes on in the same files, after `gap_seconds` of
    // silence where the meeting went on without it.
    void device_back(double gap_seconds);
    // The recording can no longer be kept on the disk while it runs; the capture goes on.
    void recording_file_failed(const QString& reason);

private:
    struct Session;

    void launch(const DeviceInfo& device, const DataFolder& folder, Parts parts, bool stream);
    // The worker: opens the stream and the recording's file and encoder, then hands the new
    // blocks on until the recording is finished or let go.
    void record_audio(Session* session);
    // PortAudio is brought up for the stream and released with it, under library_mutex_. Null
    // when the device is not there; throws talvik::Error when it cannot be recorded into this
    // recording. After a gap, fills it with silence first.
    PaStream* open_stream(Session& session, std::unique_ptr<AudioLibrary>& library);
    void fill_gap(Session& session);
    // The stream stopped by itself: the recording waits for the device.
    void lose_stream(Session& session, PaStream* stream, std::unique_ptr<AudioLibrary>& library);
    // While waiting: the device's stream if it is back, else null.
    PaStream* search_device(Session& session, std::unique_ptr<AudioLibrary>& library);
    void close_stream(Session& session, PaStream* stream, std::unique_ptr<AudioLibrary>& library);
    void keep_library_up(std::unique_ptr<AudioLibrary> library);
    // Sets aside what stands in the place of the recording's files and is not a file; false when
    // that failed and the start with it.
    bool make_way(Session& session);
    // The start failed: told through capture_failed(), unless the session was let go meanwhile.
    void fail_start(Session& session, const std::string& reason);
    // The consumer's steps, with the session's consumer_mutex held. Whoever comes first, the
    // worker or the stop, opens the file and the encoder.
    void open_sinks(Session& session);
    // Hands the new blocks on to the meter; consume() to the file and the encoder too, and lets
    // go what is durable.
    void measure(Session& session);
    void measure(Session& session, const std::vector<const SampleBlock*>& blocks,
                 std::size_t first);
    void consume(Session& session, bool sync);
    void measure_room(Session& session);
    Finished complete_files(Session& session);
    // Notes how far the encoder is, and lets it go once it failed.
    void note_encoder(Session& session);
    void drop_encoder(Session& session);
    // The worker's wait, with the recorder's mutex held, during which an encoder that is behind
    // gets more.
    void wait_for_next_step(std::unique_lock<std::mutex>& lock, Session& session, bool capturing);
    void tell_file_failure(Session& session, const std::string& reason);
    // The worker's changes, made only from the state it saw: a stop meanwhile stands.
    bool change_state(State from, State to);
    void set_state(State state);
    // Has `emit_it` run on the GUI thread.
    void post(std::function<void()> emit_it);
    // Lets a session go, waiting for its worker a moment; one whose stream may still call it
    // keeps its blocks for as long as the process runs.
    void release(std::unique_ptr<Session> session);

    PendingRecordings& pending_;
    std::atomic<State> state_{State::idle};
    // PortAudio's set-up and release, which the workers of two sessions may reach at once.
    std::mutex library_mutex_;

    mutable std::mutex mutex_;  // the current session's pointer and the workers' wake-ups
    std::condition_variable wakeup_;
    std::unique_ptr<Session> session_;
    int workers_ = 0;  // the workers not yet ended, of any session

    Mailbox mailbox_;
};

// Seconds of the recording that `free_bytes` hold, once `recorded_seconds` are captured: its WAV
// and its live MP3 grow together, and an export that has to encode the whole recording anew needs
// an MP3 of all of it once more.
double seconds_of_room(uint64_t free_bytes, double recorded_seconds, int channels,
                       uint32_t sample_rate);

}  // namespace record
