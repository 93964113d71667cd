#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>

#include "app/constants.h"
#include "error.h"
#include "record/store.h"

namespace app {

// Where and how an upload goes. The program always uses the defaults; tests point it elsewhere.
struct UploadTarget {
    std::string url = TRANSCRIBE_URL;
    // Trusted in addition to the system's authorities when not empty.
    std::string extra_ca_file = EXTRA_CA_FILE;
    // The computer's own certificate store; empty for libcurl's default. Tests point it at a
    // missing file, which is what a machine without ca-certificates has.
    std::string system_ca_file;
    std::chrono::milliseconds connect_timeout = std::chrono::seconds(30);
    // Gives up when no byte of the body has gone out for this long.
    std::chrono::milliseconds send_stall_timeout = std::chrono::seconds(120);
    // Once the whole body is sent, the service may take this long to answer.
    std::chrono::milliseconds response_timeout = std::chrono::minutes(10);
    // Told the bytes sent so far and the body's size; returning false cancels the upload.
    record::Progress progress;  // the share of the recording sent
};

struct UploadResponse {
    long status_code = 0;
    // What went out as the recording, read from the one descriptor: its size and SHA-256 (hex),
    // empty when the body was not sent whole in one pass.
    int64_t sent_bytes = 0;
    std::string sent_sha256;
};

// A request that did not get an answer, with libcurl's reason (a CURLcode).
class UploadError : public talvik::Error {
public:
    // `details`: libcurl's own words.
    UploadError(const std::string& message, const std::string& details, int curl_code)
        : talvik::Error(message, details), curl_code(curl_code) {}
    int curl_code;
};

// Thrown when the progress function cancelled the upload.
struct UploadCancelled {};

// Posts the recording with the credentials as one multipart form. The recording must be a regular
// file at audio_path itself, never reached through a link. Every HTTP status is a normal result;
// a failure to read the file throws talvik::Error, one to exchange the request UploadError.
UploadResponse upload_meeting(const std::string& username, const std::string& password,
                              const std::string& audio_path, const UploadTarget& target = {});

}  // namespace app
