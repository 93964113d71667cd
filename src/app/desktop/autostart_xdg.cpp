// freedesktop.org's autostart: a desktop entry in
// $XDG_CONFIG_HOME/autostart, which GNOME, KDE, Xfce and the others start at the login.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>

#include "app/desktop/autostart.h"
#include "app/settings/settings.h"
#include "record/store.h"

namespace app {

namespace {

const char* const setting = "startup/with_session";
// The line that tells Talvik's own entry from one of another's at the same name.
const char* const own_mark = "X-Talvik-Autostart=true";

// A path as a desktop entry's Exec key takes it: quoted, with the characters that the shell
// would read (", `, $, \) escaped.
QString quoted(const QString& path) {
    QString escaped;
    for (const QChar c : path) {
        if (c == '"' || c == '`' || c == '$' || c == '\\') escaped += '\\';
        escaped += c;
    }
    // The Exec key is itself a string value, whose backslashes are escaped once more.
    return "\"" + escaped.replace("\\", "\\\\") + "\"";
}

// A launcher reads a % in Exec as a field code (from a folder "50%uoff" it started
// ".../50off/talvik"), and GLib's, GNOME's, takes no entry whose program path holds the escaped
// %% at all; a control character ends or breaks the line.
bool launchers_take(const QString& program) {
    for (const QChar c : program) {
        if (c == '%' || c.category() == QChar::Other_Control) return false;
    }
    return true;
}

// The first of the program file and the folders above it that another account could change:
// owned by neither root nor the user, or writable by others (a sticky /tmp included: another
// account may make the name anew once it is gone, as after a reboot). None when all are safe.
std::optional<QString> first_unsafe_place(const QString& program) {
    const QString canonical = QFileInfo(program).canonicalFilePath();
    if (canonical.isEmpty()) return program;  // gone, or a dangling link
    for (QString place = canonical;; place = QFileInfo(place).path()) {
        struct stat status {};
        if (::stat(QFile::encodeName(place).constData(), &status) != 0) return place;
        const bool owner_safe = status.st_uid == 0 || status.st_uid == ::geteuid();
        if (!owner_safe || (status.st_mode & (S_IWGRP | S_IWOTH)) != 0) return place;
        if (place == "/") return std::nullopt;
    }
}

}  // namespace

std::optional<QString> why_not_started_with_session(const QString& program) {
    if (!launchers_take(program)) {
        return QString(
            "Der Pfad von Talvik enthält ein Zeichen (etwa „%“), das der Start mit der Sitzung "
            "als etwas anderes lesen würde. Installieren Sie Talvik als Paket oder legen Sie es in "
            "einen Ordner ohne solche Zeichen, und schalten Sie „Bei der Anmeldung starten“ dann "
            "wieder ein.");
    }
    if (const auto place = first_unsafe_place(program)) {
        return QString(
                   "Talvik liegt in einem Ordner, in den auch andere schreiben dürfen („%1“). Ein "
                   "anderes Konto könnte dort bei Ihrer nächsten Anmeldung ein eigenes Programm "
                   "starten lassen. Installieren Sie Talvik als Paket oder legen Sie es in einen "
                   "Ordner, der nur Ihnen gehört, und schalten Sie „Bei der Anmeldung starten“ "
                   "dann wieder ein.")
            .arg(*place);
    }
    return std::nullopt;
}

QString autostart_entry_path() {
    return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) +
           "/autostart/talvik.desktop";
}

QString autostart_entry(const QString& program) {
    return QString(
               "[Desktop Entry]\n"
               "Type=Application\n"
               "Name=Talvik\n"
               "Comment=Meetings aufzeichnen: startet im Hintergrund und bietet an, ein "
               "Meeting aufzuzeichnen\n"
               "Exec=%1 %2\n"
               "Icon=talvik\n"
               "Terminal=false\n"
               "X-GNOME-Autostart-enabled=true\n"
               "%3\n")
        .arg(quoted(program), BACKGROUND_OPTION, own_mark);
}

bool is_own_autostart_entry(const QString& path) {
    // Never a blocking open of what may not be Talvik's: a FIFO at the name would hold up every
    // start. Only a regular file of the user's counts.
    const int fd =
        ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return false;
    struct stat status {};
    QFile entry;
    if (::fstat(fd, &status) != 0 || !S_ISREG(status.st_mode) || status.st_uid != ::geteuid() ||
        !entry.open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
        ::close(fd);
        return false;
    }
    return entry.read(64 * 1024).split('\n').contains(own_mark);
}

Autostart::Autostart(QString program, QObject* parent)
    : QObject(parent), program_(std::move(program)) {}

bool Autostart::enabled() const {
    return read_settings()->value(setting, false).toBool() &&
           is_own_autostart_entry(autostart_entry_path());
}

void Autostart::set_enabled(bool enabled) {
    const QString path = autostart_entry_path();
    const std::filesystem::path target = QFile::encodeName(path).toStdString();
    bool on = false;
    const std::optional<QString> refusal =
        enabled ? why_not_started_with_session(program_) : std::nullopt;
    if (refusal) {
        emit refused(*refusal);
    } else if (enabled) {
        // Another program's entry of the same name stays as it is.
        const bool taken = QFileInfo::exists(path) || QFileInfo(path).isSymLink();
        if (!taken || is_own_autostart_entry(path)) {
            std::error_code error;
            std::filesystem::create_directories(target.parent_path(), error);
            try {
                record::write_beside_then_rename(target, [&](const std::filesystem::path& part) {
                    const QByteArray text = autostart_entry(program_).toUtf8();
                    const int fd = record::create_new_private_file(part);
                    const bool written =
                        fd >= 0 && ::write(fd, text.data(), text.size()) == text.size();
                    if (fd >= 0) ::close(fd);
                    if (!written) throw std::runtime_error("not written");
                });
                // Readable as the desktop's entries are; it holds nothing of the user's.
                QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner |
                                                QFile::ReadGroup | QFile::ReadOther);
                on = true;
            } catch (const std::exception&) {
            }
        }
    } else if (is_own_autostart_entry(path)) {
        QFile::remove(path);
    }
    write_settings()->setValue(setting, on);
    emit enabled_changed(on);
}

}  // namespace app
