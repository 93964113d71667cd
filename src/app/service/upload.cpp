#include "app/service/upload.h"

#include <curl/curl.h>
#include <fcntl.h>
#include <openssl/evp.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>

#include "app/clock.h"
#include "error.h"
#include "record/store.h"

namespace app {

namespace {

struct Transfer {
    Transfer(const UploadTarget& target, int file) : target(target), file(file) {}
    const UploadTarget& target;
    const int file;
    // The recording's bytes as they go out, from the start; a rewind starts it anew.
    std::unique_ptr<EVP_MD_CTX, void (*)(EVP_MD_CTX*)> hash{EVP_MD_CTX_new(), EVP_MD_CTX_free};
    int64_t hashed = 0;
    bool hash_whole = true;  // false once the body was read from elsewhere than its start
    curl_off_t last_sent = -1;
    Clock::time_point last_progress = Clock::now();
    bool body_sent = false;
    Clock::time_point sent_at;
    enum { running, stalled, no_answer, cancelled } outcome = running;
    std::string unreadable_ca_file;  // set when the extra CA could not be loaded
};

size_t read_file(char* buffer, size_t size, size_t count, void* user) {
    auto* transfer = static_cast<Transfer*>(user);
    ssize_t got;
    do {
        got = ::read(transfer->file, buffer, size * count);
    } while (got < 0 && errno == EINTR);
    if (got < 0) return CURL_READFUNC_ABORT;
    if (EVP_DigestUpdate(transfer->hash.get(), buffer, static_cast<size_t>(got)) != 1) {
        transfer->hash_whole = false;
    }
    transfer->hashed += got;
    return static_cast<size_t>(got);
}

int seek_file(void* user, curl_off_t offset, int origin) {
    auto* transfer = static_cast<Transfer*>(user);
    if (::lseek(transfer->file, offset, origin) < 0) return CURL_SEEKFUNC_FAIL;
    const bool from_start = offset == 0 && origin == SEEK_SET;
    if (!from_start || EVP_DigestInit_ex(transfer->hash.get(), EVP_sha256(), nullptr) != 1) {
        transfer->hash_whole = false;
    }
    transfer->hashed = 0;
    return CURL_SEEKFUNC_OK;
}

// The hex SHA-256 of what was sent, when it was the whole file in one pass.
std::string sent_hash(Transfer& transfer, int64_t size) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (!transfer.hash_whole || transfer.hashed != size ||
        EVP_DigestFinal_ex(transfer.hash.get(), digest, &length) != 1) {
        return {};
    }
    static const char hex[] = "0123456789abcdef";
    std::string text;
    for (unsigned int i = 0; i < length; ++i) {
        text += hex[digest[i] >> 4];
        text += hex[digest[i] & 15];
    }
    return text;
}

struct OpenFile {
    explicit OpenFile(int fd) : fd(fd) {}
    ~OpenFile() {
        if (fd >= 0) ::close(fd);
    }
    OpenFile(const OpenFile&) = delete;
    OpenFile& operator=(const OpenFile&) = delete;
    const int fd;
};

// The recording, opened as the file at the name itself: never through a link, never a FIFO or a
// device, whose reads would hang or never end, and never a file with another name too or of
// another user's, which Talvik did not make (a hard link to a secret of the user's, say).
int open_recording(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    struct stat info {};
    if (fd >= 0 && (!record::is_sole_regular_file(fd) || ::fstat(fd, &info) != 0 ||
                    info.st_uid != ::geteuid())) {
        ::close(fd);
        errno = EINVAL;
        return -1;
    }
    return fd;
}

// The status alone says what the service did; its words are not shown.
size_t ignore_body(char*, size_t size, size_t count, void*) { return size * count; }

// Watches the transfer instead of CURLOPT_LOW_SPEED_TIME, which would also fire while a service
// that has received everything is still working on its answer.
int watch_progress(void* user, curl_off_t, curl_off_t, curl_off_t total, curl_off_t sent) {
    auto* transfer = static_cast<Transfer*>(user);
    const Clock::time_point now = Clock::now();
    if (sent != transfer->last_sent) {
        transfer->last_sent = sent;
        transfer->last_progress = now;
    }
    if (total > 0 && sent >= total) {
        if (!transfer->body_sent) {
            transfer->body_sent = true;
            transfer->sent_at = now;
        }
        if (now - transfer->sent_at > transfer->target.response_timeout) {
            transfer->outcome = Transfer::no_answer;
            return 1;
        }
    } else if (now - transfer->last_progress > transfer->target.send_stall_timeout) {
        transfer->outcome = Transfer::stalled;
        return 1;
    }
    const double share = total > 0 ? double(sent) / double(total) : 0;
    if (transfer->target.progress && !transfer->target.progress(share)) {
        transfer->outcome = Transfer::cancelled;
        return 1;
    }
    return 0;
}

CURLcode trust_extra_ca(CURL*, void* ssl_ctx, void* user) {
    X509_STORE* store = SSL_CTX_get_cert_store(static_cast<SSL_CTX*>(ssl_ctx));
    auto* transfer = static_cast<Transfer*>(user);
    const std::string& path = transfer->target.extra_ca_file;
    if (X509_STORE_load_file(store, path.c_str()) == 1) return CURLE_OK;
    transfer->unreadable_ca_file = path;
    return CURLE_SSL_CACERT_BADFILE;
}

// The certificate store libcurl reads: the target's, or the one it was built to use.
std::string system_ca_file(const UploadTarget& target) {
    if (!target.system_ca_file.empty()) return target.system_ca_file;
    const curl_version_info_data* info = curl_version_info(CURLVERSION_NOW);
    return info && info->cainfo ? info->cainfo : "/etc/ssl/certs/ca-certificates.crt";
}

std::string describe_failure(CURLcode code, const Transfer& transfer) {
    switch (transfer.outcome) {
        case Transfer::stalled:
            return "Die Übertragung ist ins Stocken geraten: Der Transkriptionsdienst nimmt keine "
                   "Daten mehr an. Prüfen Sie die Internetverbindung und versuchen Sie es erneut.";
        case Transfer::no_answer:
            return "Der Transkriptionsdienst hat nicht rechtzeitig geantwortet. Versuchen Sie es "
                   "später erneut.";
        default:
            break;
    }
    switch (code) {
        case CURLE_COULDNT_RESOLVE_HOST:
        case CURLE_COULDNT_RESOLVE_PROXY:
            return "Der Transkriptionsdienst wurde im Netz nicht gefunden. Prüfen Sie die "
                   "Internetverbindung.";
        case CURLE_COULDNT_CONNECT:
            return "Keine Verbindung zum Transkriptionsdienst möglich. Prüfen Sie die "
                   "Internetverbindung.";
        case CURLE_OPERATION_TIMEDOUT:
            return "Der Transkriptionsdienst war nicht rechtzeitig erreichbar. Prüfen Sie die "
                   "Internetverbindung und versuchen Sie es erneut.";
        case CURLE_SSL_CACERT_BADFILE:
            // A fault of this computer's installation, not of the service.
            return "Die Zertifikate dieses Computers konnten nicht geladen werden (" +
                   (transfer.unreadable_ca_file.empty() ? system_ca_file(transfer.target)
                                                        : transfer.unreadable_ca_file) +
                   "), daher ist keine sichere Verbindung möglich. Bitte installieren Sie das "
                   "Paket ca-certificates.";
        case CURLE_PEER_FAILED_VERIFICATION:
        case CURLE_SSL_CONNECT_ERROR:
        case CURLE_SSL_CERTPROBLEM:
            return "Die sichere Verbindung zum Transkriptionsdienst ist gescheitert: Der Server "
                   "konnte nicht als vertrauenswürdig bestätigt werden. Es wurde nichts gesendet.";
        case CURLE_SEND_ERROR:
        case CURLE_RECV_ERROR:
            return "Die Verbindung zum Transkriptionsdienst ist abgebrochen. Prüfen Sie die "
                   "Internetverbindung und versuchen Sie es erneut.";
        default:
            return "Die Übertragung zum Transkriptionsdienst ist fehlgeschlagen.";
    }
}

}  // namespace

UploadResponse upload_meeting(const std::string& username, const std::string& password,
                              const std::string& audio_path, const UploadTarget& target) {
    static std::once_flag curl_ready;
    std::call_once(curl_ready, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });

    const OpenFile file(open_recording(audio_path));
    struct stat info {};
    if (file.fd < 0 || ::fstat(file.fd, &info) != 0) {
        const int error = errno;
        const std::string cannot = "Die Aufnahme " + audio_path + " konnte nicht gelesen werden.";
        if (error == EINVAL || error == ELOOP) {
            throw talvik::Error(cannot + " Sie ist keine Datei, die Talvik angelegt hat.");
        }
        throw talvik::system_error(cannot, error);
    }

    Transfer transfer(target, file.fd);
    if (!transfer.hash || EVP_DigestInit_ex(transfer.hash.get(), EVP_sha256(), nullptr) != 1) {
        transfer.hash_whole = false;
    }
    std::unique_ptr<CURL, void (*)(CURL*)> curl(curl_easy_init(), curl_easy_cleanup);
    std::unique_ptr<curl_mime, void (*)(curl_mime*)> form(curl_mime_init(curl.get()),
                                                          curl_mime_free);
    curl_mimepart* part = curl_mime_addpart(form.get());
    curl_mime_name(part, "username");
    curl_mime_data(part, username.data(), username.size());
    part = curl_mime_addpart(form.get());
    curl_mime_name(part, "password");
    curl_mime_data(part, password.data(), password.size());
    part = curl_mime_addpart(form.get());
    curl_mime_name(part, "meetingRecording");
    curl_mime_data_cb(part, info.st_size, read_file, seek_file, nullptr, &transfer);
    // Without these libcurl would send no file name and guess application/octet-stream.
    curl_mime_filename(part, OUTPUT_FILENAME);
    curl_mime_type(part, "audio/mp3");

    char error_buffer[CURL_ERROR_SIZE] = {};
    CURL* handle = curl.get();
    // What keeps the credentials safe must take effect: a libcurl that does not know an option
    // (CURLOPT_PROTOCOLS_STR needs 7.85) sends nothing.
    const bool secured =
        curl_easy_setopt(handle, CURLOPT_PROTOCOLS_STR, "https") == CURLE_OK &&
        curl_easy_setopt(handle, CURLOPT_SSL_VERIFYPEER, 1L) == CURLE_OK &&
        curl_easy_setopt(handle, CURLOPT_SSL_VERIFYHOST, 2L) == CURLE_OK &&
        (target.system_ca_file.empty() ||
         curl_easy_setopt(handle, CURLOPT_CAINFO, target.system_ca_file.c_str()) == CURLE_OK) &&
        (target.extra_ca_file.empty() ||
         (curl_easy_setopt(handle, CURLOPT_SSL_CTX_FUNCTION, trust_extra_ca) == CURLE_OK &&
          curl_easy_setopt(handle, CURLOPT_SSL_CTX_DATA, &transfer) == CURLE_OK));
    if (!secured) {
        throw UploadError(
            "Die installierte Version von libcurl kann die Verbindung zum Transkriptionsdienst "
            "nicht absichern. Es wurde nichts gesendet. Aktualisieren Sie das Paket „libcurl4“.",
            curl_easy_strerror(CURLE_UNKNOWN_OPTION), CURLE_UNKNOWN_OPTION);
    }
    curl_easy_setopt(handle, CURLOPT_URL, target.url.c_str());
    curl_easy_setopt(handle, CURLOPT_MIMEPOST, form.get());
    curl_easy_setopt(handle, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(handle, CURLOPT_ERRORBUFFER, error_buffer);
    curl_easy_setopt(handle, CURLOPT_CONNECTTIMEOUT_MS,
                     static_cast<long>(target.connect_timeout.count()));
    curl_easy_setopt(handle, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(handle, CURLOPT_XFERINFOFUNCTION, watch_progress);
    curl_easy_setopt(handle, CURLOPT_XFERINFODATA, &transfer);
    curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, ignore_body);

    const CURLcode code = curl_easy_perform(handle);
    if (transfer.outcome == Transfer::cancelled) throw UploadCancelled{};
    if (code != CURLE_OK) {
        // Sent into the socket is not received: a service that closes with part of the body
        // unread resets the connection (a send then also meets a broken pipe), and then it has
        // not taken the recording.
        long os_error = 0;
        curl_easy_getinfo(handle, CURLINFO_OS_ERRNO, &os_error);
        const bool may_have_reached =
            transfer.body_sent && code != CURLE_SEND_ERROR &&
            !(code == CURLE_RECV_ERROR && (os_error == ECONNRESET || os_error == EPIPE));
        std::string message =
            may_have_reached && transfer.outcome == Transfer::running
                ? "Die Antwort des Transkriptionsdienstes konnte nicht gelesen werden."
                : describe_failure(code, transfer);
        if (may_have_reached) {
            message += "\nDie Aufnahme hat den Dienst möglicherweise bereits erreicht.";
        }
        throw UploadError(message,
                          error_buffer[0] != '\0' ? error_buffer : curl_easy_strerror(code), code);
    }
    UploadResponse response;
    curl_easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &response.status_code);
    response.sent_bytes = info.st_size;
    response.sent_sha256 = sent_hash(transfer, info.st_size);
    return response;
}

}  // namespace app
