#pragma once

// A local stand-in for the transcription service: a real HTTPS server (cpp-httplib) with a
// certificate from a test CA made at run time with the openssl command line.

#include <QTemporaryDir>
#include <chrono>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "app/service/upload.h"

namespace httplib {
class SSLServer;
}

namespace test {

class TestCa {
public:
    TestCa();
    std::string ca_file;  // trust this to accept the server below
    std::string cert_file, key_file;
    std::string untrusted_cert_file, untrusted_key_file;  // self-signed, for localhost too

private:
    QTemporaryDir dir_;
};

// The test CA of this test binary.
const TestCa& test_ca();

struct ReceivedPart {
    std::string name, filename, content_type, content;
};

struct ReceivedRequest {
    std::string path;
    std::multimap<std::string, std::string> headers;
    std::vector<ReceivedPart> parts;  // in the order they arrived
};

class HttpsService {
public:
    explicit HttpsService(bool trusted_certificate = true);
    ~HttpsService();
    std::string url() const;  // https://localhost:PORT/api/transcribe
    int port() const { return port_; }
    // This service as the program's upload target, trusting the test CA.
    app::UploadTarget target() const;
    // Statuses for the next answers in turn; the last one stays.
    void answer_with(std::vector<int> statuses);
    // Every answer waits this long first (the stop of the service cuts it short).
    void delay_answers(std::chrono::milliseconds delay);
    // Answers wait until released (or for a minute, or until the service stops).
    void hold_answers();
    void release_answers();
    // Every request waits this long before its body is read, so that a large body stalls.
    void delay_reading(std::chrono::milliseconds delay);
    std::vector<ReceivedRequest> requests() const;

private:
    std::unique_ptr<httplib::SSLServer> server_;
    std::thread thread_;
    int port_ = 0;
    mutable std::mutex mutex_;
    std::condition_variable stopping_;
    bool stopped_ = false;
    bool held_ = false;
    std::vector<int> statuses_{201};
    std::chrono::milliseconds delay_{0};
    std::chrono::milliseconds reading_delay_{0};
    std::vector<ReceivedRequest> requests_;
};

// A service that misbehaves on one connection, over TLS with the test CA's certificate.
class BrokenService {
public:
    enum class Fault {
        cut_off,      // reads the headers and a third of the body, then drops the connection
        huge_header,  // reads everything, then answers 201 with a header of a megabyte
    };
    explicit BrokenService(Fault fault);
    ~BrokenService();
    std::string url() const;

private:
    void serve();

    Fault fault_;
    int port_ = 0;  // before socket_, which sets it
    int socket_ = -1;
    std::thread thread_;
};

// A TCP port that takes connections into its backlog and never says a word.
class SilentPort {
public:
    SilentPort();
    ~SilentPort();
    std::string url() const;

private:
    int port_ = 0;  // before socket_, which sets it
    int socket_ = -1;
};

// The way to a service that is cut off until it is mended: a port that refuses every connection,
// then hands each on to the service's port, as a network that came back.
class MendablePort {
public:
    explicit MendablePort(int service_port);
    ~MendablePort();
    MendablePort(const MendablePort&) = delete;
    MendablePort& operator=(const MendablePort&) = delete;
    std::string url() const;
    void mend();

private:
    void serve();

    const int service_port_;
    int port_ = 0;     // before socket_, which sets it
    int socket_ = -1;  // bound, and listening once mended
    std::thread thread_;
    std::mutex mutex_;
    std::vector<int> connections_;  // both ends of each one handed on, for the end
    std::vector<std::thread> pumps_;
};

}  // namespace test
