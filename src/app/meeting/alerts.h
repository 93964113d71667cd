#pragma once

// What the user must know of while the window may be hidden behind the meeting's, decided in one
// place: the window shows the recording's warnings below its meter, the desktop shows each alert
// as a notification, and the tray icon shows the state.

#include <QObject>
#include <QString>
#include <QStringList>
#include <QTime>
#include <map>
#include <utility>

#include "app/constants.h"
#include "app/meeting/countdown.h"
#include "app/meeting_state.h"
#include "app/watch/level_watch.h"
#include "app/watch/meeting_offers.h"

namespace app {

// One notification each: an alert raised again replaces the earlier one.
enum class Alert {
    no_sound,
    disk_room,
    recording_failed,
    countdown,
    upload,
    device_lost,
    offer,
    interruption,
    pending
};

// What the user can do from the notification: "record", "stop" or "dismiss".
struct AlertAction {
    QString key;
    QString label;
    bool operator==(const AlertAction& other) const {
        return key == other.key && label == other.label;
    }
};

struct AlertText {
    AlertText(QString title = {}, QString body = {}, bool urgent = false,
              QList<AlertAction> actions = {}, bool awaits_answer = false)
        : title(std::move(title)),
          body(std::move(body)),
          urgent(urgent),
          actions(std::move(actions)),
          awaits_answer(awaits_answer) {}

    QString title;
    QString body;
    bool urgent = false;  // the meeting is being lost, not merely told of
    QList<AlertAction> actions;
    // An offer: it stands until the user answers it or it is no longer true.
    bool awaits_answer = false;
    bool operator==(const AlertText& other) const {
        return title == other.title && body == other.body && urgent == other.urgent &&
               actions == other.actions && awaits_answer == other.awaits_answer;
    }
};

enum class TrayState { idle, recording, warning };

// A length of time in words: "60 Minuten", "1 Minute und 30 Sekunden".
QString duration_text(int seconds);
// Before the countdown ends, and when it has ended the recording after `recorded_seconds`.
QString countdown_ending_text();
QString countdown_ended_text(int recorded_seconds);
// Before the countdown's end begins a new part of the recording, and when it has.
QString next_part_soon_text();
QString part_begun_text(int part);
// While the recording waits for its device.
QString device_lost_text();
// Recordings of earlier runs that wait for the user's word.
QString pending_text(int count);

class Alerts : public QObject {
    Q_OBJECT
public:
    // `countdown`: the meeting's, which the alerts read and never change.
    explicit Alerts(const Countdown& countdown) : countdown_(countdown) {}

    // The meeting's state, followed at `now`, the time of day being `at`: a recording that starts
    // drops what an earlier one raised and begins with the whole countdown; one that waits for
    // its device says so until the device is back; one that ends takes its warnings back (the
    // countdown's notice stays when the countdown ended it).
    void follow(MeetingState state, Clock::time_point now, QTime at);

    // While recording: what the recorder measured, and the countdown's each tick.
    void add_levels(const record::InputLevels& levels, Clock::time_point now);
    void set_room(double seconds_of_room);
    // `goes_on`: the meeting seems to go on, so the countdown's end would begin a new part.
    void countdown_ticked(bool goes_on = false);
    // The countdown has run out: the recording is being submitted.
    void countdown_ended();
    // The countdown has run out and the recording goes on as the countdown's next part.
    void part_begun();
    // The device is back after a gap of `gap_seconds`, which the lines keep until the recording
    // ends; and a gap that began at `at` while the device stayed (audio the capture could not
    // keep, now silence in the recording).
    void add_gap(double gap_seconds);
    void add_gap_at(double gap_seconds, QTime at);
    // Audio of `seconds` from `at` on that the device never delivered (the capture could not keep
    // it, or the program or its audio server stood still): a gap, told on the desktop too.
    void add_loss(double seconds, QTime at);

    // A capture that could not start or broke off, or a file that cannot keep the recording.
    void recording_failed(const QString& title, const QString& body);
    // The upload's outcome, for a user who is not looking at the window.
    void upload_ended(const QString& title, const QString& body);
    // The offer to record a meeting, or to end it; none takes it back.
    void show_offer(const Offer& offer);
    // Recordings of earlier runs wait for the user's word, who was not asked at the start (a
    // start with the session): told with the action "pending"; 0 takes it back.
    void show_pending(int count);

    // The lines below the meter while recording: the device that is away, no sound, too little
    // room on the disk, the gaps so far.
    QStringList warnings() const;
    TrayState tray_state() const;
    const Countdown& countdown() const { return countdown_; }
    // Whether the device carried sound within `within` before `now`, while recording.
    bool heard_within(Clock::time_point now, Clock::duration within) const {
        return is_running(state_) && silence_watch_.heard_within(now, within);
    }

signals:
    // A new alert, or one that replaces the earlier of its kind.
    void raised(app::Alert alert, const app::AlertText& text);
    void withdrawn(app::Alert alert);
    // warnings(), tray_state() or the countdown changed.
    void changed();

private:
    void raise(Alert alert, const AlertText& text);
    void withdraw(Alert alert);
    bool active(Alert alert) const { return active_.count(alert) != 0; }
    void update_recording_alerts();
    void recording_started(Clock::time_point now);
    void recording_ended();

    const Countdown& countdown_;
    MeetingState state_ = MeetingState::idle;
    bool ended_by_countdown_ = false;
    int told_seconds_left_ = 0;  // as last told, to tell each second once
    SilenceWatch silence_watch_;
    std::optional<int> silent_seconds_;
    QTime silent_since_;  // the wall clock's time when the silence began
    std::optional<double> room_seconds_;
    QTime device_lost_at_;
    QStringList gaps_;
    std::map<Alert, AlertText> active_;
};

}  // namespace app

Q_DECLARE_METATYPE(app::Alert)
Q_DECLARE_METATYPE(app::AlertText)
