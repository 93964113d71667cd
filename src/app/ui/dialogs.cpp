/*
 * Puts the meeting's questions and warnings to the user as message boxes and a credentials dialog,
 * and turns the clicks into plain return values. The blocking methods build their dialog on the
 * stack under parent_, run it with exec() and read the answer before it is destroyed. The message
 * boxes pass through show_plain_text() once their texts are set. warn_meanwhile() differs: its box
 * lives on the heap and the caller goes on at once.
 */
#include "app/ui/dialogs.h"

#include <QApplication>
#include <QDateTime>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>

#include "app/meeting/alerts.h"
#include "app/ui/credentials_dialog.h"

namespace app {

// Call it after setInformativeText(): the box creates the label for that text only then, and the
// loop reaches only labels that already exist.
void show_plain_text(QMessageBox& box) {
    box.setTextFormat(Qt::PlainText);
    for (QLabel* label : box.findChildren<QLabel*>()) {
        label->setTextFormat(Qt::PlainText);
        label->setOpenExternalLinks(false);
    }
}

PendingAnswer Dialogs::ask_about_pending(const EarlierRecording& recording) {
    const QDateTime& recorded = recording.recorded_at;
    const int seconds = recording.seconds;
    QMessageBox box(QMessageBox::Question, "Aufnahme wiederherstellen",
                    recording.exported ? "Eine Aufnahme wurde noch nicht hochgeladen."
                                       : "Eine Aufnahme wurde nicht fertig gespeichert.",
                    QMessageBox::NoButton, parent_);
    box.setInformativeText(QString("Aufgenommen am %1 um %2 Uhr, Dauer: %3.")
                               .arg(recorded.toString("dd.MM.yyyy"), recorded.toString("HH:mm"),
                                    duration_text(seconds)));
    QPushButton* submit = box.addButton("Hochladen", QMessageBox::AcceptRole);
    QPushButton* discard = box.addButton("Verwerfen", QMessageBox::DestructiveRole);
    QPushButton* later = box.addButton("Später", QMessageBox::RejectRole);
    box.setDefaultButton(submit);
    box.setEscapeButton(later);  // closing the box keeps the recording for the next start
    show_plain_text(box);
    box.exec();
    // Only the two explicit clicks lead to an upload or a discard; whatever else ends the box
    // falls through to later, so no recording is discarded by accident.
    if (box.clickedButton() == submit) return PendingAnswer::submit;
    if (box.clickedButton() == discard) return PendingAnswer::discard;
    return PendingAnswer::later;
}

std::optional<Credentials> Dialogs::ask_for_credentials(CredentialMemory& memory,
                                                        const QString& email,
                                                        const QString& refusal) {
    CredentialsDialog dialog(parent_);
    // The refusal and the remembered values must be in the dialog before exec(), which returns
    // only when the user has finished.
    dialog.show_refusal(refusal);
    dialog.fill_in(memory, email);
    // Cancelling gives nullopt, which the caller can tell from credentials with empty fields.
    if (dialog.exec() != QDialog::Accepted) return std::nullopt;
    Credentials credentials;
    credentials.email = dialog.email_input->text();
    credentials.password = dialog.password_input->text();
    // A disabled box can still be checked, so both are asked: checked but disabled gives false.
    credentials.save = dialog.save_password->isEnabled() && dialog.save_password->isChecked();
    credentials.stored_password_of = dialog.stored_password_of();
    return credentials;
}

bool Dialogs::ask_to_retry(const QString& title, const QString& text, const QString& detail) {
    QMessageBox box(QMessageBox::Warning, title, text, QMessageBox::NoButton, parent_);
    box.setInformativeText(detail);
    QPushButton* retry = box.addButton("Erneut versuchen", QMessageBox::AcceptRole);
    QPushButton* cancel = box.addButton("Abbrechen", QMessageBox::RejectRole);
    box.setDefaultButton(retry);
    box.setEscapeButton(cancel);  // closing the box counts as giving up
    show_plain_text(box);
    box.exec();
    return box.clickedButton() == retry;
}

void Dialogs::warn(const QString& title, const QString& text, const QString& detail) {
    QMessageBox box(QMessageBox::Warning, title, text, QMessageBox::Ok, parent_);
    box.setInformativeText(detail);
    show_plain_text(box);
    box.exec();
}

void Dialogs::warn_meanwhile(const QString& title, const QString& text, const QString& detail) {
    // Neither exec() nor open(), which blocks the window.
    auto* box = new QMessageBox(QMessageBox::Warning, title, text, QMessageBox::Ok, parent_);
    box->setInformativeText(detail);
    // The box must outlive this call, so it frees itself when closed; if the parent goes first, it
    // deletes the box as its child.
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setWindowModality(Qt::NonModal);
    show_plain_text(*box);
    box->show();
}

// Null means that no window of this program is active; an open dialog of its own counts as looking
// here. run_with_progress() sets the active window after its dialog closes, so this answer holds
// right afterwards too.
bool Dialogs::looks_elsewhere() const { return QApplication::activeWindow() == nullptr; }

}  // namespace app
