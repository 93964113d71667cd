#pragma once

// When Talvik offers to record a meeting, or to end its recording, decided from the programs that
// capture from a microphone and the meeting's state; the user decides. An offer to record comes
// when another program starts capturing while nothing is recorded, and goes when that program
// stops, when a recording starts any way, or on "Nicht jetzt". An offer to end comes when every
// program seen capturing since the recording started has stopped for the quiet time, and goes
// when one captures again or the recording ends.

#include <QObject>
#include <QString>
#include <chrono>
#include <map>
#include <optional>
#include <set>

#include "app/meeting_state.h"
#include "app/watch/level_watch.h"

namespace app {

struct Offer {
    enum Kind { none, record, stop };
    Kind kind = none;
    QString program;  // empty where the platform does not tell the program's name
    bool operator==(const Offer& other) const {
        return kind == other.kind && program == other.program;
    }
};

// "Meeting erkannt" and its text, and the offer to end.
QString offer_title(const Offer& offer);
QString offer_text(const Offer& offer);
// Another program's name as Talvik shows it: any local program sets its own, so it is only text
// of one line, reads in its own order, and is at most this long.
constexpr int longest_program_name = 60;
QString shown_program_name(const QString& name);
// A browser or a meeting client, by the name the audio server tells.
bool is_meeting_program(const QString& program);

class MeetingOffers : public QObject {
    Q_OBJECT
public:
    // A program that stops and captures again within this time (a browser does so when the
    // device changes) is not offered again.
    static constexpr auto offered_once_within = std::chrono::minutes(5);
    // The programs remembered for that, and as seen while recording: the most, so that a flood
    // of streams of new names costs no memory.
    static constexpr std::size_t most_programs_remembered = 64;
    static constexpr auto default_quiet_time = std::chrono::seconds(60);

    void set_quiet_time(Clock::duration quiet_time) { quiet_time_ = quiet_time; }

    // A stream of another program that captures from a microphone, or one that ended.
    void capture_started(quint64 stream, const QString& program, Clock::time_point now);
    void capture_stopped(quint64 stream, Clock::time_point now);
    // The watch ended: nothing is known to capture any more, and nothing is offered.
    void forget_captures();
    void follow(MeetingState state, Clock::time_point now);
    // "Nicht jetzt".
    void dismiss();
    // The offer to end, once its time has come.
    void check(Clock::time_point now);
    // When check() has something to decide, if it has.
    std::optional<Clock::time_point> next_check() const;
    // Whether the meeting seems to go on, as its recording's part ends: a program that counts for
    // it captures, or stopped less than the quiet time ago. The program the offer named when the
    // recording started counts, and any program people hold meetings in; another that keeps a
    // microphone open (a dictation tool, say) does not, or a forgotten recording would go on
    // part after part.
    bool meeting_on(Clock::time_point now) const;

    const Offer& offer() const { return offer_; }

signals:
    void changed();

private:
    void set_offer(const Offer& offer);
    bool capturing(const QString& program) const;
    bool counts_for_the_meeting(const QString& program) const;

    MeetingState state_ = MeetingState::idle;
    Clock::duration quiet_time_ = default_quiet_time;
    std::map<quint64, QString> captures_;  // stream → program
    std::map<QString, Clock::time_point> offered_at_;
    // While recording: the programs seen capturing since it started, and since when none has.
    std::set<QString> seen_;
    std::optional<Clock::time_point> quiet_since_;
    std::optional<Clock::time_point> last_stop_;  // of any program's capture
    QString named_;  // the program whose offer stood as the recording started
    std::optional<Clock::time_point> last_meeting_stop_;  // of one that counts for the meeting
    QString last_stopped_;
    Offer offer_;
};

}  // namespace app
