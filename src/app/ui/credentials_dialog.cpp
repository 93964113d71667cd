/*
 * Builds the sign-in form and keeps a password from the keyring tied to the address it was stored
 * for. fill_in sets the address and starts a lookup whose answer may come at once or later. Only
 * an answer that still fits the fields is filled in and kept in stored_. From then on
 * follow_address takes the password out or puts it back as the address changes, and
 * stored_password_of compares both fields with stored_.
 */
#include "app/ui/credentials_dialog.h"

#include <QDialogButtonBox>
#include <QFormLayout>
#include <QPointer>
#include <QVBoxLayout>

#include "app/settings/credentials.h"

namespace app {

CredentialsDialog::CredentialsDialog(QWidget* parent)
    : QDialog(parent),
      refusal_label(new QLabel),
      email_input(new QLineEdit),
      password_input(new QLineEdit),
      save_password(new QCheckBox("Passwort speichern")) {
    setWindowTitle("Anmeldung");
    resize(300, 100);

    email_input->setPlaceholderText("E-Mail");
    email_input->setStyleSheet("font-size: 14px; padding: 2px;");
    // The rows have no label: a screen reader announces the placeholder's word instead.
    email_input->setAccessibleName("E-Mail");
    password_input->setPlaceholderText("Passwort");
    password_input->setAccessibleName("Passwort");
    password_input->setEchoMode(QLineEdit::Password);
    password_input->setStyleSheet("font-size: 14px; padding: 2px;");

    // Plain text keeps QLabel from guessing the format, so markup in a refusal shows as typed.
    refusal_label->setTextFormat(Qt::PlainText);
    refusal_label->setWordWrap(true);
    refusal_label->setStyleSheet("color: #b71c1c;");
    refusal_label->hide();

    auto* form = new QFormLayout;
    form->addRow(email_input);
    form->addRow(password_input);

    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(refusal_label);
    layout->addLayout(form);
    layout->addWidget(save_password);
    layout->addWidget(buttons);
    setTabOrder(email_input, password_input);
    setTabOrder(password_input, save_password);
    setTabOrder(save_password, buttons);
    // Setting the address in code also fires this, which has no effect while stored_ is empty.
    connect(email_input, &QLineEdit::textChanged, this, &CredentialsDialog::follow_address);
}

std::optional<QString> CredentialsDialog::stored_password_of() const {
    // Both fields must still match: after an edit to either one, the entry no longer counts as the
    // one in use.
    if (stored_ && email_input->text() == stored_->email &&
        password_input->text() == stored_->password) {
        return stored_->email;
    }
    return std::nullopt;
}

void CredentialsDialog::follow_address(const QString& email) {
    if (!stored_) return;
    const bool own_address = email == stored_->email;
    // Only the keyring's own password is taken out; one the user typed stays. With "ab" stored,
    // typing "abc" empties the field, and deleting the "c" fills it again.
    if (!own_address && password_input->text() == stored_->password) {
        password_input->clear();
        save_password->setChecked(false);
    } else if (own_address && password_input->text().isEmpty()) {
        password_input->setText(stored_->password);
        save_password->setChecked(true);
    }
}

void CredentialsDialog::show_refusal(const QString& refusal) {
    refusal_label->setText(refusal);
    refusal_label->setVisible(!refusal.isEmpty());
}

void CredentialsDialog::fill_in(CredentialMemory& memory, const QString& email) {
    email_input->setText(email);
    if (!email.isEmpty()) password_input->setFocus();
    QPointer<CredentialsDialog> self(this);
    memory.look_up(email, [self, email](bool keyring, std::optional<QString> password) {
        // The lookup can outlive the dialog, and QPointer turns null when the dialog is destroyed.
        if (!self) return;  // answered after the dialog was closed
        if (!keyring) {
            self->save_password->setChecked(false);
            self->save_password->setEnabled(false);
            self->save_password->setToolTip(
                "Es ist kein Schlüsselbund verfügbar: Das Passwort kann nicht gespeichert werden.");
            return;
        }
        // A late answer must not overwrite typing or land beside another address. If it is dropped
        // here, stored_ stays empty and follow_address has nothing to restore.
        if (password && self->email_input->text() == email &&
            self->password_input->text().isEmpty()) {
            self->password_input->setText(*password);
            self->save_password->setChecked(true);
            self->stored_ = Stored{email, *password};
        }
    });
}

}  // namespace app
