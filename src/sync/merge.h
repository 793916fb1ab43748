#pragma once
// The three-way merge of a contact's fields: the card as last synced, the
// contact here and the card on the server.
#include "sync/cardmodel.h"

#include <QList>
#include <QString>

namespace cardsync {

// Whether two values of a field are the same: the lookup fields (city,
// state, postal code, category) are matched without regard to case, as the
// lookup lists match them.
bool sameValue(exchange::Field f, const QString &a, const QString &b);

struct Conflict {
    exchange::Field field;
    QString local; // the value here, which the server's replaced
};

struct Merged {
    FieldValues values;
    QList<Conflict> conflicts;
};

// Per field: changed on one side takes that side's value; changed on both
// (to different values) takes the server's and lists the local one.
Merged mergeFields(const FieldValues &base, const FieldValues &local, const FieldValues &server);

// A digest of the fields (exact texts), as the sync state keeps it.
QString fieldsHash(const FieldValues &values);

// The body (plain text) of the note that keeps the local values of a merge.
QString conflictNoteText(const QList<Conflict> &conflicts);

} // namespace cardsync
