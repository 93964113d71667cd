#include "record/store/pending.h"

#include <sys/stat.h>
#include <unistd.h>

#include <QCryptographicHash>
#include <QFile>
#include <QString>
#include <algorithm>
#include <cerrno>
#include <ctime>
#include <fstream>
#include <memory>
#include <optional>
#include <system_error>

#include "error.h"
#include "record/platform/os.h"
#include "record/store/mp3.h"
#include "record/store/wav.h"

namespace fs = std::filesystem;

namespace record {

namespace {

bool is_wav(const fs::path& path) { return path.extension() == ".wav"; }

std::string stamp_text(const os::FileStamp& stamp) {
    return std::to_string(stamp.size) + " " + std::to_string(stamp.modified_ns);
}

// The note of an accepted MP3: its size and a hash of its bytes. A backup or sync tool that only
// touches the file leaves it accepted; other content under the same name is pending.
std::string content_line(const SentContent& content) {
    return "sha256 " + std::to_string(content.size) + " " + content.sha256;
}

// A file of the folder to read, never through a blocking open.
bool open_to_read(QFile& file, const fs::path& path) {
    const int fd = open_regular_file_to_read(path);
    if (fd < 0) return false;
    if (file.open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) return true;
    ::close(fd);
    return false;
}

std::optional<std::string> content_text(const fs::path& mp3, uint64_t size) {
    QFile file;
    QCryptographicHash hash(QCryptographicHash::Sha256);
    if (!open_to_read(file, mp3) || !hash.addData(&file)) return std::nullopt;
    return content_line({size, hash.result().toHex().toStdString()});
}

// The note of the accepted MP3, or an empty line.
std::string accepted_note_line(const DataFolder& folder) {
    QFile note;
    return open_to_read(note, folder.accepted_note()) ? note.readLine(4096).trimmed().toStdString()
                                                      : std::string();
}

}  // namespace

// The last MP3 weighed against the note of the accepted one and the verdict: its bytes are read
// again only once the file (its inode, size or change time, which no tool can set back) or the
// note changed, not at every look at the pending recordings.
class AcceptedVerdicts {
public:
    bool is_accepted(const DataFolder& folder, const fs::path& mp3, const os::FileStamp& stamp,
                     const struct stat& status) {
        std::error_code error;
        if (!fs::equivalent(mp3.parent_path(), folder.folder, error)) return false;
        const std::string line = accepted_note_line(folder);
        // Notes of earlier versions hold the size and the time of the file.
        if (line == stamp_text(stamp)) return true;
        // The size first: the hash is read only for a file that may be the accepted one.
        const std::string size_prefix = "sha256 " + std::to_string(stamp.size) + " ";
        if (line.rfind(size_prefix, 0) != 0) return false;
        const timespec changed = os::change_time(status);
        const Weighed now{status.st_dev,  status.st_ino,   stamp.size,
                          changed.tv_sec, changed.tv_nsec, line};
        if (last_ && last_->file == now) return last_->accepted;
        const bool accepted = content_text(mp3, stamp.size) == line;
        last_ = Verdict{now, accepted};
        return accepted;
    }

private:
    struct Weighed {
        dev_t device;
        ino_t inode;
        uint64_t size;
        time_t changed_s;
        long changed_ns;
        std::string note;
        bool operator==(const Weighed& other) const {
            return device == other.device && inode == other.inode && size == other.size &&
                   changed_s == other.changed_s && changed_ns == other.changed_ns &&
                   note == other.note;
        }
    };
    struct Verdict {
        Weighed file;
        bool accepted;
    };
    std::optional<Verdict> last_;
};

namespace {

// A recording's identity: its size and a hash of its first and last bytes, which hold its header
// and its end. Its time is no part of it: a backup or sync tool that touches a file changes that.
std::optional<std::string> identity_text(const fs::path& path, uint64_t size) {
    constexpr qint64 edge = 64 * 1024;
    QFile file;
    if (!open_to_read(file, path)) return std::nullopt;
    QCryptographicHash hash(QCryptographicHash::Sha256);
    hash.addData(file.read(edge));
    if (static_cast<qint64>(size) > edge && file.seek(std::max<qint64>(edge, size - edge))) {
        hash.addData(file.read(edge));
    }
    return std::to_string(size) + " " + hash.result().toHex().toStdString();
}

std::string time_text(std::time_t time) {
    // localtime_r: this runs on the folder's own thread while the GUI thread reads the time too;
    // localtime's shared result (and its rereading of the time zone) is for one thread alone.
    std::tm local{};
    char text[32];
    std::strftime(text, sizeof text, "%Y%m%d-%H%M%S", localtime_r(&time, &local));
    return text;
}

// Renames, or copies and removes where the two folders lie on different file systems.
void move_file(const fs::path& from, const fs::path& to) {
    std::error_code error;
    fs::rename(from, to, error);
    if (error == std::errc::cross_device_link) {
        error.clear();
        fs::copy_file(from, to, error);
        // The time of the file tells when the recording was made: the copy keeps it.
        if (!error) fs::last_write_time(to, fs::last_write_time(from, error), error);
        if (!error && !sync_to_disk(to)) error = std::error_code(errno, std::generic_category());
        if (!error) {
            fs::remove(from, error);
        } else {
            std::error_code ignored;
            fs::remove(to, ignored);
        }
    }
    if (error) {
        throw talvik::system_error("Die Aufnahme " + from.string() + " konnte nicht nach " +
                                       to.string() + " verschoben werden.",
                                   error);
    }
    sync_to_disk(to.parent_path());  // the move itself; the file is there either way
}

// A file another account made or may change: in a data folder that is a link to a folder others
// may write, its WAV would be sent with the user's login as the user's meeting. In Talvik's own
// folder of set-aside recordings, which is the user's alone, only the owner counts: an earlier
// version's recording there may be group-writable and is still the user's.
bool another_accounts(const struct stat& status, bool in_private_folder = false) {
    return status.st_uid != ::geteuid() ||
           (!in_private_folder && (status.st_mode & (S_IWGRP | S_IWOTH)) != 0);
}

// A regular file at one of the recording's names that Talvik did not make: one with another name
// too (a hard link to a file of the user's), another account's, or at the WAV's name one that is
// no recording of this program and that no other Talvik writes. Only its name may be moved; its
// content is never written.
bool foreign_file(const fs::path& path) {
    struct stat status {};
    if (::lstat(path.c_str(), &status) != 0 || !S_ISREG(status.st_mode)) return false;
    if (status.st_nlink > 1 || another_accounts(status)) return true;
    return is_wav(path) && !os::held_by_a_writer(path) && !inspect_recorded_wav(path);
}

std::optional<PendingRecording> pending_recording(const DataFolder& folder, const fs::path& path,
                                                  AcceptedVerdicts& verdicts) {
    const std::optional<os::FileStamp> stamp = os::file_stamp(path);
    if (!stamp) return std::nullopt;
    struct stat status {};
    if (::lstat(path.c_str(), &status) != 0 ||
        another_accounts(status, path.parent_path() == folder.set_aside_folder())) {
        return std::nullopt;
    }
    PendingRecording recording;
    recording.path = path;
    recording.exported = !is_wav(path);
    if (recording.exported) {
        if (verdicts.is_accepted(folder, path, *stamp, status)) return std::nullopt;
        recording.seconds = mp3_seconds(path);
    } else {
        if (os::held_by_a_writer(path)) return std::nullopt;  // being recorded right now
        const std::optional<RecoveredWav> wav = inspect_recorded_wav(path);
        if (!wav) return std::nullopt;  // not a recording of this program
        if (wav->frames == 0) {
            std::error_code ignored;
            fs::remove(path, ignored);
            return std::nullopt;
        }
        recording.seconds = static_cast<double>(wav->frames) / wav->sample_rate;
    }
    // The file was last written when the recording (or its export) ended.
    recording.recorded_at = stamp->modified - static_cast<std::time_t>(recording.seconds);
    const std::optional<std::string> identity = identity_text(path, stamp->size);
    if (!identity) return std::nullopt;
    recording.key = (recording.exported ? "mp3 " : "wav ") + *identity;
    return recording;
}

}  // namespace

PendingRecordings::PendingRecordings(DataFolder folder)
    : folder_(std::move(folder)),
      verdicts_(std::make_unique<AcceptedVerdicts>()),
      thread_(&PendingRecordings::serve, this) {}

PendingRecordings::~PendingRecordings() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stopping_ = true;
    }
    wakeup_.notify_all();
    thread_.join();
}

void PendingRecordings::serve() {
    os::name_this_thread("talvik-files");
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
        wakeup_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
        if (queue_.empty()) return;  // stopping, with nothing left to do
        auto task = std::move(queue_.front());
        queue_.pop_front();
        lock.unlock();
        task();
        lock.lock();
    }
}

void PendingRecordings::exclusively(const std::function<void()>& work) {
    if (std::this_thread::get_id() == thread_.get_id()) return work();
    // Only the failure's text comes back, and the caller throws it anew: an exception object
    // would be shared by both threads and freed by whichever lets go of it last.
    std::packaged_task<std::optional<std::string>()> task([&work]() -> std::optional<std::string> {
        try {
            work();
            return std::nullopt;
        } catch (const std::exception& error) {
            return std::string(error.what());
        }
    });
    std::future<std::optional<std::string>> done = task.get_future();
    {
        std::lock_guard<std::mutex> lock(mutex_);
        queue_.push_back(std::move(task));
    }
    wakeup_.notify_one();
    if (const std::optional<std::string> failure = done.get()) throw talvik::Error(*failure);
}

std::vector<PendingRecording> PendingRecordings::list() {
    std::vector<PendingRecording> pending;
    exclusively([this, &pending] {
        std::vector<fs::path> candidates{folder_.wav(), folder_.output()};
        std::error_code error;
        for (const auto& entry : fs::directory_iterator(folder_.set_aside_folder(), error)) {
            const fs::path& path = entry.path();
            if (path.extension() == ".wav" || path.extension() == ".mp3") {
                candidates.push_back(path);
            }
        }
        for (const fs::path& path : candidates) {
            if (auto recording = pending_recording(folder_, path, *verdicts_))
                pending.push_back(std::move(*recording));
        }
    });
    std::sort(pending.begin(), pending.end(), [](const auto& a, const auto& b) {
        return a.recorded_at != b.recorded_at ? a.recorded_at < b.recorded_at : a.path < b.path;
    });
    return pending;
}

std::optional<PendingRecording> PendingRecordings::find(const fs::path& path) {
    std::optional<PendingRecording> found;
    exclusively([this, &path, &found] { found = pending_recording(folder_, path, *verdicts_); });
    return found;
}

void PendingRecordings::set_aside(const fs::path& path) {
    exclusively([this, &path] {
        if (set_aside_if_not_a_file(path)) return;
        const std::optional<PendingRecording> recording =
            pending_recording(folder_, path, *verdicts_);
        if (!recording) return;
        move_file(path, free_name_aside(time_text(recording->recorded_at), path.extension()));
    });
}

void PendingRecordings::make_way_for_recording() {
    exclusively([this] {
        set_aside_if_not_a_file(folder_.wav());
        set_aside_if_not_a_file(folder_.live_mp3());
    });
}

void PendingRecordings::take_recording_place() {
    // Also here: the stop may open the files before the worker made way for them.
    try {
        exclusively([this] { set_aside_if_not_a_file(folder_.live_mp3()); });
    } catch (const std::exception&) {
    }
    live_mp3_in_use_ = true;
    set_aside(folder_.wav());
}

bool PendingRecordings::set_aside_if_not_a_file(const fs::path& path) {
    std::error_code error;
    const fs::file_status status = fs::symlink_status(path, error);
    if (!fs::exists(status)) return false;
    if (fs::is_regular_file(status) && !foreign_file(path)) return false;
    const auto cannot = [&](const std::string& why) {
        return talvik::Error("An der Stelle von " + path.string() +
                             " liegt keine Datei von Talvik, sondern eine fremde Datei, ein "
                             "Ordner, eine Verknüpfung oder ein Gerät, und sie konnte nicht "
                             "beiseitegelegt werden: " +
                             why);
    };
    fs::path target;
    try {
        // Named after its place, and never like a recording: the list does not offer it.
        target =
            free_name_aside(path.filename().string() + "-" + time_text(std::time(nullptr)), {});
    } catch (const talvik::Error& failure) {
        throw cannot(failure.what());
    }
    // As a name: a link is moved, never followed; a folder goes with all it holds.
    fs::rename(path, target, error);
    if (error == std::errc::cross_device_link && fs::is_symlink(status)) {
        error.clear();
        const fs::path leads_to = fs::read_symlink(path, error);
        if (!error) fs::create_symlink(leads_to, target, error);
        if (!error) fs::remove(path, error);
    }
    if (error) throw cannot(error.message());
    return true;
}

fs::path PendingRecordings::free_name_aside(const std::string& name,
                                            const fs::path& extension) const {
    const fs::path folder = folder_.set_aside_folder();
    if (const std::optional<std::string> failure = make_private_folder(folder)) {
        throw talvik::Error(*failure);
    }
    std::error_code error;
    fs::path target;
    for (int n = 1; target.empty() || fs::exists(fs::symlink_status(target, error)); ++n) {
        target = folder / (name + "-" + std::to_string(n) + extension.string());
    }
    return target;
}

void PendingRecordings::accept(const SentContent& sent) noexcept {
    // Best effort: without the note, the next start merely offers this recording once more.
    try {
        exclusively([this, &sent] {
            const fs::path note = folder_.accepted_note();
            fs::create_directories(note.parent_path());
            write_beside_then_rename(note, [&](const fs::path& part) {
                const std::string line = content_line(sent) + '\n';
                const int fd = create_new_private_file(part);
                const bool written = fd >= 0 && ::write(fd, line.data(), line.size()) ==
                                                    static_cast<ssize_t>(line.size());
                const bool closed = fd >= 0 && ::close(fd) == 0;
                if (!written || !closed) {
                    throw talvik::Error("Die Notiz konnte nicht geschrieben werden.");
                }
            });
        });
    } catch (const std::exception&) {
    }
}

void PendingRecordings::move_into_place(const PendingRecording& recording, const fs::path& output) {
    exclusively([&] {
        std::error_code error;
        if (fs::equivalent(recording.path, output, error)) return;
        set_aside(output);
        move_file(recording.path, output);
    });
}

void PendingRecordings::discard(const PendingRecording& recording) {
    exclusively([&] {
        std::error_code error;
        fs::remove(recording.path, error);
        if (error) {
            throw talvik::system_error(
                "Die Aufnahme " + recording.path.string() + " konnte nicht gelöscht werden.",
                error);
        }
        if (!recording.exported) remove_leftover_live_mp3();
    });
}

void PendingRecordings::remove_leftover_live_mp3() noexcept {
    if (live_mp3_in_use_) return;
    try {
        exclusively([this] {
            if (os::held_by_a_writer(folder_.wav())) return;  // its recording's, still being made
            std::error_code ignored;
            fs::remove(folder_.live_mp3(), ignored);
        });
    } catch (const std::exception&) {
    }
}

}  // namespace record
