#pragma once
// How the program reaches a CardDAV server: finding the address books,
// connecting to one and running a sync over it. A seam (see util/seam.h):
// the default is the CardDAV client and the sync run of this library; tests
// install a service of their own (overriding what they need) for a scope.
#include "sync/server.h"
#include "sync/sync.h"
#include "util/seam.h"

#include <memory>

namespace cardsync {

class Service {
public:
    virtual ~Service() = default;
    // discoverAddressBooks().
    virtual QList<AddressBookInfo> discover(const Account &account, const QString &password);
    // openAddressBook().
    virtual std::unique_ptr<AddressBookServer> open(const Account &account, const QString &password);
    // synchronize().
    virtual SyncSummary run(store::Database &db, AddressBookServer &server, const SyncProgress &progress);
};

// The service installed. Take it on the thread that starts the work and hand
// it to a worker from there.
Service &service();
// Installs a service (not owned); nullptr restores the default.
void setService(Service *service);

using ScopedService = ScopedSeam<Service, service, setService>;

} // namespace cardsync
