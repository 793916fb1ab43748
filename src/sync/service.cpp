/*
 * Service forwards discovery, opening and sync runs to the library's free functions; service()
 * returns whichever instance is installed, starting with a static default.
 */
#include "sync/service.h"

namespace cardsync {

namespace {
Service g_default;
Service *g_service = &g_default;
} // namespace

QList<AddressBookInfo> Service::discover(const Account &account, const QString &password)
{
    return discoverAddressBooks(account, password);
}

std::unique_ptr<AddressBookServer> Service::open(const Account &account, const QString &password)
{
    return openAddressBook(account, password);
}

SyncSummary Service::run(store::Database &db, AddressBookServer &server, const SyncProgress &progress)
{
    return synchronize(db, server, progress);
}

Service &service()
{
    return *g_service;
}

void setService(Service *service)
{
    // A null argument puts the default back, so g_service is never null and service() always has
    // an object to dereference.
    g_service = service ? service : &g_default;
}

} // namespace cardsync
