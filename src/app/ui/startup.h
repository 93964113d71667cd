#pragma once

#include <QString>
#include <string>

class QApplication;
class QCoreApplication;

namespace app {

// The program: checks for the capture device, shows the recorder window and runs the event loop.
int run_app(int argc, char** argv);

// Qt's own German texts, so that standard buttons read "Abbrechen" and the like. False when
// the translations are not installed; the buttons then stay English.
bool install_german_qt_texts(QCoreApplication& application);

// Start-up once the application object exists: 0 at once when Talvik already runs (it comes to
// the front); the capture device whose name contains device_name, or the critical box and 1;
// then the data folder, the window and the event loop. `background`: the start with the desktop
// session, which shows no window and no box, waits for a device that is missing, and tells of
// earlier recordings instead of asking.
int run_program(QApplication& application, const std::string& device_name, bool background = false);
// What the background start tells when the device has not come for a while.
QString device_missing_text();

}  // namespace app
