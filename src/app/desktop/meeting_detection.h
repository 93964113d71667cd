#pragma once

// "Meetings erkennen": whether Talvik watches for programs that capture from a microphone and
// tells the meeting of them. On unless the user switched it off, which Talvik's settings
// remember; off, it keeps no connection to the audio server at all.

#include <QObject>
#include <memory>

#include "app/watch/microphone_watch.h"

namespace app {

class Meeting;

class MeetingDetection : public QObject {
    Q_OBJECT
public:
    // As the settings have it.
    explicit MeetingDetection(Meeting& meeting, QObject* parent = nullptr);
    ~MeetingDetection() override;

    bool enabled() const { return watch_ != nullptr; }

public slots:
    // The user's switch, remembered.
    void set_enabled(bool enabled);

signals:
    void enabled_changed(bool enabled);

private:
    void watch(bool enabled);

    Meeting& meeting_;
    std::unique_ptr<MicrophoneWatch> watch_;
};

}  // namespace app
