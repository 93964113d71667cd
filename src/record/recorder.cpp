#include "record/recorder.h"

#include <portaudio.h>

#include <cerrno>
#include <cmath>
#include <cstring>
#include <thread>

#include "record/live_encoder.h"
#include "record/mp3.h"
#include "record/os.h"
#include "record/pending.h"
#include "record/record.h"
#include "record/recording_file.h"

namespace fs = std::filesystem;

namespace record {

namespace {

// The device is back, but with another channel count or rate: the recording cannot go on in its
// file.
class DeviceChanged : public talvik::Error {
public:
    using talvik::Error::Error;
};

using namespace std::chrono_literals;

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
// JACK's period is its server's; elsewhere the stream asks for blocks of 43 ms at 48 kHz, which
// wakes the program (and PipeWire's ALSA plugin, when nothing else needs shorter cycles) a
// fraction as often as the backend's default, and nothing in the recording needs shorter blocks.
constexpr unsigned long frames_per_buffer = 2048;
// A device that went away is looked for twice a second.
constexpr int steps_per_search = 5;
// The silence that takes the place of a gap goes to the file in parts of this many seconds, so
// that a long gap does not sit in memory all at once.
constexpr int gap_part_seconds = 10;

// Each stream hands its blocks to the recording it was opened for, so that a late block of an
// earlier stream can never land in the next recording.
int audio_callback(const void* indata, void*, unsigned long frames, const PaStreamCallbackTimeInfo*,
                   PaStreamCallbackFlags, void* recording) {
    // Status flags such as an input overflow change nothing: the block is kept all the same.
    if (indata != nullptr) {
        static_cast<Recording*>(recording)->append(static_cast<const int16_t*>(indata), frames);
    }
    return paContinue;
}

}  // namespace

struct Recorder::Session {
    Session(const DeviceInfo& device, const DataFolder& folder, Parts parts, bool with_stream)
        : device(device),
          folder(folder),
          parts(parts),
          with_stream(with_stream),
          recording(device.max_input_channels,
                    static_cast<uint32_t>(std::lround(device.default_samplerate))),
          meter(device.max_input_channels) {}

    const DeviceInfo device;
    const DataFolder folder;
    const Parts parts;
    const bool with_stream;
    Recording recording;

    // The consumer's: whoever holds consumer_mutex, the worker or the stop.
    std::mutex consumer_mutex;
    bool sinks_open = false;
    bool sinks_finished = false;
    std::size_t next_block_to_measure = 0;
    std::size_t next_block = 0;  // for the file and the encoder
    std::unique_ptr<RecordingFile> file;
    std::unique_ptr<LiveEncoder> encoder;
    PeakMeter meter;
    bool file_failure_told = false;
    std::atomic<int> loudest{0};
    std::atomic<uint64_t> encoder_backlog{0};
    std::atomic<bool> encoder_behind{false};

    // Under the recorder's mutex_.
    bool capturing = true;  // the stream should run
    bool consuming = true;  // the worker follows the recording
    bool worker_running = true;
    bool stream_busy = false;  // a stream is opening or open
    bool stream_left_open = false;

    // The worker's: where the meeting's time and the captured frames last agreed, when a stream
    // started; a gap is filled with silence up to the meeting's time.
    std::chrono::steady_clock::time_point anchor_time;
    uint64_t anchor_frames = 0;
    bool stream_on_jack = false;
    std::optional<ReturnWatch> return_watch;  // while a device that went away is looked for
    double gap_seconds = 0;                   // the silence written since it went away
};

Recorder::Recorder(PendingRecordings& pending) : pending_(pending) {
    qRegisterMetaType<record::Recorder::State>();
    qRegisterMetaType<record::InputLevels>();
    connect(&mailbox_, &Mailbox::levels_delivered, this, &Recorder::levels_measured);
}

Recorder::~Recorder() {
    abandon();
    // A worker that outlived its session's release still uses the recorder and holds PortAudio up;
    // only a stream that hangs in a server that stopped answering keeps it longer than this.
    std::unique_lock<std::mutex> lock(mutex_);
    wakeup_.wait_for(lock, 30s, [this] { return workers_ == 0; });
}

void Recorder::post(std::function<void()> emit_it) { mailbox_.post(std::move(emit_it)); }

void Recorder::set_state(State state) {
    if (state_.exchange(state) == state) return;
    post([this, state] { emit state_changed(state); });
    // On the GUI thread the new state is told at once, after what waited before it: whoever
    // follows the recorder never sees an older state after a newer one.
    if (mailbox_.on_own_thread()) mailbox_.deliver();
}

bool Recorder::change_state(State from, State to) {
    if (!state_.compare_exchange_strong(from, to)) return false;
    post([this, to] { emit state_changed(to); });
    return true;
}

void Recorder::start(const DeviceInfo& device, const DataFolder& folder, Parts parts) {
    launch(device, folder, parts, true);
}

void Recorder::begin(const DeviceInfo& device, const DataFolder& folder, Parts parts) {
    launch(device, folder, parts, false);
}

void Recorder::launch(const DeviceInfo& device, const DataFolder& folder, Parts parts,
                      bool stream) {
    if (state_ == State::capturing || state_ == State::waiting) return;
    std::unique_ptr<Session> previous;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        previous = std::move(session_);
    }
    release(std::move(previous));
    auto session = std::make_unique<Session>(device, folder, parts, stream);
    Session* running = session.get();
    {
        std::lock_guard<std::mutex> lock(mutex_);
        running->stream_busy = stream;
        session_ = std::move(session);
        ++workers_;
    }
    set_state(State::capturing);
    std::thread(&Recorder::record_audio, this, running).detach();
}

void Recorder::feed(const int16_t* samples, std::size_t frames) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (session_ && samples != nullptr) session_->recording.append(samples, frames);
}

void Recorder::open_sinks(Session& session) {
    if (std::exchange(session.sinks_open, true)) return;
    const DataFolder& folder = session.folder;
    const Recording& recording = session.recording;
    session.file = std::make_unique<RecordingFile>(folder.wav(), recording.channels(),
                                                   recording.sample_rate());
    std::error_code error;
    if (!make_private_folder(folder.folder, error)) {
        // The capture goes on in memory; the stop looks for the folder once more.
        if (session.parts.keep_on_disk) {
            tell_file_failure(session, "Der Ordner " + folder.folder.string() +
                                           " konnte nicht angelegt werden: " + error.message());
        }
        return;
    }
    bool kept = false;
    if (session.parts.keep_on_disk) {
        try {
            pending_.set_aside(folder.wav());
            kept = session.file->open();
        } catch (const std::exception& failure) {
            tell_file_failure(session, folder.wav().string() + ": " + failure.what());
        }
        if (!kept) tell_file_failure(session, session.file->failure());
    }
    if (session.parts.encode_live) {
        // Also here: the stop may open the sinks before the worker made way for them. What cannot
        // be set aside makes the encoder give up, and the stop exports in full.
        try {
            pending_.make_way(folder.live_mp3());
        } catch (const std::exception&) {
        }
        pending_.set_live_mp3_in_use(true);
        // What the encoder misses it reads from the WAV, where there is one.
        session.encoder =
            std::make_unique<LiveEncoder>(folder.live_mp3(), kept ? folder.wav() : fs::path(),
                                          recording.channels(), recording.sample_rate());
    }
}

void Recorder::tell_file_failure(Session& session, const std::string& reason) {
    if (std::exchange(session.file_failure_told, true)) return;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (session_.get() != &session || !session.consuming) return;
    }
    post([this, reason = QString::fromStdString(reason)] { emit recording_file_failed(reason); });
}

void Recorder::measure(Session& session, const std::vector<const SampleBlock*>& blocks,
                       std::size_t first) {
    // `blocks` start at block `first`; those before next_block_to_measure were measured already.
    const int channels = session.recording.channels();
    for (std::size_t i = session.next_block_to_measure - first; i < blocks.size(); ++i) {
        session.meter.measure(blocks[i]->data(), blocks[i]->size() / channels);
    }
    session.loudest = session.meter.loudest();
    session.next_block_to_measure = std::max(session.next_block_to_measure, first + blocks.size());
}

void Recorder::measure(Session& session) {
    measure(session, session.recording.blocks_from(session.next_block_to_measure),
            session.next_block_to_measure);
}

void Recorder::consume(Session& session, bool sync) {
    // One snapshot of the new blocks for every sink: a block that arrives meanwhile waits for the
    // next call, so none leaves memory unmeasured.
    const std::vector<const SampleBlock*> blocks =
        session.recording.blocks_from(session.next_block);
    measure(session, blocks, session.next_block);
    RecordingFile& file = *session.file;
    const bool kept = session.parts.keep_on_disk && !file.failed();
    if (kept && (!file.append(blocks) || (sync && !file.sync()))) {
        tell_file_failure(session, file.failure());
    }
    if (session.encoder) session.encoder->feed(blocks, file.readable_bytes());
    note_encoder(session);
    session.next_block += blocks.size();
    if (session.parts.keep_on_disk) session.recording.let_go(file.durable_blocks());
}

void Recorder::note_encoder(Session& session) {
    if (session.encoder && session.encoder->failed()) drop_encoder(session);
    session.encoder_backlog = session.encoder ? session.encoder->backlog_bytes() : 0;
    session.encoder_behind = session.encoder && session.encoder->behind();
}

void Recorder::drop_encoder(Session& session) {
    session.encoder.reset();  // removes what it wrote unless it finished
    session.encoder_backlog = 0;
    session.encoder_behind = false;
    pending_.set_live_mp3_in_use(false);
}

void Recorder::record_audio(Session* session) {
    // The stream first: its blocks wait in memory while the file is prepared.
    std::unique_ptr<AudioLibrary> library;
    const bool way_made = make_way(*session);
    PaStream* stream = nullptr;
    if (way_made && session->with_stream) {
        std::string reason = device_not_found_text(session->device.name);
        try {
            stream = open_stream(*session, library);
        } catch (const std::exception& error) {
            reason = error.what();
        }
        if (stream == nullptr) fail_start(*session, reason);
    }
    const bool start_failed = !way_made || (session->with_stream && stream == nullptr);
    if (start_failed) close_stream(*session, nullptr, library);
    {
        // Here, not on the thread that starts the recording: setting an earlier recording aside
        // may copy it from one file system to another.
        std::lock_guard<std::mutex> consumer(session->consumer_mutex);
        if (way_made && !session->sinks_finished) open_sinks(*session);
    }

    std::unique_lock<std::mutex> lock(mutex_);
    for (int step = 0; session->consuming && !start_failed; ++step) {
        const bool capturing = session->capturing;
        lock.unlock();
        if (stream != nullptr && !capturing) {
            close_stream(*session, stream, library);
            stream = nullptr;
        }
        {
            std::lock_guard<std::mutex> consumer(session->consumer_mutex);
            if (!session->sinks_finished) {
                if (step % steps_per_handing_on == steps_per_handing_on - 1) {
                    consume(*session, true);
                } else {
                    measure(*session);
                }
                if (step % steps_per_room_check == 0) measure_room(*session);
                InputLevels levels = session->meter.take();
                if (capturing) mailbox_.post_levels(levels);
            }
        }
        if (stream != nullptr && Pa_IsStreamActive(stream) != 1) {
            lose_stream(*session, stream, library);
            stream = nullptr;
        } else if (stream == nullptr && capturing && step % steps_per_search == 0) {
            stream = search_device(*session, library);
        }
        lock.lock();
        wait_for_next_step(lock, *session, capturing);
    }
    lock.unlock();
    if (stream != nullptr) close_stream(*session, stream, library);
    lock.lock();
    session->worker_running = false;
    --workers_;
    // Notified under the lock: once a waiter sees the worker gone, it is done with the
    // condition variable too.
    wakeup_.notify_all();
}

void Recorder::wait_for_next_step(std::unique_lock<std::mutex>& lock, Session& session,
                                  bool capturing) {
    const auto next_step = std::chrono::steady_clock::now() + worker_interval;
    // Until the next step, unless the recording ends or its capture does.
    while (session.consuming && session.capturing == capturing &&
           std::chrono::steady_clock::now() < next_step) {
        if (!session.encoder_behind) {
            wakeup_.wait_until(lock, next_step);
            continue;
        }
        wakeup_.wait_for(lock, pump_interval);
        lock.unlock();
        {
            std::lock_guard<std::mutex> consumer(session.consumer_mutex);
            if (!session.sinks_finished && session.encoder) {
                session.encoder->pump(session.file->readable_bytes());
                note_encoder(session);
            }
        }
        lock.lock();
    }
}

void Recorder::close_stream(Session& session, PaStream* stream,
                            std::unique_ptr<AudioLibrary>& library) {
    if (stream != nullptr) {
        Pa_StopStream(stream);
        Pa_CloseStream(stream);
    }
    {
        std::lock_guard<std::mutex> lock(library_mutex_);
        library.reset();
    }
    {
        std::lock_guard<std::mutex> lock(mutex_);
        session.stream_busy = false;
    }
    wakeup_.notify_all();
}

void Recorder::keep_library_up(std::unique_ptr<AudioLibrary> library) {
    std::lock_guard<std::mutex> lock(library_mutex_);
    if (library) library->keep_up();
    library.reset();
}

PaStream* Recorder::open_stream(Session& session, std::unique_ptr<AudioLibrary>& library) {
    std::optional<DeviceInfo> device;
    {
        std::lock_guard<std::mutex> lock(library_mutex_);
        library = std::make_unique<AudioLibrary>();
        // PortAudio numbers its devices anew each time it comes up.
        device = find_device(list_devices(), session.device.name);
        if (!device) {
            library.reset();
            return nullptr;
        }
    }
    if (device->max_input_channels != session.device.max_input_channels ||
        device->default_samplerate != session.device.default_samplerate) {
        std::lock_guard<std::mutex> lock(library_mutex_);
        library.reset();
        throw DeviceChanged("Das Gerät \"" + device->name +
                            "\" hat jetzt eine andere Kanalzahl oder Abtastrate.");
    }
    if (session.anchor_time != std::chrono::steady_clock::time_point()) fill_gap(session);

    std::lock_guard<std::mutex> lock(library_mutex_);
    PaStreamParameters input{};
    input.device = device->index;
    input.channelCount = device->max_input_channels;
    input.sampleFormat = paInt16;
    const PaDeviceInfo* info = Pa_GetDeviceInfo(device->index);
    input.suggestedLatency = info ? info->defaultHighInputLatency : 0.1;
    const PaHostApiInfo* host = info ? Pa_GetHostApiInfo(info->hostApi) : nullptr;
    session.stream_on_jack = host != nullptr && host->type == paJACK;
    PaStream* stream = nullptr;
    PaError err =
        Pa_OpenStream(&stream, &input, nullptr, device->default_samplerate,
                      session.stream_on_jack ? paFramesPerBufferUnspecified : frames_per_buffer,
                      paNoFlag, audio_callback, &session.recording);
    if (err == paNoError) {
        err = Pa_StartStream(stream);
        if (err != paNoError) Pa_CloseStream(stream);
    }
    if (err != paNoError) {
        library.reset();
        throw talvik::Error(Pa_GetErrorText(err));
    }
    session.anchor_time = std::chrono::steady_clock::now();
    session.anchor_frames = session.recording.captured_frame_count();
    return stream;
}

void Recorder::fill_gap(Session& session) {
    Recording& recording = session.recording;
    const double rate = recording.sample_rate();
    const std::chrono::duration<double> since =
        std::chrono::steady_clock::now() - session.anchor_time;
    const double meeting_frames = session.anchor_frames + since.count() * rate;
    const uint64_t captured = recording.captured_frame_count();
    if (meeting_frames <= captured) return;
    uint64_t missing = static_cast<uint64_t>(meeting_frames) - captured;
    const std::size_t part = static_cast<std::size_t>(rate) * gap_part_seconds;
    const std::vector<int16_t> silence(part * recording.channels(), 0);
    while (missing > 0) {
        const std::size_t frames = static_cast<std::size_t>(std::min<uint64_t>(missing, part));
        recording.append(silence.data(), frames);
        missing -= frames;
        std::lock_guard<std::mutex> consumer(session.consumer_mutex);
        if (!session.sinks_finished) consume(session, true);
    }
    session.gap_seconds += double(recording.captured_frame_count() - captured) / rate;
}

void Recorder::lose_stream(Session& session, PaStream* stream,
                           std::unique_ptr<AudioLibrary>& library) {
    // PortAudio's JACK backend waits ten minutes for a process cycle of the vanished server
    // before it stops or closes such a stream, and asserts once it does: the stream stays as it
    // is, and with it PortAudio, which then cannot look for the device anew. Other backends let
    // the stream go, and PortAudio, so that it comes up again with the devices of that moment.
    const bool left_open = session.stream_on_jack;
    if (left_open) {
        keep_library_up(std::move(library));
    } else {
        Pa_CloseStream(stream);
        std::lock_guard<std::mutex> lock(library_mutex_);
        library.reset();
        session.return_watch.emplace(session.device.name);
        session.gap_seconds = 0;
    }
    bool current = false;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        session.stream_left_open = session.stream_left_open || left_open;
        session.stream_busy = false;
        current = session_.get() == &session && session.capturing;
    }
    wakeup_.notify_all();
    if (current && change_state(State::capturing, State::waiting)) {
        post([this] { emit device_lost(); });
    }
}

PaStream* Recorder::search_device(Session& session, std::unique_ptr<AudioLibrary>& library) {
    {
        std::lock_guard<std::mutex> lock(library_mutex_);
        if (!session.return_watch || !session.return_watch->maybe_back()) return nullptr;
    }
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (session_.get() != &session) return nullptr;
        session.stream_busy = true;
    }
    PaStream* stream = nullptr;
    std::optional<std::string> failure;
    try {
        stream = open_stream(session, library);
    } catch (const DeviceChanged& error) {
        failure = error.what();
    } catch (const std::exception&) {
        // PortAudio or the stream would not start (a server still coming up, say): the device is
        // looked for again, and the recording goes on waiting.
    }
    if (stream != nullptr || failure) session.return_watch.reset();
    bool current = false;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        session.stream_busy = stream != nullptr;
        current = session_.get() == &session && session.capturing;
    }
    wakeup_.notify_all();
    if (!current) return stream;  // closed by the worker's next step
    if (failure) {
        // Back, but no longer the device the recording was made of: it cannot go on in this file.
        post([this, reason = QString::fromStdString(*failure)] {
            emit capture_failed(reason, true);
        });
    } else if (stream != nullptr && change_state(State::waiting, State::capturing)) {
        post([this, gap = session.gap_seconds] { emit device_back(gap); });
    }
    return stream;
}

bool Recorder::make_way(Session& session) {
    // Only a rename, if anything: the stream need not wait for it.
    try {
        if (session.parts.keep_on_disk) pending_.make_way(session.folder.wav());
        if (session.parts.encode_live) pending_.make_way(session.folder.live_mp3());
        return true;
    } catch (const std::exception& error) {
        fail_start(session, std::string(error.what()) + "\nEs wird nichts aufgenommen.");
        return false;
    }
}

void Recorder::fail_start(Session& session, const std::string& reason) {
    bool current = false;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        current = session_.get() == &session && session.capturing;
        if (current) session.capturing = false;
    }
    if (current) {
        set_state(State::failed);
        post([this, reason = QString::fromStdString(reason)] {
            emit capture_failed(reason, false);
        });
    }
}

void Recorder::measure_room(Session& session) {
    const std::optional<uint64_t> free = session.file->free_bytes();
    if (!free) return;
    const Recording& recording = session.recording;
    const double recorded = double(recording.captured_frame_count()) / recording.sample_rate();
    const double seconds =
        seconds_of_room(*free, recorded, recording.channels(), recording.sample_rate());
    post([this, seconds] { emit room_measured(seconds); });
}

void Recorder::end_capture() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (session_) session_->capturing = false;
    }
    wakeup_.notify_all();
    if (state_ == State::capturing || state_ == State::waiting) set_state(State::stopping);
}

void Recorder::end() {
    end_capture();
    std::lock_guard<std::mutex> lock(mutex_);
    if (session_) session_->recording.end();
}

Recorder::Finished Recorder::finish() {
    Session* session = nullptr;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        session = session_.get();
        if (session != nullptr) {
            session->capturing = false;
            session->recording.end();
            session->consuming = false;
        }
    }
    wakeup_.notify_all();
    set_state(State::stopping);
    try {
        if (session == nullptr || session->recording.block_count() == 0) throw NothingCaptured();
        Finished finished = complete_files(*session);
        set_state(State::finished);
        return finished;
    } catch (...) {
        set_state(State::failed);
        throw;
    }
}

Recorder::Finished Recorder::complete_files(Session& session) {
    std::lock_guard<std::mutex> consumer(session.consumer_mutex);
    open_sinks(session);
    if (!session.sinks_finished) consume(session, false);
    session.sinks_finished = true;
    Recording& recording = session.recording;
    RecordingFile& file = *session.file;
    const std::size_t count = recording.block_count();
    // Only a file of this recording may be replaced; an earlier one found there is kept.
    if (file.foreign_file_at_path()) pending_.set_aside(file.path());
    file.finish(count, recording.byte_count(count), recording.blocks_from(file.durable_blocks()));
    Finished finished{file.path(), std::nullopt};
    if (session.encoder) {
        if (session.encoder->finish(file.readable_bytes()))
            finished.mp3 = session.folder.live_mp3();
        drop_encoder(session);
    }
    return finished;
}

void Recorder::abandon() {
    std::unique_ptr<Session> session;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        session = std::move(session_);
    }
    if (!session) return;
    release(std::move(session));
    set_state(State::idle);
}

void Recorder::release(std::unique_ptr<Session> session) {
    if (!session) return;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        session->capturing = false;
        session->consuming = false;
    }
    wakeup_.notify_all();
    {
        std::lock_guard<std::mutex> consumer(session->consumer_mutex);
        if (session->sinks_open && !session->sinks_finished) {
            // Whatever arrived since the worker's last step is still worth keeping.
            consume(*session, true);
        }
        session->sinks_finished = true;
        if (session->encoder) drop_encoder(*session);
        session->file.reset();
    }
    std::unique_lock<std::mutex> lock(mutex_);
    // A stream that is still closing may hand it a last block until its worker has ended.
    const bool worker_ended = wakeup_.wait_for(lock, 2s, [&] { return !session->worker_running; });
    if (!worker_ended || session->stream_left_open) {
        // Its blocks stay for the stream as long as the process.
        session.release();
    }
}

bool Recorder::wait_for_stream_closed(std::chrono::milliseconds timeout) {
    std::unique_lock<std::mutex> lock(mutex_);
    return wakeup_.wait_for(lock, timeout, [this] { return !session_ || !session_->stream_busy; });
}

const Recording* Recorder::recording() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return session_ ? &session_->recording : nullptr;
}

std::vector<SampleBlock> Recorder::blocks(bool recording_only) const {
    Session* current = nullptr;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        current = session_.get();
    }
    if (current == nullptr) return {};
    // Only the owner's thread replaces the session, and that is this one.
    Session& session = *current;
    std::lock_guard<std::mutex> consumer(session.consumer_mutex);
    Recording::Copies copies = session.recording.copy_blocks(0, SIZE_MAX, recording_only);
    for (const auto& [offset, i] : copies.in_file) {
        SampleBlock& block = copies.blocks[i];
        if (!session.file ||
            !session.file->read_samples(offset, block.data(), block.size() * sizeof(int16_t))) {
            throw talvik::Error(std::string("Die Zwischendatei konnte nicht gelesen werden: ") +
                                std::strerror(errno));
        }
    }
    return std::move(copies.blocks);
}

uint64_t Recorder::bytes_in_memory() const {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!session_) return 0;
    const Recording& recording = session_->recording;
    const std::size_t count = recording.captured_block_count();
    const std::size_t in_memory = recording.blocks_in_memory();
    return recording.byte_count(count) - recording.byte_count(count - in_memory) +
           session_->encoder_backlog;
}

double Recorder::loudest_dbfs() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return to_dbfs(session_ ? session_->loudest.load() : 0);
}

double seconds_of_room(uint64_t free_bytes, double recorded_seconds, int channels,
                       uint32_t sample_rate) {
    const double wav_per_second = double(sample_rate) * channels * sizeof(int16_t);
    const double export_reserve = recorded_seconds * mp3_bytes_per_second;
    if (free_bytes <= export_reserve) return 0;
    return (free_bytes - export_reserve) / (wav_per_second + 2.0 * mp3_bytes_per_second);
}

}  // namespace record
