/*
 * Keeps the sync state in its own table file, attached through the program's database under the
 * name kTable. The file holds one SyncAccount row (AccountID is forced to 1) with the account,
 * token and generation, and one Sync row per card keyed by Href. The constructor makes the file
 * when asked and pins it; the destructor drops the kept statements before unpinning. Every method
 * runs its statements inside local(), so an engine error reaches the caller as a SyncError of kind
 * Local.
 */
#include "sync/syncstate.h"

#include "store/engine.h"
#include "store/schema.h"

#include <QDir>
#include <QFileInfo>

namespace cardsync {

namespace {

// Passed to ensureTableFile, pin and unpin, so the file made, attached and released is the same
// one.
const QString kTable = QStringLiteral("sync");

// Run only when the file is made. The CHECK on AccountID allows at most one SyncAccount row, the
// one every query here addresses as AccountID = 1, and Href as the key is what lets put replace a
// card.
const QStringList &syncStatements()
{
    static const QStringList statements = {
        QStringLiteral("CREATE TABLE Sync (\n"
                       "  Href TEXT PRIMARY KEY,\n"
                       "  Uid TEXT,\n"
                       "  ETag TEXT,\n"
                       "  ContactID VARCHAR(8),\n"
                       "  Card BLOB,\n"
                       "  FieldHash TEXT,\n"
                       "  State INTEGER NOT NULL DEFAULT 0\n"
                       ")"),
        QStringLiteral("CREATE INDEX SyncContactIdx ON Sync (ContactID)"),
        QStringLiteral("CREATE TABLE SyncAccount (\n"
                       "  AccountID INTEGER PRIMARY KEY CHECK (AccountID = 1),\n"
                       "  Url TEXT,\n"
                       "  UserName TEXT,\n"
                       "  AddressBook TEXT,\n"
                       "  CaFile TEXT,\n"
                       "  Token TEXT,\n"
                       "  Generation INTEGER NOT NULL DEFAULT 0\n"
                       ")"),
    };
    return statements;
}

// Returns whatever f returns, so each caller's lambda sets the result type, and methods with
// nothing to give back return 0. An EngineError thrown inside becomes a SyncError of kind Local
// carrying the engine's message.
template <typename F> auto local(F f)
{
    try {
        return f();
    } catch (const store::EngineError &e) {
        throw SyncError(SyncError::Local, QStringLiteral("The sync state cannot be used: %1").arg(e.message()));
    }
}

} // namespace

bool SyncState::exists(const store::Database &db)
{
    return QFileInfo::exists(QDir(db.directory()).filePath(QStringLiteral("sync.dat")));
}

// pin runs whether or not the file was just made. If anything throws, the constructor fails and
// the destructor never runs, so no unpin follows.
SyncState::SyncState(store::Database &db, bool create) : db_(db)
{
    local([&] {
        if (create)
            store::ensureTableFile(db.directory(), kTable, syncStatements());
        db.pin(kTable);
        return 0;
    });
}

// The kept statements go before the table file is unpinned, so none outlives the attachment it was
// prepared on. Unpin is skipped once the connection is gone.
SyncState::~SyncState()
{
    put_.reset();
    remove_.reset();
    if (db_.isConnected())
        db_.unpin(kTable);
}

std::optional<Account> SyncState::account()
{
    return local([&]() -> std::optional<Account> {
        store::BoundStatement st(db_, QStringLiteral("SELECT Url, UserName, AddressBook, CaFile FROM sync.SyncAccount "
                                                     "WHERE AccountID = 1"));
        // No row, or a row whose Url is null, gives nullopt. setGeneration can create the row with
        // Generation alone, and such a row still counts as no account.
        if (!st.next() || st.isNull(0))
            return std::nullopt;
        Account a;
        a.url = QUrl(st.text(0));
        a.user = st.text(1);
        a.addressBook = QUrl(st.text(2));
        a.caFile = st.text(3);
        return a;
    });
}

void SyncState::setAccount(const Account &a)
{
    local([&] {
        // On conflict only the four account columns change, so Token and Generation survive a
        // change of account.
        store::BoundStatement st(
            db_, QStringLiteral("INSERT INTO sync.SyncAccount (AccountID, Url, UserName, AddressBook, CaFile) "
                                "VALUES (1, ?1, ?2, ?3, ?4) ON CONFLICT (AccountID) DO UPDATE SET "
                                "Url = ?1, UserName = ?2, AddressBook = ?3, CaFile = ?4"));
        st.bindText(1, a.url.toString());
        st.bindText(2, a.user);
        st.bindText(3, a.addressBook.toString());
        st.bindText(4, a.caFile);
        st.run();
        return 0;
    });
}

QString SyncState::token()
{
    return local([&] {
        store::BoundStatement st(db_, QStringLiteral("SELECT Token FROM sync.SyncAccount WHERE AccountID = 1"));
        // Empty when no account row exists.
        return st.next() ? st.text(0) : QString();
    });
}

void SyncState::setToken(const QString &token)
{
    local([&] {
        // An UPDATE only: with no SyncAccount row yet, the token is stored nowhere.
        store::BoundStatement st(db_, QStringLiteral("UPDATE sync.SyncAccount SET Token = ?1 WHERE AccountID = 1"));
        st.bindText(1, token.isEmpty() ? QString() : token);
        st.run();
        return 0;
    });
}

QHash<QString, CardState> SyncState::cards()
{
    // Href is the table's key, so no row overwrites another's entry in the hash.
    return local([&] {
        QHash<QString, CardState> out;
        store::BoundStatement st(db_, QStringLiteral("SELECT Href, Uid, ETag, ContactID, Card, FieldHash, State "
                                                     "FROM sync.Sync"));
        while (st.next()) {
            CardState c;
            c.href = st.text(0);
            c.uid = st.text(1);
            c.etag = st.text(2);
            c.contactId = st.text(3);
            c.card = st.blob(4);
            c.hash = st.text(5);
            c.state = int(st.integer(6));
            out.insert(c.href, c);
        }
        return out;
    });
}

void SyncState::put(const CardState &c)
{
    local([&] {
        // Prepared on the first call and kept for later ones. It is reset before binding as well
        // as after running, because a run that throws skips the trailing reset and the next card
        // must still start clean.
        if (!put_)
            put_ = std::make_unique<store::BoundStatement>(
                db_, QStringLiteral("INSERT OR REPLACE INTO sync.Sync "
                                    "(Href, Uid, ETag, ContactID, Card, FieldHash, State) "
                                    "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7)"));
        store::BoundStatement &st = *put_;
        st.reset();
        st.bindText(1, c.href);
        st.bindText(2, c.uid);
        st.bindText(3, c.etag);
        // An empty contact id goes in as a null QString rather than an empty one.
        st.bindText(4, c.contactId.isEmpty() ? QString() : c.contactId);
        st.bindBlob(5, c.card);
        st.bindText(6, c.hash);
        st.bindInt(7, c.state);
        st.run();
        st.reset();
        return 0;
    });
}

void SyncState::remove(const QString &href)
{
    local([&] {
        // Same kept-statement pattern as put; an href with no row deletes nothing and is no error.
        if (!remove_)
            remove_ = std::make_unique<store::BoundStatement>(db_,
                                                              QStringLiteral("DELETE FROM sync.Sync WHERE Href = ?1"));
        store::BoundStatement &st = *remove_;
        st.reset();
        st.bindText(1, href);
        st.run();
        st.reset();
        return 0;
    });
}

qint64 SyncState::generation()
{
    return local([&] {
        store::BoundStatement st(db_, QStringLiteral("SELECT Generation FROM sync.SyncAccount WHERE AccountID = 1"));
        // 0 when no account row exists, the same as a new row's default.
        return st.next() ? st.integer(0) : qint64(0);
    });
}

qint64 SyncState::contactGeneration()
{
    return local([&] {
        store::BoundStatement st(db_, QStringLiteral("PRAGMA contact.user_version"));
        return st.next() ? st.integer(0) : qint64(0);
    });
}

void SyncState::setGeneration(qint64 generation)
{
    local([&] {
        // Creates the account row with only Generation when none exists. The two writes are
        // separate statements, so only a surrounding transaction keeps them equal when the second
        // one fails.
        store::BoundStatement st(db_,
                                 QStringLiteral("INSERT INTO sync.SyncAccount (AccountID, Generation) VALUES (1, ?1) "
                                                "ON CONFLICT (AccountID) DO UPDATE SET Generation = ?1"));
        st.bindInt(1, generation);
        st.run();
        // A number the program makes itself: nothing from outside reaches
        // the statement's text.
        store::BoundStatement(db_, QStringLiteral("PRAGMA contact.user_version = %1").arg(generation)).run();
        return 0;
    });
}

void SyncState::clearCards()
{
    local([&] {
        // Card rows and the token go together; the account and generation stay.
        store::BoundStatement(db_, QStringLiteral("DELETE FROM sync.Sync")).run();
        store::BoundStatement(db_, QStringLiteral("UPDATE sync.SyncAccount SET Token = NULL")).run();
        return 0;
    });
}

} // namespace cardsync
