#pragma once

#include <QCheckBox>
#include <QDialog>
#include <QLabel>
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
    // a keyring the checkbox is disabled. The stored password belongs to its address: it leaves
    // the field when the address is changed, and comes back when the address is changed back.
    void fill_in(CredentialMemory& memory, const QString& email);
    // Why the service refused the last credentials, above the fields; nothing when empty.
    void show_refusal(const QString& refusal);
    // The address whose stored password the password field holds, if any.
    std::optional<QString> stored_password_of() const;

    QLabel* refusal_label;
    QLineEdit* email_input;
    QLineEdit* password_input;
    QCheckBox* save_password;

private:
    void follow_address(const QString& email);

    struct Stored {
        QString email, password;
    };
    std::optional<Stored> stored_;  // what the keyring gave
};

}  // namespace app
