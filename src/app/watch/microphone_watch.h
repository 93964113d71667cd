#pragma once

// Which other programs capture from a microphone, as the desktop's audio server tells every
// client that asks (the desktops' "microphone in use" indicators are built on the same): a meeting
// program opens such a stream when its call starts and closes it when the call ends. Only that a
// program captures, and its name, is known here; no audio.
//
// Not counted: Talvik's own streams, the streams of the server's modules (loopbacks, remapped
// sources, echo cancellation), the monitors of outputs and level meters.

#include <QObject>
#include <QString>
#include <memory>

namespace app {

class MicrophoneWatch : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;

signals:
    // `stream` names one capture stream while it lasts; `program` is empty where the platform
    // does not tell it.
    void capture_started(quint64 stream, const QString& program);
    void capture_stopped(quint64 stream);
    // The watch can tell (it follows the audio server's streams), or no longer can.
    void following_changed(bool following);
};

// The platform's watch (microphone_watch_pulse.cpp, microphone_watch_macos.cpp). It connects in
// the background: a missing audio server costs nothing, and after the server restarted the watch
// comes back by itself.
std::unique_ptr<MicrophoneWatch> watch_microphone();

}  // namespace app
