#pragma once

// Where recordings live on the disk. The data folder ~/Documents/Talvik holds the recording
// being made (its WAV and its live MP3) and the exported output.mp3; the program's own data
// location holds the recordings that a newer one had to set aside and the note of the last
// upload the service accepted.

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <system_error>

namespace record {

inline const std::string temp_wav_name = "temp_recording.wav";
inline constexpr const char* output_mp3_name = "output.mp3";

struct DataFolder {
    std::filesystem::path folder;   // ~/Documents/Talvik
    std::filesystem::path program;  // the program's own data location

    // The user's, as start-up finds it once. Nothing is created here: each file's writer makes its
    // folder. Throws talvik::Error when the home folder or the program's data location is unknown.
    static DataFolder of_user();

    std::filesystem::path wav() const { return folder / temp_wav_name; }
    // Where the live encoder's ffmpeg writes; renamed to the export's name once it is complete.
    std::filesystem::path live_mp3() const { return folder / "temp_recording.mp3.part"; }
    // output.mp3: what the stop's export makes and every upload reads.
    std::filesystem::path output() const { return folder / output_mp3_name; }
    std::filesystem::path set_aside_folder() const { return program / "recordings"; }
    std::filesystem::path accepted_note() const { return program / "accepted"; }
};

// The path of filename in the data folder ~/Documents/Talvik, which is created if missing.
std::filesystem::path create_file_path(const std::string& filename);

// A meeting is the user's alone: the folders this program makes for recordings are 0700 and every
// recording file is 0600, whatever the umask. Makes the folder and its missing parents with that
// mode; a folder that exists (one the user made or linked) keeps its own. False with `error` set
// when it cannot.
bool make_private_folder(const std::filesystem::path& folder, std::error_code& error);
// The same, or why not: "Der Ordner ... konnte nicht angelegt werden: ...".
std::optional<std::string> make_private_folder(const std::filesystem::path& folder);
// Creates a new file of mode 0600 and opens it for writing; -1 with errno set. What an earlier run
// left at the path goes first, as a name: a symbolic link there is removed, never followed, and
// the file is new (O_EXCL), so nothing but this file is ever written.
int create_new_private_file(const std::filesystem::path& path);
// Opens a regular file to read, or gives -1: never through a link, and never an open that
// blocks, as one of a FIFO that another program put at the name would.
int open_regular_file_to_read(const std::filesystem::path& path);
// Whether fd is a regular file of one name: a file that has another name too may be anything of
// the user's (a hard link to a secret, say), and is never written, cut or sent as Talvik's.
bool is_sole_regular_file(int fd);
// Whether `path` names the file open as fd, itself and not a link to it.
bool names_file(const std::filesystem::path& path, int fd);
// Mends the modes of this program's files, as an earlier version left them: the recording files
// in the data folder, and the set-aside folder with all it holds. Nothing else of the user's.
void keep_private(const DataFolder& folder);

// The program's own data location (Qt's AppLocalDataLocation for "Talvik"). Never the data
// folder in Documents. Throws talvik::Error.
std::filesystem::path program_data_folder();

// Flushes a file, or a folder's entries, to the disk; false (errno set) when that failed.
bool sync_to_disk(const std::filesystem::path& path);

// The name a file is written under before it takes its place.
std::filesystem::path part_of(const std::filesystem::path& target);

// Makes `target` what `write` writes to its part file, by a rename once `write` returned: a
// failure never leaves a half-written file at `target` nor destroys the one there. When `write`
// throws, the part file goes and the exception passes on; a failed rename throws talvik::Error.
void write_beside_then_rename(const std::filesystem::path& target,
                              const std::function<void(const std::filesystem::path& part)>& write);

}  // namespace record
