#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>

#include "app/constants.h"

namespace app {

// Where and how an upload goes. The program always uses the defaults; tests point it elsewhere.
struct UploadTarget {
    std::string url = TRANSCRIBE_URL;
    // Trusted in addition to the system's authorities when not empty.
    std::string extra_ca_file = EXTRA_CA_FILE;
    std::chrono::milliseconds connect_timeout = std::chrono::seconds(30);
    // Gives up when no byte of the body has gone out for this long.
    std::chrono::milliseconds send_stall_timeout = std::chrono::seconds(120);
    // Once the whole body is sent, the service may take this long to answer.
    std::chrono::milliseconds response_timeout = std::chrono::minutes(10);
    // Told the bytes sent so far and the body's size; returning false cancels the upload.
    std::function<bool(int64_t sent, int64_t total)> progress;
};

struct UploadResponse {
    long status_code = 0;
    std::string body;  // the start of the answer, for diagnostics
};

// Thrown when the progress function cancelled the upload.
struct UploadCancelled {};

// Posts the recording with the credentials as one multipart form. Every HTTP status is a normal
// result; a failure to read the file or to exchange the request throws talvik::Error.
UploadResponse upload_meeting(const std::string& username, const std::string& password,
                              const std::string& audio_path, const UploadTarget& target = {});

}  // namespace app
