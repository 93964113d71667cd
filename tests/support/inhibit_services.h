#pragma once

// Stand-ins for the desktop's inhibit services on the test's own session bus: the portal,
// PowerManagement, GNOME's session manager and the screen saver, each on a connection of its own,
// noting every call. A refusing one answers each Inhibit with an error; one that refuses later
// answers as GNOME's does what it will not hold: the portal hands back its request, then tells
// the refusal in the request's Response; the session manager gives a cookie, and holds nothing.

#include <QDBusConnection>
#include <QStringList>
#include <QVariantList>
#include <chrono>
#include <map>
#include <memory>
#include <vector>

namespace test {

class InhibitServices {
public:
    enum class Service { portal, power_management, session_manager, screen_saver };
    struct Call {
        Service service;
        QString member;
        QVariantList arguments;
        QString reason;  // an Inhibit's
        std::chrono::steady_clock::time_point at;
    };

    InhibitServices(const std::vector<Service>& served, const std::vector<Service>& refusing = {},
                    const std::vector<Service>& refusing_later = {});
    ~InhibitServices();
    InhibitServices(const InhibitServices&) = delete;
    InhibitServices& operator=(const InhibitServices&) = delete;

    const std::vector<Call>& calls() const { return calls_; }
    // The Inhibit calls of one service.
    std::vector<Call> inhibits(Service service) const;
    // The reasons of the inhibitions given and not handed back, of every service.
    QStringList held() const;

private:
    class Object;
    friend class Object;

    std::vector<std::unique_ptr<Object>> objects_;
    std::vector<Call> calls_;
    // Each service's inhibitions given and not handed back: request path or cookie, and reason;
    // the session manager's flags.
    std::map<std::pair<Service, QString>, QString> held_;
    std::map<QString, uint> session_flags_;
    int given_ = 0;
};

}  // namespace test
