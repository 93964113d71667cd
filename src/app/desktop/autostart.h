#pragma once

// "Bei der Anmeldung starten": Talvik starts with the desktop session, in the background, so that
// a meeting is offered to a user who never opened it. Off until the user turns it on; on, the
// platform's entry for the session's start exists (autostart_xdg.cpp: the freedesktop autostart
// folder; autostart_macos.cpp: a login item, not built yet), and Talvik's settings remember the
// choice. Only Talvik's own entry is ever written or removed.

#include <QObject>
#include <QString>
#include <optional>

namespace app {

// The command line option of the background start, which the entry passes.
inline constexpr const char* BACKGROUND_OPTION = "--background";

class Autostart : public QObject {
    Q_OBJECT
public:
    // `program`: the executable that the entry starts.
    explicit Autostart(QString program, QObject* parent = nullptr);

    bool enabled() const;

public slots:
    // The user's switch; a failure to write the entry leaves it off, and a program the entry
    // must not name (refused) too.
    void set_enabled(bool enabled);

signals:
    void enabled_changed(bool enabled);
    // Why the entry was not written, for the user.
    void refused(const QString& reason);

private:
    const QString program_;
};

// Where the platform keeps the entry, and the entry's text for `program`.
QString autostart_entry_path();
QString autostart_entry(const QString& program);
// Whether the entry at the path is Talvik's own.
bool is_own_autostart_entry(const QString& path);
// Why the session must not be told to start `program`, if it must not: another account could
// replace it, or a launcher would read its path as another's.
std::optional<QString> why_not_started_with_session(const QString& program);

}  // namespace app
