#pragma once

// What the credentials dialog remembers between submissions: the e-mail address the service
// last accepted, in Talvik's settings (on Linux ~/.config/Talvik/Talvik.conf), and the password
// only when the user asks, in the desktop's keyring (the Secret Service on Linux, the Keychain on
// macOS). The password is never written anywhere else.

#include <QObject>
#include <QString>
#include <functional>
#include <optional>

namespace app {

class CredentialMemory : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;

    static QString remembered_email();
    static void remember_email(const QString& email);

    // Looks up the password stored for `email`. Calls `done` on this thread with whether a
    // keyring answers and the password, if one is stored. A keyring that is missing, locked or
    // refused is not asked again while the program runs.
    void look_up(const QString& email,
                 std::function<void(bool keyring, std::optional<QString> password)> done);
    // Stores or deletes the password of `email`; does nothing without a keyring.
    void store(const QString& email, const QString& password);
    void forget(const QString& email);

private:
    bool unavailable_ = false;  // no keyring answered (so far, in this run)
};

}  // namespace app
