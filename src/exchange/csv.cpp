// CSV: RFC 4180 reading with the separator found from the header, columns
// mapped by their titles (ours and those of other address books' exports);
// the writing is in export.cpp.
#include "exchange.h"

#include <QHash>
#include <QRegularExpression>
#include <QSet>

namespace exchange {

namespace {

struct Row {
    QStringList cells;
    int line;
};

QChar detectSeparator(const QString &text)
{
    int counts[3] = {0, 0, 0};
    const QChar seps[3] = {QLatin1Char(','), QLatin1Char(';'), QLatin1Char('\t')};
    bool quoted = false;
    for (const QChar c : text) {
        if (c == QLatin1Char('"'))
            quoted = !quoted;
        else if (!quoted && (c == QLatin1Char('\n') || c == QLatin1Char('\r')))
            break;
        else if (!quoted)
            for (int i = 0; i < 3; ++i)
                if (c == seps[i])
                    ++counts[i];
    }
    int best = 0;
    for (int i = 1; i < 3; ++i)
        if (counts[i] > counts[best])
            best = i;
    return seps[best];
}

// Calls `onRow` with each row as it is read (rows of one empty cell left out).
template<typename OnRow>
void parseRows(const QString &text, QChar sep, OnRow onRow)
{
    Row row{{}, 1};
    QString cell;
    bool quoted = false, cellStarted = false, wasQuoted = false;
    int line = 1, quoteLine = 0;
    const qsizetype n = text.size();
    auto endCell = [&] {
        row.cells << cell;
        cell.clear();
        cellStarted = wasQuoted = false;
    };
    auto endRow = [&] {
        endCell();
        if (!(row.cells.size() == 1 && row.cells.first().isEmpty()))
            onRow(row);
        row = Row{{}, line};
    };
    for (qsizetype i = 0; i < n; ++i) {
        const QChar c = text[i];
        if (quoted) {
            if (c == QLatin1Char('"')) {
                if (i + 1 < n && text[i + 1] == QLatin1Char('"')) {
                    cell += c;
                    ++i;
                } else {
                    quoted = false;
                }
            } else {
                if (c == QLatin1Char('\r') && i + 1 < n && text[i + 1] == QLatin1Char('\n')) {
                    ++i;
                    cell += QLatin1Char('\n');
                    ++line;
                    continue;
                }
                if (c == QLatin1Char('\n') || c == QLatin1Char('\r')) {
                    ++line;
                    cell += QLatin1Char('\n');
                    continue;
                }
                cell += c;
            }
            continue;
        }
        if (c == QLatin1Char('"') && !cellStarted) {
            quoted = wasQuoted = cellStarted = true;
            quoteLine = line;
        } else if (c == sep) {
            endCell();
        } else if (c == QLatin1Char('\r') || c == QLatin1Char('\n')) {
            if (c == QLatin1Char('\r') && i + 1 < n && text[i + 1] == QLatin1Char('\n'))
                ++i;
            ++line;
            endRow();
        } else {
            cell += c; // a quote inside an unquoted cell is kept as it is
            cellStarted = true;
        }
    }
    if (quoted)
        throw ExchangeError(quoteLine, QStringLiteral("a quoted value is not closed"));
    if (cellStarted || !row.cells.isEmpty())
        endRow();
}

QString normalized(const QString &title)
{
    QString out;
    for (const QChar c : title)
        if (c.isLetterOrNumber())
            out += c.toLower();
    return out;
}

enum Target {
    TField,     // a contact field (direct)
    TAddress,   // an address part of a group
    TPhoneType, // "Phone 1 - Type": the type of a numbered phone
    TPhoneValue,
    TNote,
    TFullName, // "Name", "Display Name": split when no first or last name is given
    TCategoryList, // "Categories": the first of several
};

enum AddrPart { Street, Street2, Street3, Extended, ACity, ARegion, APostal };

struct Mapping {
    Target target;
    Field field = FieldCount;
    int group = 0; // address group or phone number
    AddrPart part = Street;
};

// Address groups in the order they are tried: ours, home, business, other,
// Google's "Address 1".
enum AddrGroup { GOurs, GHome, GBusiness, GOther, GAddress1, GCount };

bool mapHeader(const QString &title, Mapping &m)
{
    static const QHash<QString, Field> direct = {
        {"businessname", BusinessName}, {"company", BusinessName}, {"organization", BusinessName},
        {"organizationname", BusinessName}, {"organization1name", BusinessName},
        {"lastname", LastName}, {"familyname", LastName}, {"surname", LastName},
        {"firstname", FirstName}, {"givenname", FirstName},
        {"email", Email}, {"emailaddress", Email}, {"primaryemail", Email}, {"email1value", Email},
        {"emailaddress1", Email},
        {"web", Web}, {"webpage", Web}, {"webpage1", Web}, {"website1value", Web}, {"webaddress", Web},
        {"home", Home}, {"homephone", Home}, {"work", Work}, {"workphone", Work}, {"businessphone", Work},
        {"cell", Cell}, {"mobile", Cell}, {"mobilephone", Cell}, {"mobilenumber", Cell}, {"cellphone", Cell},
        {"fax", Fax}, {"businessfax", Fax}, {"homefax", Fax}, {"faxnumber", Fax}, {"otherfax", Fax},
        {"pager", Pager}, {"pagernumber", Pager},
        {"category", Category},
    };
    // Other address books list several categories in one cell; ours holds one,
    // which may itself contain the separators.
    static const QSet<QString> categoryLists = {"categories", "groupmembership", "labels"};
    const QString key = normalized(title);
    if (key == QLatin1String("notes") || key == QLatin1String("note")) {
        m.target = TNote;
        return true;
    }
    if (key == QLatin1String("name") || key == QLatin1String("displayname") || key == QLatin1String("fullname")) {
        m.target = TFullName;
        return true;
    }
    if (categoryLists.contains(key)) {
        m.target = TCategoryList;
        return true;
    }
    if (auto it = direct.constFind(key); it != direct.constEnd()) {
        m.target = TField;
        m.field = *it;
        return true;
    }
    static const QHash<QString, std::pair<int, AddrPart>> ours = {
        {"address1", {GOurs, Street}}, {"address2", {GOurs, Street2}}, {"city", {GOurs, ACity}},
        {"state", {GOurs, ARegion}}, {"postalcode", {GOurs, APostal}},
    };
    if (auto it = ours.constFind(key); it != ours.constEnd()) {
        m.target = TAddress;
        m.group = it->first;
        m.part = it->second;
        return true;
    }
    static const std::pair<const char *, int> prefixes[] = {
        {"address1", GAddress1}, {"business", GBusiness}, {"home", GHome}, {"work", GBusiness}, {"other", GOther},
    };
    static const QHash<QString, AddrPart> parts = {
        {"street", Street}, {"address", Street}, {"street2", Street2}, {"address2", Street2},
        {"street3", Street3}, {"address3", Street3}, {"extendedaddress", Extended},
        {"city", ACity}, {"state", ARegion}, {"region", ARegion}, {"postalcode", APostal},
        {"zipcode", APostal}, {"zip", APostal},
    };
    for (const auto &[prefix, group] : prefixes) {
        if (!key.startsWith(QLatin1String(prefix)))
            continue;
        if (auto it = parts.constFind(key.mid(qsizetype(strlen(prefix)))); it != parts.constEnd()) {
            m.target = TAddress;
            m.group = group;
            m.part = *it;
            return true;
        }
    }
    // Google's numbered phones: "Phone 1 - Type" / "Phone 1 - Label" and "Phone 1 - Value".
    if (key.startsWith(QLatin1String("phone"))) {
        qsizetype i = 5;
        while (i < key.size() && key[i].isDigit())
            ++i;
        const int number = key.mid(5, i - 5).toInt();
        const QString rest = key.mid(i);
        if (i > 5 && (rest == QLatin1String("type") || rest == QLatin1String("label"))) {
            m.target = TPhoneType;
            m.group = number;
            return true;
        }
        if (i > 5 && rest == QLatin1String("value")) {
            m.target = TPhoneValue;
            m.group = number;
            return true;
        }
    }
    return false;
}

// A cell written with a leading apostrophe so that a spreadsheet does not run
// it: "'=..." reads back as "=...".
bool looksLikeFormula(const QString &s)
{
    qsizetype i = 0;
    while (i < s.size() && s[i] == QLatin1Char('\''))
        ++i;
    return i < s.size() && (s[i] == QLatin1Char('=') || s[i] == QLatin1Char('@'));
}

QString cellValue(const QString &cell)
{
    if (cell.startsWith(QLatin1Char('\'')) && looksLikeFormula(cell))
        return cell.mid(1);
    return cell;
}

QString firstCategory(const QString &raw)
{
    // Google: "* myContacts ::: Friends"; Outlook: "Friends;Work".
    QStringList entries = raw.split(QStringLiteral(":::"));
    if (entries.size() == 1)
        entries = raw.split(QLatin1Char(';'));
    for (QString e : entries) {
        e = e.trimmed();
        if (e.startsWith(QLatin1Char('*')))
            e = e.mid(1).trimmed();
        if (e.isEmpty() || e.compare(QLatin1String("myContacts"), Qt::CaseInsensitive) == 0
            || e.compare(QLatin1String("starred"), Qt::CaseInsensitive) == 0)
            continue;
        return e;
    }
    return {};
}

} // namespace

QList<Skipped> readCsv(const QByteArray &data, const QString &encoding, const RecordSink &sink)
{
    const QString text = decodeText(data, encoding);
    const QChar sep = detectSeparator(text);
    QList<std::pair<int, Mapping>> columns;
    bool header = true;
    // Rows are mapped as they are read, so that no more than one is held.
    parseRows(text, sep, [&](const Row &row) {
        if (header) {
            header = false;
            bool any = false;
            for (qsizetype i = 0; i < row.cells.size(); ++i) {
                Mapping m;
                if (mapHeader(row.cells[i].trimmed(), m)) {
                    columns.append({int(i), m});
                    any = any || m.target != TNote;
                }
            }
            if (!any)
                throw ExchangeError(row.line, QStringLiteral("the header row names no contact field"));
            return;
        }
        ContactRecord r;
        r.line = row.line;
        QString addr[GCount][7];
        QHash<int, QString> phoneType, phoneValue;
        QString fullName;
        for (const auto &[index, m] : columns) {
            if (index >= row.cells.size())
                break; // a short row: the columns are in order, the rest are empty
            const QString value = cellValue(row.cells[index]).trimmed();
            if (value.isEmpty())
                continue;
            switch (m.target) {
            case TCategoryList:
                if (r[Category].isEmpty())
                    r[Category] = firstCategory(value);
                break;
            case TField:
                if (r[m.field].isEmpty()) {
                    r[m.field] = m.field == Email || m.field == Web
                                     ? value.section(QStringLiteral(":::"), 0, 0).trimmed() : value;
                }
                break;
            case TAddress:
                addr[m.group][m.part] = value;
                break;
            case TPhoneType:
                phoneType[m.group] = value.toLower();
                break;
            case TPhoneValue:
                phoneValue[m.group] = value.section(QStringLiteral(":::"), 0, 0).trimmed();
                break;
            case TNote:
                r.notes << value;
                break;
            case TFullName:
                fullName = value.simplified();
                break;
            }
        }
        for (int g = 0; g < GCount; ++g) {
            bool has = false;
            for (const QString &s : addr[g])
                has = has || !s.isEmpty();
            if (!has)
                continue;
            const QStringList lines = addr[g][Street].split(QLatin1Char('\n'));
            r[Address1] = lines.first().trimmed();
            QStringList rest;
            for (qsizetype i = 1; i < lines.size(); ++i)
                rest << lines[i].trimmed();
            for (AddrPart p : {Street2, Street3, Extended})
                rest << addr[g][p];
            rest.removeAll(QString());
            r[Address2] = rest.join(QStringLiteral(", "));
            r[City] = addr[g][ACity];
            r[State] = addr[g][ARegion];
            r[PostalCode] = addr[g][APostal];
            break;
        }
        if (r[LastName].isEmpty() && r[FirstName].isEmpty() && !fullName.isEmpty()
            && fullName != r[BusinessName]) {
            const qsizetype blank = fullName.lastIndexOf(QLatin1Char(' '));
            r[FirstName] = blank < 0 ? QString() : fullName.left(blank);
            r[LastName] = blank < 0 ? fullName : fullName.mid(blank + 1);
        }
        QList<int> numbers = phoneValue.keys();
        std::sort(numbers.begin(), numbers.end());
        QList<PhoneNumber> phones;
        for (int num : numbers) {
            // "Work Fax", "* Mobile" (the starred one is the preferred), "Main", ...
            QString type = phoneType.value(num).trimmed();
            PhoneNumber p{phoneValue[num], 0, 100};
            if (type.startsWith(QLatin1Char('*'))) {
                p.pref = 1;
                type = type.mid(1);
            }
            static const QRegularExpression separators(QStringLiteral("[^\\w]+"));
            for (const QString &word : type.split(separators, Qt::SkipEmptyParts))
                p.types |= phoneTypeBit(word);
            phones << p;
        }
        placePhones(std::move(phones), r);
        if (r.isEmpty())
            return; // a row of empty cells
        sink(std::move(r));
    });
    if (header)
        throw ExchangeError(1, QStringLiteral("the file holds no header row"));
    return {}; // a row that cannot be read fails the whole file
}

} // namespace exchange
