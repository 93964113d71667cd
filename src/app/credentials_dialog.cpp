/*
 * Lays out two input fields above OK and Cancel. Nothing is checked or stored here: even empty
 * fields are accepted, and what was typed stays in the public fields.
 */
#include "app/credentials_dialog.h"

#include <QDialogButtonBox>
#include <QFormLayout>
#include <QVBoxLayout>

namespace app {

CredentialsDialog::CredentialsDialog(QWidget* parent)
    : QDialog(parent), email_input(new QLineEdit), password_input(new QLineEdit) {
    setWindowTitle("Anmeldung");
    resize(300, 100);

    email_input->setPlaceholderText("E-Mail");
    email_input->setStyleSheet("font-size: 14px; padding: 2px;");
    password_input->setPlaceholderText("Passwort");
    password_input->setEchoMode(QLineEdit::Password);
    password_input->setStyleSheet("font-size: 14px; padding: 2px;");

    auto* form = new QFormLayout;
    form->addRow(email_input);
    form->addRow(password_input);

    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);

    // Installed on the dialog, this layout makes the fields and buttons, created without a parent,
    // the dialog's children, so they are deleted with it.
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(form);
    layout->addWidget(buttons);
}

}  // namespace app
