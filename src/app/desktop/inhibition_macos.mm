// The desktop's inhibition on macOS: a power assertion that holds off idle sleep, and an activity
// begun by the user, so that App Nap does not slow the countdown of a window in the background.
// Written for the distribution's platform, which the project's machines cannot build: untested.

#import <Foundation/Foundation.h>
#include <IOKit/pwr_mgt/IOPMLib.h>

#include "app/desktop/inhibition.h"

namespace app {

class DesktopInhibition::Platform {
public:
    ~Platform() { release(); }

    void hold(const std::optional<QString>& reason) {
        if (reason == reason_) return;
        release();
        if (!reason) return;
        reason_ = reason;
        const CFStringRef text = reason->toCFString();
        IOPMAssertionCreateWithName(kIOPMAssertionTypePreventUserIdleSystemSleep,
                                    kIOPMAssertionLevelOn, text, &assertion_);
        CFRelease(text);
        activity_ = [[[NSProcessInfo processInfo] beginActivityWithOptions:NSActivityUserInitiated
                                                                    reason:reason->toNSString()]
            retain];
    }

private:
    void release() {
        if (assertion_ != kIOPMNullAssertionID) IOPMAssertionRelease(assertion_);
        assertion_ = kIOPMNullAssertionID;
        if (activity_ != nil) {
            [[NSProcessInfo processInfo] endActivity:activity_];
            [activity_ release];
            activity_ = nil;
        }
        reason_.reset();
    }

    std::optional<QString> reason_;
    IOPMAssertionID assertion_ = kIOPMNullAssertionID;
    id<NSObject> activity_ = nil;
};

DesktopInhibition::DesktopInhibition(QObject* parent)
    : QObject(parent), platform_(std::make_unique<Platform>()) {}

DesktopInhibition::~DesktopInhibition() = default;

void DesktopInhibition::follow(MeetingState state) { platform_->hold(inhibition_reason(state)); }

}  // namespace app
