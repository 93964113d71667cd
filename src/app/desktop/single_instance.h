#pragma once

// One Talvik per user. Two programs on one data folder would each take the other's recording
// for a crashed one: offer it, set it aside or write over it. The first start holds a lock file
// in the program's data folder and listens on a local socket beside the user's other runtime
// files; a later start finds the lock held, tells the running program through that socket and
// ends. The system drops the lock of a program that was killed, and the next start takes it over.

#include <QLocalServer>
#include <QLockFile>
#include <QObject>
#include <filesystem>

namespace app {

class SingleInstance : public QObject {
    Q_OBJECT
public:
    // program_folder: the program's own data folder, made when missing.
    explicit SingleInstance(const std::filesystem::path& program_folder, QObject* parent = nullptr);

    // True when no other Talvik runs on this data folder: this one then holds the lock until it
    // is destroyed and hears of later starts. False when one runs: it has been told of this
    // start. Throws talvik::Error when the lock file cannot be made.
    bool claim();

signals:
    // Another start found this program running: the user wants to see it.
    void started_again();

private:
    void listen();
    void tell_running_program() const;

    const std::filesystem::path lock_path_;
    const QString socket_name_;
    QLockFile lock_;
    QLocalServer server_;
};

}  // namespace app
