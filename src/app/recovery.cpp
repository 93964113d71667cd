/*
 * Asks the user about each recording left pending and carries out the answer. Recovery::offer
 * drives it: PendingQueue::next picks a recording, ask_about_pending shows the question, and the
 * answer leads to Submission, to the discard or straight to the next one. A key leaves the queue's
 * set before its question is shown, so whatever follows, no recording is asked about twice and the
 * loop ends.
 */
#include "app/recovery.h"

#include <QDateTime>
#include <QMessageBox>
#include <QPushButton>
#include <utility>
#include <vector>

#include "app/submission.h"

namespace app {

std::optional<record::PendingRecording> PendingQueue::next() {
    const std::vector<record::PendingRecording> pending = pending_.list();
    // Only the first look fills the set, so a recording that turns up later in the run is not
    // offered.
    if (!unanswered_) {
        unanswered_.emplace();
        for (const auto& recording : pending) unanswered_->insert(recording.key);
    }
    for (const auto& recording : pending) {
        // erase both tests and marks: with A and B pending, the calls return A, then B, then
        // nothing. A key no longer listed is passed over.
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
    // Minutes are not carried into hours: 125 seconds read 02:05, 3725 read 62:05.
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

Recovery::Recovery(QWidget* parent, Submission& submission, record::PendingRecordings& pending)
    : parent_(parent), submission_(submission), pending_(pending), queue_(pending) {}

void Recovery::offer() {
    for (;;) {
        std::optional<record::PendingRecording> next;
        try {
            next = queue_.next();
        } catch (const std::exception& error) {
            show_warning(parent_, "Fehler", "Frühere Aufnahmen konnten nicht gesucht werden.",
                         QString::fromUtf8(error.what()));
            // Without the list there is no next recording, so the whole round ends here.
            return;
        }
        if (!next) return;
        switch (ask_about_pending(parent_, *next)) {
            case PendingAnswer::submit:
                submission_.submit_pending(*next);
                break;
            case PendingAnswer::discard:
                discard(*next);
                break;
            // Nothing to do: the recording stays pending, its key already gone from the queue.
            case PendingAnswer::later:
                break;
        }
    }
}

void Recovery::discard(const record::PendingRecording& recording) {
    try {
        pending_.discard(recording);
    } catch (const std::exception& error) {
        // A failure ends only this discard; offer goes on with the next recording.
        show_warning(parent_, "Fehler", "Die Aufnahme konnte nicht verworfen werden.",
                     QString::fromUtf8(error.what()));
    }
}

}  // namespace app
