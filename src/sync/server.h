#pragma once
// One address book on a CardDAV server, as the sync sees it: cards named by
// their address (href) and version (ETag). The CardDAV client implements it
// over HTTP; tests implement it in memory.
//
// Every call blocks until it is done and either returns or throws a
// SyncError; it changes nothing on the server unless it says so. A call may
// be made from any one thread at a time; cancel() may be called from any
// thread and makes the call under way (and every later one) throw a
// SyncError of kind Cancelled.
#include "sync/account.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <memory>

namespace cardsync {

// A card's address is the path part of its URL as the server wrote it
// ("/dav/user/contacts/abc.vcf"), resolved against the address book's URL.
struct CardRef {
    QString href;
    QString etag; // as the server sent it, quotes included; may be empty
    bool operator==(const CardRef &) const = default;
};

struct Card {
    QString href;
    QString etag;
    QByteArray data; // the vCard as the server holds it
};

struct Changes {
    // True when `changed` lists every card the address book holds (a getetag
    // listing, or a sync token the server no longer accepts): a stored card
    // not listed was deleted on the server.
    bool complete = false;
    QList<CardRef> changed; // new or changed cards since the token
    QStringList deleted;    // hrefs of cards deleted since the token
    QString token;          // the token to store for next time; empty when the server offers none
};

struct Fetched {
    QList<Card> cards;
    // Cards asked for but not delivered, with the reason ("not found",
    // "the card is larger than ...", "the answer could not be read: ...").
    QList<QPair<QString, QString>> failed;
};

struct AddressBookInfo {
    QUrl url;
    QString displayName; // may be empty
};

class AddressBookServer {
public:
    virtual ~AddressBookServer() = default;

    // What changed since `token` (an empty token: everything). Uses the
    // sync-collection report when the address book offers it, else a
    // getetag listing (complete). An unchanged address book costs one small
    // request.
    virtual Changes changesSince(const QString &token) = 0;

    // The cards, asked for in addressbook-multiget batches.
    virtual Fetched fetch(const QStringList &hrefs) = 0;

    // The address for a new card with this UID (a name made safe for a path,
    // ending in ".vcf").
    virtual QString hrefForNewCard(const QString &uid) const = 0;

    // PUT with If-None-Match: *. Returns the card's new ETag (empty when the
    // server sends none). A card already there: SyncError Precondition.
    virtual QString create(const QString &href, const QByteArray &card) = 0;

    // PUT with If-Match: etag. Returns the new ETag (empty when the server
    // sends none). A card changed meanwhile: SyncError Precondition.
    virtual QString update(const QString &href, const QByteArray &card, const QString &etag) = 0;

    // DELETE with If-Match: etag. A card already gone counts as deleted. A
    // card changed meanwhile: SyncError Precondition.
    virtual void remove(const QString &href, const QString &etag) = 0;

    virtual void cancel() = 0;
};

// The address books the account's user can reach: RFC 6764 discovery
// (/.well-known/carddav), current-user-principal, addressbook-home-set and
// the address books there. An address that is an address book itself is the
// only one listed. Throws a SyncError.
QList<AddressBookInfo> discoverAddressBooks(const Account &account, const QString &password);

// A connection to account.addressBook (which must be set). Makes no request.
std::unique_ptr<AddressBookServer> openAddressBook(const Account &account, const QString &password);

} // namespace cardsync
