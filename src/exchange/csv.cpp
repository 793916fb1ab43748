// CSV: RFC 4180 reading with the separator found from the header, columns
// mapped by their titles (ours and those of other address books' exports);
// the writing is in export.cpp.
#include "exchange.h"

#include <QFile>
#include <QHash>
#include <QRegularExpression>
#include <QSet>

#include <iterator>

namespace exchange {

namespace {

struct Row {
    QStringList cells;
    // The line the row starts on; a quoted cell holding line breaks makes the row span more lines,
    // but the row keeps this first one.
    int line;
};

// Counts commas, semicolons and tabs outside quotes on the first line only; each quote toggles
// quoting, so a doubled quote leaves it unchanged.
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
    // Strict comparison keeps the earlier separator on a tie: no separators at all, or two commas
    // and two semicolons, both give a comma.
    for (int i = 1; i < 3; ++i)
        if (counts[i] > counts[best])
            best = i;
    return seps[best];
}

// Calls `onRow` with each row as it is read (rows of one empty cell left out).
template <typename OnRow> void parseRows(const QString &text, QChar sep, OnRow onRow)
{
    Row row{{}, 1};
    QString cell;
    bool quoted = false, cellStarted = false, wasQuoted = false;
    // quoteLine keeps the line where the open quote began, so an unclosed quote is reported there
    // rather than at the end of the text.
    int line = 1, quoteLine = 0;
    const qsizetype n = text.size();
    auto endCell = [&] {
        row.cells << cell;
        cell.clear();
        cellStarted = wasQuoted = false;
    };
    // A blank line yields one empty cell and is dropped, while a line like ",," yields three empty
    // cells and is passed on. The new row takes line, which the caller has already advanced past
    // the break.
    auto endRow = [&] {
        endCell();
        if (!(row.cells.size() == 1 && row.cells.first().isEmpty()))
            onRow(row);
        row = Row{{}, line};
    };
    for (qsizetype i = 0; i < n; ++i) {
        const QChar c = text[i];
        // Inside quotes a doubled quote adds one quote; a single quote ends quoting but not the
        // cell, so "ab"cd reads as abcd.
        if (quoted) {
            if (c == QLatin1Char('"')) {
                if (i + 1 < n && text[i + 1] == QLatin1Char('"')) {
                    cell += c;
                    ++i;
                } else {
                    quoted = false;
                }
            } else {
                // CRLF, CR and LF inside a quoted value all become one \n and advance the line
                // count once.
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
        // A quote opens quoting only as a cell's first character.
        if (c == QLatin1Char('"') && !cellStarted) {
            quoted = wasQuoted = cellStarted = true;
            quoteLine = line;
        } else if (c == sep) {
            endCell();
        } else if (c == QLatin1Char('\r') || c == QLatin1Char('\n')) {
            // CRLF counts as one break, so a CRLF file numbers its lines the same as an LF one.
            if (c == QLatin1Char('\r') && i + 1 < n && text[i + 1] == QLatin1Char('\n'))
                ++i;
            ++line;
            endRow();
        } else {
            cell += c; // a quote inside an unquoted cell is kept as it is
            cellStarted = true;
        }
    }
    // Thrown only after the whole text is scanned, so every row before the open quote has already
    // gone to onRow.
    if (quoted)
        throw ExchangeError(quoteLine, QStringLiteral("a quoted value is not closed"));
    // Flushes a last row that has no trailing line break; after a final break the row is empty and
    // nothing is added.
    if (cellStarted || !row.cells.isEmpty())
        endRow();
}

// Keeps only letters and digits, lowercased, so "E-mail Address" and "email address" both give
// "emailaddress".
QString normalized(const QString &title)
{
    QString out;
    for (const QChar c : title)
        if (c.isLetterOrNumber())
            out += c.toLower();
    return out;
}

// Address groups in the order they are tried: columns of no particular
// address, home, business, other, Google's "Address 1".
enum AddrGroup { GPlain, GHome, GBusiness, GOther, GAddress1, GCount };

// Indexed by AddrGroup; the empty entry for GPlain is never matched, because the section lookup
// starts at group 1.
const char *const kGroupSections[] = {"", "home", "business", "other", "address1"};

// The targets' names and titles beyond the contact fields.
const char *const kExtraNames[][2] = {
    {"Note", "Notes"}, {"FullName", "Full Name"}, {"Phone", "Phone"}, {"PhoneType", "Phone Type"}};
// Ties the extras table to the targets from FieldCount up to CsvTargetCount, in that order.
static_assert(std::size(kExtraNames) == std::size_t(int(CsvTargetCount) - int(FieldCount)));

bool isAddressPart(int target)
{
    return target == Address1 || target == Address2 || target == City || target == State || target == PostalCode;
}

// The known titles: normalized title -> column target, loaded once from the
// files of titles compiled in.
struct HeaderTable {
    QHash<QString, CsvColumn> byKey;
    QStringList problems;
};

const HeaderTable &headerTable()
{
    // Built once, on the first call, from one resource file per target named by csvTargetName();
    // later calls return the same table.
    static const HeaderTable table = [] {
        HeaderTable t;
        for (int target = 0; target < CsvTargetCount; ++target) {
            const QString name = csvTargetName(target);
            QFile file(QStringLiteral(":/exchange/headers/%1.txt").arg(name));
            if (!file.open(QIODevice::ReadOnly)) {
                // A missing titles file counts as a problem for every target except CsvPhoneType.
                if (target != CsvPhoneType)
                    t.problems << QStringLiteral("%1: no titles").arg(name);
                continue;
            }
            // Titles before any section take detail 0.
            int detail = 0, lineNo = 0;
            for (const QByteArray &raw : file.readAll().split('\n')) {
                ++lineNo;
                const QString line = QString::fromUtf8(raw).trimmed();
                if (line.isEmpty() || line.startsWith(QLatin1Char('#')))
                    continue;
                if (line.startsWith(QLatin1Char('[')) && line.endsWith(QLatin1Char(']'))) {
                    // For address parts, "home", "business", "other" and "address1" give detail 1
                    // to 4; for Category, "list" gives 1. Any other section sets detail to -1 and
                    // is reported, and the titles under it are ignored until the next section.
                    const QString section = line.mid(1, line.size() - 2).trimmed().toLower();
                    detail = -1;
                    if (isAddressPart(target)) {
                        for (int g = 1; g < GCount; ++g)
                            if (section == QLatin1String(kGroupSections[g]))
                                detail = g;
                    } else if (target == Category && section == QLatin1String("list")) {
                        detail = 1;
                    }
                    if (detail < 0)
                        t.problems
                            << QStringLiteral("%1.txt line %2: no section \"%3\"").arg(name).arg(lineNo).arg(section);
                    continue;
                }
                if (detail < 0)
                    continue;
                const QString key = normalized(line);
                const CsvColumn entry{QString(), target, detail};
                // The first listing of a title wins; a repeat for another target or detail is
                // reported, and a repeat for the same one is ignored silently.
                if (auto it = t.byKey.constFind(key); it != t.byKey.constEnd()) {
                    if (it->target != target || it->detail != detail)
                        t.problems << QStringLiteral("%1.txt line %2: \"%3\" is listed for %4 too")
                                          .arg(name)
                                          .arg(lineNo)
                                          .arg(line, csvTargetName(it->target));
                    continue;
                }
                t.byKey.insert(key, entry);
            }
        }
        return t;
    }();
    return table;
}

// Where a column goes by its title; false when the title names nothing known.
bool mapHeader(const QString &title, CsvColumn &m)
{
    const QString key = normalized(title);
    if (auto it = headerTable().byKey.constFind(key); it != headerTable().byKey.constEnd()) {
        m.target = it->target;
        m.detail = it->detail;
        return true;
    }
    // Google's numbered phones: "Phone 1 - Type" / "Phone 1 - Label" and "Phone 1 - Value".
    if (key.startsWith(QLatin1String("phone"))) {
        // Titles are normalized first, so "Phone 12 - Label" arrives as "phone12label", and i
        // skips the digits after "phone" to reach "label". Without digits, i stays at 5 and the
        // title is not taken.
        qsizetype i = 5;
        while (i < key.size() && key[i].isDigit())
            ++i;
        const QString rest = key.mid(i);
        if (i > 5 && (rest == QLatin1String("type") || rest == QLatin1String("label"))) {
            m.target = CsvPhoneType;
            m.detail = 0;
            return true;
        }
        if (i > 5 && rest == QLatin1String("value")) {
            m.target = CsvPhone;
            m.detail = 0;
            return true;
        }
    }
    return false;
}

// One column per title, in order, each header trimmed; a title that is not known gives CsvSkip.
CsvMapping recognise(const QStringList &titles)
{
    CsvMapping columns;
    columns.reserve(titles.size());
    for (const QString &title : titles) {
        CsvColumn c;
        c.header = title.trimmed();
        if (!mapHeader(c.header, c))
            c.target = CsvSkip;
        columns.append(c);
    }
    return columns;
}

// The type word of a phone field, as the numbered phones of a CSV name it.
QString phoneTypeOf(int field)
{
    // readCsv calls this only for Home, Work and Cell, when a row has a second value for one of
    // them.
    switch (field) {
    case Home:
        return QStringLiteral("home");
    case Work:
        return QStringLiteral("work");
    case Cell:
        return QStringLiteral("mobile");
    case Fax:
        return QStringLiteral("fax");
    case Pager:
        return QStringLiteral("pager");
    default:
        return {};
    }
}

// Thrown from a row callback to end parsing early; inspectCsv catches it.
struct StopReading {};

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
    // Drops one apostrophe only in front of a formula-like value: "'=SUM(A1)" gives "=SUM(A1)",
    // "''=x" gives "'=x", and "'hello" stays as it is.
    if (cell.startsWith(QLatin1Char('\'')) && looksLikeFormula(cell))
        return cell.mid(1);
    return cell;
}

QString firstCategory(const QString &raw)
{
    // Google: "* myContacts ::: Friends"; Outlook: "Friends;Work".
    QStringList entries = raw.split(QStringLiteral(":::"));
    // Semicolons split only when there is no ":::". "* myContacts ::: Friends" gives "*
    // myContacts" and "Friends"; the first is dropped once its star is removed, and "Friends" is
    // returned.
    if (entries.size() == 1)
        entries = raw.split(QLatin1Char(';'));
    for (QString e : entries) {
        e = e.trimmed();
        if (e.startsWith(QLatin1Char('*')))
            e = e.mid(1).trimmed();
        if (e.isEmpty() || e.compare(QLatin1String("myContacts"), Qt::CaseInsensitive) == 0 ||
            e.compare(QLatin1String("starred"), Qt::CaseInsensitive) == 0)
            continue;
        return e;
    }
    return {};
}

} // namespace

// Contact fields come first, then the extras; any value outside both ranges gives "(skip)".
QString csvTargetName(int target)
{
    if (target >= 0 && target < FieldCount)
        return fieldName(Field(target));
    if (target >= FieldCount && target < CsvTargetCount)
        return QString::fromLatin1(kExtraNames[target - FieldCount][0]);
    return QStringLiteral("(skip)");
}

QString csvTargetTitle(int target)
{
    if (target >= 0 && target < FieldCount)
        return fieldTitle(Field(target));
    if (target >= FieldCount && target < CsvTargetCount)
        return QString::fromLatin1(kExtraNames[target - FieldCount][1]);
    return QStringLiteral("(skip)");
}

// Matches the normalized name against each target's name and title, so "(skip)" and "Skip" both
// give CsvSkip; CsvTargetCount means no target matched.
int csvTargetFromName(const QString &name)
{
    const QString key = normalized(name);
    if (key.isEmpty() || key == QLatin1String("skip"))
        return CsvSkip;
    for (int t = 0; t < CsvTargetCount; ++t)
        if (key == normalized(csvTargetName(t)) || key == normalized(csvTargetTitle(t)))
            return t;
    if (key == QLatin1String("notes"))
        return CsvNote;
    return CsvTargetCount;
}

bool mapsAnyField(const CsvMapping &mapping)
{
    // A column going to Note or PhoneType alone does not count; one going to CsvPhone does.
    for (const CsvColumn &c : mapping)
        if (c.target >= 0 && c.target != CsvNote && c.target != CsvPhoneType)
            return true;
    return false;
}

void setCsvTarget(CsvColumn &column, int target)
{
    if (column.target == target)
        return;
    // Out-of-range targets become CsvSkip. detail is reset only when the target changes, so a home
    // City column remapped to State loses its group, while one remapped to City keeps it.
    column.target = target >= 0 && target < CsvTargetCount ? target : CsvSkip;
    column.detail = 0;
}

void applyCsvMap(CsvMapping &mapping, const QString &spec)
{
    for (const QString &entry : spec.split(QLatin1Char(';'), Qt::SkipEmptyParts)) {
        if (entry.trimmed().isEmpty())
            continue;
        // Splits at the last '=', so a header may hold one itself: "A=B=City" maps header "A=B" to
        // City.
        const qsizetype eq = entry.lastIndexOf(QLatin1Char('='));
        if (eq < 0)
            throw ExchangeError(0, QStringLiteral("\"%1\" is not Header=Field").arg(entry.trimmed()));
        const QString header = entry.left(eq).trimmed(), field = entry.mid(eq + 1).trimmed();
        const int target = csvTargetFromName(field);
        if (target == CsvTargetCount)
            throw ExchangeError(0, QStringLiteral("\"%1\" is not a field").arg(field));
        bool found = false;
        // Every column whose header matches, ignoring case, is changed. Entries are applied in
        // order, so a later entry for the same header wins, and a bad entry throws with the
        // earlier ones already applied.
        for (CsvColumn &c : mapping)
            if (c.header.compare(header, Qt::CaseInsensitive) == 0) {
                setCsvTarget(c, target);
                found = true;
            }
        if (!found)
            throw ExchangeError(0, QStringLiteral("the file has no column \"%1\"").arg(header));
    }
}

QStringList csvHeaderTableProblems()
{
    return headerTable().problems;
}

// Reads until each column holds `samples` non-empty values or 200 data rows have been seen; with
// zero samples the first data row ends it.
CsvLayout inspectCsv(const QByteArray &data, const QString &encoding, int samples)
{
    // Only the head of the file: the header and the first rows' values.
    constexpr int kRows = 200;
    const QString text = decodeText(data, encoding);
    CsvLayout layout;
    bool header = true;
    int rows = 0;
    try {
        parseRows(text, detectSeparator(text), [&](const Row &row) {
            if (header) {
                header = false;
                layout.headerLine = row.line;
                layout.columns = recognise(row.cells);
                layout.samples.resize(layout.columns.size());
                return;
            }
            bool more = false;
            for (qsizetype i = 0; i < layout.columns.size(); ++i) {
                QStringList &s = layout.samples[i];
                if (i < row.cells.size() && s.size() < samples) {
                    const QString v = cellValue(row.cells[i]).trimmed();
                    if (!v.isEmpty())
                        s << v;
                }
                more = more || s.size() < samples;
            }
            if (!more || ++rows >= kRows)
                throw StopReading();
        });
    } catch (const StopReading &) {
    } catch (const ExchangeError &) {
        // After the header, a parse error just ends the inspection with what was read; before it,
        // the error means the header itself cannot be read.
        if (header) // a quote left open in the header itself
            throw;
    }
    // No row at all: the text is empty or holds blank lines only.
    if (header)
        throw ExchangeError(1, QStringLiteral("the file holds no header row"));
    return layout;
}

QList<Skipped> readCsv(const QByteArray &data, const QString &encoding, const RecordSink &sink)
{
    // An empty mapping makes the header's titles decide the columns.
    return readCsv(data, encoding, CsvMapping(), sink);
}

ReadResult readCsv(const QByteArray &data, const QString &encoding, const CsvMapping &mapping)
{
    ReadResult result;
    result.skipped = readCsv(data, encoding, mapping,
                             [&result](ContactRecord &&r) { result.contacts.append(std::move(r)); });
    return result;
}

QList<Skipped> readCsv(const QByteArray &data, const QString &encoding, const CsvMapping &mapping,
                       const RecordSink &sink)
{
    const QString text = decodeText(data, encoding);
    const QChar sep = detectSeparator(text);
    // Pairs of cell index and column, in index order; the short-row break below relies on that
    // order.
    QList<std::pair<int, CsvColumn>> columns;
    bool header = true;
    // Rows are mapped as they are read, so that no more than one is held.
    parseRows(text, sep, [&](const Row &row) {
        if (header) {
            header = false;
            // A given mapping is matched to the header by position; its entries beyond the
            // header's cells are dropped, and so are columns that go to CsvSkip or out of range.
            const CsvMapping m = mapping.isEmpty() ? recognise(row.cells) : mapping;
            for (qsizetype i = 0; i < m.size() && i < row.cells.size(); ++i)
                if (m[i].target >= 0 && m[i].target < CsvTargetCount)
                    columns.append({int(i), m[i]});
            // Checked on the whole mapping, entries past the header's cells included, and thrown
            // at the header's line before any record reaches the sink.
            if (!mapsAnyField(m))
                throw ExchangeError(row.line, QStringLiteral("the header row names no contact field"));
            return;
        }
        ContactRecord r;
        r.line = row.line;
        // Per address: its first street line, its further lines, city, state, postal code.
        struct Address {
            QString street;
            QStringList more;
            QString city, state, postal;
            bool isEmpty() const
            {
                return street.isEmpty() && more.isEmpty() && city.isEmpty() && state.isEmpty() && postal.isEmpty();
            }
        } addr[GCount];
        QHash<int, QString> phoneType, phoneValue;
        QString fullName, nextPhoneType;
        for (const auto &[index, m] : columns) {
            if (index >= row.cells.size())
                break; // a short row: the columns are in order, the rest are empty
            const QString value = cellValue(row.cells[index]).trimmed();
            if (m.target == CsvPhoneType) {
                nextPhoneType = value.toLower(); // also when empty: it types the next number only
                continue;
            }
            if (value.isEmpty())
                continue;
            if (isAddressPart(m.target)) {
                // A detail outside 0 to GCount - 1 falls back to GPlain.
                Address &a = addr[m.detail >= 0 && m.detail < GCount ? m.detail : GPlain];
                QString *part = m.target == Address1     ? &a.street
                                : m.target == City       ? &a.city
                                : m.target == State      ? &a.state
                                : m.target == PostalCode ? &a.postal
                                                         : nullptr;
                // Address2 columns gather in more; each other part keeps the first non-empty value
                // of its group.
                if (!part)
                    a.more << value;
                else if (part->isEmpty())
                    *part = value;
                continue;
            }
            switch (m.target) {
            case Category:
                if (r[Category].isEmpty())
                    r[Category] = m.detail == 1 ? firstCategory(value) : value;
                break;
            case CsvPhone:
                // Only the part before ":::" is kept: "555 0100 ::: 555 0199" gives "555 0100".
                // The number takes the type of the nearest PhoneType column before it, which is
                // then cleared. Keys are column positions, so sorting them later keeps the file's
                // order.
                phoneValue[index + 1] = value.section(QStringLiteral(":::"), 0, 0).trimmed();
                phoneType[index + 1] = nextPhoneType;
                nextPhoneType.clear();
                break;
            case CsvNote:
                r.notes << value;
                break;
            case CsvFullName:
                if (fullName.isEmpty())
                    fullName = value.simplified();
                break;
            default: {
                const Field f = Field(m.target);
                // Email and Web keep only their first value, as phones do.
                const QString v = f == Email || f == Web ? value.section(QStringLiteral(":::"), 0, 0).trimmed() : value;
                // The first non-empty value of a field wins; a later one is dropped, except for
                // Home, Work and Cell.
                if (r[f].isEmpty()) {
                    r[f] = v;
                } else if (f == Home || f == Work || f == Cell) {
                    // A second number of a kind ("Home Phone 2") is placed with the others.
                    phoneValue[index + 1] = v;
                    phoneType[index + 1] = phoneTypeOf(f);
                }
                break;
            }
            }
        }
        // The parts given for no particular address come first; the others
        // from the first address that has any.
        Address a = addr[GPlain];
        // Example: plain has only City "X"; home has street "1 Main St" and City "Y". The street
        // comes from home, City stays "X", and business and the groups after it are not consulted.
        for (int g = GPlain + 1; g < GCount; ++g) {
            if (addr[g].isEmpty())
                continue;
            if (a.street.isEmpty() && a.more.isEmpty()) {
                a.street = addr[g].street;
                a.more = addr[g].more;
            }
            for (QString Address::*p : {&Address::city, &Address::state, &Address::postal})
                if ((a.*p).isEmpty())
                    a.*p = addr[g].*p;
            break;
        }
        if (!a.isEmpty()) {
            // A street with line breaks spills into Address2: "1 Main St\nApt 2" with more ["Floor
            // 3"] gives Address1 "1 Main St" and Address2 "Apt 2, Floor 3".
            const QStringList lines = a.street.split(QLatin1Char('\n'));
            r[Address1] = lines.first().trimmed();
            QStringList rest;
            for (qsizetype i = 1; i < lines.size(); ++i)
                rest << lines[i].trimmed();
            rest << a.more;
            rest.removeAll(QString());
            r[Address2] = rest.join(QStringLiteral(", "));
            r[City] = a.city;
            r[State] = a.state;
            r[PostalCode] = a.postal;
        }
        if (r[LastName].isEmpty() && r[FirstName].isEmpty() && !fullName.isEmpty() && fullName != r[BusinessName]) {
            // Splits at the last space: "Ann Lee Park" gives first name "Ann Lee" and last name
            // "Park"; a single word becomes the last name.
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
            // Each word sets its bit through phoneTypeBit(): "Work Fax" combines the bits of
            // "Work" and "Fax".
            for (const QString &word : type.split(separators, Qt::SkipEmptyParts))
                p.types |= phoneTypeBit(word);
            phones << p;
        }
        placePhones(std::move(phones), r);
        if (r.isEmpty())
            return; // a row of empty cells
        sink(std::move(r));
    });
    // Also reached for text of blank lines only, which parseRows never passes on.
    if (header)
        throw ExchangeError(1, QStringLiteral("the file holds no header row"));
    return {}; // a row that cannot be read fails the whole file
}

} // namespace exchange
