#pragma once

// Real components for the tests: a private home folder, a JACK server with the dummy driver and
// fixture clients as capture devices, ffmpeg as an audio probe, and a local HTTPS service.

#include <QProcess>
#include <QTemporaryDir>
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "record/capture/audio_library.h"
#include "record/recorder.h"
#include "record/store/data_folder.h"
#include "record/store/export.h"
#include "record/store/pending.h"
#include "sources.h"

namespace test {

namespace fs = std::filesystem;

// HOME points at a fresh temporary folder for the lifetime of the object.
class TempHome {
public:
    TempHome();
    ~TempHome();
    fs::path path() const { return dir_.path().toStdString(); }
    fs::path data_folder() const { return path() / "Documents" / "Talvik"; }

private:
    QTemporaryDir dir_;
    std::string old_home_;
    std::optional<std::string> old_data_home_;
};

// A child process that is killed when the object goes.
class Child {
public:
    // quiet: the child's output is dropped instead of shown with the test's.
    Child(const QString& program, const QStringList& arguments, bool quiet = false);
    ~Child();
    QProcess& process() { return *process_; }
    void stop();

private:
    std::unique_ptr<QProcess> process_;
};

// A JACK server with the dummy driver under a name of its own, made the default server of this
// process (and so of PortAudio) for its lifetime. The name, talvik-<pid>-<program>, carries the
// process that owns the server: runs side by side never meet, and the test command recognises a
// server whose owner is gone.
class JackServer {
public:
    explicit JackServer(int sample_rate = 48000);
    ~JackServer();
    // Starts a fixture client; `tones` as taken by jack_tone_client ("440:0.5", "--sink", "2").
    // Lines written to the returned process ("silence", "sound") switch its signal.
    QProcess& add_client(const std::string& name, const std::vector<std::string>& tones);
    void kill();
    // The server stops running, as a hung audio server does: no process cycle, no block; and
    // goes on.
    void pause();
    void resume();

private:
    std::string name_;
    std::unique_ptr<Child> server_;
    std::vector<std::unique_ptr<Child>> clients_;
};

// The recording engine as start-up makes it for the HOME of the moment: the data folder, its
// pending recordings, a recorder and the device it records, with sources of the tests' own.
class Engine {
public:
    explicit Engine(record::DeviceInfo device = {"Talvik Input", 0, 2, 48000},
                    int part_seconds = record::Recorder::default_part_seconds);

    const record::DataFolder folder;
    record::PendingRecordings pending;
    TestSources sources;
    record::Recorder recorder;
    record::DeviceInfo device;

    // A recording of the device's stream.
    void start();
    // A recording without a stream, fed by the test alone through feed(); returns once it can be
    // fed.
    void start_without_stream();
    // Hands one block to the recording, as the stream's drain does.
    void feed(const int16_t* samples, std::size_t frames) { sources.tap().append(samples, frames); }
    // The stop as the submission makes it: the recording finished and exported as output.mp3.
    void save(const record::Progress& progress = {});
    // The same as when the live MP3 did not hold: the WAV is encoded anew.
    void save_encoded_anew(const record::Progress& progress = {});
    // The user's stop: the same, but only while a capture runs.
    void stop();
    // Ends the capture as the program's end does (what it captured stays on the disk), and waits
    // until its source is closed.
    bool end_capture();
    // Waits until the source is closed (or left open); false when a minute went by first.
    bool wait_for_source_closed() const;

    // Every block the last recording's source handed on, and their frames.
    std::vector<record::SampleBlock> captured_blocks() const { return sources.tap().blocks(); }
    std::size_t captured_frames() const { return sources.tap().frames(); }
    // The frames of the recording, up to its end once the stop has marked it.
    std::size_t recording_frames() const { return sources.tap().recording_frames(); }
    // Waits, serving the event loop, until the capture holds at least `frames` frames; false when a
    // minute went by first, which only a broken capture takes.
    bool wait_for_captured_frames(std::size_t frames) const;
    // The same in seconds of the device's rate.
    bool wait_for_captured_seconds(double seconds) const;
};

// A JACK server with fixture clients and PortAudio up, for a suite of tests: made before its first
// test, gone after its last.
class JackSuite {
public:
    // `clients`: each client's name and tones, as JackServer::add_client takes them.
    static void set_up(
        const std::vector<std::pair<std::string, std::vector<std::string>>>& clients);
    static void tear_down();
    static JackServer& server() { return *server_; }
    // The fixture client made `index`-th.
    static QProcess& client(std::size_t index) { return *clients_.at(index); }

private:
    static inline JackServer* server_ = nullptr;
    static inline std::vector<QProcess*> clients_;
    static inline record::AudioLibrary* audio_ = nullptr;
};

// A test of its own: a private home, a JACK server at `sample_rate` with a stereo "Talvik Input"
// (440 Hz left, 1000 Hz right), PortAudio up and that device chosen.
class LoneDevice {
public:
    explicit LoneDevice(int sample_rate = 48000);
    ~LoneDevice();
    JackServer& server() { return server_; }
    const TempHome& home() const { return home_; }
    Engine& engine() { return *engine_; }

private:
    TempHome home_;
    JackServer server_;
    std::unique_ptr<record::AudioLibrary> audio_;  // after the device exists, gone last
    std::unique_ptr<Engine> engine_;
};

// ffmpeg as a test wants it, for the object's lifetime: a shell script `ffmpeg` in `folder`,
// which goes first on PATH, or with no script no ffmpeg on PATH at all.
class FakeFfmpeg {
public:
    // `script`: the commands run in ffmpeg's place, where {ffmpeg} stands for the real one.
    FakeFfmpeg(const fs::path& folder, const std::optional<std::string>& script);
    ~FakeFfmpeg() { restore(); }
    FakeFfmpeg(const FakeFfmpeg&) = delete;
    FakeFfmpeg& operator=(const FakeFfmpeg&) = delete;
    // PATH as it was, before the object goes.
    void restore();

private:
    std::optional<std::string> old_path_;
};

// A small file system mounted on `folder` (made if missing) for the object's lifetime, so that
// the disk fills up; mounting needs root.
class SmallDisk {
public:
    static bool possible();
    // size as mount(8) takes it: "96k", "8m".
    SmallDisk(const fs::path& folder, const std::string& size);
    ~SmallDisk();
    SmallDisk(const SmallDisk&) = delete;
    SmallDisk& operator=(const SmallDisk&) = delete;
    bool mounted() const { return mounted_; }
    // Gives the disk a new size, keeping its files.
    bool resize(const std::string& size);

private:
    fs::path folder_;
    bool mounted_ = false;
};

// Hands blocks to a recorder as a stream would, with the signal that `sample` gives for each frame
// and channel; the frames follow on from one call to the next.
class BlockFeed {
public:
    using Sample = std::function<int16_t(uint64_t frame, int channel)>;
    BlockFeed(Engine& engine, int channels, Sample sample)
        : engine_(engine), channels_(channels), sample_(std::move(sample)) {}
    // `frames` more frames in blocks of `block_frames`; their samples.
    std::vector<int16_t> feed(uint64_t frames, std::size_t block_frames);
    // `count` more blocks of differing lengths, as PortAudio may deliver them; their samples.
    std::vector<int16_t> feed_uneven(int count);
    uint64_t frames_fed() const { return frame_; }

private:
    std::vector<int16_t> feed_block(std::size_t frames);

    Engine& engine_;
    const int channels_;
    const Sample sample_;
    uint64_t frame_ = 0;
    int blocks_ = 0;
};

// A tone at `level` of full scale, for BlockFeed.
BlockFeed::Sample tone(double frequency, double level, int sample_rate = 48000);

// What ffmpeg decodes from an audio file.
struct DecodedAudio {
    int channels = 0;
    int sample_rate = 0;
    std::vector<int16_t> samples;  // interleaved
    double seconds() const {
        return channels ? static_cast<double>(samples.size()) / channels / sample_rate : 0;
    }
    std::vector<double> channel(int c) const;
};
DecodedAudio decode_audio(const fs::path& file);

// The amplitude of one frequency in a signal, measured in windows of 50 ms and averaged by their
// power: a lost audio period shifts the tone's phase, which spoils at most one window.
double tone_level(const std::vector<double>& signal, double frequency, int sample_rate);
// The frequency with the most energy in a signal, searched in 10 Hz steps up to 4 kHz; true to
// the 20 Hz that tone_level's windows resolve.
double dominant_frequency(const std::vector<double>& signal, int sample_rate);

// A stereo 48 kHz WAV of a 440 Hz tone as a crash leaves it: a header whose sizes say
// `header_frames`, then `frames` frames and `extra` bytes of a frame that was not finished.
void write_recorded_wav(const fs::path& path, uint64_t header_frames, uint64_t frames,
                        int extra = 0);
// Moves a file's modification time back.
void make_older(const fs::path& path, std::chrono::hours by);

std::string read_file(const fs::path& path);
// What an upload of the file sends: its size and SHA-256, as the service accepts it.
record::SentContent content_of(const fs::path& path);
void write_file(const fs::path& path, const std::string& bytes);

}  // namespace test
