#include "app/ui/startup.h"

#include <QApplication>
#include <QEventLoop>
#include <QLibraryInfo>
#include <QMessageBox>
#include <QSystemTrayIcon>
#include <QTimer>
#include <QTranslator>
#include <memory>
#include <optional>

#include "app/constants.h"
#include "app/desktop/autostart.h"
#include "app/desktop/meeting_detection.h"
#include "app/desktop/notifications.h"
#include "app/desktop/single_instance.h"
#include "app/meeting/meeting.h"
#include "app/ui/desktop.h"
#include "app/ui/dialogs.h"
#include "app/ui/talvik.h"
#include "app/ui/termination.h"
#include "app/ui/tray_icon.h"
#include "app/watch/device_wait.h"
#include "record/engine.h"
#include "record/store.h"

namespace app {

int run_app(int argc, char** argv) {
    // The window draws without OpenGL. Qt's X11 plugin would load the OpenGL driver for the first
    // window all the same (a tenth of a second of the start, with Mesa's LLVM), unless told not to.
    if (!qEnvironmentVariableIsSet("QT_XCB_GL_INTEGRATION")) {
        qputenv("QT_XCB_GL_INTEGRATION", "none");
    }
    // Our stream (PipeWire's ALSA plugin, under PortAudio) is linked to "Talvik Input" and
    // nothing else. Without this, a stream that opens before the session manager is back from a
    // restart is linked to the default microphone, and one whose device went away is moved to
    // it, when the recording should wait for the device.
    if (!qEnvironmentVariableIsSet("PIPEWIRE_PROPS")) {
        qputenv("PIPEWIRE_PROPS", "{ node.dont-reconnect = true }");
    }
    // The one option of Talvik's own: the start with the session, from the autostart entry.
    bool background = false;
    for (int i = 1; i < argc; ++i)
        background = background || qstrcmp(argv[i], BACKGROUND_OPTION) == 0;
    QApplication application(argc, argv);
    install_german_qt_texts(application);
    quit_on_termination_signals();
    return run_program(application, INPUT_DEVICE_NAME, background);
}

bool install_german_qt_texts(QCoreApplication& application) {
    auto* texts = new QTranslator(&application);
    if (!texts->load("qtbase_de", QLibraryInfo::location(QLibraryInfo::TranslationsPath))) {
        delete texts;
        return false;
    }
    return application.installTranslator(texts);
}

namespace {

void show_error(const std::exception& error) {
    QMessageBox box;
    box.setIcon(QMessageBox::Critical);
    box.setWindowTitle("Fehler");
    box.setText("Ein Fehler ist aufgetreten.");
    box.setInformativeText(QString::fromUtf8(error.what()));
    show_plain_text(box);
    box.exec();
}

// The background start's wait for the device, in the tray; none when it ends first ("Beenden").
std::optional<record::DeviceInfo> wait_for_device(const std::string& device_name) {
    TrayIcon tray;
    tray.show_state(TrayState::idle, QString("Talvik – wartet auf „%1“").arg(INPUT_DEVICE_NAME));
    tray.offer_quit(true);
    DesktopNotifications notifications;
    DeviceWait wait(device_name);
    QEventLoop loop;
    std::optional<record::DeviceInfo> device;
    QObject::connect(&wait, &DeviceWait::found, &loop, [&](const record::DeviceInfo& found) {
        device = found;
        loop.quit();
    });
    QObject::connect(&wait, &DeviceWait::long_missing, &notifications, [&] {
        notifications.show(Alert::device_lost, {"Talvik", device_missing_text(), true});
    });
    QObject::connect(&tray, &TrayIcon::quit_wanted, &loop, &QEventLoop::quit);
    wait.start();
    if (!device) loop.exec();
    return device;
}

}  // namespace

QString device_missing_text() {
    return QString(
               "„%1“ fehlt. Talvik wartet darauf und bietet Meetings an, sobald es da ist. "
               "Richten Sie es ein, indem Sie im Terminal „talvik-input“ ausführen.")
        .arg(INPUT_DEVICE_NAME);
}

int run_program(QApplication& application, const std::string& device_name, bool background) {
    std::unique_ptr<SingleInstance> instance;
    std::optional<record::DataFolder> folder;
    std::optional<record::DeviceInfo> device;
    try {
        // Before anything else, so that a second start shows nothing of its own: the user sees
        // the running Talvik come to the front.
        instance = std::make_unique<SingleInstance>(record::program_data_folder());
        if (!instance->claim()) return 0;
        try {
            device = record::initialize_device(device_name);
        } catch (const std::exception&) {
            // With the session, the audio server and its device may come after Talvik.
            if (!background) throw;
        }
        folder = record::DataFolder::of_user();
        // Makes the data folder, as the recording's path always has.
        record::create_file_path(OUTPUT_FILENAME);
        record::keep_private(*folder);
    } catch (const std::exception& error) {
        show_error(error);
        return 1;
    }
    if (!device) device = wait_for_device(device_name);
    if (!device) return 0;

    record::PendingRecordings pending(*folder);
    record::PortAudioSources sources;
    record::Recorder recorder(sources, COUNTDOWN_SECONDS);
    Dialogs dialogs;
    Meeting meeting(recorder, pending, *device, *folder, dialogs);
    Talvik window(meeting);
    dialogs.set_parent(&window);
    QObject::connect(instance.get(), &SingleInstance::started_again, &window,
                     &Talvik::come_to_front);
    // Connects in the background: the window does not wait for the audio server.
    MeetingDetection detection(meeting);
    window.follow_detection(detection);
    Autostart autostart(QCoreApplication::applicationFilePath());
    window.follow_autostart(autostart);
    QObject::connect(&autostart, &Autostart::refused, &window, [&dialogs](const QString& reason) {
        dialogs.warn_meanwhile("Bei der Anmeldung starten",
                               "Talvik kann nicht mit der Sitzung starten.", reason);
    });
    Desktop desktop(meeting, window, detection, autostart, background);
    if (background) {
        // No question at the login: earlier recordings are told of. Without a tray (GNOME's
        // default) the window starts minimized, so that a running Talvik is never invisible: in
        // the overview, the dash and Alt+Tab.
        if (!QSystemTrayIcon::isSystemTrayAvailable()) window.show_minimized();
        QTimer::singleShot(0, &meeting, &Meeting::tell_of_pending_recordings);
    } else {
        window.show();
        // Asked from the event loop, once the window is on the screen.
        QTimer::singleShot(0, &meeting, &Meeting::offer_pending_recordings);
    }
    // When the program ends, the recorder lets a recording go that was not finished: what was
    // captured stays on the disk, and the next start offers it.
    return application.exec();
}

}  // namespace app
