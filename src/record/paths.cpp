/*
 * Finds the folder for recordings and the ffmpeg to run, and flushes files to disk. A bundled
 * ffmpeg is preferred, and a platform-specific fallback is used otherwise. get_ffmpeg_path feeds
 * the running program's own folder into that choice.
 */
#include <fcntl.h>
#include <pwd.h>
#include <unistd.h>

#include <QStandardPaths>
#include <cstdlib>
#include <system_error>

#include "record/os.h"
#include "record/record.h"

namespace fs = std::filesystem;

namespace record {

namespace {

fs::path home_directory() {
    // An empty HOME counts as unset, since it would make the recordings folder relative to the
    // working folder.
    if (const char* home = std::getenv("HOME"); home != nullptr && *home != '\0') return home;
    if (const passwd* entry = getpwuid(getuid()); entry != nullptr) return entry->pw_dir;
    throw talvik::Error("Das Benutzerverzeichnis konnte nicht ermittelt werden.");
}

bool is_executable_file(const fs::path& path) {
    return fs::is_regular_file(path) && access(path.c_str(), X_OK) == 0;
}

}  // namespace

fs::path create_file_path(const std::string& filename) {
    const fs::path folder = home_directory() / "Documents" / "Talvik";
    std::error_code error;
    // A folder that already exists is not an error. The file itself is not created here.
    fs::create_directories(folder, error);
    if (error) {
        throw talvik::Error("Der Ordner " + folder.string() +
                            " konnte nicht angelegt werden: " + error.message());
    }
    return folder / filename;
}

bool sync_to_disk(const fs::path& path) {
    // Reading access is enough for a sync, and it lets a folder be opened too, which move_file
    // relies on.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    const bool synced = os::sync_file(fd);
    // close comes first in the condition so that the descriptor is released even when the sync
    // failed.
    return ::close(fd) == 0 && synced;
}

std::string ffmpeg_path_for(const fs::path& exe_dir) {
    // A self-contained distribution carries its own ffmpeg among its resources: the bundle's
    // Contents/Resources on macOS, <prefix>/share/talvik next to <prefix>/bin elsewhere.
#ifdef __APPLE__
    const fs::path bundled = exe_dir / ".." / "Resources" / "ffmpeg" / "ffmpeg";
#else
    const fs::path bundled = exe_dir / ".." / "share" / "talvik" / "ffmpeg" / "ffmpeg";
#endif
    // An empty exe_dir would turn the candidate into a path relative to the working folder.
    // Normalizing turns /opt/t/bin/../share into /opt/t/share.
    if (!exe_dir.empty() && is_executable_file(bundled)) return bundled.lexically_normal().string();
#ifdef __APPLE__
    return "/opt/homebrew/bin/ffmpeg";
#else
    // Linux distributions install ffmpeg on PATH; the Homebrew location cannot exist here.
    const QString found = QStandardPaths::findExecutable("ffmpeg");
    return found.isEmpty() ? std::string("ffmpeg") : found.toStdString();
#endif
}

std::string get_ffmpeg_path() { return ffmpeg_path_for(os::executable_dir()); }

}  // namespace record
