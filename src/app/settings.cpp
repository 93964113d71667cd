/*
 * Opens the settings for reading or for a change; for a change the file is first created or
 * tightened to mode 0600, before QSettings gets to it.
 */
#include "app/settings.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>

#include "record/data_folder.h"

namespace app {

QString settings_file() {
    return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) +
           "/Talvik/Talvik.conf";
}

std::unique_ptr<QSettings> read_settings() {
    return std::make_unique<QSettings>(settings_file(), QSettings::IniFormat);
}

std::unique_ptr<QSettings> write_settings() {
    const QString file = settings_file();
    if (QFileInfo(file).isSymLink()) QFile::remove(file);
    // Private from the start, whatever the umask; QSettings' rewrites keep the file's mode.
    std::error_code ignored;
    record::make_private_folder(QFile::encodeName(QFileInfo(file).path()).toStdString(), ignored);
    // Without O_TRUNC the settings already there stay. The mode given here counts only for a new
    // file, hence the fchmod below; O_NONBLOCK keeps a FIFO at this name from blocking the call.
    const int fd = ::open(QFile::encodeName(file).constData(),
                          O_WRONLY | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600);
    if (fd >= 0) {
        ::fchmod(fd, 0600);
        ::close(fd);
    }
    return read_settings();
}

}  // namespace app
