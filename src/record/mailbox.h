#pragma once

// What the recorder's threads have to tell, carried to the thread that made the mailbox, the GUI
// thread: each event is delivered there in the order posted; levels wait merged with those not
// yet delivered. A pipe wakes that thread's event loop. (A signal queued across threads would do
// the same through Qt's event queue, whose lock ThreadSanitizer cannot see.)

#include <QObject>
#include <mutex>
#include <optional>
#include <vector>

#include "record/recorder_events.h"
#include "record/recording/levels.h"

namespace record {

class Mailbox : public QObject {
    Q_OBJECT
public:
    explicit Mailbox(QObject* parent = nullptr);
    ~Mailbox() override;

    // From any thread.
    void post(RecorderEvent event);
    void post_levels(const InputLevels& levels);
    // On the mailbox's thread: delivers what waits now, before the caller goes on.
    void deliver();

signals:
    void event_delivered(const record::RecorderEvent& event);
    void levels_delivered(const record::InputLevels& levels);

private:
    void wake_if_asleep();  // with mutex_ held

    std::mutex mutex_;
    std::vector<RecorderEvent> events_;  // guarded by mutex_
    std::optional<InputLevels> levels_;  // guarded by mutex_
    int wake_pipe_[2] = {-1, -1};
};

}  // namespace record
