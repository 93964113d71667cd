#pragma once

// What the recorder's threads have to tell, carried to the thread that made the mailbox, the GUI
// thread: each letter runs there in the order posted; levels wait merged with those not yet
// delivered. A pipe wakes that thread's event loop. (A signal queued across threads would do the
// same through Qt's event queue, whose lock ThreadSanitizer cannot see.)

#include <QObject>
#include <functional>
#include <mutex>
#include <optional>
#include <vector>

#include "record/recording/levels.h"

namespace record {

class Mailbox : public QObject {
    Q_OBJECT
public:
    explicit Mailbox(QObject* parent = nullptr);
    ~Mailbox() override;

    // From any thread.
    void post(std::function<void()> letter);
    void post_levels(const InputLevels& levels);
    // On the mailbox's thread: runs what waits now, before the caller goes on.
    void deliver();
    bool on_own_thread() const;

signals:
    void levels_delivered(const record::InputLevels& levels);

private:
    void wake_if_asleep();  // with mutex_ held

    std::mutex mutex_;
    std::vector<std::function<void()>> letters_;  // guarded by mutex_
    std::optional<InputLevels> levels_;           // guarded by mutex_
    int wake_pipe_[2] = {-1, -1};
};

}  // namespace record
