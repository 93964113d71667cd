/*
 * Sets up the surroundings a recording test needs, drives recordings through them and measures
 * what came out. Environment variables, child processes and mounts are changed in constructors and
 * mostly undone in destructors, so the order in which objects are made and destroyed matters: home
 * before engine, JACK server and clients before PortAudio. Engine then records from the real
 * stream or from blocks that BlockFeed makes up, and its waits poll the current Tap while serving
 * the event loop. The rest decodes files through ffmpeg, measures tones in the samples and
 * prepares files for tests to find.
 */
#include "support.h"

#include <gtest/gtest.h>
#include <portaudio.h>
#include <signal.h>
#include <sys/mount.h>
#include <unistd.h>

#include <QCryptographicHash>
#include <QFile>
#include <QStandardPaths>
#include <QTest>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>

#include "record/store/wav.h"

namespace test {

// Whatever looks up HOME must be made after this object, as Engine's data folder is; LoneDevice
// declares its home first for that reason.
TempHome::TempHome() {
    if (const char* home = std::getenv("HOME")) old_home_ = home;
    if (const char* data = std::getenv("XDG_DATA_HOME")) old_data_home_ = data;
    setenv("HOME", dir_.path().toLocal8Bit().constData(), 1);
    unsetenv("XDG_DATA_HOME");  // the program's own data folder then lies in this home too
}

TempHome::~TempHome() {
    setenv("HOME", old_home_.c_str(), 1);
    if (old_data_home_) setenv("XDG_DATA_HOME", old_data_home_->c_str(), 1);
}

Child::Child(const QString& program, const QStringList& arguments, bool quiet)
    : process_(std::make_unique<QProcess>()) {
    // Without quiet the child's standard output stays readable through the process, which
    // add_client needs for its "ready" line.
    process_->setProcessChannelMode(quiet ? QProcess::SeparateChannels
                                          : QProcess::ForwardedErrorChannel);
    if (quiet) {
        process_->setStandardOutputFile(QProcess::nullDevice());
        process_->setStandardErrorFile(QProcess::nullDevice());
    }
    process_->start(program, arguments);
    if (!process_->waitForStarted(10000)) {
        throw std::runtime_error("cannot start " + program.toStdString());
    }
}

Child::~Child() { stop(); }

// Asks with SIGTERM, and after 5 seconds forces the end with SIGKILL. A child that has already
// ended is left alone, so an explicit stop followed by the destructor does no harm.
void Child::stop() {
    if (process_->state() == QProcess::NotRunning) return;
    process_->terminate();
    if (!process_->waitForFinished(5000)) {
        process_->kill();
        process_->waitForFinished(5000);
    }
}

JackServer::JackServer(int sample_rate) {
    // One name per test process: its servers run one after the other under it.
    name_ = "talvik-" + std::to_string(getpid()) + "-" + program_invocation_short_name;
    // Set before any child starts, so that the server and the fixture clients inherit it, and
    // PortAudio in this process finds the same server.
    setenv("JACK_DEFAULT_SERVER", name_.c_str(), 1);
    setenv("JACK_NO_AUDIO_RESERVATION", "1", 1);
    // A period of 256 frames lasts about 5.3 ms at 48000 Hz.
    server_ = std::make_unique<Child>(
        "jackd",
        QStringList{"-n", QString::fromStdString(name_), "--no-realtime", "-d", "dummy", "-r",
                    QString::number(sample_rate), "-p", "256"},
        true);
}

JackServer::~JackServer() {
    // The server goes first: one that outlives a client by a moment writes to its closed socket,
    // dies of SIGPIPE and keeps its place in JACK's registry of servers for ever.
    kill();
    for (auto& client : clients_) {
        client->process().closeWriteChannel();
        client->stop();
    }
}

void JackServer::kill() {
    resume();  // a stopped server would not end on SIGTERM
    server_->stop();
}

// The server must be running: QProcess gives 0 as the id of a process that is not, and kill with 0
// signals the caller's own process group.
void JackServer::pause() { ::kill(pid_t(server_->process().processId()), SIGSTOP); }

void JackServer::resume() { ::kill(pid_t(server_->process().processId()), SIGCONT); }

QProcess& JackServer::add_client(const std::string& name, const std::vector<std::string>& tones) {
    QStringList arguments{QString::fromStdString(name)};
    for (const std::string& s : tones) arguments << QString::fromStdString(s);
    auto client = std::make_unique<Child>(TALVIK_TONE_CLIENT, arguments);
    client->process().setReadChannel(QProcess::StandardOutput);
    QProcess& process = client->process();
    // The 15 seconds apply to each wait for more output, not to the whole start. The loop ends
    // with a full line, or when nothing more came.
    while (!process.canReadLine() && process.waitForReadyRead(15000)) {
    }
    if (process.readLine().trimmed() != "ready") {
        throw std::runtime_error("JACK fixture client " + name + " did not start");
    }
    // The vector holds pointers, so the returned reference stays valid when later clients make it
    // grow.
    clients_.push_back(std::move(client));
    return process;
}

LoneDevice::LoneDevice(int sample_rate) : server_(sample_rate) {
    // PortAudio lists its devices when it is initialised, so the client has to be there before
    // AudioLibrary. Destruction runs backwards: engine, PortAudio, server, home.
    server_.add_client("Talvik Input", {"440:0.3", "1000:0.3"});
    audio_ = std::make_unique<record::AudioLibrary>();
    engine_ = std::make_unique<Engine>(record::initialize_device("Talvik Input"));
}

LoneDevice::~LoneDevice() = default;

// Members are made in the order they are declared, whatever the order here: pending needs folder,
// and recorder needs sources, which therefore also outlives it.
Engine::Engine(record::DeviceInfo device, int part_seconds)
    : folder(record::DataFolder::of_user()),
      pending(folder),
      recorder(sources, part_seconds),
      device(device) {}

void Engine::start() {
    sources.choose(TestSources::Kind::stream);
    recorder.start(device, pending);
}

void Engine::start_without_stream() {
    recorder.let_go();
    sources.choose(TestSources::Kind::fed);
    recorder.start(device, pending);
    // A block fed before the tap is connected would be dropped without a word.
    sources.tap().wait_until_started();  // or failed to: the test sees that in the recorder
}

void Engine::save(const record::Progress& progress) {
    record::export_recording(recorder.finish(), folder.output(), progress, pending);
}

void Engine::save_encoded_anew(const record::Progress& progress) {
    record::FinishedRecording finished = recorder.finish();
    if (finished.mp3) {
        std::filesystem::remove(*finished.mp3);
        // With the path cleared as well as the file removed, the export is not pointed at an MP3
        // that is gone.
        finished.mp3.reset();
    }
    record::export_recording(finished, folder.output(), progress, pending);
}

void Engine::stop() {
    if (recorder.state() == record::Recorder::State::capturing) save();
}

bool Engine::end_capture() {
    recorder.let_go();
    return wait_for_source_closed();
}

bool Engine::wait_for_source_closed() const {
    // True at once when no recording was ever started, because TestSources begins with a closed
    // tap.
    return QTest::qWaitFor([this] { return sources.tap().closed(); }, 60000);
}

bool Engine::wait_for_captured_frames(std::size_t frames) const {
    return QTest::qWaitFor([&] { return captured_frames() >= frames; }, 60000);
}

bool Engine::wait_for_captured_seconds(double seconds) const {
    // 2.5 seconds at 48000 Hz become 120000 frames; a fraction of a frame is cut off.
    return wait_for_captured_frames(static_cast<std::size_t>(seconds * device.default_samplerate));
}

void JackSuite::set_up(
    const std::vector<std::pair<std::string, std::vector<std::string>>>& clients) {
    server_ = new JackServer;
    // The server owns these clients; clients_ only borrows them, and is emptied when the server is
    // deleted.
    for (const auto& [name, tones] : clients) clients_.push_back(&server_->add_client(name, tones));
    audio_ = new record::AudioLibrary;
}

void JackSuite::tear_down() {
    // PortAudio has to be let go before the check below, and while its server still runs. The
    // check does not end the function, so the server is deleted even when it fails.
    delete audio_;
    // Still up, PortAudio would give the next suite this server's devices, and a start there would
    // capture nothing.
    EXPECT_EQ(Pa_GetHostApiCount(), paNotInitialized)
        << "a recorder's worker still holds PortAudio";
    delete server_;
    audio_ = nullptr;
    server_ = nullptr;
    clients_.clear();
}

std::vector<double> DecodedAudio::channel(int c) const {
    std::vector<double> out;
    // In stereo, channel 1 takes samples 1, 3, 5 and so on. With samples present, channels must be
    // above 0 or the loop would not advance.
    for (std::size_t i = c; i < samples.size(); i += channels) out.push_back(samples[i]);
    return out;
}

DecodedAudio decode_audio(const fs::path& file) {
    DecodedAudio audio;
    QProcess probe;
    probe.start("ffprobe",
                {"-v", "error", "-select_streams", "a:0", "-show_entries",
                 "stream=channels,sample_rate", "-of", "csv=p=0", QFile::decodeName(file.c_str())});
    if (!probe.waitForFinished(60000)) throw std::runtime_error("ffprobe did not end");
    const QList<QByteArray> fields = probe.readAllStandardOutput().trimmed().split(',');
    // A file without a readable audio stream gives fewer than two fields, and the result stays
    // empty with a length of 0 seconds.
    if (fields.size() < 2) return audio;
    // ffprobe prints the fields in its own order, not the requested one: "48000,2" is the rate,
    // then the channels.
    audio.sample_rate = fields[0].toInt();
    audio.channels = fields[1].toInt();

    QProcess decode;
    decode.start("ffmpeg", {"-v", "error", "-i", QFile::decodeName(file.c_str()), "-f", "s16le",
                            "-acodec", "pcm_s16le", "-"});
    if (!decode.waitForFinished(60000)) throw std::runtime_error("ffmpeg's decode did not end");
    const QByteArray raw = decode.readAllStandardOutput();
    audio.samples.resize(raw.size() / 2);
    // The bytes are little-endian 16-bit samples and are copied as they are, which presumes a
    // little-endian machine. An odd last byte is left out by the division above.
    std::memcpy(audio.samples.data(), raw.constData(), audio.samples.size() * 2);
    return audio;
}

FakeFfmpeg::FakeFfmpeg(const fs::path& folder, const std::optional<std::string>& script) {
    old_path_ = std::getenv("PATH");
    fs::create_directories(folder);
    if (!script) {
        // PATH is then this folder alone, so other programs looked up by name are not found
        // either.
        setenv("PATH", folder.c_str(), 1);
        return;
    }
    std::string body = *script;
    // Looked up while PATH is still the old one; afterwards the search would find the script
    // itself, which would then call itself.
    const std::string real = QStandardPaths::findExecutable("ffmpeg").toStdString();
    for (std::size_t at; (at = body.find("{ffmpeg}")) != std::string::npos;) {
        body.replace(at, 8, real);
    }
    write_file(folder / "ffmpeg", "#!/bin/sh\n" + body + "\n");
    fs::permissions(folder / "ffmpeg", fs::perms::owner_all);
    setenv("PATH", (folder.string() + ":" + *old_path_).c_str(), 1);
}

void FakeFfmpeg::restore() {
    if (old_path_) setenv("PATH", old_path_->c_str(), 1);
    // Forgetting the old value makes a second call do nothing, so the destructor does not
    // overwrite a PATH set after an early restore.
    old_path_.reset();
}

bool SmallDisk::possible() { return ::geteuid() == 0; }

SmallDisk::SmallDisk(const fs::path& folder, const std::string& size) : folder_(folder) {
    fs::create_directories(folder_);
    const std::string options = "size=" + size;
    mounted_ = ::mount("tmpfs", folder_.c_str(), "tmpfs", 0, options.c_str()) == 0;
    // The failure is recorded but the constructor returns, so a test can ask mounted() before it
    // goes on.
    if (!mounted_) ADD_FAILURE() << "cannot mount a small disk: " << std::strerror(errno);
}

SmallDisk::~SmallDisk() {
    // A lazy unmount succeeds even while a file on the disk is still open.
    if (mounted_) ::umount2(folder_.c_str(), MNT_DETACH);
}

bool SmallDisk::resize(const std::string& size) {
    const std::string options = "size=" + size;
    // A remount changes the limit in place. It fails, and the old size stays, when the files
    // already take more than the new one.
    return ::mount("tmpfs", folder_.c_str(), "tmpfs", MS_REMOUNT, options.c_str()) == 0;
}

std::vector<int16_t> BlockFeed::feed_block(std::size_t frames) {
    std::vector<int16_t> block(frames * channels_);
    for (std::size_t i = 0; i < frames; ++i) {
        // The signal is asked for the running frame number, so it goes on without a jump between
        // blocks. In stereo, frame 3 of channel 1 lands at index 7.
        for (int c = 0; c < channels_; ++c) block[i * channels_ + c] = sample_(frame_ + i, c);
    }
    engine_.feed(block.data(), frames);
    frame_ += frames;
    ++blocks_;
    return block;
}

std::vector<int16_t> BlockFeed::feed(uint64_t frames, std::size_t block_frames) {
    std::vector<int16_t> samples;
    samples.reserve(frames * channels_);
    for (uint64_t left = frames; left > 0;) {
        // The last block takes what is left: 1000 frames in blocks of 256 give 256, 256, 256 and
        // 232. block_frames must be above 0, or the loop never ends.
        const std::size_t n = static_cast<std::size_t>(std::min<uint64_t>(left, block_frames));
        const std::vector<int16_t> block = feed_block(n);
        samples.insert(samples.end(), block.begin(), block.end());
        left -= n;
    }
    return samples;
}

std::vector<int16_t> BlockFeed::feed_uneven(int count) {
    std::vector<int16_t> samples;
    for (int i = 0; i < count; ++i) {
        // Lengths run from 64 to 407 frames in steps of 7 and start again after 50 blocks. blocks_
        // also counts those of feed, so the first length depends on what was fed before.
        const std::vector<int16_t> block = feed_block(64 + 7 * (blocks_ % 50));
        samples.insert(samples.end(), block.begin(), block.end());
    }
    return samples;
}

BlockFeed::Sample tone(double frequency, double level, int sample_rate) {
    return [=](uint64_t frame, int) {
        // The phase comes from the frame number alone, so every channel gets the same value. level
        // must stay within 1 for the result to fit 16 bits.
        return static_cast<int16_t>(32767 * level *
                                    std::sin(2 * M_PI * frequency * double(frame) / sample_rate));
    };
}

namespace {

// Goertzel: the amplitude of one frequency bin over a whole window.
double window_level(const double* x, std::size_t n, double frequency, int sample_rate) {
    const double coefficient = 2 * std::cos(2 * M_PI * frequency / sample_rate);
    double s1 = 0, s2 = 0;
    for (std::size_t i = 0; i < n; ++i) {
        const double s0 = x[i] + coefficient * s1 - s2;
        s2 = s1;
        s1 = s0;
    }
    // Rounding can push a power near zero below it, and the square root would then be NaN.
    const double power = std::max(s1 * s1 + s2 * s2 - coefficient * s1 * s2, 0.0);
    // A sine of amplitude A sums up to about A * n / 2 in its bin, hence the factor 2 / n. The
    // result is in the units of the samples.
    return std::sqrt(power) * 2 / n;
}

}  // namespace

double tone_level(const std::vector<double>& signal, double frequency, int sample_rate) {
    // At 48000 Hz a window is 2400 samples. A shorter signal is measured as one window; in a
    // longer one, a rest that fills no window is left out.
    const std::size_t window = std::min<std::size_t>(sample_rate / 20, signal.size());
    if (window == 0) return 0;
    double power = 0;
    std::size_t windows = 0;
    for (std::size_t start = 0; start + window <= signal.size(); start += window, ++windows) {
        const double level = window_level(signal.data() + start, window, frequency, sample_rate);
        power += level * level;
    }
    // Two windows at 0 and 1000 give about 707, not 500, since the powers are averaged. There is
    // at least one window here, as none is longer than the signal.
    return std::sqrt(power / windows);
}

double dominant_frequency(const std::vector<double>& signal, int sample_rate) {
    double best_frequency = 0, best_level = -1;
    for (double f = 10; f <= 4000; f += 10) {
        const double level = tone_level(signal, f, sample_rate);
        // On equal levels the lower frequency stays, so silence or an empty signal gives 10 Hz.
        if (level > best_level) {
            best_level = level;
            best_frequency = f;
        }
    }
    return best_frequency;
}

void write_recorded_wav(const fs::path& path, uint64_t header_frames, uint64_t frames, int extra) {
    // A frame is two channels of 2 bytes, so 48000 header frames claim 192000 bytes of data,
    // however many follow.
    const std::vector<uint8_t> header = record::wav_header(2, 48000, header_frames * 4);
    std::string wav(header.begin(), header.end());
    for (uint64_t i = 0; i < frames; ++i) {
        const auto s = static_cast<int16_t>(8000 * std::sin(2 * M_PI * 440 * i / 48000.0));
        const int16_t frame[2] = {s, s};
        wav.append(reinterpret_cast<const char*>(frame), sizeof frame);
    }
    // One to three bytes leave a frame unfinished; four would make up a whole one.
    wav.append(std::string(extra, '\x01'));
    write_file(path, wav);
}

record::SentContent content_of(const fs::path& path) {
    const std::string bytes = read_file(path);
    return {bytes.size(),
            QCryptographicHash::hash(QByteArray::fromStdString(bytes), QCryptographicHash::Sha256)
                .toHex()
                .toStdString()};
}

void make_older(const fs::path& path, std::chrono::hours by) {
    // Counted from the file's present time, not from now, so repeated calls add up.
    fs::last_write_time(path, fs::last_write_time(path) - by);
}

// A file that cannot be opened reads as an empty string, just as an empty file does.
std::string read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

void write_file(const fs::path& path, const std::string& bytes) {
    // Replaces what the file held. The temporary stream closes at the end of the statement, so the
    // bytes are handed over before the function returns; a failed write raises nothing.
    std::ofstream(path, std::ios::binary) << bytes;
}

}  // namespace test
