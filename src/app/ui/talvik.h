#pragma once

#include <QLabel>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QWidget>

#include "app/desktop/meeting_detection.h"
#include "app/meeting/meeting.h"
#include "app/ui/level_meter.h"

namespace app {

class Autostart;

// "Verbleibende Zeit: MM:SS" for the seconds left.
QString countdown_text(int remaining_seconds);

// The recorder window: shows the meeting (its state, status text, countdown, levels and warnings)
// and forwards the user's clicks to it.
class Talvik : public QWidget {
    Q_OBJECT
public:
    explicit Talvik(Meeting& meeting, QWidget* parent = nullptr);

    // A recording runs, also while it waits for its device.
    bool is_recording() const { return is_running(meeting_.state()); }
    int remaining_time() const { return meeting_.remaining_time(); }

    // The widgets, from top to bottom.
    QLabel* label = nullptr;
    QLabel* countdown_label = nullptr;
    // Why the buttons are worth a look: a meeting another program holds, or one that seems over.
    QLabel* offer_label = nullptr;
    QPushButton* start_button = nullptr;
    QPushButton* stop_button = nullptr;
    // Below the buttons, while recording: the input level, and what may cost the meeting (no
    // sound, too little room on the disk), which never interrupts the recording.
    LevelMeter* level_meter = nullptr;
    QLabel* warning_label = nullptr;
    // While earlier recordings wait for the user's word: asks about them, as at the start.
    QPushButton* pending_button = nullptr;
    // In the window's context menu.
    QAction* detect_meetings = nullptr;
    QAction* start_with_session = nullptr;
    QAction* ask_about_pending = nullptr;  // "Frühere Aufnahmen…", while any wait

    // The switches in the context menu show and set the detection's and the autostart's.
    void follow_detection(MeetingDetection& detection);
    void follow_autostart(Autostart& autostart);

public slots:
    void start_recording() { meeting_.start_recording(); }
    void update_timer() { meeting_.update_timer(); }
    void update_countdown_label();
    void show_credentials_popup_and_upload() { meeting_.stop_recording(); }
    void dismiss_offer() { meeting_.dismiss_offer(); }
    // The window, and the question or dialog it shows, in front of the user's other windows.
    void come_to_front();
    // On the screen, but minimized: for the start with the session.
    void show_minimized();
    // "Talvik beenden": during a recording, asks first.
    void end_talvik();

protected:
    // Closing the window during a recording asks first, unless it only hides.
    void closeEvent(QCloseEvent* event) override;
    // The start with the session on Wayland: minimized once the compositor shows the window.
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void init_ui();
    // The buttons and the meter of each state; the label is the status text's.
    void show_state(MeetingState state);
    // The warning lines below the meter; none hides them.
    void show_warnings(const QStringList& warnings);
    void show_offer(const Offer& offer);
    void show_pending(int count);
    // Beside the recording, which goes on meanwhile: whether to end it first; with
    // `can_end_talvik`, also whether to end Talvik and leave the rest of the meeting unrecorded.
    void ask_about_running_recording(bool can_end_talvik);

    Meeting& meeting_;
    QPointer<QMessageBox> close_question_;
    int height_without_meter_ = 0;  // the window's height before the meter showed
};

}  // namespace app
