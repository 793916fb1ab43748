#pragma once
// The contact list: its query (the contact join plus one order line), the
// fields the grid shows, and the sort order kept as text (the SortSpec).
#include <QString>
#include <QStringList>
#include <array>

namespace store {
class QueryDataset;
}

namespace contacts {

// The five lines that join a contact to its lookup texts.
const QStringList &contactJoinLines();
// The built-in order line of the contact list.
inline const QString kBuiltInOrderLine = QStringLiteral("ORDER BY Contact.BusinessName ASC");
// The contact join followed by the built-in order line: six lines.
QStringList contactListSql();

struct ListField {
    const char *field;    // result field name
    int size;             // characters
    const char *label;    // column title
    const char *sortName; // Table.Column as used in order lines and the SortSpec
};
// The sixteen shown fields, in grid order.
const std::array<ListField, 16> &listFields();
// The record key's sort name (the order after confirming an empty sort list).
inline const QString kRecordKeySortName = QStringLiteral("Contact.ContactID");
// The grid's design column list: one "field\t5\ttitle\tF" line per field.
QStringList contactGridDesignColumns();

// One SortSpec entry in its written form: "Name= DIR" between double quotes.
QString sortEntry(const QString &sortName, const QString &direction);

// The order line a SortSpec gives, built exactly as the list builds it
// (quotes dropped, split at "=", blanks trimmed). Empty for an empty spec.
QString orderLineFor(const QString &spec);

// Checks every key of an order line against the known sort names and the
// two directions. Returns an empty text when the line is sound, otherwise
// the error message the list shows.
QString checkOrderLine(const QString &orderLine);

// Rewrites the list's order line from a SortSpec and reopens it. An empty
// spec does nothing. An order line with an unknown name or direction is never
// given to the engine: the list is left closed with its previous statement and
// an EngineError is thrown, as for any statement the engine rejects.
void ApplySortSpec(store::QueryDataset &qryContact, const QString &spec);

} // namespace contacts
