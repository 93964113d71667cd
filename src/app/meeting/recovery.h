#pragma once

// Recordings of earlier runs that the service has not accepted: which one to ask about next, the
// question about it, and its submission or discarding.

#include <optional>
#include <set>
#include <string>

#include "record/store.h"

namespace app {

// Each recording pending at the first look is asked about once in this run, oldest first. They
// are looked up afresh for every question: a submission may set other files aside on the way,
// and their keys survive that move.
class PendingQueue {
public:
    explicit PendingQueue(record::PendingRecordings& pending) : pending_(pending) {}
    // The next recording to ask about; nothing once all have been asked. Throws talvik::Error.
    std::optional<record::PendingRecording> next();

private:
    record::PendingRecordings& pending_;
    std::optional<std::set<std::string>> unanswered_;  // keys; set at the first look
};

class Questions;
class Submission;

// Asks, oldest first, what to do with each recording the service has not accepted yet, and does
// it: a submission goes the way of every recording (submission.h), a discard deletes it.
class Recovery {
public:
    Recovery(Questions& questions, Submission& submission, record::PendingRecordings& pending);
    void offer();

private:
    void discard(const record::PendingRecording& recording);

    Questions& questions_;
    Submission& submission_;
    record::PendingRecordings& pending_;
    PendingQueue queue_;
};

}  // namespace app
