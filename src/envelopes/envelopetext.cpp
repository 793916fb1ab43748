#include "envelopes/envelopetext.h"

#include "records/contactlist.h"

namespace envelopes {

QString quoted(const QString &value)
{
    QString out = value;
    out.replace(QLatin1Char('\''), QLatin1String("''"));
    return QLatin1Char('\'') + out + QLatin1Char('\'');
}

QStringList wizardBaseQuery()
{
    QStringList lines = contacts::contactJoinLines();
    lines << QStringLiteral("WHERE TRUE") << QStringLiteral("ORDER BY Contact.BusinessName");
    return lines;
}

QStringList wizardQuery(const Criteria &criteria)
{
    QStringList lines = wizardBaseQuery();
    const std::pair<const QString *, const char *> parts[] = {
        {&criteria.category, "AND Category.Category = "},
        {&criteria.city, "AND City.City = "},
        {&criteria.state, "AND State.State = "},
        {&criteria.postalCode, "AND Postal.PostalCode = "},
    };
    for (const auto &[value, prefix] : parts)
        if (!value->isNull())
            lines.insert(lines.size() - 1, QLatin1String(prefix) + quoted(*value));
    return lines;
}

QStringList envelopeQuery(const QStringList &contactIds)
{
    QStringList lines = contacts::contactJoinLines();
    lines << QStringLiteral("WHERE") << QStringLiteral("ORDER BY ContactID NOCASE");
    // A chain of ORs nests one level per term and the engine refuses an
    // expression nested a thousand deep; many picks take one IN list instead,
    // still one line per contact.
    const bool inList = contactIds.size() > kMaxOrTerms;
    for (qsizetype i = 0; i < contactIds.size(); ++i) {
        QString prefix;
        if (inList)
            prefix = i == 0 ? QStringLiteral("(ContactID IN (") : QStringLiteral(", ");
        else
            prefix = i == 0 ? QStringLiteral("(ContactID = ") : QStringLiteral("OR ContactID = ");
        lines.insert(lines.size() - 1, prefix + quoted(contactIds.at(i)));
    }
    if (!contactIds.isEmpty())
        lines[lines.size() - 2] += inList ? QStringLiteral("))") : QStringLiteral(")");
    return lines;
}

std::array<QString, 5> addressLines(const AddressFields &f)
{
    // A field is absent when empty (the engine keeps no empty text). Absent
    // parts of the name and place lines read as empty text; their separators
    // stay.
    const QString name = f.firstName + QLatin1Char(' ') + f.lastName;
    const QString place = f.city + QStringLiteral(", ") + f.state + QLatin1Char(' ') + f.postalCode;
    const bool business = !f.businessName.isEmpty();
    const bool second = !f.address2.isEmpty();
    QStringList lines;
    if (business)
        lines << f.businessName;
    lines << name << f.address1;
    if (second)
        lines << f.address2;
    lines << place;
    std::array<QString, 5> out;
    for (qsizetype i = 0; i < lines.size() && i < 5; ++i)
        out[size_t(i)] = lines.at(i);
    // An absent first address line still takes its line, as an empty one.
    for (QString &s : out)
        if (s.isNull())
            s = QLatin1String("");
    return out;
}

std::array<QString, 5> addressLines(const std::function<QString(const QString &)> &field)
{
    AddressFields f;
    f.businessName = field(QStringLiteral("BusinessName"));
    f.firstName = field(QStringLiteral("FirstName"));
    f.lastName = field(QStringLiteral("LastName"));
    f.address1 = field(QStringLiteral("Address1"));
    f.address2 = field(QStringLiteral("Address2"));
    f.city = field(QStringLiteral("City"));
    f.state = field(QStringLiteral("State"));
    f.postalCode = field(QStringLiteral("PostalCode"));
    return addressLines(f);
}

} // namespace envelopes
