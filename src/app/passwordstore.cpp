/*
 * Keeps sync passwords through a replaceable PasswordStore: passwordStore() returns the installed
 * store, or else a function-static KeychainPasswordStore. The keychain store runs each QtKeychain
 * job to completion in a local event loop with a timeout, and turns a timeout or an error into an
 * Unavailable answer or a false write. SyncPasswords sits in front of a store, caching passwords
 * per key for the run and ceasing to ask the store once it fails to answer. MemoryPasswordStore
 * gives the same kinds of answers from a hash, for tests.
 */
#include "app/passwordstore.h"

#include <QEventLoop>
#include <QPointer>
#include <QTimer>
#include <qt6keychain/keychain.h>

namespace app {

namespace {
PasswordStore *g_store = nullptr;
} // namespace

PasswordStore &passwordStore()
{
    // Created on first use; an installed store takes precedence without destroying it.
    static KeychainPasswordStore desktop;
    return g_store ? *g_store : desktop;
}

void setPasswordStore(PasswordStore *store)
{
    g_store = store;
}

namespace {

// Runs a job of the secret store and waits for it, at most timeoutMs. False
// when it did not finish in time (the job is then left to finish and delete
// itself).
bool runJob(QKeychain::Job *job, int timeoutMs)
{
    // Auto-delete is off so the caller can read the result before deleting the job.
    job->setAutoDelete(false);
    job->setInsecureFallback(false);
    QEventLoop loop;
    bool finished = false;
    QObject::connect(job, &QKeychain::Job::finished, &loop, [&] {
        finished = true;
        loop.quit();
    });
    QTimer::singleShot(timeoutMs, &loop, &QEventLoop::quit);
    job->start();
    // When finished was already set during start(), exec is skipped, because a quit sent before
    // exec would not end the loop.
    if (!finished)
        loop.exec(QEventLoop::ExcludeUserInputEvents);
    if (!finished) {
        // The loop and `finished` are locals that are gone after return, so the job's connection
        // to them is cut before it is left to finish.
        QObject::disconnect(job, nullptr, &loop, nullptr);
        job->setAutoDelete(true);
    }
    return finished;
}

const QString kNoAnswer = QStringLiteral("The desktop's secret store did not answer.");

} // namespace

PasswordStore::Answer KeychainPasswordStore::read(const QString &key)
{
    auto *job = new QKeychain::ReadPasswordJob(kPasswordService);
    job->setKey(key);
    Answer answer;
    // On timeout the job is not deleted here, since it now deletes itself.
    if (!runJob(job, timeoutMs_)) {
        answer.error = kNoAnswer;
        return answer;
    }
    // EntryNotFound means the store answered but holds nothing for the key; any other error leaves
    // the status Unavailable with the store's message.
    if (job->error() == QKeychain::NoError) {
        answer.status = Status::Found;
        answer.password = job->textData();
    } else if (job->error() == QKeychain::EntryNotFound) {
        answer.status = Status::NotFound;
    } else {
        answer.error = job->errorString();
    }
    delete job;
    return answer;
}

bool KeychainPasswordStore::write(const QString &key, const QString &password, QString *error)
{
    auto *job = new QKeychain::WritePasswordJob(kPasswordService);
    job->setKey(key);
    job->setTextData(password);
    if (!runJob(job, timeoutMs_)) {
        if (error)
            *error = kNoAnswer;
        return false;
    }
    const bool ok = job->error() == QKeychain::NoError;
    if (!ok && error)
        *error = job->errorString();
    delete job;
    return ok;
}

void KeychainPasswordStore::remove(const QString &key)
{
    auto *job = new QKeychain::DeletePasswordJob(kPasswordService);
    job->setKey(key);
    // The outcome is ignored; the job is deleted here only when it finished in time.
    if (runJob(job, timeoutMs_))
        delete job;
}

PasswordStore::Answer MemoryPasswordStore::read(const QString &key)
{
    // Counted on every call, even when the store plays unavailable.
    ++reads;
    Answer answer;
    if (!available) {
        answer.error = QStringLiteral("No secret store is running.");
        return answer;
    }
    const auto it = secrets.constFind(key);
    if (it == secrets.constEnd()) {
        answer.status = Status::NotFound;
    } else {
        answer.status = Status::Found;
        answer.password = *it;
    }
    return answer;
}

bool MemoryPasswordStore::write(const QString &key, const QString &password, QString *error)
{
    if (!available) {
        if (error)
            *error = QStringLiteral("No secret store is running.");
        return false;
    }
    secrets.insert(key, password);
    return true;
}

void MemoryPasswordStore::remove(const QString &key)
{
    if (available)
        secrets.remove(key);
}

QString passwordKey(const cardsync::Account &account)
{
    return account.user + QLatin1Char('@') + account.url.toString(QUrl::FullyEncoded);
}

std::optional<QString> SyncPasswords::find(const cardsync::Account &account)
{
    const QString key = passwordKey(account);
    // Only a found password is cached, so a key that got NotFound is read from the store again on
    // the next find.
    if (const auto it = session_.constFind(key); it != session_.constEnd())
        return *it;
    // A store that did not answer is not waited for again in this run.
    if (!storeAnswers_)
        return std::nullopt;
    const PasswordStore::Answer answer = store_.read(key);
    // Only Unavailable stops later reads; NotFound keeps the store in use.
    storeAnswers_ = answer.status != PasswordStore::Status::Unavailable;
    if (answer.status != PasswordStore::Status::Found)
        return std::nullopt;
    session_.insert(key, answer.password);
    return answer.password;
}

bool SyncPasswords::keep(const cardsync::Account &account, const QString &password)
{
    const QString key = passwordKey(account);
    // Memory is updated first, so the password serves this run even if the write fails; any failed
    // write sets storeAnswers_ false and later finds and keeps skip the store.
    session_.insert(key, password);
    if (!storeAnswers_)
        return false;
    QString error;
    storeAnswers_ = store_.write(key, password, &error);
    return storeAnswers_;
}

void SyncPasswords::forget(const cardsync::Account &account)
{
    const QString key = passwordKey(account);
    session_.remove(key);
    // Removal is asked of the store even after it stopped answering; its outcome is not reported.
    store_.remove(key);
}

} // namespace app
