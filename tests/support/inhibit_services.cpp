/*
 * Plays the desktop's inhibit services on the session bus, so that tests can see what a program
 * asks of them. One object per service claims its well-known name, answers the messages sent to it
 * and may refuse, at once or after a first reply. All of them write to the same owner: the log of
 * calls, the inhibitions now held and the session manager's flags. Tests read these back through
 * inhibits() and held().
 */
#include "inhibit_services.h"

#include <QDBusArgument>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusVirtualObject>

namespace test {

namespace {

struct Address {
    const char* name;
    const char* path;
};

Address address_of(InhibitServices::Service service) {
    switch (service) {
        case InhibitServices::Service::portal:
            return {"org.freedesktop.portal.Desktop", "/org/freedesktop/portal/desktop"};
        case InhibitServices::Service::power_management:
            return {"org.freedesktop.PowerManagement", "/org/freedesktop/PowerManagement/Inhibit"};
        case InhibitServices::Service::session_manager:
            return {"org.gnome.SessionManager", "/org/gnome/SessionManager"};
        case InhibitServices::Service::screen_saver:
            break;
    }
    return {"org.freedesktop.ScreenSaver", "/org/freedesktop/ScreenSaver"};
}

// Where each service's Inhibit carries its reason.
QString reason_of(InhibitServices::Service service, const QVariantList& arguments) {
    // The portal has its reason in the options map, the third argument; the session manager has it
    // as the third argument itself, the others as the second. A missing argument gives an empty
    // string. The map arrives still marshalled, hence the qdbus_cast.
    switch (service) {
        case InhibitServices::Service::portal:
            return qdbus_cast<QVariantMap>(arguments.value(2)).value("reason").toString();
        case InhibitServices::Service::session_manager:
            return arguments.value(2).toString();
        default:
            return arguments.value(1).toString();
    }
}

}  // namespace

// One fake service with a bus connection of its own. As a virtual object it gets each message raw,
// so no adaptor or introspection data is needed per interface.
class InhibitServices::Object : public QDBusVirtualObject {
public:
    // at_once answers Inhibit with an error. later replies as if it were granted but never counts
    // it as held, and on the portal a signal then tells the refusal.
    enum class Refusal { none, at_once, later };

    // connectToBus gives back an existing connection for a name already in use; the object's
    // address in the name keeps each fake's connection separate.
    Object(InhibitServices& owner, Service service, Refusal refusal)
        : owner_(owner),
          service_(service),
          refusal_(refusal),
          bus_(QDBusConnection::connectToBus(
              QDBusConnection::SessionBus,
              QString("inhibit-fake-%1").arg(reinterpret_cast<quintptr>(this)))) {
        const Address address = address_of(service);
        // SubPath also brings in messages for paths below this one, which is where the portal's
        // request objects live. The object is registered before the name, so whoever finds the
        // name finds it answering.
        bus_.registerVirtualObject(address.path, this, QDBusConnection::SubPath);
        bus_.registerService(address.name);
    }
    ~Object() override {
        // The name goes first, so no new caller finds a service whose object is already gone.
        bus_.unregisterService(address_of(service_).name);
        bus_.unregisterObject(address_of(service_).path, QDBusConnection::UnregisterTree);
        QDBusConnection::disconnectFromBus(bus_.name());
    }

    QString introspect(const QString&) const override { return {}; }

    bool handleMessage(const QDBusMessage& message, const QDBusConnection& connection) override {
        const QString member = message.member();
        const QString reason = member == "Inhibit" ? reason_of(service_, message.arguments()) : "";
        // Logged before any decision, so refused calls show up in inhibits() too.
        owner_.calls_.push_back(
            {service_, member, message.arguments(), reason, std::chrono::steady_clock::now()});
        if (member == "Inhibit") {
            if (refusal_ == Refusal::at_once) {
                connection.send(
                    message.createErrorReply("org.freedesktop.DBus.Error.AccessDenied", "refused"));
                return true;
            }
            // The count runs across all services, so no two grants share a number, whichever
            // service gave them.
            const int given = ++owner_.given_;
            QVariant handle = QVariant::fromValue(uint(given));
            if (service_ == Service::portal) {
                // Where the portal makes its request: the caller's name and its token.
                QString sender = message.service().mid(1);
                // A caller ":1.42" with the token "abc" gets the path
                // /org/freedesktop/portal/desktop/request/1_42/abc. The caller can work this out
                // beforehand and listen there before it calls.
                sender.replace('.', '_');
                const QString token = qdbus_cast<QVariantMap>(message.arguments().value(2))
                                          .value("handle_token")
                                          .toString();
                handle = QVariant::fromValue(QDBusObjectPath(
                    QString("/org/freedesktop/portal/desktop/request/%1/%2")
                        .arg(sender, token.isEmpty() ? QString("t%1").arg(given) : token)));
            }
            // The text form of the handle, the same that a later release is turned into below: the
            // request's path on the portal, the cookie's digits elsewhere.
            const QString key = service_ == Service::portal ? handle.value<QDBusObjectPath>().path()
                                                            : QString::number(given);
            // The reply goes out before the signal, so the caller has its handle when the refusal
            // comes.
            connection.send(message.createReply(QVariantList{handle}));
            if (refusal_ == Refusal::later) {
                if (service_ == Service::portal) {
                    // A response code other than 0 tells the caller that the request was not
                    // granted.
                    connection.send(QDBusMessage::createSignal(
                                        key, "org.freedesktop.portal.Request", "Response")
                                    << uint(2) << QVariantMap{});
                }
                return true;
            }
            // Only a call that was really granted gets here, so held() never shows a refused one.
            owner_.held_[{service_, key}] = reason;
            if (service_ == Service::session_manager) {
                owner_.session_flags_[key] = message.arguments().value(3).toUInt();
            }
            return true;
        }
        // True if any held inhibition shares a bit with the question: with flags 4 and 8 held,
        // asking for 12 or 8 gives true, asking for 1 gives false.
        if (member == "IsInhibited") {
            const uint asked = message.arguments().value(0).toUInt();
            bool inhibited = false;
            for (const auto& [key, flags] : owner_.session_flags_) {
                inhibited = inhibited || (flags & asked) != 0;
            }
            connection.send(message.createReply(QVariantList{inhibited}));
            return true;
        }
        // Close on the portal's request, UnInhibit or Uninhibit with the cookie elsewhere.
        const QString key = service_ == Service::portal
                                ? message.path()
                                : QString::number(message.arguments().value(0).toUInt());
        // Every member not handled above ends here and gets an empty reply. Erasing a key that is
        // not held changes nothing, so a second release does no harm.
        owner_.held_.erase({service_, key});
        owner_.session_flags_.erase(key);
        connection.send(message.createReply());
        return true;
    }

private:
    InhibitServices& owner_;
    const Service service_;
    const Refusal refusal_;
    QDBusConnection bus_;
};

// Each list makes its services with one kind of refusal; a service in none of them gets no object
// here.
InhibitServices::InhibitServices(const std::vector<Service>& served,
                                 const std::vector<Service>& refusing,
                                 const std::vector<Service>& refusing_later) {
    using Refusal = Object::Refusal;
    for (Service service : served)
        objects_.push_back(std::make_unique<Object>(*this, service, Refusal::none));
    for (Service service : refusing)
        objects_.push_back(std::make_unique<Object>(*this, service, Refusal::at_once));
    for (Service service : refusing_later)
        objects_.push_back(std::make_unique<Object>(*this, service, Refusal::later));
}

// Defined here because destroying the objects needs the complete Object class, which only this
// file has.
InhibitServices::~InhibitServices() = default;

// In the order the calls arrived, with those that were refused.
std::vector<InhibitServices::Call> InhibitServices::inhibits(Service service) const {
    std::vector<Call> found;
    for (const Call& call : calls_) {
        if (call.service == service && call.member == "Inhibit") found.push_back(call);
    }
    return found;
}

// One entry per inhibition, so a reason held at two services appears twice.
QStringList InhibitServices::held() const {
    QStringList reasons;
    for (const auto& [key, reason] : held_) reasons << reason;
    return reasons;
}

}  // namespace test
