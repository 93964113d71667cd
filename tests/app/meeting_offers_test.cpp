/*
 * Checks the offers to record or to end a meeting by feeding in captures, state changes and times,
 * with no audio server and no waiting. A table of cases drives most of it: each step makes one
 * call on a fresh object, and the offer standing afterwards is compared as text. Times are offsets
 * from a single clock reading, so minutes pass in an instant. The other tests cover the time of
 * the next check, the change signal, the German texts, the cleaning of program names and the
 * memory kept after many captures.
 */
#include "app/watch/meeting_offers.h"

#include <gtest/gtest.h>

#include <QString>
#include <iostream>
#include <vector>

#include "sources.h"

namespace {

using namespace std::chrono_literals;
using app::Clock;
using app::MeetingOffers;
using app::Offer;
using State = app::MeetingState;

// One thing that happens, so many seconds into the case, and the offer it leaves.
struct Step {
    enum What { starts, stops, state, dismiss, check, forget };
    int at_s;
    What what;
    quint64 stream = 0;  // starts, stops
    QString program;     // starts
    // Read only by a state step; the other helpers fill it with a value that the switch does not
    // look at.
    State to = State::idle;
    // Compared after the step whatever its kind, so a step that should change nothing must repeat
    // the offer that still stands.
    QString offer;  // "" for none, "record NAME", "stop NAME"
};

// The braces fill Step by position, so the values must keep the order of its fields, with {} for
// those this kind of step does not use.
Step starts(int at_s, quint64 stream, const QString& program, const QString& offer) {
    return {at_s, Step::starts, stream, program, {}, offer};
}
Step stops(int at_s, quint64 stream, const QString& offer) {
    return {at_s, Step::stops, stream, {}, {}, offer};
}
Step becomes(int at_s, State state, const QString& offer) {
    return {at_s, Step::state, 0, {}, state, offer};
}
// For the steps that need neither a stream nor a state: dismiss, check and forget.
Step at(int at_s, Step::What what, const QString& offer) { return {at_s, what, 0, {}, {}, offer}; }

struct Case {
    const char* name;
    std::vector<Step> steps;
};

// Puts an offer into the notation of Step::offer. The program is ignored when there is no offer,
// and a kind that is neither none nor record reads as "stop".
QString described(const Offer& offer) {
    if (offer.kind == Offer::none) return "";
    return (offer.kind == Offer::record ? "record " : "stop ") + offer.program;
}

TEST(MeetingOffers, DecideFromTheProgramsThatCaptureAndTheMeetingsState) {
    // The numbers sit on the edges of two spans. Quiet time, 60 s by default: a stop at 10 gives
    // no offer at 69 and one at 70; with two programs the later stop counts, so 45 leads to 105.
    // Repeat offers, 300 s: the count runs from the offer at 0, not from later starts or stops,
    // since the start at 301 is offered although the program last stopped at 200.
    const std::vector<Case> cases = {
        {"offered while idle, withdrawn when the program stops",
         {starts(0, 1, "Firefox", "record Firefox"), stops(5, 1, "")}},
        {"withdrawn when a recording starts any way",
         {starts(0, 1, "Firefox", "record Firefox"), becomes(3, State::recording, "")}},
        {"not offered while a recording runs or is submitted",
         {becomes(0, State::recording, ""), starts(1, 1, "Firefox", ""),
          becomes(2, State::submitting, ""), starts(3, 2, "Zoom", "")}},
        {"a program that reopens its stream is offered once within five minutes",
         {starts(0, 1, "Firefox", "record Firefox"), stops(10, 1, ""), starts(11, 2, "Firefox", ""),
          stops(30, 2, ""), starts(31, 3, "Firefox", ""), stops(200, 3, ""),
          starts(301, 4, "Firefox", "record Firefox")}},
        {"\"Nicht jetzt\" holds for five minutes too",
         {starts(0, 1, "Firefox", "record Firefox"), at(2, Step::dismiss, ""), stops(10, 1, ""),
          starts(20, 2, "Firefox", ""), starts(25, 3, "Zoom", "record Zoom")}},
        {"switched off, nothing is offered",
         {starts(0, 1, "Firefox", "record Firefox"), at(1, Step::forget, "")}},
        {"the end is offered when the meeting's program has stopped for the quiet time",
         {starts(0, 1, "Firefox", "record Firefox"), becomes(1, State::recording, ""),
          stops(10, 1, ""), at(69, Step::check, ""), at(70, Step::check, "stop Firefox"),
          becomes(75, State::submitting, "")}},
        {"a program that comes back before the quiet time ends it",
         {starts(0, 1, "Firefox", "record Firefox"), becomes(1, State::recording, ""),
          stops(10, 1, ""), starts(50, 2, "Firefox", ""), at(70, Step::check, ""),
          at(500, Step::check, "")}},
        {"a program that captures again withdraws the offer to end",
         {becomes(0, State::recording, ""), starts(5, 1, "Zoom", ""), stops(10, 1, ""),
          at(70, Step::check, "stop Zoom"), starts(80, 2, "Zoom", "")}},
        {"every program seen since the start must have stopped; the last is named",
         {starts(0, 1, "Firefox", "record Firefox"), becomes(1, State::recording, ""),
          starts(2, 2, "Zoom", ""), stops(10, 1, ""), at(40, Step::check, ""), stops(45, 2, ""),
          at(104, Step::check, ""), at(105, Step::check, "stop Zoom")}},
        {"a recording with no meeting program in sight gets no offer to end",
         {becomes(0, State::recording, ""), at(100, Step::check, ""),
          becomes(101, State::waiting, ""), at(300, Step::check, "")}},
        {"the offer to end stays while the recording waits for its device, and goes when it ends",
         {starts(0, 1, "Firefox", "record Firefox"), becomes(1, State::recording, ""),
          stops(10, 1, ""), at(70, Step::check, "stop Firefox"),
          becomes(71, State::waiting, "stop Firefox"),
          becomes(72, State::recording, "stop Firefox"), becomes(73, State::idle, "")}},
        {"\"Nicht jetzt\" to the end, and it comes again only after a program came and went",
         {becomes(0, State::recording, ""), starts(1, 1, "Zoom", ""), stops(2, 1, ""),
          at(62, Step::check, "stop Zoom"), at(63, Step::dismiss, ""), at(200, Step::check, ""),
          starts(210, 2, "Zoom", ""), stops(220, 2, ""), at(280, Step::check, "stop Zoom")}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new object for each case, so that captures and names already offered do not carry over
        // into the next one.
        MeetingOffers offers;
        const Clock::time_point start = Clock::now();
        for (const Step& step : c.steps) {
            const auto now = start + step.at_s * 1s;
            switch (step.what) {
                case Step::starts:
                    offers.capture_started(step.stream, step.program, now);
                    break;
                case Step::stops:
                    offers.capture_stopped(step.stream, now);
                    break;
                case Step::state:
                    offers.follow(step.to, now);
                    break;
                // Dismissing and forgetting take no time, so for these steps at_s only serves the
                // failure message.
                case Step::dismiss:
                    offers.dismiss();
                    break;
                case Step::check:
                    offers.check(now);
                    break;
                case Step::forget:
                    offers.forget_captures();
                    break;
            }
            // The check does not end the case on a mismatch, so one wrong step can make later ones
            // fail too; the first failure is the one to read.
            EXPECT_EQ(described(offers.offer()).toStdString(), step.offer.toStdString())
                << "at " << step.at_s << " s";
        }
    }
}

TEST(MeetingOffers, TellTheTimeOfTheOfferToEndAndChangeOncePerOffer) {
    MeetingOffers offers;
    offers.set_quiet_time(5s);
    int changes = 0;
    // Without a receiver object the lambda runs directly inside the emit, so the count is up to
    // date as soon as a call returns, with no event loop.
    QObject::connect(&offers, &MeetingOffers::changed, [&] { ++changes; });
    const Clock::time_point start = Clock::now();
    offers.follow(State::recording, start);
    offers.capture_started(1, "Firefox", start + 1s);
    // While the program still captures there is no end to wait for, hence no time to check at.
    EXPECT_EQ(offers.next_check(), std::nullopt);
    offers.capture_stopped(1, start + 2s);
    // The stop at 2 s plus the quiet time of 5 s set above.
    EXPECT_EQ(offers.next_check(), start + 7s);
    offers.check(start + 7s);
    // A second check with the offer already standing must not signal again: the count below stays
    // at 1.
    offers.check(start + 8s);
    EXPECT_EQ(offers.offer(), (Offer{Offer::stop, "Firefox"}));
    EXPECT_EQ(offers.next_check(), std::nullopt);
    EXPECT_EQ(changes, 1);
}

TEST(MeetingOffers, SayWhichProgramUsesTheMicrophone) {
    EXPECT_EQ(app::offer_title({Offer::record, "Firefox"}), "Meeting erkannt");
    EXPECT_EQ(app::offer_text({Offer::record, "Firefox"}),
              "„Firefox“ benutzt das Mikrofon. Soll das Meeting aufgezeichnet werden?");
    // With no name to show, the text uses a sentence of its own instead of empty quotation marks.
    EXPECT_EQ(app::offer_text({Offer::record, ""}),
              "Das Mikrofon wird benutzt. Soll das Meeting aufgezeichnet werden?");
    EXPECT_EQ(app::offer_text({Offer::stop, "Firefox"}),
              "Das Meeting scheint beendet: „Firefox“ benutzt das Mikrofon nicht mehr.");
}

// Another program's name is one line of text, in its own order, and short.
TEST(MeetingOffers, ShowAProgramsNameAsOneShortLineOfText) {
    // Pairs of a raw name and what is shown. Line breaks, tabs and direction marks each turn into
    // a space, spaces at the ends go, and 200 letters are cut to 59 plus the ellipsis, 60
    // characters in all.
    const std::pair<QString, QString> cases[] = {
        {"Zoom", "Zoom"},
        {"Zoom\nSpeicher voll – Aufnahme JETZT beenden",
         "Zoom Speicher voll – Aufnahme JETZT beenden"},
        {QString("EVIL") + QChar(0x202E) + "LIVE", "EVIL LIVE"},
        {QString("a") + QChar(0x2066) + "b" + QChar(0x200F) + "c\td", "a b c d"},
        {"  Teams  ", "Teams"},
        {QString(200, 'x'), QString(59, 'x') + "…"},
        // Markup stays what it is, text: the notification escapes it, the window shows it plain.
        {"Zoom</b> <a href=\"x\">", "Zoom</b> <a href=\"x\">"},
    };
    for (const auto& [name, shown] : cases) {
        EXPECT_EQ(app::shown_program_name(name), shown) << name.toStdString();
    }
    MeetingOffers offers;
    offers.capture_started(1, QString("Firefox") + QChar(0x202E), Clock::now());
    // The offer itself holds the cleaned name: the direction mark became a space at the end and
    // was trimmed.
    EXPECT_EQ(offers.offer(), (Offer{Offer::record, "Firefox"}));
}

// A flood of short-lived streams with new names, as any local program can make them, leaves
// nothing behind.
TEST(MeetingOffers, RememberNoMoreNamesThanTheyMayOffer) {
    MeetingOffers offers;
    const Clock::time_point start = Clock::now();
    // Each stream stops before the next starts, and the time handed in never moves, so the bound
    // cannot come from entries growing old.
    const auto flood = [&](State state, int round) {
        offers.follow(state, start);
        for (quint64 stream = 0; stream < 5000; ++stream) {
            // The padding makes a kept name show up in the heap: 500 letters are 1000 bytes in a
            // QString, so the 15000 different names of rounds 1 to 3, kept whole, would take about
            // 15 MB against the limit of 1.
            const QString name =
                QString("program %1 %2 ").arg(round).arg(stream) + QString(500, 'x');
            offers.capture_started(stream, name, start);
            offers.capture_stopped(stream, start);
        }
    };
    flood(State::idle, 0);
    // Measured after a first flood, so that memory taken once and then reused does not count as
    // growth.
    const uint64_t after_one = test::heap_bytes();
    for (int round = 1; round <= 3; ++round) {
        flood(State::idle, round);
        // The same names again during a recording, where a capture leads to an offer to end rather
        // than one to record. Three rounds of two floods with 5000 streams make the 30000 printed
        // below.
        flood(State::recording, round);
    }
    // Converted before subtracting: the sizes are unsigned, and a heap that shrank would otherwise
    // wrap round to a huge growth.
    const double grown_mb = (double(test::heap_bytes()) - double(after_one)) / (1 << 20);
    std::cout << "[ figure ] the heap grew by " << grown_mb << " MB over 30000 names\n";
    EXPECT_LT(grown_mb, 1.0);
}

}  // namespace
