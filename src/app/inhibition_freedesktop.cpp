// The desktop's inhibition on Linux and other freedesktop systems: the portal first, which GNOME,
// KDE and the sandboxes serve; where it is missing or refuses, what desktops without one offer.
// Each is asked once while the same reason is wanted; every call is asynchronous.

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusPendingCallWatcher>
#include <QVariantMap>
#include <set>
#include <utility>

#include "app/inhibition.h"

namespace app {

namespace {

enum class Service { portal, power_management, session_manager, screen_saver };
constexpr Service services[] = {Service::portal, Service::power_management,
                                Service::session_manager, Service::screen_saver};
// Logout (1), suspend (4) and idle (8), as the portal and GNOME's session manager count them.
constexpr uint logout_suspend_idle = 1 | 4 | 8;
// A service that has not answered by then is taken for none.
constexpr int call_timeout_ms = 2000;

const char* const portal = "org.freedesktop.portal.Desktop";

QDBusMessage inhibit_call(Service service, const QString& reason) {
    switch (service) {
        case Service::portal:
            return QDBusMessage::createMethodCall(portal, "/org/freedesktop/portal/desktop",
                                                  "org.freedesktop.portal.Inhibit", "Inhibit")
                   << QString() << logout_suspend_idle << QVariantMap{{"reason", reason}};
        case Service::power_management:
            return QDBusMessage::createMethodCall("org.freedesktop.PowerManagement",
                                                  "/org/freedesktop/PowerManagement/Inhibit",
                                                  "org.freedesktop.PowerManagement.Inhibit",
                                                  "Inhibit")
                   << QString("Talvik") << reason;
        case Service::session_manager:
            return QDBusMessage::createMethodCall("org.gnome.SessionManager",
                                                  "/org/gnome/SessionManager",
                                                  "org.gnome.SessionManager", "Inhibit")
                   << QString("talvik") << 0u << reason << logout_suspend_idle;
        case Service::screen_saver:
            break;
    }
    return QDBusMessage::createMethodCall("org.freedesktop.ScreenSaver",
                                          "/org/freedesktop/ScreenSaver",
                                          "org.freedesktop.ScreenSaver", "Inhibit")
           << QString("Talvik") << reason;
}

// What a service gave: the portal a request object to close, the others a cookie.
struct Inhibition {
    Service service;
    QString reason;
    QString request;
    uint cookie = 0;
};

QDBusMessage release_call(const Inhibition& held) {
    switch (held.service) {
        case Service::portal:
            return QDBusMessage::createMethodCall(portal, held.request,
                                                  "org.freedesktop.portal.Request", "Close");
        case Service::power_management:
            return QDBusMessage::createMethodCall("org.freedesktop.PowerManagement",
                                                  "/org/freedesktop/PowerManagement/Inhibit",
                                                  "org.freedesktop.PowerManagement.Inhibit",
                                                  "UnInhibit")
                   << held.cookie;
        case Service::session_manager:
            return QDBusMessage::createMethodCall("org.gnome.SessionManager",
                                                  "/org/gnome/SessionManager",
                                                  "org.gnome.SessionManager", "Uninhibit")
                   << held.cookie;
        case Service::screen_saver:
            break;
    }
    return QDBusMessage::createMethodCall("org.freedesktop.ScreenSaver",
                                          "/org/freedesktop/ScreenSaver",
                                          "org.freedesktop.ScreenSaver", "UnInhibit")
           << held.cookie;
}

}  // namespace

class DesktopInhibition::Platform : public QObject {
public:
    ~Platform() override {
        if (held_) bus_.send(release_call(*held_));
    }

    void hold(const std::optional<QString>& reason) {
        wanted_ = reason;
        if (!wanted_) refused_.clear();  // the next recording asks each service anew
        reconcile();
    }

private:
    // One call on its way at a time: what is wanted then waits for its answer.
    void reconcile() {
        if (calling_ || !bus_.isConnected()) return;
        if (held_ && wanted_ == held_->reason) return;
        if (wanted_) {
            for (const Service service : services) {
                if (refused_.count(service) == 0) {
                    ask(service, *wanted_);
                    return;
                }
            }
        }
        // Nothing, or a reason none of the services took: what was held goes.
        if (held_) bus_.send(release_call(*std::exchange(held_, std::nullopt)));
    }

    void ask(Service service, const QString& reason) {
        calling_ = true;
        auto* watcher = new QDBusPendingCallWatcher(
            bus_.asyncCall(inhibit_call(service, reason), call_timeout_ms), this);
        connect(watcher, &QDBusPendingCallWatcher::finished, this,
                [this, service, reason](QDBusPendingCallWatcher* watcher) {
                    watcher->deleteLater();
                    calling_ = false;
                    answered(service, reason, watcher->reply());
                });
    }

    void answered(Service service, const QString& reason, const QDBusMessage& reply) {
        if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) {
            refused_.insert(service);  // missing, refusing or too slow: the next one
        } else {
            Inhibition got{service, reason, {}, 0};
            if (service == Service::portal) {
                got.request = reply.arguments().at(0).value<QDBusObjectPath>().path();
            } else {
                got.cookie = reply.arguments().at(0).toUInt();
            }
            if (wanted_ == reason) {
                // The new one first, then the old: the desktop is never left without one.
                if (held_) bus_.send(release_call(*held_));
                held_ = got;
            } else {
                bus_.send(release_call(got));  // no longer wanted
            }
        }
        reconcile();
    }

    QDBusConnection bus_ = QDBusConnection::sessionBus();
    std::optional<QString> wanted_;
    std::optional<Inhibition> held_;
    bool calling_ = false;
    std::set<Service> refused_;
};

DesktopInhibition::DesktopInhibition(QObject* parent)
    : QObject(parent), platform_(std::make_unique<Platform>()) {}

DesktopInhibition::~DesktopInhibition() = default;

void DesktopInhibition::follow(MeetingState state) { platform_->hold(inhibition_reason(state)); }

}  // namespace app
