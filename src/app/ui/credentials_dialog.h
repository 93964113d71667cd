#pragma once

#include <QCheckBox>
#include <QDialog>
#include <QLineEdit>
#include <optional>

namespace app {

class CredentialMemory;

// Asks for the e-mail address and the password of the service account; built anew per prompt.
class CredentialsDialog : public QDialog {
    Q_OBJECT
public:
    explicit CredentialsDialog(QWidget* parent = nullptr);

    // Offers what is remembered: `email`, with the cursor in the password field, and its password
    // from the keyring, which arrives a moment later unless the user has typed meanwhile. Without
    // a keyring the checkbox is disabled.
    void fill_in(CredentialMemory& memory, const QString& email);
    // The address whose stored password the dialog was given, if any.
    const std::optional<QString>& stored_password_of() const { return stored_password_of_; }

    QLineEdit* email_input;
    QLineEdit* password_input;
    QCheckBox* save_password;

private:
    std::optional<QString> stored_password_of_;
};

}  // namespace app
