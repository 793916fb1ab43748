// Writing contacts: vCard 3.0 or 4.0 (UTF-8, CRLF, folded at 75 octets, every
// text escaped) and CSV (UTF-8 with a byte order mark, the grid's titles,
// RFC 4180 quoting, CRLF). The writers work on the UTF-8 bytes as the
// database holds them, so that an export of the whole book streams from the
// query to the file.
#include "exchange.h"
#include "ldif.h"
#include "vcardsource.h"

#include "records/contactlist.h"
#include "store/engine.h"

#include <QFileDevice>
#include <QFileInfo>
#include <QHash>
#include <QIODevice>
#include <QSet>

#include <array>

namespace exchange {

namespace {

// One contact as UTF-8 bytes.
struct RecordView {
    std::array<QByteArrayView, FieldCount> fields;
    QList<QByteArray> notes; // plain text
    QByteArrayView operator[](Field f) const { return fields[std::size_t(f)]; }
};

// The lines of a text: line breaks (CR LF, LF or CR) plus one.
int lineCount(QByteArrayView s)
{
    int n = 1;
    for (qsizetype i = 0; i < s.size(); ++i) {
        if (s[i] == '\r' && i + 1 < s.size() && s[i + 1] == '\n')
            ++i;
        if (s[i] == '\r' || s[i] == '\n')
            ++n;
    }
    return n;
}

void appendEscaped(QByteArray &out, QByteArrayView s)
{
    for (qsizetype i = 0; i < s.size(); ++i) {
        const char c = s[i];
        switch (c) {
        case '\\':
            out.append("\\\\");
            break;
        case ';':
            out.append("\\;");
            break;
        case ',':
            out.append("\\,");
            break;
        case '\r':
            if (i + 1 < s.size() && s[i + 1] == '\n')
                ++i;
            out.append("\\n");
            break;
        case '\n':
            out.append("\\n");
            break;
        default:
            out.append(c);
        }
    }
}

void appendVCard(QByteArray &out, const RecordView &r, bool v4)
{
    QByteArray line; // one content line before folding
    auto put = [&] {
        appendFolded(out, line);
        line.clear();
    };
    out.append("BEGIN:VCARD\r\n");
    out.append(v4 ? "VERSION:4.0\r\n" : "VERSION:3.0\r\n");
    line.append("FN:");
    if (!r[FirstName].isEmpty() || !r[LastName].isEmpty()) {
        appendEscaped(line, r[FirstName]);
        if (!r[FirstName].isEmpty() && !r[LastName].isEmpty())
            line.append(' ');
        appendEscaped(line, r[LastName]);
    } else {
        appendEscaped(line, r[BusinessName].isEmpty() ? r[Email] : r[BusinessName]);
    }
    put();
    line.append("N:");
    appendEscaped(line, r[LastName]);
    line.append(';');
    appendEscaped(line, r[FirstName]);
    line.append(";;;");
    put();
    if (!r[BusinessName].isEmpty()) {
        line.append("ORG:");
        appendEscaped(line, r[BusinessName]);
        put();
    }
    if (!r[Address1].isEmpty() || !r[Address2].isEmpty() || !r[City].isEmpty() || !r[State].isEmpty() ||
        !r[PostalCode].isEmpty()) {
        // The street holds both address lines, one after the other. When a
        // line holds a line break of its own, a parameter says how many lines
        // of the street are the first address line, so that our reader gives
        // both back as they were; other readers show the street as it is.
        if (r[Address1].contains('\n') || r[Address1].contains('\r') || r[Address2].contains('\n') ||
            r[Address2].contains('\r'))
            line.append("ADR;" + QByteArray(kAddress1Lines) + '=' + QByteArray::number(lineCount(r[Address1])) + ':');
        else
            line.append("ADR:");
        line.append(";;");
        appendEscaped(line, r[Address1]);
        if (!r[Address2].isEmpty()) {
            line.append("\\n"); // also after an empty first line, so that it stays empty
            appendEscaped(line, r[Address2]);
        }
        for (Field f : {City, State, PostalCode}) {
            line.append(';');
            appendEscaped(line, r[f]);
        }
        line.append(';');
        put();
    }
    for (Field f : {Home, Work, Cell, Fax, Pager}) {
        if (!r[f].isEmpty()) {
            line.append(telHeader(f, v4));
            appendEscaped(line, r[f]);
            put();
        }
    }
    if (!r[Email].isEmpty()) {
        line.append(v4 ? "EMAIL:" : "EMAIL;TYPE=INTERNET:");
        appendEscaped(line, r[Email]);
        put();
    }
    if (!r[Web].isEmpty()) {
        // An address is not escaped; a line break in it becomes a blank. A
        // comma or semicolon is percent-encoded: some readers take it as a
        // separator of values and would cut the address there.
        line.append("URL:");
        for (char c : r[Web]) {
            if (c == ',')
                line.append("%2C");
            else if (c == ';')
                line.append("%3B");
            else if (c != '\r')
                line.append(c == '\n' ? ' ' : c);
        }
        put();
    }
    if (!r[Category].isEmpty()) {
        line.append("CATEGORIES:");
        appendEscaped(line, r[Category]);
        put();
    }
    for (const QByteArray &note : r.notes) {
        line.append("NOTE:");
        appendEscaped(line, note);
        put();
    }
    out.append("END:VCARD\r\n");
}

// A cell a spreadsheet would run as a formula gets a leading apostrophe,
// which the import takes off again.
bool looksLikeFormula(QByteArrayView s)
{
    qsizetype i = 0;
    while (i < s.size() && s[i] == '\'')
        ++i;
    return i < s.size() && (s[i] == '=' || s[i] == '@');
}

void appendCell(QByteArray &out, QByteArrayView v)
{
    bool quote = false;
    for (char c : v) {
        if (c == ',' || c == '"' || c == '\n' || c == '\r' || c == ';' || c == '\t') {
            quote = true;
            break;
        }
    }
    if (quote)
        out.append('"');
    if (looksLikeFormula(v))
        out.append('\'');
    for (qsizetype i = 0; i < v.size(); ++i) {
        const char c = v[i];
        if (c == '\r' && i + 1 < v.size() && v[i + 1] == '\n')
            continue; // CRLF inside a cell becomes LF
        if (c == '"')
            out.append('"');
        out.append(c);
    }
    if (quote)
        out.append('"');
}

void appendCsvHeader(QByteArray &out)
{
    out.append("\xEF\xBB\xBF");
    for (int f = 0; f < FieldCount; ++f) {
        if (f)
            out.append(',');
        appendCell(out, fieldTitle(Field(f)).toUtf8());
    }
    out.append("\r\n");
}

void appendCsvRow(QByteArray &out, const RecordView &r)
{
    for (int f = 0; f < FieldCount; ++f) {
        if (f)
            out.append(',');
        appendCell(out, r[Field(f)]);
    }
    out.append("\r\n");
}

// Writes records one after the other in a format.
class Writer {
public:
    explicit Writer(Format format) : format_(format)
    {
        if (format_ == Format::Csv)
            appendCsvHeader(out_);
        else if (format_ == Format::Ldif)
            LdifWriter::begin(out_);
    }
    void add(const RecordView &r)
    {
        if (format_ == Format::Csv)
            appendCsvRow(out_, r);
        else if (format_ == Format::Ldif)
            ldif_.add(out_, r.fields, r.notes);
        else
            appendVCard(out_, r, format_ == Format::VCard4);
    }
    QByteArray &bytes() { return out_; }

private:
    Format format_;
    QByteArray out_;
    LdifWriter ldif_;
};

QByteArray writeRecords(const QList<ContactRecord> &contacts, Format format)
{
    Writer w(format);
    w.bytes().reserve(contacts.size() * 300);
    for (const ContactRecord &c : contacts) {
        std::array<QByteArray, FieldCount> utf8;
        RecordView r;
        for (int f = 0; f < FieldCount; ++f) {
            utf8[std::size_t(f)] = c.fields[std::size_t(f)].toUtf8();
            r.fields[std::size_t(f)] = utf8[std::size_t(f)];
        }
        for (const QString &n : c.notes)
            r.notes << n.toUtf8();
        w.add(r);
    }
    return std::move(w.bytes());
}

// Calls `f` with each contact of the database (only the ones in `ids` when
// given), ordered by last, first and business name, with its notes (oldest
// first, as plain text).
template <typename F> void forEachContact(store::Database &db, const QStringList &ids, F f)
{
    QSet<QByteArray> wanted;
    for (const QString &id : ids)
        wanted.insert(id.toUtf8());
    QHash<QByteArray, QList<std::pair<QByteArray, QByteArray>>> notes; // contact -> (date, text)
    {
        store::QueryCursor n(db, {QStringLiteral("SELECT ContactID, NoteDate, Note FROM Note")});
        while (n.next()) {
            const QByteArray owner = n.utf8(0).toByteArray();
            if (!wanted.isEmpty() && !wanted.contains(owner))
                continue;
            const QByteArray plain = noteToPlain(QString::fromUtf8(n.utf8(2))).trimmed().toUtf8();
            if (!plain.isEmpty())
                notes[owner].append({n.utf8(1).toByteArray(), plain});
        }
    }
    store::QueryCursor q(db,
                         contacts::contactJoinLines() +
                             QStringList{QStringLiteral("ORDER BY Contact.LastName NOCASE, Contact.FirstName NOCASE, "
                                                        "Contact.BusinessName NOCASE, Contact.ContactID")});
    int columns[FieldCount];
    for (int c = 0; c < FieldCount; ++c)
        columns[c] = q.fieldIndex(fieldName(Field(c)));
    const int idColumn = q.fieldIndex(QStringLiteral("ContactID"));
    RecordView r;
    while (q.next()) {
        const QByteArrayView id = q.utf8(idColumn);
        if (!wanted.isEmpty() && !wanted.contains(id.toByteArray()))
            continue;
        for (int c = 0; c < FieldCount; ++c)
            r.fields[std::size_t(c)] = q.utf8(columns[c]);
        r.notes.clear();
        if (!notes.isEmpty()) {
            if (auto it = notes.find(id.toByteArray()); it != notes.end()) {
                std::stable_sort(it->begin(), it->end(),
                                 [](const auto &a, const auto &b) { return a.first < b.first; });
                for (const auto &nt : *it)
                    r.notes << nt.second;
            }
        }
        f(r);
    }
}

} // namespace

Format formatFor(const QString &path, const QString &filter)
{
    const QString suffix = QFileInfo(path).suffix().toLower();
    const bool v4 = filter.startsWith(QLatin1String("vCard 4.0"), Qt::CaseInsensitive);
    if (suffix == QLatin1String("csv"))
        return Format::Csv;
    if (suffix == QLatin1String("ldif") || suffix == QLatin1String("ldi"))
        return Format::Ldif;
    if (suffix == QLatin1String("vcf") || suffix == QLatin1String("vcard"))
        return v4 ? Format::VCard4 : Format::VCard3;
    if (filter.startsWith(QLatin1String("CSV"), Qt::CaseInsensitive))
        return Format::Csv;
    if (filter.startsWith(QLatin1String("LDIF"), Qt::CaseInsensitive))
        return Format::Ldif;
    return v4 ? Format::VCard4 : Format::VCard3;
}

QByteArray writeVCard(const QList<ContactRecord> &contacts, int version)
{
    return writeRecords(contacts, version == 4 ? Format::VCard4 : Format::VCard3);
}

QByteArray writeCsv(const QList<ContactRecord> &contacts)
{
    return writeRecords(contacts, Format::Csv);
}

QByteArray writeLdif(const QList<ContactRecord> &contacts)
{
    return writeRecords(contacts, Format::Ldif);
}

QByteArray write(const QList<ContactRecord> &contacts, Format format)
{
    return writeRecords(contacts, format);
}

void readDatabase(store::Database &db, const QStringList &ids, const RecordSink &sink)
{
    forEachContact(db, ids, [&sink](const RecordView &v) {
        ContactRecord r;
        for (int f = 0; f < FieldCount; ++f)
            r.fields[std::size_t(f)] = QString::fromUtf8(v.fields[std::size_t(f)]);
        for (const QByteArray &n : v.notes)
            r.notes << QString::fromUtf8(n);
        sink(std::move(r));
    });
}

QList<ContactRecord> readDatabase(store::Database &db, const QStringList &ids)
{
    QList<ContactRecord> out;
    readDatabase(db, ids, [&out](ContactRecord &&r) { out.append(std::move(r)); });
    return out;
}

int exportDatabase(store::Database &db, const QStringList &ids, Format format, QIODevice &out)
{
    Writer w(format);
    int count = 0;
    auto flush = [&] {
        QByteArray &bytes = w.bytes();
        // A file written in part (a disk that filled up) takes the rest in a
        // second write, which then fails with the cause.
        for (qsizetype done = 0; done < bytes.size();) {
            const qint64 n = out.write(bytes.constData() + done, bytes.size() - done);
            if (n <= 0) {
                const QString cause = out.errorString();
                throw ExchangeError(0, n == 0 || cause.isEmpty() || cause == QLatin1String("Unknown error")
                                           ? QStringLiteral("the file takes no more data")
                                           : cause);
            }
            done += qsizetype(n);
        }
        bytes.clear();
    };
    forEachContact(db, ids, [&](const RecordView &r) {
        w.add(r);
        ++count;
        if (w.bytes().size() > (1 << 20))
            flush();
    });
    flush();
    // What a file still buffers goes out now, so that a full disk is named
    // here rather than as a failed commit with no cause.
    if (auto *file = qobject_cast<QFileDevice *>(&out); file && !file->flush() && !file->flush())
        throw ExchangeError(0, file->errorString());
    return count;
}

void appendFolded(QByteArray &out, QByteArrayView bytes)
{
    qsizetype pos = 0;
    int limit = 75;
    while (bytes.size() - pos > limit) {
        qsizetype cut = pos + limit;
        while (cut > pos && (uchar(bytes[cut]) & 0xC0) == 0x80)
            --cut;
        out.append(bytes.data() + pos, cut - pos);
        out.append("\r\n ");
        pos = cut;
        limit = 74;
    }
    out.append(bytes.data() + pos, bytes.size() - pos);
    out.append("\r\n");
}

const char *telHeader(Field f, bool version4)
{
    switch (f) {
    case Home:
        return version4 ? "TEL;TYPE=home;VALUE=text:" : "TEL;TYPE=HOME:";
    case Work:
        return version4 ? "TEL;TYPE=work;VALUE=text:" : "TEL;TYPE=WORK:";
    case Cell:
        return version4 ? "TEL;TYPE=cell;VALUE=text:" : "TEL;TYPE=CELL:";
    case Fax:
        return version4 ? "TEL;TYPE=fax;VALUE=text:" : "TEL;TYPE=FAX:";
    case Pager:
        return version4 ? "TEL;TYPE=pager;VALUE=text:" : "TEL;TYPE=PAGER:";
    default:
        return nullptr;
    }
}

} // namespace exchange
