#include "app/desktop/notifications.h"

#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <utility>

namespace app {

namespace {

const char* const service = "org.freedesktop.Notifications";
const char* const path = "/org/freedesktop/Notifications";
// A service that has not answered by then is taken for none: the GUI never waits for it.
constexpr int call_timeout_ms = 2000;

QDBusMessage call(const char* method) {
    return QDBusMessage::createMethodCall(service, path, service, method);
}

}  // namespace

DesktopNotifications::DesktopNotifications(QObject* parent, QDBusConnection bus)
    : QObject(parent), bus_(std::move(bus)) {
    bus_.connect(service, path, service, "ActionInvoked", this,
                 SLOT(on_action_invoked(uint, QString)));
}

DesktopNotifications::~DesktopNotifications() {
    // What is still shown speaks of a program that is gone: taken back, without waiting.
    for (const auto& [alert, slot] : slots_) {
        if (slot.id != 0) bus_.send(call("CloseNotification") << slot.id);
    }
}

void DesktopNotifications::show(Alert alert, const AlertText& text) { send(alert, text); }

void DesktopNotifications::withdraw(Alert alert) { send(alert, std::nullopt); }

void DesktopNotifications::on_action_invoked(uint id, const QString& key) {
    for (const auto& [alert, slot] : slots_) {
        if (id != 0 && slot.id == id) {
            emit action_invoked(alert, key);
            return;
        }
    }
}

void DesktopNotifications::send(Alert alert, const std::optional<AlertText>& text) {
    if (!bus_.isConnected()) return;
    Slot& slot = slots_[alert];
    if (slot.waiting_for_id) {
        slot.next = text;  // the latest wins
        return;
    }
    if (!text) {
        if (slot.id != 0) bus_.send(call("CloseNotification") << std::exchange(slot.id, 0));
        return;
    }
    QVariantMap hints;
    // An urgent one, and an offer, stay until the user answers or the condition ends: GNOME keeps
    // a critical one's banner on the screen, where its buttons are, and a resident one in its
    // list after a click. Others as the desktop keeps them.
    const bool stays = text->urgent || text->awaits_answer;
    hints["urgency"] = QVariant::fromValue<uchar>(stays ? 2 : 1);
    if (text->awaits_answer) hints["resident"] = true;
    hints["desktop-entry"] = "talvik";
    const int expire_ms = stays ? 0 : -1;
    // A click on the notification itself shows the window, which says the same.
    QStringList actions{"default", "Talvik anzeigen"};
    for (const AlertAction& action : text->actions) actions << action.key << action.label;
    QDBusMessage notify = call("Notify");
    // The desktops' services render the body as markup, and a body may hold another program's
    // name: it is sent as text.
    notify << "Talvik" << slot.id << "talvik" << text->title << text->body.toHtmlEscaped()
           << actions << hints << expire_ms;
    slot.waiting_for_id = true;
    auto* watcher = new QDBusPendingCallWatcher(bus_.asyncCall(notify, call_timeout_ms), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this, alert](auto* watcher) {
        watcher->deleteLater();
        const QDBusPendingReply<uint> reply = *watcher;
        Slot& slot = slots_[alert];
        slot.waiting_for_id = false;
        slot.id = reply.isError() ? 0 : reply.value();
        if (slot.next) send(alert, *std::exchange(slot.next, std::nullopt));
    });
}

}  // namespace app
