#pragma once

// What Talvik asks of the desktop while a meeting is recorded (also while it waits for its device)
// and while a finished one is exported or uploaded: that it neither goes idle (the screen locked,
// the machine suspended after a while) nor suspends, nor logs out where it supports holding that
// off, with a reason the desktop shows. While a dialog of the flow waits for the user nothing runs,
// and nothing is held.

#include <QObject>
#include <QString>
#include <memory>
#include <optional>

#include "app/meeting_state.h"

namespace app {

// The reason the desktop is given in a state; none where nothing is held.
std::optional<QString> inhibition_reason(MeetingState state);

// One inhibition at a time, following the meeting's state. On Linux through the desktop's
// services on the session bus, asynchronously; on macOS through a power assertion and an activity.
// A desktop without any records as before, with no message.
class DesktopInhibition : public QObject {
    Q_OBJECT
public:
    explicit DesktopInhibition(QObject* parent = nullptr);
    // Releases what is held; the system does the rest when the program ends otherwise.
    ~DesktopInhibition() override;

public slots:
    void follow(app::MeetingState state);

private:
    class Platform;  // the platform's file
    const std::unique_ptr<Platform> platform_;
};

}  // namespace app
