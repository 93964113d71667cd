#pragma once

// Capture devices for the recording engine's tests: fixture clients on a private JACK server,
// seen through real PortAudio.

#include <gtest/gtest.h>

#include <QObject>
#include <QTest>
#include <chrono>
#include <optional>

#include "record/capture/audio_library.h"
#include "support.h"

namespace test {

class JackDevices : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        JackSuite::set_up({{"Talvik Input", {"440:0.3", "1000:0.3"}},
                           {"Mono Feed", {"440:0.4"}},
                           {"Quad Feed", {"300:0.2", "500:0.2", "700:0.2", "900:0.2"}},
                           {"Level Feed", {"0:0.1", "0:-0.2", "0:0.3"}},
                           {"Speaker Sink", {"--sink", "2"}}});
    }
    static void TearDownTestSuite() { JackSuite::tear_down(); }
    void TearDown() override { EXPECT_TRUE(engine.end_capture()); }

    // Captures from the named device until it has delivered at least `seconds` of audio, then
    // ends the capture.
    void capture(const std::string& device, double seconds) {
        engine.device = record::initialize_device(device);
        engine.start();
        ASSERT_TRUE(engine.wait_for_captured_seconds(seconds)) << "the device delivered too little";
        ASSERT_TRUE(engine.end_capture());
    }

    TempHome home_;
    Engine engine;
};

// Collects what the capture worker reports, delivered through the event loop like in the program.
class FailureWatch {
public:
    explicit FailureWatch(record::Recorder& recorder) {
        QObject::connect(
            &recorder, &record::Recorder::capture_failed, &context_,
            [this](const QString& reason, bool interrupted) {
                failure = {reason, interrupted};
            },
            Qt::QueuedConnection);
    }
    bool wait(int milliseconds) {
        return QTest::qWaitFor([this] { return failure.has_value(); }, milliseconds);
    }
    std::optional<std::pair<QString, bool>> failure;

private:
    QObject context_;
};

}  // namespace test
