#include "app/desktop/single_instance.h"

#include <QCryptographicHash>
#include <QFile>
#include <QLocalSocket>
#include <QStandardPaths>

#include "error.h"
#include "record/store.h"

namespace app {

namespace {

// The socket's path must stay short (a little over 100 bytes): it lies in the user's runtime
// folder, named after the data folder it stands for.
QString socket_name_for(const std::filesystem::path& program_folder) {
    const QByteArray folder = QByteArray::fromStdString(program_folder.string());
    const QString id =
        QCryptographicHash::hash(folder, QCryptographicHash::Sha256).toHex().left(16);
    const QString runtime = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
    return runtime.isEmpty() ? QString() : runtime + "/talvik-" + id;
}

}  // namespace

SingleInstance::SingleInstance(const std::filesystem::path& program_folder, QObject* parent)
    : QObject(parent),
      lock_path_(program_folder / "talvik.lock"),
      socket_name_(socket_name_for(program_folder)),
      lock_(QFile::decodeName(lock_path_.c_str())) {
    // A lock is stale only once its program is gone, however long that one has been running.
    lock_.setStaleLockTime(0);
    connect(&server_, &QLocalServer::newConnection, this, [this] {
        while (QLocalSocket* socket = server_.nextPendingConnection()) {
            socket->deleteLater();  // the connection is the whole message
            emit started_again();
        }
    });
}

bool SingleInstance::claim() {
    std::error_code error;
    if (!record::make_private_folder(lock_path_.parent_path(), error)) {
        throw talvik::system_error(
            "Der Ordner " + lock_path_.parent_path().string() + " konnte nicht angelegt werden.",
            error);
    }
    if (lock_.tryLock(0)) {
        listen();
        return true;
    }
    if (lock_.error() != QLockFile::LockFailedError) {
        throw talvik::Error("Die Datei " + lock_path_.string() + " konnte nicht angelegt werden.");
    }
    tell_running_program();
    return false;
}

void SingleInstance::listen() {
    if (socket_name_.isEmpty()) return;
    // Only this user may connect. A socket left by a killed program is ours to remove: the lock
    // says no other program listens on it.
    server_.setSocketOptions(QLocalServer::UserAccessOption);
    QLocalServer::removeServer(socket_name_);
    server_.listen(socket_name_);  // without it a later start merely ends without a word
}

void SingleInstance::tell_running_program() const {
    if (socket_name_.isEmpty()) return;
    // A local connection is made or refused at once; one that is refused belongs to a program
    // still starting, whose window comes to the front by itself.
    QLocalSocket socket;
    socket.connectToServer(socket_name_);
    if (socket.waitForConnected(1000)) socket.disconnectFromServer();
}

}  // namespace app
