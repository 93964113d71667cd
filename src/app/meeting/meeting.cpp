#include "app/meeting/meeting.h"

#include <algorithm>
#include <cmath>

#include "app/meeting/recovery.h"
#include "app/meeting/submission.h"
#include "app/meeting/user.h"
#include "record/engine.h"

namespace app {

// The user's questions as the meeting asks them: while one waits for its answer, the flow's state
// is asking.
class Meeting::AskedQuestions : public Questions {
public:
    AskedQuestions(Questions& questions, Meeting& meeting)
        : questions_(questions), meeting_(meeting) {}

    std::optional<Credentials> ask_for_credentials(CredentialMemory& memory, const QString& email,
                                                   const QString& refusal) override {
        return asking([&] { return questions_.ask_for_credentials(memory, email, refusal); });
    }
    bool ask_to_retry(const QString& title, const QString& text, const QString& detail) override {
        return asking([&] { return questions_.ask_to_retry(title, text, detail); });
    }
    PendingAnswer ask_about_pending(const EarlierRecording& recording) override {
        return asking([&] { return questions_.ask_about_pending(recording); });
    }
    void warn(const QString& title, const QString& text, const QString& detail) override {
        asking([&] { questions_.warn(title, text, detail); });
    }

private:
    template <typename Question>
    auto asking(Question question) -> decltype(question()) {
        struct Answered {
            Meeting& meeting;
            ~Answered() { meeting.set_asking(false); }
        };
        meeting_.set_asking(true);
        const Answered answered{meeting_};
        return question();
    }

    Questions& questions_;
    Meeting& meeting_;
};

Meeting::Meeting(record::Recorder& recorder, record::PendingRecordings& pending,
                 record::DeviceInfo device, record::DataFolder folder, User& user,
                 UploadTarget target, QObject* parent)
    : QObject(parent),
      recorder_(recorder),
      pending_(pending),
      device_(std::move(device)),
      folder_(std::move(folder)),
      display_(user),
      questions_(std::make_unique<AskedQuestions>(user, *this)),
      submission_(new Submission(*questions_, display_, recorder, pending, std::move(target),
                                 folder_.output(), this)),
      countdown_(recorder.part_seconds()),
      alerts_(countdown_) {
    qRegisterMetaType<app::MeetingState>();
    ticks_.setParent(this);
    ticks_.setObjectName(QStringLiteral("countdown ticks"));
    ticks_.setInterval(1000);
    connect(&ticks_, &QTimer::timeout, this, &Meeting::update_timer);
    connect(&recorder_, &record::Recorder::state_changed, this, &Meeting::update_state);
    connect(&recorder_, &record::Recorder::levels_measured, this,
            [this](const record::InputLevels& levels) {
                if (!running()) return;
                alerts_.add_levels(levels, Clock::now());
                emit levels_measured(levels);
            });
    connect(&recorder_, &record::Recorder::room_measured, &alerts_, &Alerts::set_room);
    // Queued: what follows a failure asks the user, which must not run inside the recorder's
    // delivery.
    connect(&recorder_, &record::Recorder::capture_failed, this, &Meeting::on_capture_failed,
            Qt::QueuedConnection);
    connect(&recorder_, &record::Recorder::device_back, &alerts_, &Alerts::add_gap);
    connect(&recorder_, &record::Recorder::audio_dropped, this, [this](double seconds) {
        alerts_.add_loss(seconds, QTime::currentTime().addMSecs(-std::lround(seconds * 1000)));
    });
    connect(&recorder_, &record::Recorder::recording_file_failed, this,
            &Meeting::on_recording_file_failed, Qt::QueuedConnection);
    connect(&recorder_, &record::Recorder::part_begun, this, [this](int part) {
        if (!running()) return;
        countdown_.part = part;
        alerts_.part_begun();
        emit status_changed(recording_status());
    });
    connect(&alerts_, &Alerts::changed, this, [this] {
        // Other states have their own lines: the notice after a silent recording, say.
        if (running()) emit warnings_changed(alerts_.warnings());
    });

    offer_check_.setSingleShot(true);
    connect(&offer_check_, &QTimer::timeout, this, [this] {
        offers_.check(Clock::now());
        schedule_offer_check();
    });
    connect(&offers_, &MeetingOffers::changed, this,
            [this] { alerts_.show_offer(offers_.offer()); });

    connect(submission_, &Submission::status_changed, this, &Meeting::status_changed);
    connect(submission_, &Submission::recording_exported, this, [this] {
        // Said, not asked: the user may still want to send it.
        if (recorder_.loudest_dbfs() < record::level_floor_dbfs) {
            emit warnings_changed({silent_recording_text()});
        }
    });
    connect(submission_, &Submission::upload_ended, this,
            [this](const QString& title, const QString& body) {
                // Told on the desktop only when the user looks elsewhere, at the meeting, say.
                if (display_.looks_elsewhere()) alerts_.upload_ended(title, body);
            });
}

Meeting::~Meeting() = default;

void Meeting::update_state() {
    State state = State::idle;
    if (flow_running_) {
        state = asking_ ? State::asking : State::submitting;
    } else if (recorder_.state() == record::Recorder::State::capturing) {
        state = State::recording;
    } else if (recorder_.state() == record::Recorder::State::waiting) {
        state = State::waiting;
    }
    if (state == state_) return;
    const State before = std::exchange(state_, state);
    if (!running()) {
        // No countdown tick may start a second submission meanwhile.
        ticks_.stop();
    } else if (!is_running(before)) {
        ticks_.start();
    }
    alerts_.follow(state, Clock::now(), QTime::currentTime());
    offers_.follow(state, Clock::now());
    schedule_offer_check();
    emit state_changed(state);
    // Each state begins without the warnings and notices of the one before; a recording that
    // waits for its device, or is back, keeps its own, and so does the way to the service while
    // it asks the user.
    const bool same_stage =
        (running() && is_running(before)) || (is_submitting(state) && is_submitting(before));
    if (!same_stage) emit warnings_changed({});
}

template <typename Step>
void Meeting::submitting(Step step) {
    flow_running_ = true;
    update_state();
    step();
    flow_running_ = false;
    update_state();
}

QString Meeting::recording_status() const {
    const QString text = "Aufnahme läuft...";
    return countdown_.part > 1 ? text + QString(" (Teil %1)").arg(countdown_.part) : text;
}

void Meeting::start_recording() {
    if (state_ != State::idle) return;
    emit status_changed("Aufnahme läuft...");
    countdown_.part = 1;
    countdown_.seconds_left = countdown_.part_seconds;
    emit remaining_time_changed(countdown_.seconds_left);
    recorder_.start(device_, pending_);
    // The countdown starts with the recorder's new state.
    update_state();
}

void Meeting::stop_recording() {
    if (!running()) return;
    submitting([this] { submission_->submit_recording(); });
}

void Meeting::update_timer() {
    int& left = countdown_.seconds_left;
    if (left > 0) {
        // A tick for each second; and where the recording is ahead of the ticks (it kept the
        // silence of a stretch the program stood still, when no tick came), what it holds.
        const int recorded = static_cast<int>(recorder_.part_seconds_recorded());
        left = std::max(0, std::min(left - 1, countdown_.part_seconds - recorded));
        emit remaining_time_changed(left);
        alerts_.countdown_ticked(meeting_goes_on());
    } else {
        auto_submit_meeting();
    }
}

bool Meeting::meeting_goes_on() const {
    // Past what any meeting lasts, a recording is one that was forgotten: it ends as the countdown
    // always ended it, and is kept.
    if (countdown_.part >= std::max(1, LONGEST_MEETING_SECONDS / countdown_.part_seconds)) {
        return false;
    }
    const auto now = Clock::now();
    if (watch_following_) return offers_.meeting_on(now);
    return alerts_.heard_within(now, std::chrono::minutes(1));
}

void Meeting::begin_next_part() {
    // The part ends where it is full, so the next one may already hold a moment of audio: its
    // countdown starts from there, and the two keep agreeing part after part.
    const double held = recorder_.begin_next_part();
    countdown_.seconds_left = std::max(0, countdown_.part_seconds - static_cast<int>(held));
    emit remaining_time_changed(countdown_.seconds_left);
    alerts_.countdown_ticked();
    ticks_.start();
}

void Meeting::end_part() {
    ticks_.stop();
    if (running() && meeting_goes_on()) {
        begin_next_part();
        return;
    }
    if (running()) {
        alerts_.countdown_ended();
        stop_recording();
    }
    emit status_changed("Automatische Einreichung");
}

std::optional<int> Meeting::count_pending() {
    try {
        const int count = static_cast<int>(pending_.list().size());
        emit pending_counted(count);
        return count;
    } catch (const std::exception&) {
        return std::nullopt;  // asked again when the user opens the window's question
    }
}

void Meeting::tell_of_pending_recordings() {
    const std::optional<int> count = count_pending();
    if (!count || *count == 0 || state_ != State::idle) return;
    alerts_.show_pending(*count);
    emit warnings_changed({pending_text(*count)});
}

void Meeting::offer_pending_recordings() {
    alerts_.show_pending(0);
    if (state_ != State::idle) return;
    // With nothing waiting, the start passes no stage of the way to the service: the desktop is
    // not told of an upload that is not there. Where the folder cannot be read, the recovery's
    // own search tells the user.
    if (count_pending() == 0) return;
    submitting([this] { Recovery(*questions_, *submission_, pending_).offer(); });
    // Those left for later can be asked about again.
    count_pending();
}

void Meeting::capture_started(quint64 stream, const QString& program) {
    offers_.capture_started(stream, program, Clock::now());
    schedule_offer_check();
}

void Meeting::capture_stopped(quint64 stream) {
    offers_.capture_stopped(stream, Clock::now());
    schedule_offer_check();
}

void Meeting::forget_captures() {
    offers_.forget_captures();
    schedule_offer_check();
}

void Meeting::set_watch_following(bool following) { watch_following_ = following; }

void Meeting::dismiss_offer() {
    offers_.dismiss();
    schedule_offer_check();
}

void Meeting::schedule_offer_check() {
    const auto due = offers_.next_check();
    if (!due) {
        offer_check_.stop();
        return;
    }
    const auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(*due - Clock::now());
    offer_check_.start(std::max<std::chrono::milliseconds::rep>(wait.count(), 0));
}

void Meeting::set_asking(bool asking) {
    asking_ = asking;
    update_state();
}

void Meeting::on_recording_file_failed(const QString& reason) {
    if (!running()) return;  // the stop's export reports its own failures
    alerts_.recording_failed("Aufnahme nicht gespeichert",
                             "Die Aufnahme kann nicht auf dem Datenträger gespeichert werden. Sie "
                             "läuft im Arbeitsspeicher weiter.");
    // The recording, its countdown and "Aufnahme beenden" go on while the user reads it.
    display_.warn_meanwhile("Aufnahme nicht gespeichert",
                            "Die Aufnahme kann nicht auf dem Datenträger gespeichert werden.",
                            // What to do first: the reason ends with the system's own words.
                            "Sie läuft im Arbeitsspeicher weiter. Beenden Sie sie mit „Aufnahme "
                            "beenden“, bevor Sie Talvik schließen.\n\n" +
                                reason);
}

namespace {

QString recording_ended_early_text() {
    // The login may still wait for the user, or be cancelled: nothing is uploaded before it.
    return "Die Aufnahme wurde vorzeitig beendet. Was bis dahin aufgenommen wurde, bleibt "
           "gespeichert; Talvik lädt es hoch, sobald Sie angemeldet sind.";
}

}  // namespace

void Meeting::on_capture_failed(const QString& reason, bool interrupted) {
    if (interrupted) {
        if (!running()) return;  // this capture has already been finished
        submitting([&] {
            alerts_.recording_failed("Aufnahmefehler", recording_ended_early_text());
            questions_->warn("Aufnahmefehler", recording_ended_early_text(), reason);
            // What was captured up to the interruption is still worth keeping.
            submission_->submit_recording();
        });
        return;
    }
    // The stream never opened: the recorder has failed already, so the state is idle by now.
    if (state_ == State::submitting) return;
    emit status_changed("Meeting aufzeichnen");
    alerts_.recording_failed("Aufnahmefehler", "Die Aufnahme konnte nicht gestartet werden.");
    questions_->warn("Aufnahmefehler", "Die Aufnahme konnte nicht gestartet werden.", reason);
}

}  // namespace app
