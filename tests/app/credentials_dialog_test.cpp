/*
 * Checks the credentials dialog and the warning box directly as widgets, without the recorder, the
 * service or a script that answers dialogs. The first test inspects a freshly built dialog; the
 * second lets app::Dialogs open a box and searches it among the children of the parent it was
 * given.
 */
#include "app/ui/credentials_dialog.h"

#include <QFormLayout>
#include <QLabel>
#include <QMessageBox>

#include "app/ui/dialogs.h"
#include "app_fixture.h"

namespace {

// Its parent, the window, and that closing it counts as "Abbrechen" are the flow's: the
// submission's tests see both.
TEST(CredentialsDialog, HasItsFieldsAndButtons) {
    app::CredentialsDialog dialog;
    EXPECT_EQ(dialog.windowTitle(), "Anmeldung");
    EXPECT_EQ(dialog.size(), QSize(300, 100));
    EXPECT_EQ(dialog.email_input->placeholderText(), "E-Mail");
    EXPECT_EQ(dialog.password_input->placeholderText(), "Passwort");
    EXPECT_EQ(dialog.email_input->echoMode(), QLineEdit::Normal);
    EXPECT_EQ(dialog.password_input->echoMode(), QLineEdit::Password);
    for (QLineEdit* field : {dialog.email_input, dialog.password_input}) {
        EXPECT_EQ(field->styleSheet(), "font-size: 14px; padding: 2px;");
        EXPECT_TRUE(field->text().isEmpty());
    }
    auto* form = dialog.findChild<QFormLayout*>();
    ASSERT_NE(form, nullptr);
    // Checked first because itemAt() returns null for a row that does not exist, and the next
    // lines dereference its result.
    ASSERT_EQ(form->rowCount(), 2);
    EXPECT_EQ(form->itemAt(0, QFormLayout::SpanningRole)->widget(), dialog.email_input);
    EXPECT_EQ(form->itemAt(1, QFormLayout::SpanningRole)->widget(), dialog.password_input);
    auto* buttons = dialog.findChild<QDialogButtonBox*>();
    ASSERT_NE(buttons, nullptr);
    // Compares the whole set, so an additional button fails as well.
    EXPECT_EQ(buttons->standardButtons(), QDialogButtonBox::Ok | QDialogButtonBox::Cancel);
}

// A file name or a path in a message is shown as it is: never markup, never a link to follow.
TEST(MessageBoxes, ShowFileNamesAsPlainText) {
    QWidget parent;
    app::Dialogs dialogs;
    dialogs.set_parent(&parent);
    const QString name = "Meeting <a href=\"https://example.org\">Hier klicken</a> <b>x</b>.wav";
    // The call returns with the box still open, which lets the test examine it without a script.
    dialogs.warn_meanwhile("Fehler", "Die Aufnahme " + name, "Details: " + name);
    auto* box = parent.findChild<QMessageBox*>();
    ASSERT_NE(box, nullptr);
    QStringList shown;
    for (QLabel* label : box->findChildren<QLabel*>()) {
        if (label->text().isEmpty()) continue;
        // QLabel's default format guesses from the text, and the tags in this name would make it
        // rich text.
        EXPECT_EQ(label->textFormat(), Qt::PlainText) << label->text().toStdString();
        EXPECT_FALSE(label->openExternalLinks());
        shown << label->text();
    }
    // QStringList::contains compares whole elements: one label must show the complete text, tags
    // included.
    EXPECT_TRUE(shown.contains("Die Aufnahme " + name)) << shown.join("|").toStdString();
    EXPECT_TRUE(shown.contains("Details: " + name)) << shown.join("|").toStdString();
    box->close();
}

}  // namespace
