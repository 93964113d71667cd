/*
 * Settles where recordings and program data live, creates folders and files there with owner-only
 * permissions, and puts finished files in place by renaming. Folder creation and the keep_private
 * pass report through error codes, while a missing home directory or a failed rename becomes a
 * talvik::Error with a text for the user.
 */
#include "record/data_folder.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QFile>
#include <QStandardPaths>
#include <QString>
#include <cerrno>
#include <cstdlib>
#include <system_error>

#include "error.h"
#include "record/os.h"

namespace fs = std::filesystem;

namespace record {

namespace {

fs::path home_directory() {
    // An empty HOME counts as unset, and the user database is asked next.
    if (const char* home = std::getenv("HOME"); home != nullptr && *home != '\0') return home;
    if (const passwd* entry = getpwuid(getuid()); entry != nullptr) return entry->pw_dir;
    throw talvik::Error("Das Benutzerverzeichnis konnte nicht ermittelt werden.");
}

}  // namespace

DataFolder DataFolder::of_user() {
    return {home_directory() / "Documents" / "Talvik", program_data_folder()};
}

fs::path create_file_path(const std::string& filename) {
    const fs::path folder = home_directory() / "Documents" / "Talvik";
    std::error_code error;
    if (!make_private_folder(folder, error)) {
        throw talvik::Error("Der Ordner " + folder.string() +
                            " konnte nicht angelegt werden: " + error.message());
    }
    return folder / filename;
}

fs::path program_data_folder() {
    // GenericDataLocation/Talvik is AppLocalDataLocation for an application named "Talvik",
    // whatever the name of the program or test that links this code.
    const QString generic = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
    if (generic.isEmpty()) {
        throw talvik::Error("Der Datenordner des Programms konnte nicht ermittelt werden.");
    }
    // encodeName gives the path in the bytes the file system uses, so a folder with umlauts is
    // found again.
    return fs::path(QFile::encodeName(generic).toStdString()) / "Talvik";
}

bool sync_to_disk(const fs::path& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    const bool synced = os::sync_file(fd);
    // close comes first in the condition so that the descriptor is released even when the sync
    // failed. Either failure gives false.
    return ::close(fd) == 0 && synced;
}

bool make_private_folder(const fs::path& folder, std::error_code& error) {
    fs::create_directories(folder, error);
    // create_directories leaves an existing folder's mode alone and a new one's to the umask, so
    // the mode is set in both cases. Parents created on the way keep their default mode.
    if (!error) fs::permissions(folder, fs::perms::owner_all, error);
    return !error;
}

int create_new_private_file(const fs::path& path) {
    // Removing the old file instead of truncating it means that its mode and any descriptors still
    // open on it do not carry over. ENOENT only says there was nothing to remove.
    if (::unlink(path.c_str()) != 0 && errno != ENOENT) return -1;
    // With O_EXCL the open fails if anything, even a link, has appeared at the path since the
    // unlink.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) return -1;
    if (::fchmod(fd, 0600) != 0) {  // whatever the umask
        // close may overwrite errno, from which the caller learns why fchmod failed.
        const int error = errno;
        ::close(fd);
        errno = error;
        return -1;
    }
    return fd;
}

bool names_file(const fs::path& path, int fd) {
    struct stat at {
    }, open{};
    // Device and inode together identify a file. lstat does not follow a link, so a link to the
    // open file counts as a different file, and so does a path that no longer exists.
    return ::lstat(path.c_str(), &at) == 0 && ::fstat(fd, &open) == 0 && at.st_dev == open.st_dev &&
           at.st_ino == open.st_ino;
}

void keep_private(const DataFolder& folder) {
    for (const fs::path& place : {folder.folder, folder.set_aside_folder()}) {
        std::error_code error;
        // A folder that does not exist yet is skipped. Subfolders are not entered.
        if (!fs::is_directory(place, error)) continue;
        fs::permissions(place, fs::perms::owner_all, error);
        for (const auto& entry : fs::directory_iterator(place, error)) {
            // A link is not followed: whatever it leads to is not the program's to mend.
            if (!fs::is_regular_file(entry.symlink_status(error))) continue;
            fs::permissions(entry.path(), fs::perms::owner_read | fs::perms::owner_write, error);
        }
    }
}

// The suffix follows the whole name, so a.mp3 becomes a.mp3.part in the same folder, where a
// rename needs no copying.
fs::path part_of(const fs::path& target) { return target.string() + ".part"; }

// The callback must leave a complete file at the path it is given, since that file replaces the
// target as soon as it returns. If it throws, the part is removed, the target stays untouched and
// the exception goes on to the caller.
void write_beside_then_rename(const fs::path& target,
                              const std::function<void(const fs::path& part)>& write) {
    const fs::path part = part_of(target);
    std::error_code error;
    try {
        write(part);
    } catch (...) {
        fs::remove(part, error);
        throw;
    }
    fs::rename(part, target, error);
    if (error) {
        // A second error code, because the message below still needs the rename's reason.
        std::error_code ignored;
        fs::remove(part, ignored);
        throw talvik::Error("Die Datei " + target.string() +
                            " konnte nicht geschrieben werden: " + error.message());
    }
}

}  // namespace record
