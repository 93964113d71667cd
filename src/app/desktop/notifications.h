#pragma once

// The alerts as the desktop's own notifications: on Linux through the freedesktop notification
// service on the session bus (GNOME, KDE, Xfce and dunst serve it). Every call is asynchronous
// with a short timeout: without a bus or a service nothing happens, and nothing waits.

#include <QDBusConnection>
#include <QObject>
#include <map>
#include <optional>

#include "app/meeting/alerts.h"

namespace app {

class DesktopNotifications : public QObject {
    Q_OBJECT
public:
    explicit DesktopNotifications(QObject* parent = nullptr,
                                  QDBusConnection bus = QDBusConnection::sessionBus());
    ~DesktopNotifications() override;

public slots:
    // Shows the alert's notification, replacing the one it showed before.
    void show(app::Alert alert, const app::AlertText& text);
    void withdraw(app::Alert alert);

signals:
    // The user chose one of the alert's actions in its notification.
    void action_invoked(app::Alert alert, const QString& key);

private slots:
    void on_action_invoked(uint id, const QString& key);

private:
    // One notification for each alert. Until the service has told its id, what comes next for
    // the alert waits here: sent then, it replaces the notification instead of adding one.
    struct Slot {
        uint id = 0;
        bool waiting_for_id = false;
        std::optional<std::optional<AlertText>> next;  // a text to show, or nullopt to withdraw
    };
    void send(Alert alert, const std::optional<AlertText>& text);

    QDBusConnection bus_;
    std::map<Alert, Slot> slots_;
};

}  // namespace app
