#pragma once
// Two-way sync of the address book with one CardDAV address book.
//
// The sync state lives in a table file of its own, sync.dat in the data
// folder: the account (no password), the server's sync token, and per card
// its href, UID, ETag, the ContactID it belongs to, the card's text as last
// synced and a hash of the contact's mapped fields as last synced. A contact
// whose mapped fields no longer hash to the stored value changed here; one
// with no card is new here; a stored card whose contact is gone was deleted
// here.
//
// A run: fetch the server's changes, merge them with the local ones and
// commit each batch (contacts, notes and sync state together), then send the
// local changes. Each card sent has its state written before it is sent, so a
// run stopped at any moment and run again leaves no duplicate and loses
// nothing.
#include "sync/account.h"
#include "sync/server.h"

#include <QList>
#include <QPair>
#include <QString>
#include <QStringList>
#include <functional>
#include <optional>

namespace store {
class Database;
}

namespace cardsync {

struct SyncSummary {
    int receivedNew = 0, receivedChanged = 0, receivedDeleted = 0;
    int sentNew = 0, sentChanged = 0, sentDeleted = 0;
    int conflicts = 0;                      // fields kept as "Sync conflict" notes
    QList<QPair<QString, QString>> skipped; // card href (or contact), reason
    QString firstChangedContactId;          // a contact to show after the run, if any
    // The summary as the tool prints it:
    //   Received: N new, N changed, N deleted
    //   Sent: N new, N changed, N deleted
    //   Conflicts: N
    //   Skipped: N
    //     <href>: <reason>          (one line per skipped card)
    QStringList lines() const;
};

// Told what the run is doing; returning false cancels it (what was committed
// stays, and the state is consistent).
using SyncProgress = std::function<bool(const QString &step, int done, int total)>;

// The account stored in sync.dat, if any.
std::optional<Account> storedAccount(store::Database &db);
// Stores the account. A different address book than the stored one starts
// the state afresh (the next run matches cards to contacts again).
void storeAccount(store::Database &db, const Account &account);

// Runs one sync of the database with the server's address book. Throws a
// SyncError when the run cannot go on (what earlier batches committed stays).
SyncSummary synchronize(store::Database &db, AddressBookServer &server, const SyncProgress &progress = {});

} // namespace cardsync
