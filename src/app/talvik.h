#pragma once

#include <QLabel>
#include <QPushButton>
#include <QTimer>
#include <QWidget>
#include <functional>
#include <optional>
#include <string>

#include "app/constants.h"
#include "app/credentials.h"
#include "app/level_meter.h"
#include "app/level_watch.h"
#include "app/upload.h"
#include "record/record.h"

namespace app {

// The recorder window: start and finish a recording, the status text and the countdown.
class Talvik : public QWidget {
    Q_OBJECT
public:
    explicit Talvik(QWidget* parent = nullptr);

    QLabel* label = nullptr;
    QLabel* countdown_label = nullptr;
    QPushButton* start_button = nullptr;
    QPushButton* stop_button = nullptr;
    bool is_recording = false;
    int remaining_time = DEFAULT_COUNTDOWN_SECONDS;
    QTimer* timer = nullptr;
    // The program always uploads to the product's service; tests point this elsewhere.
    UploadTarget upload_target;
    // Below the buttons, while recording: the input level, and what may cost the meeting (no
    // sound, too little room on the disk), which never interrupts the recording.
    LevelMeter* level_meter = nullptr;
    QLabel* warning_label = nullptr;

public slots:
    void start_recording();
    void update_timer();
    void update_countdown_label();
    void auto_submit_meeting();
    void show_credentials_popup_and_upload();
    void show_error_message(const QString& title, const QString& message);
    // Asks, oldest first, what to do with each recording the service has not accepted yet.
    void offer_pending_recordings();

private slots:
    // Ten times a second while recording: the meter, the silence and the disk's room.
    void update_levels();
    void on_capture_failed(const QString& reason, bool interrupted);
    void on_recording_file_failed(const QString& reason);

private:
    void init_ui();
    void stop_watching_levels();
    // The warning lines below the meter; none hides them.
    void show_warnings(const QStringList& warnings);
    // Ends the capture and writes the MP3, as often as the user retries a failure; false when
    // the user gave up.
    bool finish_recording();
    // Runs an export behind the progress dialog until it succeeds or the user gives up.
    bool export_with_retry(const std::function<void(const record::ExportProgress&)>& work);
    // The credentials dialog, the upload and its outcome, for the MP3 at file_path.
    void ask_for_credentials_and_upload();
    // Uploads until the service answers or the user stops retrying after a failed connection.
    std::optional<long> upload_until_answered(const std::string& username,
                                              const std::string& password);
    void show_warning(const QString& title, const QString& text, const QString& detail);
    // A warning offering "Erneut versuchen" and "Abbrechen"; true for another try.
    bool ask_to_retry(const QString& title, const QString& text, const QString& detail);

    QTimer* level_timer = nullptr;
    SilenceWatch silence_watch;
    CredentialMemory* credential_memory = nullptr;
};

}  // namespace app
