// macOS: a login item would start Talvik with the session (SMAppService.mainApp in the bundle,
// macOS 13 and later); not built yet, so the switch stays off there.

#include "app/desktop/autostart.h"

namespace app {

QString autostart_entry_path() { return {}; }
QString autostart_entry(const QString&) { return {}; }
bool is_own_autostart_entry(const QString&) { return false; }
std::optional<QString> why_not_started_with_session(const QString&) { return std::nullopt; }

Autostart::Autostart(QString program, QObject* parent)
    : QObject(parent), program_(std::move(program)) {}

bool Autostart::enabled() const { return false; }

void Autostart::set_enabled(bool) { emit enabled_changed(false); }

}  // namespace app
