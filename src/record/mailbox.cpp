/*
 * Gathers events and levels from several threads under one mutex and emits them from deliver().
 * The first post into an empty mailbox writes a byte to a pipe, whose notifier runs deliver();
 * later posts only add to what waits. deliver() takes everything at once, then emits events first,
 * levels last.
 */
#include "record/mailbox.h"

#include <fcntl.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QSocketNotifier>

#include "record/platform/os.h"

namespace record {

Mailbox::Mailbox(QObject* parent) : QObject(parent) {
    // Without an application (a tool) nothing listens: what waits is merged.
    if (QCoreApplication::instance() == nullptr || !os::make_pipe(wake_pipe_)) return;
    for (const int fd : wake_pipe_) ::fcntl(fd, F_SETFL, O_NONBLOCK);
    auto* notifier = new QSocketNotifier(wake_pipe_[0], QSocketNotifier::Read, this);
    connect(notifier, &QSocketNotifier::activated, this, &Mailbox::deliver);
}

Mailbox::~Mailbox() {
    for (const int fd : wake_pipe_) {
        if (fd >= 0) ::close(fd);
    }
}

void Mailbox::post(RecorderEvent event) {
    std::lock_guard<std::mutex> lock(mutex_);
    // Before the push: the test for an empty mailbox decides whether a byte is written.
    wake_if_asleep();
    events_.push_back(std::move(event));
}

void Mailbox::post_levels(const InputLevels& levels) {
    std::lock_guard<std::mutex> lock(mutex_);
    wake_if_asleep();
    if (levels_) {
        levels_->merge(levels);
    } else {
        levels_ = levels;
    }
}

void Mailbox::wake_if_asleep() {
    // An empty mailbox means deliver() has taken everything: one byte wakes it for the next.
    const bool asleep = events_.empty() && !levels_;
    if (asleep && wake_pipe_[1] >= 0) (void)!::write(wake_pipe_[1], "!", 1);
}

void Mailbox::deliver() {
    // The pipe is drained before the swap; the other way round, a newer post's byte could be
    // swallowed, and a mailbox that is not empty sends no other.
    char drained[64];
    while (wake_pipe_[0] >= 0 && ::read(wake_pipe_[0], drained, sizeof drained) > 0) {
    }
    std::vector<RecorderEvent> events;
    std::optional<InputLevels> levels;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        events.swap(events_);
        levels.swap(levels_);
    }
    // Emitted without the lock, so that a slot may post again.
    for (const RecorderEvent& event : events) emit event_delivered(event);
    if (levels) emit levels_delivered(*levels);
}

}  // namespace record
