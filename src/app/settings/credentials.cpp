#include "app/settings/credentials.h"

#include <qt5keychain/keychain.h>

#include "app/settings/settings.h"

namespace app {

namespace {

// The keyring's entries of this program: one for each e-mail address.
const QString keyring_service = "Talvik";

// Any answer but "no such entry" means the keyring cannot be used: none runs, it is locked, or
// the user refused it.
bool keyring_failed(const QKeychain::Job& job) {
    return job.error() != QKeychain::NoError && job.error() != QKeychain::EntryNotFound;
}

}  // namespace

QString CredentialMemory::remembered_email() {
    return read_settings()->value("upload/email").toString();
}

void CredentialMemory::remember_email(const QString& email) {
    write_settings()->setValue("upload/email", email);
}

void CredentialMemory::look_up(
    const QString& email, std::function<void(bool keyring, std::optional<QString> password)> done) {
    if (unavailable_) {
        done(false, std::nullopt);
        return;
    }
    // No parent: a job deletes itself once the keyring has answered, which may be after this
    // object is gone (libsecret calls back into the job); its answer then reaches no one.
    auto* job = new QKeychain::ReadPasswordJob(keyring_service);
    // An empty address has no entry; the lookup still shows whether a keyring answers.
    job->setKey(email);
    connect(job, &QKeychain::Job::finished, this, [this, done](QKeychain::Job* finished) {
        const auto* read = static_cast<QKeychain::ReadPasswordJob*>(finished);
        if (keyring_failed(*read)) unavailable_ = true;
        std::optional<QString> password;
        if (read->error() == QKeychain::NoError) password = read->textData();
        done(!unavailable_, password);
    });
    job->start();
}

void CredentialMemory::store(const QString& email, const QString& password) {
    if (unavailable_) return;
    auto* job = new QKeychain::WritePasswordJob(keyring_service);
    job->setKey(email);
    job->setTextData(password);
    connect(job, &QKeychain::Job::finished, this, [this](QKeychain::Job* finished) {
        if (keyring_failed(*finished)) unavailable_ = true;
    });
    job->start();
}

void CredentialMemory::forget(const QString& email) {
    if (unavailable_) return;
    auto* job = new QKeychain::DeletePasswordJob(keyring_service);
    job->setKey(email);
    connect(job, &QKeychain::Job::finished, this, [this](QKeychain::Job* finished) {
        if (keyring_failed(*finished)) unavailable_ = true;
    });
    job->start();
}

}  // namespace app
