#pragma once

// Capture devices for the recording engine's tests: fixture clients on a private JACK server,
// seen through real PortAudio.

#include <gtest/gtest.h>

#include <QObject>
#include <QTest>
#include <chrono>
#include <optional>

#include "record/record.h"
#include "support.h"

namespace test {

class JackDevices : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        server_ = new JackServer;
        server_->add_client("Talvik Input", {"440:0.3", "1000:0.3"});
        server_->add_client("Mono Feed", {"440:0.4"});
        server_->add_client("Quad Feed", {"300:0.2", "500:0.2", "700:0.2", "900:0.2"});
        server_->add_client("Level Feed", {"0:0.1", "0:-0.2", "0:0.3"});
        server_->add_client("Speaker Sink", {"--sink", "2"});
        audio_ = new record::AudioLibrary;
    }
    static void TearDownTestSuite() {
        delete audio_;
        delete server_;
        audio_ = nullptr;
        server_ = nullptr;
    }
    void TearDown() override {
        record::end_capture();
        EXPECT_TRUE(record::recorder().wait_for_stream_closed(std::chrono::seconds(60)));
    }

    // Captures from the named device until it has delivered at least `seconds` of audio, then
    // ends the capture.
    static void capture(const std::string& device, double seconds) {
        record::initialize_device(device);
        record::start_recording();
        ASSERT_TRUE(wait_for_captured_seconds(seconds)) << "the device delivered too little";
        record::end_capture();
        ASSERT_TRUE(record::recorder().wait_for_stream_closed(std::chrono::seconds(60)));
    }

    static inline JackServer* server_ = nullptr;
    static inline record::AudioLibrary* audio_ = nullptr;
    TempHome home_;
};

// Collects what the capture worker reports, delivered through the event loop like in the program.
class FailureWatch {
public:
    FailureWatch() {
        QObject::connect(
            &record::recorder(), &record::Recorder::capture_failed, &context_,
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
