/*
 * Runs the servers that upload tests talk to, all on loopback ports the kernel picks: one that
 * answers properly and records what it got, one that breaks its connection, one that stays silent
 * and one that refuses until it is mended. The TLS servers share one test CA, whose server
 * certificate covers the localhost of the URLs. Threads do the serving, so teardown has an order:
 * wake whatever blocks, join, and only then close the sockets.
 */
#include "https_service.h"

#include <arpa/inet.h>
#include <httplib.h>
#include <netinet/in.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QProcess>
#include <fstream>
#include <stdexcept>

namespace test {

namespace {

// A listening TCP socket on a free port of the loopback interface.
// A socket on a free port of the loopback, not yet listening: connections to it are refused.
int bind_free_port(int& port) {
    // The address keeps port 0, which makes the kernel choose a free one; getsockname then reads
    // back which it was.
    const int socket = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (::bind(socket, reinterpret_cast<sockaddr*>(&address), length) != 0 ||
        ::getsockname(socket, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        throw std::runtime_error("cannot bind a free port");
    }
    port = ntohs(address.sin_port);
    return socket;
}

// Once this returns, the kernel completes connections into the backlog by itself, before any
// accept. Clients can thus connect before a serving thread runs, or when none ever does.
int listen_on_free_port(int& port) {
    const int listening = bind_free_port(port);
    if (::listen(listening, 8) != 0) throw std::runtime_error("cannot listen on a free port");
    return listening;
}

std::string service_url(int port) {
    return "https://localhost:" + std::to_string(port) + "/api/transcribe";
}

// Runs one openssl command to its end in `dir`, so that the arguments can name files without a
// path. The merged channels put what openssl wrote to stderr into the exception.
void openssl(const QString& dir, const QStringList& arguments) {
    QProcess process;
    process.setWorkingDirectory(dir);
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start("openssl", arguments);
    if (!process.waitForFinished(60000) || process.exitCode() != 0) {
        throw std::runtime_error("openssl failed: " + process.readAll().toStdString());
    }
}

}  // namespace

TestCa::TestCa() {
    const QString d = dir_.path();
    // With -nodes the keys are written unencrypted, so the servers can load them without a
    // passphrase.
    const QStringList ec_key{"-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes"};
    openssl(d, QStringList{"req", "-x509"} + ec_key +
                   QStringList{"-keyout", "ca.key", "-out", "ca.pem", "-days", "2", "-subj",
                               "/CN=Talvik Test CA"});
    openssl(d, QStringList{"req"} + ec_key +
                   QStringList{"-keyout", "server.key", "-out", "server.csr", "-subj",
                               "/CN=localhost"});
    // The stream is a temporary: it is flushed and closed at the end of this statement, before the
    // next command reads the file.
    std::ofstream((d + "/server.ext").toStdString())
        << "subjectAltName=DNS:localhost,IP:127.0.0.1\nbasicConstraints=CA:FALSE\n"
           "extendedKeyUsage=serverAuth\n";
    openssl(d, {"x509", "-req", "-in", "server.csr", "-CA", "ca.pem", "-CAkey", "ca.key",
                "-CAcreateserial", "-out", "server.pem", "-days", "2", "-extfile", "server.ext"});
    // The same names as the proper certificate, but signed by itself: a client that refuses it
    // does so for the missing trust and not for a wrong host.
    openssl(d, QStringList{"req", "-x509"} + ec_key +
                   QStringList{"-keyout", "rogue.key", "-out", "rogue.pem", "-days", "2", "-subj",
                               "/CN=localhost", "-addext",
                               "subjectAltName=DNS:localhost,IP:127.0.0.1"});
    const std::string base = d.toStdString() + "/";
    ca_file = base + "ca.pem";
    cert_file = base + "server.pem";
    key_file = base + "server.key";
    untrusted_cert_file = base + "rogue.pem";
    untrusted_key_file = base + "rogue.key";
}

// Made on the first call and kept until the process ends, so the openssl commands run once per
// test binary and the files stay there for every service.
const TestCa& test_ca() {
    static TestCa ca;
    return ca;
}

HttpsService::HttpsService(bool trusted_certificate) {
    const TestCa& ca = test_ca();
    server_ = std::make_unique<httplib::SSLServer>(
        (trusted_certificate ? ca.cert_file : ca.untrusted_cert_file).c_str(),
        (trusted_certificate ? ca.key_file : ca.untrusted_key_file).c_str());
    // The handler takes a content reader, so the body is still unread when it starts; that is what
    // lets the reading delay stall an upload. It runs on the server's threads, and mutex_ guards
    // what it shares with the test.
    server_->Post("/api/transcribe", [this](const httplib::Request& request,
                                            httplib::Response& response,
                                            const httplib::ContentReader& content) {
        {
            std::unique_lock<std::mutex> lock(mutex_);
            // The wait gives up the mutex, so tests can go on changing settings meanwhile. It ends
            // early only once stopped_ is set; a notify from release_answers does not shorten it.
            stopping_.wait_for(lock, reading_delay_, [this] { return stopped_; });
        }
        ReceivedRequest received;
        received.path = request.path;
        for (const auto& [name, value] : request.headers) received.headers.emplace(name, value);
        if (request.is_multipart_form_data()) {
            // The first callback opens a part, the second adds to the one opened last. A large
            // part comes in several pieces, hence append.
            content(
                [&](const httplib::MultipartFormData& part) {
                    received.parts.push_back({part.name, part.filename, part.content_type, ""});
                    return true;
                },
                [&](const char* data, size_t size) {
                    received.parts.back().content.append(data, size);
                    return true;
                });
        } else {
            // Any other body is read and dropped; the request is still recorded, without parts.
            content([](const char*, size_t) { return true; });
        }
        std::unique_lock<std::mutex> lock(mutex_);
        // Recorded before the waits below, so a test can see that a request has arrived while its
        // answer is still held back.
        requests_.push_back(std::move(received));
        // With {500, 201} the answers are 500, 201, 201 and so on. The list must never be empty,
        // as front() needs an element.
        const int status = statuses_.front();
        if (statuses_.size() > 1) statuses_.erase(statuses_.begin());
        stopping_.wait_for(lock, delay_, [this] { return stopped_; });
        // The hold comes after the delay and looks at held_ afresh, so an answer released in the
        // meantime goes out at once.
        stopping_.wait_for(lock, std::chrono::minutes(1), [this] { return stopped_ || !held_; });
        response.status = status;
        response.set_content("{\"status\": " + std::to_string(status) + "}", "application/json");
    });
    // Binding apart from listening makes the port known before the thread starts.
    port_ = server_->bind_to_any_port("127.0.0.1");
    if (port_ <= 0) throw std::runtime_error("cannot bind the HTTPS test service");
    // The constructor returns only when the server runs, so a test can connect at once and the
    // destructor has a running server to stop.
    thread_ = std::thread([this] { server_->listen_after_bind(); });
    while (!server_->is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
}

// Waiting handlers are woken before the server is stopped: the join waits for them too, and a held
// answer could otherwise keep it for up to a minute.
HttpsService::~HttpsService() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stopped_ = true;
    }
    stopping_.notify_all();
    server_->stop();
    thread_.join();
}

app::UploadTarget HttpsService::target() const {
    app::UploadTarget target;
    target.url = url();
    // The CA is given even when the service shows the untrusted certificate, so that one is
    // refused despite the extra trust.
    target.extra_ca_file = test_ca().ca_file;
    return target;
}

std::string HttpsService::url() const { return service_url(port_); }

void HttpsService::answer_with(std::vector<int> statuses) {
    std::lock_guard<std::mutex> lock(mutex_);
    statuses_ = std::move(statuses);
}

void HttpsService::delay_answers(std::chrono::milliseconds delay) {
    std::lock_guard<std::mutex> lock(mutex_);
    delay_ = delay;
}

void HttpsService::hold_answers() {
    std::lock_guard<std::mutex> lock(mutex_);
    held_ = true;
}

void HttpsService::release_answers() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        held_ = false;
    }
    // Held answers wait on the same condition variable as the stop does; without the notify they
    // would sit out their minute.
    stopping_.notify_all();
}

void HttpsService::delay_reading(std::chrono::milliseconds delay) {
    std::lock_guard<std::mutex> lock(mutex_);
    reading_delay_ = delay;
}

// Gives a copy, which the test can go through while further requests arrive.
std::vector<ReceivedRequest> HttpsService::requests() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return requests_;
}

// The thread is the last member to be initialized, so serve() finds the fault, the port and the
// listening socket already set.
BrokenService::BrokenService(Fault fault)
    : fault_(fault), socket_(listen_on_free_port(port_)), thread_([this] { serve(); }) {}

BrokenService::~BrokenService() {
    ::shutdown(socket_, SHUT_RDWR);  // ends a waiting accept
    thread_.join();
    ::close(socket_);
}

std::string BrokenService::url() const { return service_url(port_); }

// Serves a single connection and returns. A failed handshake goes straight to the close.
void BrokenService::serve() {
    const int connection = ::accept(socket_, nullptr, nullptr);
    if (connection < 0) return;
    std::unique_ptr<SSL_CTX, void (*)(SSL_CTX*)> context(SSL_CTX_new(TLS_server_method()),
                                                         SSL_CTX_free);
    SSL_CTX_use_certificate_chain_file(context.get(), test_ca().cert_file.c_str());
    SSL_CTX_use_PrivateKey_file(context.get(), test_ca().key_file.c_str(), SSL_FILETYPE_PEM);
    std::unique_ptr<SSL, void (*)(SSL*)> tls(SSL_new(context.get()), SSL_free);
    // The TLS object does not take over the descriptor, which is why it is closed by hand at the
    // end.
    SSL_set_fd(tls.get(), connection);
    if (SSL_accept(tls.get()) == 1) {
        std::string request;
        char buffer[65536];
        std::size_t header_end = std::string::npos, body_size = 0;
        for (;;) {
            const int got = SSL_read(tls.get(), buffer, sizeof buffer);
            if (got <= 0) break;
            request.append(buffer, got);
            // Headers may come over several reads, so the search runs on all the text so far until
            // the blank line turns up. The 16 below is the length of "Content-Length: ", and stoul
            // stops at the line's end.
            if (header_end == std::string::npos) {
                header_end = request.find("\r\n\r\n");
                const std::size_t length = request.find("Content-Length: ");
                if (length != std::string::npos)
                    body_size = std::stoul(request.substr(length + 16));
            }
            if (header_end == std::string::npos) continue;
            // The 4 is the blank line that ends the headers.
            const std::size_t received = request.size() - header_end - 4;
            // For a body of 3000 bytes the connection breaks once 1000 have come. This break comes
            // before the full length can be reached, so the answer below belongs to huge_header
            // alone.
            if (fault_ == Fault::cut_off && received >= body_size / 3) break;
            if (received >= body_size) {
                std::string answer =
                    "HTTP/1.1 201 Created\r\nX-Padding: " + std::string(1024 * 1024, 'x') +
                    "\r\nContent-Length: 0\r\n\r\n";
                SSL_write(tls.get(), answer.data(), static_cast<int>(answer.size()));
                break;
            }
        }
    }
    ::close(connection);  // without a TLS goodbye: the connection just breaks
}

// Nothing ever calls accept: a client gets its TCP connection from the kernel and then waits in
// vain for an answer to its TLS hello.
SilentPort::SilentPort() : socket_(listen_on_free_port(port_)) {}

SilentPort::~SilentPort() { ::close(socket_); }

std::string SilentPort::url() const { return service_url(port_); }

namespace {

// Copies what comes from either side to the other until one of them ends, and then ends both.
void pump_until_an_end(int a, int b) {
    pollfd ends[2] = {{a, POLLIN, 0}, {b, POLLIN, 0}};
    char buffer[65536];
    for (;;) {
        if (::poll(ends, 2, -1) < 0) return;
        for (int i = 0; i < 2; ++i) {
            // A hangup or an error shows in revents without being asked for; the read then gives 0
            // or -1 and ends the pump.
            if (ends[i].revents == 0) continue;
            const ssize_t got = ::read(ends[i].fd, buffer, sizeof buffer);
            if (got <= 0) return;
            // A write may take less than it was offered, so the rest is sent before anything else
            // is read.
            for (ssize_t sent = 0; sent < got;) {
                const ssize_t put = ::write(ends[1 - i].fd, buffer + sent, size_t(got - sent));
                if (put <= 0) return;
                sent += put;
            }
        }
    }
}

// Shuts the sockets down but leaves them open: their numbers stay in connections_ until the
// destructor, and a closed number could by then belong to another socket.
void pump(int a, int b) {
    pump_until_an_end(a, b);
    ::shutdown(a, SHUT_RDWR);
    ::shutdown(b, SHUT_RDWR);
}

}  // namespace

// Binding reserves the port, so the URL is fixed from the start although connections are still
// refused.
MendablePort::MendablePort(int service_port)
    : service_port_(service_port), socket_(bind_free_port(port_)) {}

MendablePort::~MendablePort() {
    ::shutdown(socket_, SHUT_RDWR);  // ends a waiting accept
    // There is no thread if mend() was never called. After this join no connection can be added
    // any more.
    if (thread_.joinable()) thread_.join();
    {
        std::lock_guard<std::mutex> lock(mutex_);
        for (const int connection : connections_) ::shutdown(connection, SHUT_RDWR);
    }
    // The shutdowns above have ended the pumps' polls and reads. The descriptors are closed only
    // when no pump uses them.
    for (std::thread& pump : pumps_) pump.join();
    for (const int connection : connections_) ::close(connection);
    ::close(socket_);
}

std::string MendablePort::url() const { return service_url(port_); }

// To be called once: assigning to a thread that is still joinable ends the program. Listening
// starts before the thread does, so clients can connect as soon as this returns.
void MendablePort::mend() {
    if (::listen(socket_, 8) != 0) throw std::runtime_error("cannot listen");
    thread_ = std::thread([this] { serve(); });
}

void MendablePort::serve() {
    for (;;) {
        const int incoming = ::accept(socket_, nullptr, nullptr);
        if (incoming < 0) return;
        const int outgoing = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        address.sin_port = htons(uint16_t(service_port_));
        // If the service does not take the connection, the client's is closed and the port goes on
        // with the next one.
        if (::connect(outgoing, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
            ::close(outgoing);
            ::close(incoming);
            continue;
        }
        std::lock_guard<std::mutex> lock(mutex_);
        connections_.insert(connections_.end(), {incoming, outgoing});
        pumps_.emplace_back(pump, incoming, outgoing);
    }
}

}  // namespace test
