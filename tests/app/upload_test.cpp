/*
 * Runs app::upload_meeting against local test services and checks what arrives there, which status
 * comes back and how failures are reported. Each test starts with a recording file on disk, takes
 * a target from service_, uploads and then reads the requests that the service received. An HTTP
 * answer, even 401 or 500, is returned as a status, while a transfer that fails or is cancelled
 * ends in an exception. The failure cases share one test body, in which the case's name decides
 * what is altered before the upload.
 */
#include "app/service/upload.h"

#include <curl/curl.h>
#include <gtest/gtest.h>

#include <random>
#include <set>

#include "error.h"
#include "https_service.h"
#include "support.h"

namespace {

using namespace std::chrono_literals;

// GoogleTest builds this fixture anew for each test, so recorded requests and rewritten files do
// not carry over. recording_ is empty until SetUp fills it with a path below home_.
class Upload : public ::testing::Test {
protected:
    void SetUp() override {
        // Named unlike output.mp3 on purpose: the file part's name is fixed all the same.
        recording_ = (home_.path() / "aufnahme-7.bin").string();
        // The fixed seed yields the same 307,200 bytes on each run. They are drawn from the full
        // byte range, so an upload that treated the file as text would alter them.
        std::mt19937 random(7);
        std::string bytes(300 * 1024, '\0');
        for (char& c : bytes) c = static_cast<char>(random());
        test::write_file(recording_, bytes);
    }

    test::TempHome home_;
    test::HttpsService service_;
    std::string recording_;
};

TEST_F(Upload, SendsTheThreePartsInOrderAndNothingElse) {
    const app::UploadResponse response =
        app::upload_meeting("anna@example.org", "geheim", recording_, service_.target());
    EXPECT_EQ(response.status_code, 201);

    const auto requests = service_.requests();
    ASSERT_EQ(requests.size(), 1u);
    const test::ReceivedRequest& request = requests[0];
    EXPECT_EQ(request.path, "/api/transcribe");
    // rfind with position 0 looks for the prefix at the very start; the boundary after it is not
    // compared, as it may differ between requests.
    EXPECT_EQ(
        request.headers.find("Content-Type")->second.rfind("multipart/form-data; boundary=", 0),
        0u);
    // Works as a list of permitted names: a header that the HTTP library adds by itself, such as a
    // User-Agent, fails the test until it is entered here.
    for (const auto& [name, value] : request.headers) {
        static const std::set<std::string> allowed = {
            "Host", "Accept", "Content-Type", "Content-Length", "Expect",
            // added by the test server itself
            "REMOTE_ADDR", "REMOTE_PORT", "LOCAL_ADDR", "LOCAL_PORT"};
        EXPECT_TRUE(allowed.count(name)) << "unexpected header " << name << ": " << value;
    }

    // An assertion that ends the test, because the indexes below need all three parts to exist.
    ASSERT_EQ(request.parts.size(), 3u);
    EXPECT_EQ(request.parts[0].name, "username");
    EXPECT_EQ(request.parts[0].content, "anna@example.org");
    EXPECT_EQ(request.parts[1].name, "password");
    EXPECT_EQ(request.parts[1].content, "geheim");
    for (int i : {0, 1}) {
        EXPECT_EQ(request.parts[i].filename, "") << "a form field carries no file name";
        EXPECT_EQ(request.parts[i].content_type, "");
    }
    EXPECT_EQ(request.parts[2].name, "meetingRecording");
    EXPECT_EQ(request.parts[2].filename, "output.mp3");
    EXPECT_EQ(request.parts[2].content_type, "audio/mp3");
    // Compared inside EXPECT_TRUE so that a mismatch prints the short message instead of 300 KiB
    // of binary data.
    EXPECT_TRUE(request.parts[2].content == test::read_file(recording_)) << "file bytes differ";
}

TEST_F(Upload, CredentialsArriveExactlyAsTypedInUtf8) {
    // Empty values still have to arrive as parts. The others cover multi-byte characters, blanks
    // at either end, and quotes, a line break and boundary-like text that could be mistaken for
    // the structure of the body.
    const std::pair<std::string, std::string> cases[] = {
        {"", ""},
        {"jörg.müller@beispiel.de", "pässwört €ß "},
        {" leerzeichen@example.org ", "\"quote\"\r\n--boundary"},
    };
    for (const auto& [username, password] : cases) {
        app::upload_meeting(username, password, recording_, service_.target());
        // The service collects requests over the whole loop, so the latest one belongs to the
        // present case.
        const test::ReceivedRequest request = service_.requests().back();
        ASSERT_EQ(request.parts.size(), 3u);
        EXPECT_EQ(request.parts[0].content, username);
        EXPECT_EQ(request.parts[1].content, password);
    }
}

TEST_F(Upload, EveryAttemptReadsTheFileAnew) {
    // The answers are used in order, 401 for the first upload and 201 for the second. The file
    // shrinks from 307,200 to 21 bytes in between, so a remembered length would show up as well as
    // remembered contents.
    service_.answer_with({401, 201});
    EXPECT_EQ(app::upload_meeting("a", "b", recording_, service_.target()).status_code, 401);
    test::write_file(recording_, "the file as it is now");
    EXPECT_EQ(app::upload_meeting("a", "c", recording_, service_.target()).status_code, 201);
    const auto requests = service_.requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[1].parts[2].content, "the file as it is now");
}

TEST_F(Upload, EveryStatusComesBackUnchanged) {
    // 200 and 201 are kept apart, and error statuses are returned instead of thrown, which leaves
    // their meaning to the caller.
    for (int status : {201, 401, 413, 429, 200, 500}) {
        service_.answer_with({status});
        EXPECT_EQ(app::upload_meeting("a", "b", recording_, service_.target()).status_code, status);
    }
}

TEST_F(Upload, ProgressCanCancel) {
    app::UploadTarget cancelling = service_.target();
    // Returning false asks for the upload to stop, which must surface as UploadCancelled and not
    // as a status.
    cancelling.progress = [](double) { return false; };
    EXPECT_THROW(app::upload_meeting("a", "b", recording_, cancelling), app::UploadCancelled);
}

struct FailureCase {
    // Serves twice, as the key that the test body compares and as the source of the test's name,
    // so it must match its branch there letter for letter.
    const char* what;
    const char* expected_text;
    int curl_code;          // libcurl's reason; 0 where the request was never made
    // libcurl has no code -1, so the default matches nothing and the case accepts curl_code alone.
    int or_curl_code = -1;  // where the timing decides between two
};

class UploadFailure : public Upload, public ::testing::WithParamInterface<FailureCase> {};

TEST_P(UploadFailure, IsAGermanErrorWithoutTheCredentials) {
    // Copied into a std::string so that the comparisons below look at characters and not at
    // pointers.
    const std::string what = GetParam().what;
    app::UploadTarget t = service_.target();
    std::string path = recording_;
    // Declared outside the branches because these services have to live through the upload, and
    // other is questioned again after it.
    std::unique_ptr<test::HttpsService> other;
    std::unique_ptr<test::SilentPort> silent;
    std::unique_ptr<test::BrokenService> broken;
    // Only the address changes; the certificate settings still come from service_'s target.
    if (what == "untrusted certificate") {
        other = std::make_unique<test::HttpsService>(false);
        t.url = other->url();
    } else if (what == "test CA not trusted by default") {
        t.extra_ca_file.clear();
    } else if (what == "connection refused") {
        // The temporary service is destroyed when this statement ends, and the address kept in
        // t.url then refuses connections.
        t.url = std::make_unique<test::HttpsService>()->url();  // gone again at once
    } else if (what == "no TLS answer") {
        silent = std::make_unique<test::SilentPort>();
        t.url = silent->url();
        // libcurl counts the TLS handshake as part of connecting, so this is the limit that has to
        // be short.
        t.connect_timeout = 500ms;
    } else if (what == "no answer after the body") {
        // The limit of 300 ms runs out long before the answer is due at 5 s, so the wait ends on
        // the sender's side.
        service_.delay_answers(5s);
        t.response_timeout = 300ms;
    } else if (what == "body stalls") {
        // Far more than the socket buffers hold, so sending stops while the service waits.
        test::write_file(path, std::string(64 * 1024 * 1024, 'x'));
        service_.delay_reading(10s);
        t.send_stall_timeout = 500ms;
    } else if (what == "missing file") {
        path = (home_.path() / "gibt-es-nicht.mp3").string();
    } else if (what == "cut off at a third") {
        test::write_file(path, std::string(1024 * 1024, 'x'));  // all of it fits in the buffers
        broken = std::make_unique<test::BrokenService>(test::BrokenService::Fault::cut_off);
        t.url = broken->url();
    } else if (what == "huge answer header") {
        broken = std::make_unique<test::BrokenService>(test::BrokenService::Fault::huge_header);
        t.url = broken->url();
    } else if (what == "no certificate store") {
        t.system_ca_file = (home_.path() / "ca-certificates.crt").string();  // not installed
    } else if (what == "plain http") {
        // The expected code is an unsupported protocol, not a failed connection, which shows that
        // the scheme is refused before port 1 is tried.
        t.url = "http://localhost:1/api/transcribe";
    }

    try {
        app::upload_meeting("anna@example.org", "Geheimwort-42", path, t);
        // FAIL() leaves the test, so the checks after the try block run just when an error was
        // caught.
        FAIL() << "no error";
    } catch (const talvik::Error& error) {
        const std::string message = error.what();
        // An error that is no UploadError carries no reason from libcurl. It counts as 0, which is
        // what the missing file expects.
        const auto* upload_error = dynamic_cast<const app::UploadError*>(&error);
        const int code = upload_error ? upload_error->curl_code : 0;
        EXPECT_TRUE(code == GetParam().curl_code || code == GetParam().or_curl_code)
            << "libcurl's reason " << code << ": " << message;
        EXPECT_NE(message.find(GetParam().expected_text), std::string::npos) << message;
        // Only an upload whose body went out whole may have reached the service.
        const bool whole_body = what == "no answer after the body" || what == "huge answer header";
        // Checks both directions: the hint must appear in the two cases named above and must be
        // absent in the others, such as the stalled body.
        EXPECT_EQ(message.find("möglicherweise bereits erreicht") != std::string::npos, whole_body)
            << message;
        // Here the fault lies with this computer's own certificate file, so the message has to
        // name that file and must not call the server untrusted.
        if (GetParam().curl_code == CURLE_SSL_CACERT_BADFILE) {
            EXPECT_NE(message.find("ca-certificates.crt"), std::string::npos) << "names no file";
            EXPECT_EQ(message.find("vertrauenswürdig"), std::string::npos) << "blames the server";
        }
        EXPECT_EQ(message.find("Geheimwort-42"), std::string::npos) << "password in the message";
        EXPECT_EQ(message.find("anna@example.org"), std::string::npos) << "user in the message";
    }
    // A service whose certificate is not verified is told nothing, the password least of all.
    if (what == "untrusted certificate") {
        // other is set just in the case that created it, so the condition also guards the pointer.
        EXPECT_TRUE(other->requests().empty()) << "a request reached an unverified service";
    }
    if (what == "test CA not trusted by default") {
        EXPECT_TRUE(service_.requests().empty()) << "a request reached an unverified service";
    }
}

// A name without a branch in the test body would upload to the unaltered target and end in "no
// error". A stalled body and a late answer expect an abort by callback, whereas the missing TLS
// answer expects libcurl's own timeout.
INSTANTIATE_TEST_SUITE_P(
    Cases, UploadFailure,
    ::testing::Values(
        FailureCase{"untrusted certificate", "nicht als vertrauenswürdig bestätigt",
                    CURLE_PEER_FAILED_VERIFICATION},
        FailureCase{"test CA not trusted by default", "nicht als vertrauenswürdig bestätigt",
                    CURLE_PEER_FAILED_VERIFICATION},
        FailureCase{"no certificate store", "Die Zertifikate dieses Computers",
                    CURLE_SSL_CACERT_BADFILE},
        FailureCase{"connection refused", "Keine Verbindung", CURLE_COULDNT_CONNECT},
        FailureCase{"no TLS answer", "nicht rechtzeitig erreichbar", CURLE_OPERATION_TIMEDOUT},
        FailureCase{"no answer after the body", "möglicherweise bereits erreicht",
                    CURLE_ABORTED_BY_CALLBACK},
        FailureCase{"body stalls", "ins Stocken geraten", CURLE_ABORTED_BY_CALLBACK},
        FailureCase{"cut off at a third", "Verbindung zum Transkriptionsdienst ist abgebrochen",
                    CURLE_RECV_ERROR, CURLE_SEND_ERROR},
        FailureCase{"huge answer header", "Antwort des Transkriptionsdienstes",
                    CURLE_OUT_OF_MEMORY},
        FailureCase{"missing file", "konnte nicht gelesen werden", 0},
        FailureCase{"plain http", "fehlgeschlagen", CURLE_UNSUPPORTED_PROTOCOL}),
    [](const auto& info) {
        std::string name = info.param.what;
        // GoogleTest takes letters, digits and underscores in names, so "no TLS answer" becomes
        // no_TLS_answer. The cast is needed because isalnum is undefined for negative char values.
        for (char& ch : name) ch = std::isalnum(static_cast<unsigned char>(ch)) ? ch : '_';
        return name;
    });

}  // namespace
