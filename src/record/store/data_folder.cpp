#include "record/store/data_folder.h"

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
#include "record/platform/os.h"

namespace fs = std::filesystem;

namespace record {

namespace {

fs::path home_directory() {
    if (const char* home = std::getenv("HOME"); home != nullptr && *home != '\0') return home;
    if (const passwd* entry = getpwuid(getuid()); entry != nullptr) return entry->pw_dir;
    throw talvik::Error("Das Benutzerverzeichnis konnte nicht ermittelt werden.");
}

// ~/Documents/Talvik.
fs::path recordings_folder() { return home_directory() / "Documents" / "Talvik"; }

}  // namespace

DataFolder DataFolder::of_user() { return {recordings_folder(), program_data_folder()}; }

fs::path create_file_path(const std::string& filename) {
    const fs::path folder = recordings_folder();
    if (const std::optional<std::string> failure = make_private_folder(folder)) {
        throw talvik::Error(*failure);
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
    return fs::path(QFile::encodeName(generic).toStdString()) / "Talvik";
}

bool sync_to_disk(const fs::path& path) {
    // Non-blocking: a FIFO put at the name must not hold up the caller.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return false;
    const bool synced = os::sync_file(fd);
    return ::close(fd) == 0 && synced;
}

bool make_private_folder(const fs::path& folder, std::error_code& error) {
    error.clear();
    if (fs::is_directory(folder, error)) return true;  // the user's, or made before: as it is
    if (!folder.has_parent_path() || folder.parent_path() == folder) return false;
    if (!make_private_folder(folder.parent_path(), error)) return false;
    if (::mkdir(folder.c_str(), 0700) != 0) {
        if (errno == EEXIST) return fs::is_directory(folder, error);  // made meanwhile: as it is
        error = std::error_code(errno, std::generic_category());
        return false;
    }
    // Made here: the user's alone, whatever the umask.
    fs::permissions(folder, fs::perms::owner_all,
                    fs::perm_options::replace | fs::perm_options::nofollow, error);
    return !error;
}

std::optional<std::string> make_private_folder(const fs::path& folder) {
    std::error_code error;
    if (make_private_folder(folder, error)) return std::nullopt;
    return talvik::system_error("Der Ordner " + folder.string() + " konnte nicht angelegt werden.",
                                error)
        .what();
}

int create_new_private_file(const fs::path& path) {
    if (::unlink(path.c_str()) != 0 && errno != ENOENT) return -1;
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) return -1;
    if (::fchmod(fd, 0600) != 0) {  // whatever the umask
        const int error = errno;
        ::close(fd);
        errno = error;
        return -1;
    }
    return fd;
}

int open_regular_file_to_read(const fs::path& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    struct stat status {};
    if (fd >= 0 && (::fstat(fd, &status) != 0 || !S_ISREG(status.st_mode))) {
        ::close(fd);
        return -1;
    }
    return fd;
}

bool is_sole_regular_file(int fd) {
    struct stat status {};
    return ::fstat(fd, &status) == 0 && S_ISREG(status.st_mode) && status.st_nlink == 1;
}

bool names_file(const fs::path& path, int fd) {
    struct stat at {};
    struct stat open {};
    return ::lstat(path.c_str(), &at) == 0 && ::fstat(fd, &open) == 0 && at.st_dev == open.st_dev &&
           at.st_ino == open.st_ino;
}

namespace {

// Makes a file of this program's private by its descriptor: never through a link, never a file
// that has another name too.
void make_file_private(const fs::path& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return;
    if (is_sole_regular_file(fd)) ::fchmod(fd, 0600);
    ::close(fd);
}

}  // namespace

void keep_private(const DataFolder& folder) {
    // In the data folder, which the user may have made, linked or shared, only the files this
    // program writes there; the folder and everything else keep their modes.
    for (const fs::path& own :
         {folder.wav(), folder.live_mp3(), folder.output(), part_of(folder.output())}) {
        make_file_private(own);
    }
    // The set-aside recordings lie in the program's own folder, all of them its own.
    const fs::path aside = folder.set_aside_folder();
    std::error_code error;
    if (!fs::is_directory(fs::symlink_status(aside, error))) return;
    fs::permissions(aside, fs::perms::owner_all, error);
    for (const auto& entry : fs::directory_iterator(aside, error)) make_file_private(entry.path());
}

fs::path part_of(const fs::path& target) { return target.string() + ".part"; }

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
        std::error_code ignored;
        fs::remove(part, ignored);
        throw talvik::system_error(
            "Die Datei " + target.string() + " konnte nicht geschrieben werden.", error);
    }
}

}  // namespace record
