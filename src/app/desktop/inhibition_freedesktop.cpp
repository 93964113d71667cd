// The desktop's inhibition on Linux and other freedesktop systems. Outside a sandbox GNOME's
// session manager is asked first, with Talvik's own application id: GNOME's portal backend refuses
// a caller outside a sandbox, which it cannot name, yet hands back a request all the same. The
// portal is asked inside a sandbox (Flatpak, Snap) and where no session manager answers, and a
// request its backend refuses counts as not held. Where neither holds it, what desktops without
// them offer (PowerManagement, the screen saver). What the session manager took is checked there
// before it counts; each service is asked once while the same reason is wanted, and every call is
// asynchronous.

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusPendingCallWatcher>
#include <QFileInfo>
#include <QVariantMap>
#include <memory>
#include <set>
#include <utility>
#include <vector>

#include "app/desktop/inhibition.h"

namespace app {

namespace {

enum class Service { session_manager, portal, power_management, screen_saver };
// Logout (1), suspend (4) and idle (8), as the portal and GNOME's session manager count them.
constexpr uint logout = 1;
constexpr uint suspend = 4;
constexpr uint idle = 8;
constexpr uint logout_suspend_idle = logout | suspend | idle;
// A service that has not answered by then is taken for none.
constexpr int call_timeout_ms = 2000;

const char* const portal = "org.freedesktop.portal.Desktop";
const char* const session_manager = "org.gnome.SessionManager";
const char* const session_manager_path = "/org/gnome/SessionManager";

bool sandboxed() {
    return QFileInfo::exists("/.flatpak-info") || qEnvironmentVariableIsSet("SNAP");
}

std::vector<Service> services_in_order() {
    if (sandboxed()) {
        return {Service::portal, Service::power_management, Service::session_manager,
                Service::screen_saver};
    }
    return {Service::session_manager, Service::portal, Service::power_management,
            Service::screen_saver};
}

// The portal's request for a token of ours, where its Response will come from: the sender's
// unique name without the colon, its dots as underscores.
QString portal_request_path(const QDBusConnection& bus, const QString& token) {
    QString sender = bus.baseService().mid(1);
    sender.replace('.', '_');
    return QString("/org/freedesktop/portal/desktop/request/%1/%2").arg(sender, token);
}

QDBusMessage inhibit_call(Service service, const QString& reason, const QString& token) {
    switch (service) {
        case Service::portal:
            return QDBusMessage::createMethodCall(portal, "/org/freedesktop/portal/desktop",
                                                  "org.freedesktop.portal.Inhibit", "Inhibit")
                   << QString() << logout_suspend_idle
                   << QVariantMap{{"reason", reason}, {"handle_token", token}};
        case Service::power_management:
            return QDBusMessage::createMethodCall("org.freedesktop.PowerManagement",
                                                  "/org/freedesktop/PowerManagement/Inhibit",
                                                  "org.freedesktop.PowerManagement.Inhibit",
                                                  "Inhibit")
                   << QString("Talvik") << reason;
        case Service::session_manager:
            // The application id is the desktop entry's, which GNOME's logout dialog names.
            return QDBusMessage::createMethodCall(session_manager, session_manager_path,
                                                  session_manager, "Inhibit")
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
            return QDBusMessage::createMethodCall(session_manager, session_manager_path,
                                                  session_manager, "Uninhibit")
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
    Q_OBJECT
public:
    ~Platform() override {
        if (held_) bus_.send(release_call(*held_));
    }

    void hold(const std::optional<QString>& reason) {
        wanted_ = reason;
        if (!wanted_) refused_.clear();  // the next recording asks each service anew
        reconcile();
    }

private slots:
    // The portal's backend answers a request it refused with a code other than 0.
    void portal_responded(uint code, const QVariantMap&) {
        if (code == 0) return;
        refused_.insert(Service::portal);
        if (held_ && held_->service == Service::portal) {
            held_.reset();  // the portal has let the request go itself
            reconcile();
        }
    }

private:
    // One call on its way at a time: what is wanted then waits for its answer.
    void reconcile() {
        if (calling_ || !bus_.isConnected()) return;
        if (held_ && wanted_ == held_->reason) return;
        if (wanted_) {
            for (const Service service : services_in_order()) {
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
        const QString token = QString("talvik%1").arg(++requests_);
        if (service == Service::portal) {
            // Listened for before the call: the backend may refuse before the reply is read.
            bus_.connect(portal, portal_request_path(bus_, token), "org.freedesktop.portal.Request",
                         "Response", this, SLOT(portal_responded(uint, QVariantMap)));
        }
        auto* watcher = new QDBusPendingCallWatcher(
            bus_.asyncCall(inhibit_call(service, reason, token), call_timeout_ms), this);
        connect(watcher, &QDBusPendingCallWatcher::finished, this,
                [this, service, reason](QDBusPendingCallWatcher* watcher) {
                    watcher->deleteLater();
                    answered(service, reason, watcher->reply());
                });
    }

    void answered(Service service, const QString& reason, const QDBusMessage& reply) {
        if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty() ||
            refused_.count(service) != 0) {
            refused_.insert(service);  // missing, refusing or too slow: the next one
            calling_ = false;
            reconcile();
            return;
        }
        Inhibition got{service, reason, {}, 0};
        if (service == Service::portal) {
            got.request = reply.arguments().at(0).value<QDBusObjectPath>().path();
        } else {
            got.cookie = reply.arguments().at(0).toUInt();
        }
        if (service == Service::session_manager) {
            check_held(got);
        } else {
            took(got);
        }
    }

    // GNOME's session manager counts what it holds: each of the three, asked, must be held.
    void check_held(const Inhibition& got) {
        auto answers = std::make_shared<int>(0);
        auto all_held = std::make_shared<bool>(true);
        for (const uint flag : {logout, suspend, idle}) {
            QDBusMessage call =
                QDBusMessage::createMethodCall(session_manager, session_manager_path,
                                               session_manager, "IsInhibited")
                << flag;
            auto* watcher =
                new QDBusPendingCallWatcher(bus_.asyncCall(call, call_timeout_ms), this);
            connect(watcher, &QDBusPendingCallWatcher::finished, this,
                    [this, got, answers, all_held](QDBusPendingCallWatcher* watcher) {
                        watcher->deleteLater();
                        const QDBusMessage reply = watcher->reply();
                        *all_held = *all_held && reply.type() == QDBusMessage::ReplyMessage &&
                                    !reply.arguments().isEmpty() &&
                                    reply.arguments().at(0).toBool();
                        if (++*answers < 3) return;
                        if (*all_held) {
                            took(got);
                            return;
                        }
                        bus_.send(release_call(got));
                        refused_.insert(got.service);
                        calling_ = false;
                        reconcile();
                    });
        }
    }

    void took(const Inhibition& got) {
        calling_ = false;
        if (wanted_ == got.reason) {
            // The new one first, then the old: the desktop is never left without one.
            if (held_) bus_.send(release_call(*held_));
            held_ = got;
        } else {
            bus_.send(release_call(got));  // no longer wanted
        }
        reconcile();
    }

    QDBusConnection bus_ = QDBusConnection::sessionBus();
    std::optional<QString> wanted_;
    std::optional<Inhibition> held_;
    bool calling_ = false;
    int requests_ = 0;
    std::set<Service> refused_;
};

DesktopInhibition::DesktopInhibition(QObject* parent)
    : QObject(parent), platform_(std::make_unique<Platform>()) {}

DesktopInhibition::~DesktopInhibition() = default;

void DesktopInhibition::follow(MeetingState state) { platform_->hold(inhibition_reason(state)); }

}  // namespace app

#include "inhibition_freedesktop.moc"
