/*
 * Turns the starts and stops of capture streams, together with the meeting's state, into at most
 * one standing offer. A map of stream to program says who captures now; while a recording runs,
 * the end of the last stream marks the start of a quiet time, which check() later turns into an
 * offer to end. No timer runs here, so that offer appears only when check() is called at or after
 * the moment next_check() gives.
 */
#include "app/watch/meeting_offers.h"

#include <algorithm>
#include <iterator>

namespace app {

QString shown_program_name(const QString& name) {
    QString shown;
    for (const QChar c : name) {
        // Line breaks, control characters and the marks that turn the text's direction.
        const QChar::Category category = c.category();
        if (category == QChar::Other_Control || category == QChar::Other_Format ||
            category == QChar::Separator_Line || category == QChar::Separator_Paragraph) {
            // A run of such characters leaves one space, so "Zoom\r\nCall" becomes "Zoom Call" and
            // not "ZoomCall".
            if (!shown.endsWith(' ')) shown += ' ';
            continue;
        }
        shown += c;
    }
    shown = shown.simplified();
    if (shown.size() > longest_program_name) {
        // One unit is kept for the ellipsis: 60 units stay whole, 61 are cut to 59 and "…".
        shown.truncate(longest_program_name - 1);
        // Never half of a character that takes two code units.
        if (!shown.isEmpty() && shown.at(shown.size() - 1).isHighSurrogate()) shown.chop(1);
        shown = shown.trimmed() + "…";
    }
    return shown;
}

bool is_meeting_program(const QString& program) {
    static const char* const known[] = {"firefox", "chrom",    "brave",    "edge",      "opera",
                                        "vivaldi", "epiphany", "zoom",     "teams",     "slack",
                                        "skype",   "webex",    "discord",  "jitsi",     "signal",
                                        "element", "telegram", "whatsapp", "mattermost"};
    const QString name = program.toLower();
    // A part such as "chrom" covers several names. An empty name contains none of the parts, so a
    // nameless capture is not taken for a meeting's.
    return std::any_of(std::begin(known), std::end(known),
                       [&](const char* part) { return name.contains(QLatin1String(part)); });
}

QString offer_title(const Offer& offer) {
    return offer.kind == Offer::record ? "Meeting erkannt" : "Meeting beendet?";
}

QString offer_text(const Offer& offer) {
    const QString quoted = "„" + offer.program + "“";
    if (offer.kind == Offer::record) {
        return (offer.program.isEmpty() ? "Das Mikrofon wird benutzt."
                                        : quoted + " benutzt das Mikrofon.") +
               " Soll das Meeting aufgezeichnet werden?";
    }
    if (offer.kind == Offer::stop) {
        return offer.program.isEmpty()
                   ? "Das Meeting scheint beendet: Das Mikrofon wird nicht mehr benutzt."
                   : "Das Meeting scheint beendet: " + quoted + " benutzt das Mikrofon nicht mehr.";
    }
    return {};
}

// The stream is noted in every state. While recording it withdraws an offer to end, while idle it
// may bring an offer to record, and otherwise nothing more happens.
void MeetingOffers::capture_started(quint64 stream, const QString& name, Clock::time_point now) {
    const QString program = shown_program_name(name);
    captures_[stream] = program;
    if (is_running(state_)) {
        // Later code only asks whether seen_ is empty, so leaving out names beyond the limit
        // changes no decision.
        if (seen_.size() < most_programs_remembered) seen_.insert(program);
        quiet_since_.reset();
        if (offer_.kind == Offer::stop) set_offer({});
        return;
    }
    if (state_ != MeetingState::idle) return;
    // Only the offers of the last minutes are remembered, and only so many.
    for (auto it = offered_at_.begin(); it != offered_at_.end();) {
        // A program offered at 10:00 is still held back at 10:04:59 and may be offered again from
        // 10:05.
        it = now - it->second >= offered_once_within ? offered_at_.erase(it) : std::next(it);
    }
    // The old time stays, so the five minutes run from the offer and not from the latest start.
    if (offered_at_.count(program) != 0) return;
    if (offered_at_.size() >= most_programs_remembered) {
        offered_at_.erase(
            std::min_element(offered_at_.begin(), offered_at_.end(),
                             [](const auto& a, const auto& b) { return a.second < b.second; }));
    }
    offered_at_[program] = now;
    set_offer({Offer::record, program});
}

void MeetingOffers::capture_stopped(quint64 stream, Clock::time_point now) {
    const auto found = captures_.find(stream);
    if (found == captures_.end()) return;
    // A copy, because the erase below destroys the map's string.
    const QString program = found->second;
    captures_.erase(found);
    last_stop_ = now;
    if (counts_for_the_meeting(program)) last_meeting_stop_ = now;
    // Asked after the erase: a program with two streams keeps its offer until the second one ends.
    if (offer_.kind == Offer::record && !capturing(offer_.program)) set_offer({});
    // If two streams stop at 20 s and 50 s, the quiet counts from 50 s, and with the default
    // minute the offer to end is due at 110 s.
    if (is_running(state_) && captures_.empty() && !seen_.empty()) {
        quiet_since_ = now;
        last_stopped_ = program;
    }
}

// offered_at_ is kept, so programs reported anew after a reconnect are not offered twice within
// the five minutes.
void MeetingOffers::forget_captures() {
    captures_.clear();
    last_stop_.reset();
    last_meeting_stop_.reset();
    seen_.clear();
    quiet_since_.reset();
    set_offer({});
}

void MeetingOffers::follow(MeetingState state, Clock::time_point) {
    const bool was_running = is_running(state_);
    state_ = state;
    if (is_running(state) && !was_running) {
        // Must be read before the end of this method, where the offer to record is withdrawn.
        named_ = offer_.kind == Offer::record ? offer_.program : QString();
        last_meeting_stop_.reset();
        seen_.clear();
        // Programs that captured before the recording began count as seen too, so the end of a
        // call already going on can bring the offer to end.
        for (const auto& [stream, program] : captures_) seen_.insert(program);
        quiet_since_.reset();
    } else if (!is_running(state)) {
        seen_.clear();
        quiet_since_.reset();
    }
    // An offer belongs to the state it was made in: to record while idle, to end while recording.
    const bool fits = (offer_.kind == Offer::record && state == MeetingState::idle) ||
                      (offer_.kind == Offer::stop && is_running(state));
    if (!fits) set_offer({});
}

void MeetingOffers::dismiss() {
    // The offer to end comes again only after a program captured again and stopped.
    quiet_since_.reset();
    set_offer({});
}

void MeetingOffers::check(Clock::time_point now) {
    if (offer_.kind != Offer::none || !quiet_since_ || now - *quiet_since_ < quiet_time_) return;
    // Each quiet is offered once; next_check() then has nothing until another last stream stops.
    quiet_since_.reset();
    set_offer({Offer::stop, last_stopped_});
}

std::optional<Clock::time_point> MeetingOffers::next_check() const {
    if (!quiet_since_) return std::nullopt;
    return *quiet_since_ + quiet_time_;
}

bool MeetingOffers::meeting_on(Clock::time_point now) const {
    for (const auto& [stream, program] : captures_) {
        if (counts_for_the_meeting(program)) return true;
    }
    // With the default minute this holds at 59 s after the stop and no longer at 60 s.
    return last_meeting_stop_ && now - *last_meeting_stop_ < quiet_time_;
}

bool MeetingOffers::counts_for_the_meeting(const QString& program) const {
    // Without the test for empty, a recording started with no named offer would count every
    // nameless capture.
    return (!named_.isEmpty() && program == named_) || is_meeting_program(program);
}

void MeetingOffers::set_offer(const Offer& offer) {
    // Callers may withdraw freely: changed() comes only on a difference, and after offer_ holds
    // the new value.
    if (offer == offer_) return;
    offer_ = offer;
    emit changed();
}

bool MeetingOffers::capturing(const QString& program) const {
    for (const auto& [stream, name] : captures_) {
        if (name == program) return true;
    }
    return false;
}

}  // namespace app
