/*
 * Turns the meeting's events into German alert texts and decides when each alert is raised,
 * replaced or taken back. Calls from outside update the recording's state (silence, disk room,
 * gaps, the countdown's last told second), and raise() and withdraw() compare the outcome with
 * active_, the one record of what stands. They alone change active_ and emit raised and withdrawn,
 * so a repeated call with the same outcome tells nobody twice. The signal changed is separate: the
 * methods that alter what warnings() or tray_state() read emit it themselves. follow() has to
 * report a running state first, since most of the recording's events are dropped without one.
 */
#include "app/meeting/alerts.h"

#include <cmath>

#include "app/constants.h"

namespace app {

namespace {

// The notice before the countdown ends: time enough to stop and start again at a pause.
constexpr int ending_notice_seconds = 5 * 60;

}  // namespace

// Whole minutes and the rest, leaving out a part that is zero: 45 gives "45 Sekunden", 60 "1
// Minute", 90 "1 Minute und 30 Sekunden". Zero and negative values end in the "weniger als" text.
QString duration_text(int seconds) {
    const int minutes = seconds / 60;
    const int rest = seconds % 60;
    const QString minute_words = minutes == 1 ? "1 Minute" : QString("%1 Minuten").arg(minutes);
    const QString second_words = rest == 1 ? "1 Sekunde" : QString("%1 Sekunden").arg(rest);
    if (seconds < 1) return "weniger als 1 Sekunde";
    if (minutes == 0) return second_words;
    return rest == 0 ? minute_words : minute_words + " und " + second_words;
}

QString countdown_ending_text() {
    return QString("Die Aufnahme endet in %1.").arg(duration_text(ending_notice_seconds));
}

QString countdown_ended_text(int recorded_seconds) {
    // The login may still wait for the user: nothing is uploaded before it.
    return QString(
               "Die Aufnahme wurde nach %1 beendet und ist gespeichert. Talvik lädt sie hoch, "
               "sobald Sie angemeldet sind.")
        .arg(duration_text(recorded_seconds));
}

QString next_part_soon_text() {
    return QString(
               "In %1 beginnt ein neuer Teil der Aufnahme; sie läuft ohne Unterbrechung "
               "weiter.")
        .arg(duration_text(ending_notice_seconds));
}

QString part_begun_text(int part) {
    return QString("Die Aufnahme läuft als Teil %1 weiter.").arg(part);
}

QString device_lost_text() {
    return QString(
               "„%1“ ist nicht verfügbar – die Aufnahme wird fortgesetzt, sobald es zurück ist.")
        .arg(INPUT_DEVICE_NAME);
}

// The order matters: recording_started() withdraws device_lost, so it must run before the step
// that may raise it. changed comes last, when state, alerts and lines agree again.
void Alerts::follow(MeetingState state, Clock::time_point now, QTime at) {
    const MeetingState before = std::exchange(state_, state);
    if (state == before) return;
    if (!is_running(before) && is_running(state)) recording_started(now);
    if (state == MeetingState::waiting) {
        device_lost_at_ = at;
        raise(Alert::device_lost, {"Talvik", device_lost_text(), true});
    } else if (before == MeetingState::waiting) {
        withdraw(Alert::device_lost);
    }
    if (before == MeetingState::waiting && state == MeetingState::recording) {
        // The silence of the gap was no microphone's: the watch begins anew.
        silence_watch_.start(now);
        silent_seconds_.reset();
    }
    if (is_running(before) && !is_running(state)) recording_ended();
    emit changed();
}

// Offers and the notice of pending recordings are left standing, as they do not belong to the
// earlier recording.
void Alerts::recording_started(Clock::time_point now) {
    for (Alert alert : {Alert::no_sound, Alert::disk_room, Alert::recording_failed,
                        Alert::countdown, Alert::upload, Alert::device_lost, Alert::interruption}) {
        withdraw(alert);
    }
    gaps_.clear();
    ended_by_countdown_ = false;
    // Taken as already told, so a first tick that still reads the starting value does nothing.
    told_seconds_left_ = countdown_.seconds_left;
    silence_watch_.start(now);
    silent_seconds_.reset();
    room_seconds_.reset();
}

void Alerts::recording_ended() {
    silent_seconds_.reset();
    room_seconds_.reset();
    withdraw(Alert::no_sound);
    withdraw(Alert::disk_room);
    gaps_.clear();
    // The end text outlives the recording when countdown_ended() came before the state changed. A
    // mere notice, or the word of a new part with its "stop" action, would be pointless now and
    // goes.
    if (!ended_by_countdown_) withdraw(Alert::countdown);
}

// device_lost_at_ keeps its value after the device is back, so the gap is dated from when the wait
// began.
void Alerts::add_gap(double gap_seconds) { add_gap_at(gap_seconds, device_lost_at_); }

void Alerts::add_gap_at(double gap_seconds, QTime at) {
    if (!is_running(state_)) return;
    // Rounded to whole seconds but never to zero: 2.6 becomes 3, and 0.3 becomes 1.
    gaps_ << QString("Unterbrechung von %1 s um %2")
                 .arg(std::max(1L, std::lround(gap_seconds)))
                 .arg(at.toString("HH:mm"));
    emit changed();
}

void Alerts::add_loss(double seconds, QTime at) {
    if (!is_running(state_)) return;
    add_gap_at(seconds, at);
    // The state check above ensures that add_gap_at() has just appended a line, so last() is this
    // gap.
    raise(Alert::interruption, {"Talvik", gaps_.last() + " – die Aufnahme läuft weiter."});
}

void Alerts::add_levels(const record::InputLevels& levels, Clock::time_point now) {
    if (state_ != MeetingState::recording) return;
    silence_watch_.add(levels, now);
    const std::optional<int> silent = silence_watch_.warning_seconds(now);
    // Levels may come many times a second; work is done when the whole number of silent seconds
    // changes, or when silence begins or ends.
    if (silent == silent_seconds_) return;
    // Fixed once, as the silence is first reported: told of 30 silent seconds at 10:05:30, it
    // keeps 10:05:00. The text built from it therefore stays the same while the seconds count on.
    if (silent && !silent_seconds_) silent_since_ = QTime::currentTime().addSecs(-*silent);
    silent_seconds_ = silent;
    update_recording_alerts();
}

void Alerts::set_room(double seconds_of_room) {
    if (!is_running(state_)) return;
    room_seconds_ = seconds_of_room;
    update_recording_alerts();
}

void Alerts::countdown_ticked(bool goes_on) {
    const int seconds_left = countdown_.seconds_left;
    // Several ticks within one second count once, which also keeps the notice below from being
    // raised again at 300.
    if (!is_running(state_) || seconds_left == told_seconds_left_) return;
    told_seconds_left_ = seconds_left;
    if (seconds_left == ending_notice_seconds) {
        raise(Alert::countdown,
              {"Talvik", goes_on ? next_part_soon_text() : countdown_ending_text()});
    }
    update_recording_alerts();  // the room is measured against what the countdown has left
}

void Alerts::countdown_ended() {
    if (!is_running(state_)) return;
    raise(Alert::countdown, {"Talvik", countdown_ended_text(countdown_.recorded_seconds())});
    // Must be set while the state still runs: recording_ended() reads it to leave the text
    // standing.
    ended_by_countdown_ = true;
}

// Replaces the notice under the same alert. ended_by_countdown_ stays false, since the recording
// goes on.
void Alerts::part_begun() {
    if (!is_running(state_)) return;
    raise(Alert::countdown,
          {"Talvik", part_begun_text(countdown_.part), false, {{"stop", "Aufnahme beenden"}}});
    emit changed();
}

void Alerts::update_recording_alerts() {
    // Raised once when the silence begins, not again for every second it lasts.
    if (!silent_seconds_) {
        withdraw(Alert::no_sound);
    } else if (!active(Alert::no_sound)) {
        raise(Alert::no_sound, {"Kein Ton", silence_warning_text(silent_since_), true});
    }
    // Depends on both the room and the seconds left, so either one changing can raise, reword or
    // withdraw the alert. An empty text means there is nothing to warn of.
    const QString room =
        room_seconds_ ? disk_room_warning_text(*room_seconds_, countdown_.seconds_left) : QString();
    if (room.isEmpty()) {
        withdraw(Alert::disk_room);
    } else {
        raise(Alert::disk_room, {"Speicherplatz", room, true});
    }
    emit changed();
}

void Alerts::recording_failed(const QString& title, const QString& body) {
    raise(Alert::recording_failed, {title, body, true});
    emit changed();
}

// No changed here: neither the warning lines nor the tray state reads this alert.
void Alerts::upload_ended(const QString& title, const QString& body) {
    raise(Alert::upload, {title, body});
}

// May be called repeatedly with the same offer: raise() ignores an equal text, while a different
// one replaces the offer shown.
void Alerts::show_offer(const Offer& offer) {
    if (offer.kind == Offer::none) {
        withdraw(Alert::offer);
        return;
    }
    const AlertAction action = offer.kind == Offer::record
                                   ? AlertAction{"record", "Aufzeichnen"}
                                   : AlertAction{"stop", "Aufnahme beenden"};
    raise(
        Alert::offer,
        {offer_title(offer), offer_text(offer), false, {action, {"dismiss", "Nicht jetzt"}}, true});
}

void Alerts::show_pending(int count) {
    if (count == 0) {
        withdraw(Alert::pending);
        return;
    }
    raise(Alert::pending,
          {"Frühere Aufnahmen", pending_text(count), false, {{"pending", "Anzeigen"}}});
}

QString pending_text(int count) {
    return count == 1 ? QString("Eine frühere Aufnahme wurde noch nicht hochgeladen.")
                      : QString("%1 frühere Aufnahmen wurden noch nicht hochgeladen.").arg(count);
}

QStringList Alerts::warnings() const {
    QStringList lines;
    if (state_ == MeetingState::waiting) lines << device_lost_text();
    if (silent_seconds_) lines << silence_warning_text(silent_since_);
    // The body is reused as raised, so the window's line and the notification say the same.
    if (active(Alert::disk_room)) lines << active_.at(Alert::disk_room).body;
    return lines + gaps_;
}

TrayState Alerts::tray_state() const {
    // Comes first, so a recording_failed alert that still stands after the recording does not keep
    // the tray on warning.
    if (!is_running(state_)) return TrayState::idle;
    const bool warned = state_ == MeetingState::waiting || active(Alert::no_sound) ||
                        active(Alert::disk_room) || active(Alert::recording_failed);
    return warned ? TrayState::warning : TrayState::recording;
}

void Alerts::raise(Alert alert, const AlertText& text) {
    auto found = active_.find(alert);
    if (found != active_.end() && found->second == text) return;
    // Stored before the signal, so a slot that asks for warnings() or tray_state() already sees
    // the new text.
    active_[alert] = text;
    emit raised(alert, text);
}

void Alerts::withdraw(Alert alert) {
    // Silent for an alert that is not up, so callers may withdraw without checking. Once erased,
    // even the same text counts as new.
    if (active_.erase(alert) != 0) emit withdrawn(alert);
}

}  // namespace app
