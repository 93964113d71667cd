#pragma once

#include <QDialog>
#include <QLineEdit>

namespace app {

// Asks for the e-mail address and the password of the service account; built anew per prompt.
class CredentialsDialog : public QDialog {
    Q_OBJECT
public:
    explicit CredentialsDialog(QWidget* parent = nullptr);

    QLineEdit* email_input;
    QLineEdit* password_input;
};

}  // namespace app
