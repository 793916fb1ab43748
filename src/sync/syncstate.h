#pragma once
// The sync state in sync.dat, a table file of its own beside the six: the
// account (never a password), the server's sync token, and one row per card.
// Its statements run on the program's connection, so that a transaction can
// hold contacts, notes and the state that records them.
#include "sync/account.h"

#include <QByteArray>
#include <QHash>
#include <QString>
#include <memory>
#include <optional>

namespace store {
class BoundStatement;
class Database;
} // namespace store

namespace cardsync {

struct CardState {
    enum State { Synced = 0, PendingCreate = 1 };
    QString href;
    QString uid;
    QString etag;      // empty until the server gave one
    QString contactId; // the contact it belongs to
    QByteArray card;   // the card's text as last synced (or as about to be sent)
    QString hash;      // the contact's mapped fields as last synced
    int state = Synced;
};

class SyncState {
public:
    // Attaches sync.dat for the object's life, making it first when `create`
    // is set and it is missing. Throws a SyncError (Local).
    SyncState(store::Database &db, bool create);
    ~SyncState();
    SyncState(const SyncState &) = delete;
    SyncState &operator=(const SyncState &) = delete;

    // Whether the data folder has a sync.dat.
    static bool exists(const store::Database &db);

    std::optional<Account> account();
    void setAccount(const Account &account);
    QString token();
    void setToken(const QString &token);

    // Which contact.dat the cards were recorded against: every run that
    // commits writes a new number to both sync.dat and contact.dat's header
    // (its user_version) in the same transaction. A contact.dat whose number
    // differs was put there by other means (a restore of a backup without
    // this sync.dat, a copy by hand), and its contacts no longer match the
    // cards recorded.
    qint64 generation();
    qint64 contactGeneration();
    void setGeneration(qint64 generation); // inside a transaction

    QHash<QString, CardState> cards(); // by href
    void put(const CardState &card);
    void remove(const QString &href);
    void clearCards();

private:
    store::Database &db_;
    // Prepared once and run again for every card of a run.
    std::unique_ptr<store::BoundStatement> put_, remove_;
};

} // namespace cardsync
