#pragma once

// Talvik's settings (on Linux ~/.config/Talvik/Talvik.conf): the e-mail address the service last
// accepted and the user's switches. The address is the user's own business: the folder and the
// file are theirs alone.

#include <QSettings>
#include <QString>
#include <memory>

namespace app {

// Looked up on every use, not once per process as QSettings' own default path is.
QString settings_file();
std::unique_ptr<QSettings> read_settings();
// For a change: the file made private first, and written anew as a file of its own, never
// through a link that stands in its place.
std::unique_ptr<QSettings> write_settings();

}  // namespace app
