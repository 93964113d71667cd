#include "app/settings/settings.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>
#include <cerrno>
#include <utility>

#include "record/store.h"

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
    const QByteArray name = QFile::encodeName(file);
    int fd = ::open(name.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0 && errno == EEXIST) {
        fd = ::open(name.constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
        if (fd >= 0 && record::is_sole_regular_file(fd)) {
            ::fchmod(fd, 0600);  // a file of its own, as an earlier version left it
        } else {
            // Another name of someone else's file, or no file: only our name goes, and the
            // settings begin anew in a file of Talvik's own.
            if (fd >= 0) ::close(std::exchange(fd, -1));
            ::unlink(name.constData());
            fd = ::open(name.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                        0600);
        }
    }
    if (fd >= 0) ::close(fd);
    return read_settings();
}

}  // namespace app
