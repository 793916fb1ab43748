#pragma once
// Where the program keeps the password of the sync account. It is never
// written to the settings file or the data folder: the desktop's secret store
// keeps it between runs; where no secret store answers, the user is asked at
// the first sync of a run and it is kept in memory until the program ends.
#include "sync/account.h"
#include "util/seam.h"

#include <QHash>
#include <QString>
#include <optional>

namespace app {

// A store of secrets by key. The program uses the desktop's secret store;
// tests use MemoryPasswordStore.
class PasswordStore {
public:
    enum class Status {
        Found,      // the password is in `password`
        NotFound,   // the store answered and holds none for the key
        Unavailable // no secret store answered (`error` says why)
    };
    struct Answer {
        Status status = Status::Unavailable;
        QString password;
        QString error;
    };
    virtual ~PasswordStore() = default;
    virtual Answer read(const QString &key) = 0;
    // False, with the reason in *error, when the store could not keep it.
    virtual bool write(const QString &key, const QString &password, QString *error) = 0;
    virtual void remove(const QString &key) = 0;
};

// The desktop's secret store through QtKeychain, under the service "pellamy".
// Its plain-text fallback stays off: where no secret store answers, read and
// write say so and nothing is written anywhere.
class KeychainPasswordStore : public PasswordStore {
public:
    // How long one request may wait for the secret store to answer (it may
    // ask the user to unlock or create a keyring first).
    explicit KeychainPasswordStore(int timeoutMs = 60000) : timeoutMs_(timeoutMs) {}
    Answer read(const QString &key) override;
    bool write(const QString &key, const QString &password, QString *error) override;
    void remove(const QString &key) override;

private:
    int timeoutMs_;
};

// A store in memory, for tests: `available` false plays a desktop without a
// secret store.
class MemoryPasswordStore : public PasswordStore {
public:
    bool available = true;
    QHash<QString, QString> secrets;
    int reads = 0;
    Answer read(const QString &key) override;
    bool write(const QString &key, const QString &password, QString *error) override;
    void remove(const QString &key) override;
};

// The password store installed: by default the desktop's secret store (a
// KeychainPasswordStore). A seam (see util/seam.h).
PasswordStore &passwordStore();
// Installs a store (not owned); nullptr restores the default.
void setPasswordStore(PasswordStore *store);
using ScopedPasswordStore = ScopedSeam<PasswordStore, passwordStore, setPasswordStore>;

inline const QString kPasswordService = QStringLiteral("pellamy");

// The key an account's password is kept under: the user and the server
// address ("alice@https://dav.example.org/").
QString passwordKey(const cardsync::Account &account);

// The sync account's password for this run of the program: asked of the
// secret store once and then kept in memory, or, where the store does not
// answer, only in memory.
class SyncPasswords {
public:
    explicit SyncPasswords(PasswordStore &store) : store_(store) {}

    // The password when it is known (in memory, or in the secret store);
    // nothing when the user must be asked.
    std::optional<QString> find(const cardsync::Account &account);
    // Keeps the password: in the secret store when it answers, and in memory
    // for this run. True when the secret store kept it.
    bool keep(const cardsync::Account &account, const QString &password);
    // Forgets the password here and in the secret store (the server refused
    // it, or the account moved to another key).
    void forget(const cardsync::Account &account);
    // Whether the secret store answered the last time it was asked (true
    // before it was asked). Once it did not, it is not asked again in this
    // run: passwords are then kept in memory only.
    bool storeAnswers() const { return storeAnswers_; }

private:
    PasswordStore &store_;
    QHash<QString, QString> session_;
    bool storeAnswers_ = true;
};

} // namespace app
