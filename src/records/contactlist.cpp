/*
 * Builds the contact list's SQL: a fixed join of Contact to its City, State, Postal and Category
 * lookups, followed by one ORDER BY line. The sort order arrives as a SortSpec text, which
 * orderLineFor turns into an order line. checkOrderLine then tests that line against the sort
 * names of listFields and the record key before ApplySortSpec hands it to the dataset. The same
 * field table also gives the grid's design column lines.
 */
#include "records/contactlist.h"

#include "store/engine.h"
#include "util/stringlib.h"

using namespace stringlib;

namespace contacts {

namespace {
// Blanks and control characters at either end.
QString trimmed(const QString &s)
{
    // Any UTF-16 unit up to 32 counts as blank, so tabs, line ends and other control characters
    // are cut along with spaces.
    qsizetype b = 0, e = s.size();
    while (b < e && s.at(b).unicode() <= 32)
        ++b;
    while (e > b && s.at(e - 1).unicode() <= 32)
        --e;
    return s.mid(b, e - b);
}

bool knownSortName(const QString &name)
{
    if (name.compare(kRecordKeySortName, Qt::CaseInsensitive) == 0)
        return true;
    for (const ListField &f : listFields())
        if (name.compare(QLatin1String(f.sortName), Qt::CaseInsensitive) == 0)
            return true;
    return false;
}
} // namespace

const QStringList &contactJoinLines()
{
    static const QStringList lines = {
        QStringLiteral("SELECT *"),
        QStringLiteral("FROM Contact LEFT OUTER JOIN City ON Contact.CityID = City.CityID"),
        QStringLiteral("LEFT OUTER JOIN State ON Contact.StateID = State.StateID"),
        QStringLiteral("LEFT OUTER JOIN Postal ON Contact.PostalID = Postal.PostalID"),
        QStringLiteral("LEFT OUTER JOIN Category ON Contact.CategoryID = Category.CategoryID"),
    };
    return lines;
}

QStringList contactListSql()
{
    QStringList lines = contactJoinLines();
    lines << kBuiltInOrderLine;
    return lines;
}

const std::array<ListField, 16> &listFields()
{
    static const std::array<ListField, 16> fields = {{
        {"BusinessName", 75, "Business Name", "Contact.BusinessName"},
        {"LastName", 30, "Last Name", "Contact.LastName"},
        {"FirstName", 30, "First Name", "Contact.FirstName"},
        {"Address1", 50, "Address 1", "Contact.Address1"},
        {"Address2", 50, "Address 2", "Contact.Address2"},
        {"City", 30, "City", "City.City"},
        {"State", 30, "State", "State.State"},
        {"PostalCode", 10, "Postal Code", "Postal.PostalCode"},
        {"Email", 50, "Email", "Contact.Email"},
        {"Web", 100, "Web", "Contact.Web"},
        {"Home", 13, "Home", "Contact.Home"},
        {"Work", 13, "Work", "Contact.Work"},
        {"Cell", 13, "Cell", "Contact.Cell"},
        {"Fax", 13, "Fax", "Contact.Fax"},
        {"Pager", 13, "Pager", "Contact.Pager"},
        {"Category", 40, "Category", "Category.Category"},
    }};
    return fields;
}

QStringList contactGridDesignColumns()
{
    QStringList lines;
    // Every line gets width 5 and flag F, whatever the field's size member holds.
    for (const ListField &f : listFields())
        lines << QStringLiteral("%1\t5\t%2\tF").arg(QLatin1String(f.field), QLatin1String(f.label));
    return lines;
}

QString sortEntry(const QString &sortName, const QString &direction)
{
    return QLatin1Char('"') + sortName + QStringLiteral("= ") + direction + QLatin1Char('"');
}

QString orderLineFor(const QString &spec)
{
    if (spec.isEmpty())
        return {};
    // There is one entry more than there are semicolons, so a spec ending in ";" gives a final
    // empty entry.
    const int n = CountOf(spec, QStringLiteral(";")) + 1;
    QString clause;
    for (int i = 1; i <= n; ++i) {
        // Entries are counted from 1. Quotes are dropped before the split at "=", so
        // "Contact.LastName= DESC" in quotes gives name Contact.LastName and direction DESC.
        const QString entry = ReplaceAll(GetToken(spec, QStringLiteral(";"), i), QStringLiteral("\""), QString());
        const QString name = trimmed(GetToken(entry, QStringLiteral("="), 1));
        const QString direction = trimmed(GetToken(entry, QStringLiteral("="), 2));
        if (clause.isEmpty())
            clause = QStringLiteral("ORDER BY ");
        // Keys are joined with ", ", which checkOrderLine splits on again. For example, entries
        // for LastName ASC and City DESC give "ORDER BY Contact.LastName ASC, City.City DESC",
        // while an empty entry adds a key of a single blank.
        clause += name + QLatin1Char(' ') + direction;
        if (i != n)
            clause += QStringLiteral(", ");
    }
    return clause;
}

QString checkOrderLine(const QString &orderLine)
{
    const QString prefix = QStringLiteral("ORDER BY ");
    if (!orderLine.startsWith(prefix))
        return QStringLiteral("Invalid order line: %1").arg(orderLine);
    // Splitting at ", " gives back one key per entry that orderLineFor wrote. A key with an extra
    // blank inside fails the two-part test below.
    const QStringList keys = orderLine.mid(prefix.size()).split(QStringLiteral(", "));
    for (const QString &key : keys) {
        // Each key is exactly "name direction": one blank, no other text.
        const QStringList parts = key.split(QLatin1Char(' '));
        const bool sound = parts.size() == 2 && knownSortName(parts[0]) &&
                           (parts[1].compare(QLatin1String("ASC"), Qt::CaseInsensitive) == 0 ||
                            parts[1].compare(QLatin1String("DESC"), Qt::CaseInsensitive) == 0);
        // A blank key, such as the one a trailing ";" in the spec leaves, gets its own message;
        // any other bad key is quoted back in the message.
        if (!sound && key.trimmed().isEmpty())
            return QStringLiteral("Invalid sort order \"%1\": a sort key is empty").arg(orderLine.trimmed());
        if (!sound)
            return QStringLiteral("Invalid sort order \"%1\": \"%2\" is not a sort field followed by ASC or DESC")
                .arg(orderLine.trimmed(), key);
    }
    return {};
}

void ApplySortSpec(store::QueryDataset &qryContact, const QString &spec)
{
    if (spec.isEmpty())
        return;
    // The dataset is closed before the check, so a rejected spec leaves it closed and without a
    // new last line.
    qryContact.close();
    const QString clause = orderLineFor(spec);
    const QString error = checkOrderLine(clause);
    if (!error.isEmpty())
        throw store::EngineError(error);
    qryContact.setLastLine(clause);
    qryContact.open();
}

} // namespace contacts
