/*
 * Brings the program up in a fixed order: Qt with its German texts, the claim to the data folder,
 * audio and capture device, the export path, then the window and the event loop. An exception
 * between the claim and the window ends in a message box and exit code 1; a start that finds
 * another one running ends with 0.
 */
#include "app/startup.h"

#include <QApplication>
#include <QLibraryInfo>
#include <QMessageBox>
#include <QTimer>
#include <QTranslator>
#include <memory>

#include "app/constants.h"
#include "app/desktop.h"
#include "app/single_instance.h"
#include "app/talvik.h"
#include "record/record.h"

namespace app {

std::string file_path;

int run_app(int argc, char** argv) {
    QApplication application(argc, argv);
    install_german_qt_texts(application);
    return run_program(application, INPUT_DEVICE_NAME);
}

bool install_german_qt_texts(QCoreApplication& application) {
    auto* texts = new QTranslator(&application);
    if (!texts->load("qtbase_de", QLibraryInfo::location(QLibraryInfo::TranslationsPath))) {
        // Without the translation file Qt's own texts stay untranslated; the start goes on, since
        // run_app ignores the result.
        delete texts;
        return false;
    }
    return application.installTranslator(texts);
}

int run_program(QApplication& application, const std::string& device_name) {
    // Declared outside the try block to live as long as the event loop. Destruction runs
    // backwards: the window goes first, then audio, and the lock last, so a new start gets in only
    // after those are gone.
    std::unique_ptr<SingleInstance> instance;
    std::unique_ptr<record::AudioLibrary> audio;
    try {
        // Before anything else, so that a second start shows nothing of its own: the user sees
        // the running Talvik come to the front.
        instance = std::make_unique<SingleInstance>(record::program_data_folder());
        if (!instance->claim()) return 0;
        audio = std::make_unique<record::AudioLibrary>();
        record::initialize_device(device_name);
        file_path = record::create_file_path(OUTPUT_FILENAME).string();
        record::keep_private(record::DataFolder::of_user());
    } catch (const std::exception& error) {
        QMessageBox box;
        box.setIcon(QMessageBox::Critical);
        box.setWindowTitle("Fehler");
        box.setText("Ein Fehler ist aufgetreten.");
        box.setInformativeText(QString::fromUtf8(error.what()));
        box.exec();
        return 1;
    }

    Talvik window;
    QObject::connect(instance.get(), &SingleInstance::started_again, &window,
                     &Talvik::come_to_front);
    Desktop desktop(window);
    window.show();
    // Asked from the event loop, once the window is on the screen.
    QTimer::singleShot(0, &window, &Talvik::offer_pending_recordings);
    return application.exec();
}

}  // namespace app
