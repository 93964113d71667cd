#include "app/recovery.h"

#include <QDateTime>
#include <QMessageBox>
#include <QPushButton>
#include <utility>
#include <vector>

#include "app/background.h"
#include "app/constants.h"
#include "app/startup.h"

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

Recovery::Recovery(QWidget* parent, SubmissionSteps steps)
    : parent_(parent), steps_(std::move(steps)) {}

void Recovery::offer() {
    for (;;) {
        std::optional<record::PendingRecording> next;
        try {
            next = queue_.next();
        } catch (const std::exception& error) {
            steps_.warn("Fehler", "Frühere Aufnahmen konnten nicht gesucht werden.",
                        QString::fromUtf8(error.what()));
            return;
        }
        if (!next) return;
        switch (ask_about_pending(parent_, *next)) {
            case PendingAnswer::submit:
                submit(*next);
                break;
            case PendingAnswer::discard:
                discard(*next);
                break;
            case PendingAnswer::later:
                break;
        }
    }
}

void Recovery::submit(const record::PendingRecording& recording) {
    if (!recording.exported) {
        const bool exported =
            steps_.export_mp3([&recording](const record::ExportProgress& progress) {
                record::pending_recordings().export_wav(recording, OUTPUT_FILENAME, progress);
            });
        if (exported) steps_.ask_for_credentials_and_upload();
        return;
    }
    try {
        // Off the GUI thread: from another file system this is a copy of the whole MP3.
        run_with_progress(
            parent_, "Aufnahme wird bereitgestellt...", false,
            [&recording](TaskProgress&) {
                record::pending_recordings().make_current(recording, file_path);
            },
            brief_work_delay);
    } catch (const std::exception& error) {
        steps_.warn("Fehler", "Die Aufnahme konnte nicht bereitgestellt werden.",
                    QString::fromUtf8(error.what()));
        return;
    }
    steps_.ask_for_credentials_and_upload();
}

void Recovery::discard(const record::PendingRecording& recording) {
    try {
        record::pending_recordings().discard(recording);
    } catch (const std::exception& error) {
        steps_.warn("Fehler", "Die Aufnahme konnte nicht verworfen werden.",
                    QString::fromUtf8(error.what()));
    }
}

}  // namespace app
