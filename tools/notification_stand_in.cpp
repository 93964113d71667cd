// A notification service on the session bus for the tests: prints each notification it is sent as
// "notify ID<TAB>SUMMARY<TAB>BODY<TAB>ACTION KEYS" and each one taken back as "close ID", and
// invokes an action when it reads "invoke ID KEY" on its standard input, as a user's click does.
// Prints "ready" once it owns the service's name.

#include <unistd.h>

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QSocketNotifier>
#include <QStringList>
#include <QVariantMap>
#include <cstdio>

namespace {

const char* const service = "org.freedesktop.Notifications";
const char* const path = "/org/freedesktop/Notifications";

void say(const QString& line) {
    std::printf("%s\n", line.toUtf8().constData());
    std::fflush(stdout);
}

class Notifications : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Notifications")
public slots:
    uint Notify(const QString&, uint replaces, const QString&, const QString& summary,
                const QString& body, const QStringList& actions, const QVariantMap&, int) {
        const uint id = replaces != 0 ? replaces : ++last_id_;
        QStringList keys;
        for (int i = 0; i + 1 < actions.size(); i += 2) keys << actions[i];
        say(QString("notify %1\t%2\t%3\t%4").arg(id).arg(summary, body, keys.join(' ')));
        return id;
    }
    void CloseNotification(uint id) { say(QString("close %1").arg(id)); }
    QStringList GetCapabilities() { return {"actions", "body"}; }
    QString GetServerInformation(QString& vendor, QString& version, QString& spec) {
        vendor = "Talvik tests";
        version = "1";
        spec = "1.2";
        return "notification_stand_in";
    }

signals:
    void ActionInvoked(uint id, const QString& key);

private:
    uint last_id_ = 0;
};

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication application(argc, argv);
    Notifications notifications;
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.registerObject(path, &notifications,
                            QDBusConnection::ExportAllSlots | QDBusConnection::ExportAllSignals) ||
        !bus.registerService(service)) {
        std::fprintf(stderr, "notification_stand_in: cannot serve %s\n", service);
        return 1;
    }
    QSocketNotifier input(STDIN_FILENO, QSocketNotifier::Read);
    QByteArray pending;
    QObject::connect(&input, &QSocketNotifier::activated, [&] {
        char buffer[4096];
        const ssize_t got = ::read(STDIN_FILENO, buffer, sizeof buffer);
        if (got <= 0) {
            application.quit();
            return;
        }
        pending.append(buffer, int(got));
        for (int end; (end = pending.indexOf('\n')) >= 0; pending.remove(0, end + 1)) {
            const QStringList words = QString::fromUtf8(pending.left(end)).split(' ');
            if (words.size() == 3 && words[0] == "invoke") {
                emit notifications.ActionInvoked(words[1].toUInt(), words[2]);
            }
        }
    });
    say("ready");
    return application.exec();
}

#include "notification_stand_in.moc"
