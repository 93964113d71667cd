// macOS: built only there; untested. Core Audio tells whether some program runs the default input
// device, not which one, and counts Talvik's own recording too: the offer then names no program,
// and while Talvik records the microphone never looks free.

#include <CoreAudio/CoreAudio.h>
#include <dispatch/dispatch.h>

#include "app/watch/microphone_watch.h"

namespace app {

namespace {

AudioObjectPropertyAddress address(AudioObjectPropertySelector selector) {
    return {selector, kAudioObjectPropertyScopeGlobal, kAudioObjectPropertyElementMaster};
}

// device_ and running_ are used only on queue_, a serial queue: the listeners run there, and the
// constructor and destructor send their work to it. The signals are posted to this object's own
// thread.
class CoreAudioMicrophoneWatch : public MicrophoneWatch {
public:
    CoreAudioMicrophoneWatch() : queue_(dispatch_queue_create("talvik.mic", nullptr)) {
        // One block serves both properties: whichever changed, look() reads device and running
        // state anew.
        changed_ = ^(UInt32, const AudioObjectPropertyAddress*) {
          look();
        };
        const auto default_input = address(kAudioHardwarePropertyDefaultInputDevice);
        AudioObjectAddPropertyListenerBlock(kAudioObjectSystemObject, &default_input, queue_,
                                            changed_);
        // The listener tells only changes, so the state at the start needs a look of its own. It
        // comes after the listener is added, so no change falls between.
        dispatch_async(queue_, ^{
          look();
        });
    }

    ~CoreAudioMicrophoneWatch() override {
        const auto default_input = address(kAudioHardwarePropertyDefaultInputDevice);
        AudioObjectRemovePropertyListenerBlock(kAudioObjectSystemObject, &default_input, queue_,
                                               changed_);
        // Waits for the blocks queued before it, then takes the listener off the device. Running
        // the destructor on queue_ itself would deadlock here.
        dispatch_sync(queue_, ^{
          follow(kAudioObjectUnknown);
        });
        dispatch_release(queue_);
    }

private:
    // On the queue: the default input device, and whether some program runs it.
    void look() {
        AudioObjectID device = kAudioObjectUnknown;
        UInt32 size = sizeof device;
        const auto default_input = address(kAudioHardwarePropertyDefaultInputDevice);
        AudioObjectGetPropertyData(kAudioObjectSystemObject, &default_input, 0, nullptr, &size,
                                   &device);
        // The switch comes first, so that the running state below is read from the new device.
        if (device != device_) follow(device);
        UInt32 running = 0;
        size = sizeof running;
        const auto somewhere = address(kAudioDevicePropertyDeviceIsRunningSomewhere);
        if (device_ != kAudioObjectUnknown) {
            AudioObjectGetPropertyData(device_, &somewhere, 0, nullptr, &size, &running);
        }
        // A listener's call without a real change reports nothing, so starts and stops alternate.
        if ((running != 0) != running_) report(running != 0);
    }

    void report(bool running) {
        running_ = running;
        // Copied now, since device_ may be another by the time the lambda runs on the object's
        // thread.
        const quint64 stream = device_;
        QMetaObject::invokeMethod(
            this,
            [this, stream, running] {
                if (running) {
                    emit capture_started(stream, QString());
                } else {
                    emit capture_stopped(stream);
                }
            },
            Qt::QueuedConnection);
    }

    void follow(AudioObjectID device) {
        const auto somewhere = address(kAudioDevicePropertyDeviceIsRunningSomewhere);
        if (device_ != kAudioObjectUnknown) {
            AudioObjectRemovePropertyListenerBlock(device_, &somewhere, queue_, changed_);
        }
        // Reported while device_ is still the old one, so the stop carries the same stream number
        // as its start. Going from running device 5 to running device 7 gives stop 5, then start 7
        // from look().
        if (running_) report(false);
        device_ = device;
        if (device_ != kAudioObjectUnknown) {
            AudioObjectAddPropertyListenerBlock(device_, &somewhere, queue_, changed_);
        }
    }

    dispatch_queue_t queue_;
    // Kept because removing a listener takes the same block that was added.
    AudioObjectPropertyListenerBlock changed_;
    AudioObjectID device_ = kAudioObjectUnknown;
    bool running_ = false;
};

}  // namespace

std::unique_ptr<MicrophoneWatch> watch_microphone() {
    return std::make_unique<CoreAudioMicrophoneWatch>();
}

}  // namespace app
