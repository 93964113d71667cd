/*
 * Checks the start of the program without its audio device, and the German texts of Qt's own
 * buttons.
 */
#include <QApplication>

#include "app_fixture.h"

namespace {

using test::ModalScript;

TEST(StartUp, WithoutTheDeviceShowsTheCriticalBoxAndNoWindow) {
    test::TempHome home;
    ModalScript script;
    // The answer has to be queued before run_program, which returns only after the critical box
    // has been closed.
    script.then(ModalScript::press("OK"));
    EXPECT_EQ(app::run_program(*qApp, "Kein solches Gerät"), 1);

    ASSERT_EQ(script.seen.size(), 1u);
    EXPECT_EQ(script.seen[0].icon, QMessageBox::Critical);
    EXPECT_EQ(script.seen[0].title, "Fehler");
    EXPECT_EQ(script.seen[0].text, "Ein Fehler ist aufgetreten.");
    EXPECT_EQ(script.seen[0].informative,
              "Gerät „Kein solches Gerät“ nicht gefunden. Bitte überprüfen Sie Ihre "
              "Audioeinstellungen.");
    EXPECT_EQ(script.seen[0].buttons, QStringList{"OK"});
    for (QWidget* widget : QApplication::topLevelWidgets())
        EXPECT_EQ(qobject_cast<app::Talvik*>(widget), nullptr) << "a recorder window was made";
    // A start that failed leaves no Documents folder behind in the fresh home.
    EXPECT_FALSE(std::filesystem::exists(home.path() / "Documents"));
}

TEST(StartUp, QtsOwnButtonsSpeakGerman) {
    ASSERT_TRUE(app::install_german_qt_texts(*qApp)) << "qtbase_de.qm is not installed";
    app::CredentialsDialog dialog;
    auto* buttons = dialog.findChild<QDialogButtonBox*>();
    // Qt marks a button's shortcut letter with an ampersand in its text; it is taken out, so the
    // comparison doesn't depend on which letter has it.
    EXPECT_EQ(buttons->button(QDialogButtonBox::Cancel)->text().remove('&'), "Abbrechen");
    EXPECT_EQ(buttons->button(QDialogButtonBox::Ok)->text().remove('&'), "OK");
}

}  // namespace
