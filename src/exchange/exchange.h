#pragma once
// Contacts in and out of the address book: vCard (2.1, 3.0, 4.0), CSV and
// LDIF (as mail clients write their address books).
//
// Reading turns a file's bytes into ContactRecords; a card or row that cannot
// be understood is left out and reported with its line. Import writes the
// records in one transaction: lookup texts are matched without regard to
// case (new ones get new keys), texts longer than their column are cut and
// listed, contacts equal to an existing one are skipped. Export reads the
// contacts (all, or the ones named) and writes them as vCard or CSV.
#include <QByteArray>
#include <QIODevice>
#include <QList>
#include <QString>
#include <QStringList>
#include <array>
#include <functional>
#include <stdexcept>

namespace store {
class Database;
}

namespace exchange {

// The contact fields, in the order of the contact list's columns
// (contacts::listFields(), which gives their names, titles and sizes).
enum Field {
    BusinessName, LastName, FirstName, Address1, Address2, City, State, PostalCode,
    Email, Web, Home, Work, Cell, Fax, Pager, Category, FieldCount
};
// Column name in the database ("BusinessName"), title in the grid ("Business Name").
QString fieldName(Field f);
QString fieldTitle(Field f);
int fieldSize(Field f); // characters

struct ContactRecord {
    std::array<QString, FieldCount> fields;
    QStringList notes; // plain text
    int line = 0;      // line of the file the record starts on (1-based)
    QString &operator[](Field f) { return fields[std::size_t(f)]; }
    const QString &operator[](Field f) const { return fields[std::size_t(f)]; }
    bool isEmpty() const;
    bool operator==(const ContactRecord &o) const { return fields == o.fields && notes == o.notes; }
};

struct Skipped {
    int line;
    QString reason;
};

struct ReadResult {
    QList<ContactRecord> contacts;
    QList<Skipped> skipped;
};

// A file that cannot be read, or an import that failed: nothing was written.
class ExchangeError : public std::runtime_error {
public:
    ExchangeError(int line, const QString &message);
    int line() const { return line_; } // 0 when no line applies
    QString message() const { return message_; }

private:
    int line_;
    QString message_;
};

// Text decoding. `encoding` names a codec the user chose ("" = detect: a BOM,
// UTF-16 told by its zero bytes, valid UTF-8, else Windows-1252). Throws an
// ExchangeError for an unknown encoding name.
QString decodeText(const QByteArray &data, const QString &encoding = {});
bool isKnownEncoding(const QString &encoding);

enum class FileKind { VCard, Csv, Ldif };
// Told by the file's first text, decoded with `encoding` ("" = detect): a
// vCard begins with BEGIN:VCARD, an LDIF file (after comments) with
// "version:" or "dn:", anything else is taken for a CSV.
FileKind detectKind(const QByteArray &data, const QString &encoding = {});

ReadResult readVCard(const QByteArray &data, const QString &encoding = {});
// Throws an ExchangeError (with the line) when the file cannot be read: no
// header, or a quote left open.
ReadResult readCsv(const QByteArray &data, const QString &encoding = {});
ReadResult readContacts(const QByteArray &data, const QString &encoding = {});
// The same, handing each contact to `sink` as soon as it is read instead of
// holding them all; returns the cards or rows that were left out.
using RecordSink = std::function<void(ContactRecord &&)>;
QList<Skipped> readVCard(const QByteArray &data, const QString &encoding, const RecordSink &sink);
QList<Skipped> readCsv(const QByteArray &data, const QString &encoding, const RecordSink &sink);
QList<Skipped> readContacts(const QByteArray &data, const QString &encoding, const RecordSink &sink);

enum class Format { VCard3, VCard4, Csv, Ldif };
// The format a file is written in: its name's extension decides (".csv",
// ".ldif"/".ldi", or ".vcf"/".vcard" with the version the filter names), else
// the filter chosen in the file dialog ("CSV ...", "LDIF ...", "vCard 4.0 ...",
// otherwise vCard 3.0).
Format formatFor(const QString &path, const QString &filter);
QByteArray writeVCard(const QList<ContactRecord> &contacts, int version /* 3 or 4 */);
QByteArray writeCsv(const QList<ContactRecord> &contacts);
QByteArray write(const QList<ContactRecord> &contacts, Format format);

// A text cut to its column's size.
struct Cut {
    QString contact; // "Last, First" or the business name
    QString field;   // grid title
    QString value;   // the full text
};

struct ImportSummary {
    int imported = 0;
    int duplicates = 0;
    int newLookups = 0;
    int notes = 0;
    QList<Cut> cuts;
    QList<Skipped> skipped; // cards or rows that could not be understood
    QString firstContactId; // key of the first imported contact
    QString text() const;   // the summary as lines for a person
};

// Told how far the import is; returning false cancels it.
using Progress = std::function<bool(int done, int total)>;

// A cancelled import: nothing was written.
class ImportCancelled : public ExchangeError {
public:
    ImportCancelled();
};

// Writes the records in one transaction; on any failure rolls back and throws
// an ExchangeError naming the record's line (ImportCancelled when the
// progress callback asked to stop).
ImportSummary importRecords(store::Database &db, const QList<ContactRecord> &records,
                            const Progress &progress = {});
// Reads and imports a file's bytes, reading on a second thread while writing;
// the skipped cards are in the summary. The progress is told a total of 0:
// the number of records is not known before the end.
ImportSummary importData(store::Database &db, const QByteArray &data, const QString &encoding = {},
                         const Progress &progress = {});

// The contacts of the database with their notes, ordered by last, first and
// business name; only the ones whose ContactID is in `ids` when it is given.
QList<ContactRecord> readDatabase(store::Database &db, const QStringList &ids = {});
// The same contacts written straight to `out` in a format, without holding
// them all; returns how many. Throws an ExchangeError when `out` cannot be
// written.
int exportDatabase(store::Database &db, const QStringList &ids, Format format, QIODevice &out);

// CSV columns. Each column of a CSV goes to a contact field, to one of the
// other targets below, or nowhere. The titles written by common address books
// (in several languages) are recognised from a table kept as data, one file
// of titles per target; the user may change where any column goes.
enum CsvTarget {
    CsvSkip = -1,
    // 0 .. FieldCount - 1: the contact fields
    CsvNote = FieldCount, // a note of the contact
    CsvFullName,          // a whole name, split into first and last when neither is given
    CsvPhone,             // a number of no given type: it fills Home, Work or Cell
    CsvPhoneType,         // the type ("Mobile", "Work Fax") of the next Phone column's number
    CsvTargetCount
};
// "LastName", "Note", "FullName", "Phone", "PhoneType"; "(skip)" for CsvSkip.
QString csvTargetName(int target);
// "Last Name", "Notes", "Full Name", "Phone", "Phone Type"; "(skip)".
QString csvTargetTitle(int target);
// The target a name or title names, in any letter case ("(skip)", "skip" or
// "" name CsvSkip); CsvTargetCount when it names none.
int csvTargetFromName(const QString &name);

struct CsvColumn {
    QString header;
    int target = CsvSkip;
    // Set by the recognition and kept while the target stays: for an address
    // part the address it belongs to (home, business, ...), for Category that
    // the cell lists several categories.
    int detail = 0;
    bool operator==(const CsvColumn &) const = default;
};
// One entry per column of the header row, in order.
using CsvMapping = QList<CsvColumn>;

struct CsvLayout {
    CsvMapping columns;         // as recognised from the titles
    QList<QStringList> samples; // per column, its first values that are not empty
    int headerLine = 1;
};
// The header row of a CSV and its columns' first values, without reading
// further. Throws an ExchangeError when there is no header row.
CsvLayout inspectCsv(const QByteArray &data, const QString &encoding = {}, int samples = 3);
// Whether any column goes to a contact field (notes alone make no contact).
bool mapsAnyField(const CsvMapping &mapping);
// The target the user chose for a column.
void setCsvTarget(CsvColumn &column, int target);
// Applies "Header=Field;Header=Field" (headers as written, in any letter
// case; fields by name or title, empty or "(skip)" for none). Throws an
// ExchangeError naming a header the file does not have or a field that is
// not one.
void applyCsvMap(CsvMapping &mapping, const QString &spec);
// Problems of the table of known titles (a title listed for two targets, a
// section that is not one); empty when it is sound.
QStringList csvHeaderTableProblems();

// A CSV read with its columns mapped as given (an empty mapping recognises
// them from the titles); throws an ExchangeError when no column goes to a
// contact field.
QList<Skipped> readCsv(const QByteArray &data, const QString &encoding, const CsvMapping &mapping,
                       const RecordSink &sink);
ReadResult readCsv(const QByteArray &data, const QString &encoding, const CsvMapping &mapping);
// Any kind of file, a CSV read with `mapping`.
QList<Skipped> readContacts(const QByteArray &data, const QString &encoding, const CsvMapping &mapping,
                            const RecordSink &sink);
ImportSummary importData(store::Database &db, const QByteArray &data, const QString &encoding,
                         const CsvMapping &mapping, const Progress &progress);

// LDIF (RFC 2849): one entry per contact, the attributes mail clients use.
ReadResult readLdif(const QByteArray &data, const QString &encoding = {});
QList<Skipped> readLdif(const QByteArray &data, const QString &encoding, const RecordSink &sink);
QByteArray writeLdif(const QList<ContactRecord> &contacts);

// Note bodies: the stored form (rich text) of a plain text, and back.
QString noteToStored(const QString &plain);
QString noteToPlain(const QString &stored);

} // namespace exchange
