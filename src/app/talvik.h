#pragma once

#include <QLabel>
#include <QPushButton>
#include <QTimer>
#include <QWidget>
#include <optional>

#include "app/alerts.h"
#include "app/constants.h"
#include "app/level_meter.h"
#include "app/level_watch.h"
#include "app/upload.h"
#include "record/recorder.h"

namespace app {

class Submission;

// "Verbleibende Zeit: MM:SS" for the seconds left.
QString countdown_text(int remaining_seconds);

// The recorder window: start and finish a recording, the status text and the countdown, and
// while recording the level meter and the warnings. It follows the recorder through its signals;
// a finished recording goes its way to the service through the Submission. What the user must
// know of is decided by its Alerts, which the Desktop also shows outside the window.
class Talvik : public QWidget {
    Q_OBJECT
public:
    // The program always uploads to the product's service; tests point `target` elsewhere.
    explicit Talvik(UploadTarget target = {}, QWidget* parent = nullptr);
    // Where the next upload goes; the program keeps the product's service.
    void set_upload_target(const UploadTarget& target);
    // What the user must know of, for the desktop's notifications and tray beside the window.
    const Alerts& alerts() const { return alerts_; }

    // The widgets, from top to bottom.
    QLabel* label = nullptr;
    QLabel* countdown_label = nullptr;
    QPushButton* start_button = nullptr;
    QPushButton* stop_button = nullptr;
    // Below the buttons, while recording: the input level, and what may cost the meeting (no
    // sound, too little room on the disk), which never interrupts the recording.
    LevelMeter* level_meter = nullptr;
    QLabel* warning_label = nullptr;

    bool is_recording = false;
    int remaining_time = DEFAULT_COUNTDOWN_SECONDS;
    QTimer* timer = nullptr;

public slots:
    void start_recording();
    void update_timer();
    void update_countdown_label();
    void auto_submit_meeting();
    void show_credentials_popup_and_upload();
    void show_error_message(const QString& title, const QString& message);
    // Asks, oldest first, what to do with each recording the service has not accepted yet.
    void offer_pending_recordings();
    // The window, and the question or dialog it shows, in front of the user's other windows.
    void come_to_front();

private slots:
    void show_levels(const record::InputLevels& levels);
    void show_room(double seconds_of_room);
    void on_capture_failed(const QString& reason, bool interrupted);
    void on_recording_file_failed(const QString& reason);

private:
    enum class Phase { idle, recording, submitting };

    void init_ui();
    // The buttons, the countdown and the meter of each phase; the label is the flow's.
    void show_phase(Phase phase);
    void submit_interrupted_recording(const QString& reason);
    // The warning lines below the meter; none hides them.
    void show_warnings(const QStringList& warnings);

    record::Recorder& recorder_;
    Submission* submission_ = nullptr;
    Phase phase_ = Phase::idle;
    Alerts alerts_;
};

}  // namespace app
