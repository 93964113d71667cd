#pragma once

// Recordings the service has not accepted yet. A meeting stays on the disk until the service has
// accepted it or the user has discarded it: an unexported temp_recording.wav, an output.mp3 that
// was not accepted, and earlier ones of either kind that a newer recording had to set aside into
// the program's own data folder.

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <ctime>
#include <deque>
#include <filesystem>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "record/store/data_folder.h"

namespace record {

// The bytes the service was sent: their number and their SHA-256, in hex.
struct SentContent {
    uint64_t size = 0;
    std::string sha256;
};

struct PendingRecording {
    std::filesystem::path path;
    bool exported = false;        // an MP3 not accepted yet; otherwise a WAV that never became one
    std::time_t recorded_at = 0;  // when the recording began
    double seconds = 0;
    // Who the recording is, from its content: the same when the file is set aside, touched,
    // copied or restored from a backup, so that it is still recognised afterwards.
    std::string key;
};

// Lists, sets aside, accepts and discards the pending recordings of one data folder. Each of these
// runs on the one thread that the object owns, in the order asked, while the caller waits: a move
// by the export and a discard or a search by the window can never cross. Work that one of them
// does itself (a move setting the earlier MP3 aside) runs at once. The export of a recording
// also removes its WAV, once the MP3 is safe (export.h).
class AcceptedVerdicts;

class PendingRecordings {
public:
    explicit PendingRecordings(DataFolder folder);
    ~PendingRecordings();
    PendingRecordings(const PendingRecordings&) = delete;
    PendingRecordings& operator=(const PendingRecordings&) = delete;

    // Every pending recording, oldest first. A WAV without a single whole frame is removed on
    // the way; a file that is not a WAV of this program is left alone and not listed.
    std::vector<PendingRecording> list();
    // The pending recording at `path`, if it is one.
    std::optional<PendingRecording> find(const std::filesystem::path& path);
    // Moves a pending recording at `path` into the program's data folder, so that a new one can
    // take its name. Does nothing when the file is not pending. Throws talvik::Error when it
    // cannot move it.
    // Whatever is at `path` and is not a file of Talvik's (a link, a folder, a device, a file with
    // another name too, a WAV that is none of this program's) is set aside too, as a name, and
    // never listed.
    void set_aside(const std::filesystem::path& path);
    // Before a new recording's capture starts: sets aside what is at its WAV's and its live MP3's
    // names and is not a file of Talvik's, only as a name, so that the files can take their
    // places. Throws talvik::Error when it cannot.
    void make_way_for_recording();
    // The new recording takes its places, once its capture runs: what is still at the live MP3's
    // name and not Talvik's is set aside (else the encoder gives up, and the stop exports in full),
    // the live MP3 is the recording's from now on (not a leftover), and an earlier recording at
    // the WAV's name is set aside (which can mean a copy to another file system). Throws
    // talvik::Error when the WAV's place cannot be had.
    void take_recording_place();
    // The recording's live encoder no longer writes the live MP3.
    void leave_recording_place() { live_mp3_in_use_ = false; }
    // Notes that the service accepted these bytes: an MP3 that holds them is no longer pending.
    void accept(const SentContent& sent) noexcept;
    // Makes a pending MP3 the file at `output`, the one every upload reads, setting aside a
    // pending file that is there. Throws talvik::Error.
    void move_into_place(const PendingRecording& recording, const std::filesystem::path& output);
    // Deletes a pending recording at the user's request. Throws talvik::Error.
    void discard(const PendingRecording& recording);

    // The MP3 that the live encoder of a run that ended during a recording left half written goes
    // with that recording, once it is exported or discarded; not while a live encoder writes it.
    void remove_leftover_live_mp3() noexcept;
    const DataFolder& folder() const { return folder_; }

private:
    void serve();
    bool set_aside_if_not_a_file(const std::filesystem::path& path);
    // A name in the set-aside folder, made if missing, that nothing has yet.
    std::filesystem::path free_name_aside(const std::string& name,
                                          const std::filesystem::path& extension) const;
    // Runs work on the object's thread, as one step with the others, and waits for it; what it
    // threw is thrown again as a talvik::Error with the same text.
    void exclusively(const std::function<void()>& work);

    const DataFolder folder_;
    std::unique_ptr<AcceptedVerdicts> verdicts_;  // the object's thread's
    std::mutex mutex_;
    std::condition_variable wakeup_;
    std::deque<std::packaged_task<std::optional<std::string>()>> queue_;  // guarded by mutex_
    bool stopping_ = false;                                               // guarded by mutex_
    std::atomic<bool> live_mp3_in_use_{false};
    std::thread thread_;
};

}  // namespace record
