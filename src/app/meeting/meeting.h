#pragma once

// The meeting as the program runs it, without a widget: the recorder, the countdown, the one state
// the program is in, the stop and its submission, the interruption, the recordings of earlier runs,
// the alerts and the offers to record a meeting another program holds, or to end it. The window
// shows it through its signals and forwards the user's clicks to its slots; what it must ask or
// tell the user goes through User (user.h): its questions through the meeting, whose state is
// asking while one waits for its answer.

#include <QObject>
#include <QString>
#include <QStringList>
#include <QTimer>
#include <memory>

#include "app/constants.h"
#include "app/meeting/alerts.h"
#include "app/meeting_state.h"
#include "app/service/upload.h"
#include "app/watch/meeting_offers.h"
#include "record/engine.h"
#include "record/store.h"

namespace record {
class PendingRecordings;
class Recorder;
}  // namespace record

namespace app {

class Display;
class Submission;
class User;

class Meeting : public QObject {
    Q_OBJECT
public:
    using State = MeetingState;

    // The program always uploads to the product's service; tests point `target` elsewhere.
    Meeting(record::Recorder& recorder, record::PendingRecordings& pending,
            record::DeviceInfo device, record::DataFolder folder, User& user,
            UploadTarget target = {}, QObject* parent = nullptr);
    ~Meeting() override;

    State state() const { return state_; }
    int remaining_time() const { return countdown_.seconds_left; }
    const record::DeviceInfo& device() const { return device_; }
    // What the user must know of, for the window, the desktop's notifications and the tray.
    const Alerts& alerts() const { return alerts_; }
    // Whether to offer the recording of a meeting, or its end; tests shorten its quiet time.
    MeetingOffers& offers() { return offers_; }
    const MeetingOffers& offers() const { return offers_; }

public slots:
    // "Aufzeichnen".
    void start_recording();
    // "Aufnahme beenden": the recording is finished, exported and submitted.
    void stop_recording();
    // One tick of the countdown; the tick after it reached zero ends the part.
    void update_timer();
    // The countdown has run out: the next part begins while the meeting goes on, else the
    // recording ends and is submitted.
    void auto_submit_meeting() { end_part(); }
    // Asks, oldest first, what to do with each recording the service has not accepted yet.
    void offer_pending_recordings();
    // Tells of them without asking (a start with the session, with no window to ask in): a
    // notification and the window's line, until they are offered.
    void tell_of_pending_recordings();
    // Another program captures from a microphone, or stopped; the watch ended.
    void capture_started(quint64 stream, const QString& program);
    void capture_stopped(quint64 stream);
    void forget_captures();
    // Whether the watch follows the audio server's streams, and so can tell a meeting that goes on.
    void set_watch_following(bool following);
    // "Nicht jetzt" to an offer.
    void dismiss_offer();

signals:
    void state_changed(app::MeetingState state);
    void status_changed(const QString& text);
    void remaining_time_changed(int seconds);
    // While recording: the levels since the last time, for the meter.
    void levels_measured(const record::InputLevels& levels);
    // The lines below the meter: the recording's warnings, or a notice after it.
    void warnings_changed(const QStringList& lines);
    // How many earlier recordings wait for the user's word, each time they were looked at: the
    // window and the tray offer to ask about them while any do.
    void pending_counted(int count);

private:
    // The state follows the recorder and the flow in this one place.
    void update_state();
    // A recording runs: recording, or waiting for its device.
    bool running() const { return is_running(state_); }
    // Runs a step of the flow in the submitting state.
    template <typename Step>
    void submitting(Step step);
    void on_capture_failed(const QString& reason, bool interrupted);
    void on_recording_file_failed(const QString& reason);
    void set_asking(bool asking);
    // Wakes the offers when the offer to end is due.
    void schedule_offer_check();
    // Whether the meeting seems to go on: a program that counts for it captures from a
    // microphone or stopped only a moment ago (MeetingOffers::meeting_on), or, where no watch can
    // tell, the device carried sound within the last minute; never past the longest meeting.
    bool meeting_goes_on() const;
    // At the countdown's end of a meeting that goes on: the recording goes on as its next part.
    void begin_next_part();
    void end_part();
    // The window's status while recording, with the part once there is more than one.
    QString recording_status() const;
    // Looks how many earlier recordings wait, and tells; nothing is told where the folder cannot
    // be read.
    std::optional<int> count_pending();

    class AskedQuestions;

    record::Recorder& recorder_;
    record::PendingRecordings& pending_;
    const record::DeviceInfo device_;
    const record::DataFolder folder_;
    Display& display_;
    const std::unique_ptr<AskedQuestions> questions_;
    Submission* submission_;
    Countdown countdown_;
    Alerts alerts_;
    MeetingOffers offers_;
    QTimer offer_check_;
    QTimer ticks_;  // the countdown's, once a second: the child "countdown ticks"
    bool watch_following_ = false;
    bool flow_running_ = false;
    bool asking_ = false;
    State state_ = State::idle;
};

}  // namespace app
