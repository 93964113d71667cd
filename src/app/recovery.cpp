#include "app/recovery.h"

#include <QDateTime>
#include <QMessageBox>
#include <QPushButton>
#include <vector>

namespace app {

std::optional<record::PendingRecording> PendingQueue::next() {
    const std::vector<record::PendingRecording> pending = record::pending_recordings().list();
    if (!unanswered_) {
        unanswered_.emplace();
        for (const auto& recording : pending) unanswered_->insert(recording.key);
    }
    for (const auto& recording : pending) {
        if (unanswered_->erase(recording.key)) return recording;
    }
    return std::nullopt;
}

PendingAnswer ask_about_pending(QWidget* parent, const record::PendingRecording& recording) {
    const QDateTime recorded = QDateTime::fromSecsSinceEpoch(recording.recorded_at);
    const int seconds = static_cast<int>(recording.seconds);
    QMessageBox box(QMessageBox::Question, "Aufnahme wiederherstellen",
                    recording.exported ? "Eine Aufnahme wurde noch nicht eingereicht."
                                       : "Eine Aufnahme wurde nicht fertig gespeichert.",
                    QMessageBox::NoButton, parent);
    box.setInformativeText(QString("Aufgenommen am %1 um %2 Uhr, Länge %3:%4.")
                               .arg(recorded.toString("dd.MM.yyyy"), recorded.toString("HH:mm"))
                               .arg(seconds / 60, 2, 10, QChar('0'))
                               .arg(seconds % 60, 2, 10, QChar('0')));
    QPushButton* submit = box.addButton("Einreichen", QMessageBox::AcceptRole);
    QPushButton* discard = box.addButton("Verwerfen", QMessageBox::DestructiveRole);
    QPushButton* later = box.addButton("Später", QMessageBox::RejectRole);
    box.setDefaultButton(submit);
    box.setEscapeButton(later);  // closing the box keeps the recording for the next start
    box.exec();
    if (box.clickedButton() == submit) return PendingAnswer::submit;
    if (box.clickedButton() == discard) return PendingAnswer::discard;
    return PendingAnswer::later;
}

}  // namespace app
