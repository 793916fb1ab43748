/*
 * Compares, merges and digests a contact's field arrays. mergeFields decides each field from three
 * versions through sameValue, which trims and, for lookup fields, ignores case. The conflicts it
 * records feed conflictNoteText, and fieldsHash fingerprints the exact texts.
 */
#include "sync/merge.h"

#include <QCryptographicHash>

namespace cardsync {

using namespace exchange;

bool sameValue(Field f, const QString &a, const QString &b)
{
    const bool lookup = f == City || f == State || f == PostalCode || f == Category;
    return QStringView(a).trimmed().compare(QStringView(b).trimmed(),
                                            lookup ? Qt::CaseInsensitive : Qt::CaseSensitive) == 0;
}

Merged mergeFields(const FieldValues &base, const FieldValues &local, const FieldValues &server)
{
    Merged m;
    for (int i = 0; i < FieldCount; ++i) {
        const Field f = Field(i);
        const std::size_t k = std::size_t(i);
        if (sameValue(f, local[k], base[k]) || sameValue(f, local[k], server[k])) {
            // Unchanged here, or changed alike: the server's text (a lookup
            // keeps the one here when they differ in case only).
            m.values[k] = sameValue(f, local[k], server[k]) ? local[k] : server[k];
        } else if (sameValue(f, server[k], base[k])) {
            // Only the local side changed, so its value is kept.
            m.values[k] = local[k];
        } else {
            // Base "Paris", local "Lyon", server "Nice": no pair matches, so "Nice" is kept and
            // "Lyon" is listed.
            m.values[k] = server[k];
            m.conflicts.append({f, local[k]});
        }
    }
    return m;
}

QString fieldsHash(const FieldValues &values)
{
    QCryptographicHash h(QCryptographicHash::Sha256);
    for (const QString &v : values) {
        h.addData(v.toUtf8());
        // A 0x1F byte after each field keeps boundaries apart, so "ab","" and "a","b" hash
        // differently.
        h.addData(QByteArrayView("\x1f", 1));
    }
    // The result is the 64-character hex form of the SHA-256 digest.
    return QString::fromLatin1(h.result().toHex());
}

QString conflictNoteText(const QList<Conflict> &conflicts)
{
    QStringList lines{QStringLiteral("Changed here and on the server at the same time; the server's value was kept. "
                                     "The value here was:")};
    for (const Conflict &c : conflicts)
        lines << QStringLiteral("%1: %2").arg(fieldTitle(c.field),
                                              c.local.isEmpty() ? QStringLiteral("(empty)") : c.local);
    return lines.join(u'\n');
}

} // namespace cardsync
