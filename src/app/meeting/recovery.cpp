/*
 * Asks the user about recordings still pending and carries out each answer before looking for the
 * next one. The queue notes the keys at its first lookup and from then on only removes some, so
 * the loop in offer comes to an end even when an answer leaves its recording pending. A lookup or
 * discard that throws ends in a warning and does not reach the caller.
 */
#include "app/meeting/recovery.h"

#include <QString>
#include <utility>
#include <vector>

#include "app/meeting/submission.h"
#include "app/meeting/user.h"

namespace app {

// With A, B and C listed at the first call, A is returned and its key removed. If A is then left
// for later, the next list still holds it, but erase finds no key and B is returned. A recording
// that turns up after the first look has no key here and is passed over.
std::optional<record::PendingRecording> PendingQueue::next() {
    const std::vector<record::PendingRecording> pending = pending_.list();
    if (!unanswered_) {
        unanswered_.emplace();
        for (const auto& recording : pending) unanswered_->insert(recording.key);
    }
    for (const auto& recording : pending) {
        if (unanswered_->erase(recording.key)) return recording;
    }
    return std::nullopt;
}

Recovery::Recovery(Questions& questions, Submission& submission, record::PendingRecordings& pending)
    : questions_(questions), submission_(submission), pending_(pending), queue_(pending) {}

void Recovery::offer() {
    for (;;) {
        std::optional<record::PendingRecording> next;
        try {
            next = queue_.next();
        } catch (const std::exception& error) {
            questions_.warn("Fehler", "Frühere Aufnahmen konnten nicht gesucht werden.",
                            QString::fromUtf8(error.what()));
            // Looking again at once could bring the same warning without end, so a failed lookup
            // ends the round.
            return;
        }
        if (!next) return;
        const EarlierRecording shown{next->exported,
                                     QDateTime::fromSecsSinceEpoch(next->recorded_at),
                                     static_cast<int>(next->seconds)};
        switch (questions_.ask_about_pending(shown)) {
            case PendingAnswer::submit:
                submission_.submit_pending(*next);
                break;
            case PendingAnswer::discard:
                discard(*next);
                break;
            // Nothing to do: its key has already left the queue, so this round does not ask about
            // it again.
            case PendingAnswer::later:
                break;
        }
    }
}

void Recovery::discard(const record::PendingRecording& recording) {
    try {
        pending_.discard(recording);
    } catch (const std::exception& error) {
        questions_.warn("Fehler", "Die Aufnahme konnte nicht verworfen werden.",
                        QString::fromUtf8(error.what()));
    }
}

}  // namespace app
