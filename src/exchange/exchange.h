#pragma once
// Contacts in and out of the address book: vCard (2.1, 3.0, 4.0), CSV and
// LDIF (as mail clients write their address books).
//
// Reading turns a file's bytes into ContactRecords; a line of a card that
// cannot be read is left out and reported, and a card or row that holds no
// contact is left out and reported with its line. Import writes the records
// in one transaction: lookup texts are matched without regard to case (new
// ones get new keys), texts longer than their column are cut and listed, and
// a contact that equals an existing one in every stored field and note
// (without regard to case and surrounding blanks) is skipped and named;
// contacts that share only their names and e-mail address are both kept.
// Export reads the contacts (all, or the ones named) and writes them as vCard
// or CSV.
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
    BusinessName,
    LastName,
    FirstName,
    Address1,
    Address2,
    City,
    State,
    PostalCode,
    Email,
    Web,
    Home,
    Work,
    Cell,
    Fax,
    Pager,
    Category,
    FieldCount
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
    // What was left out: a whole card or row; one line of a card whose other
    // lines were read; bytes that belong to no character (the line is 0).
    enum Kind { Record, Line, Bytes } kind = Record;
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
// The bytes at the end of `data` that make no whole code unit of its encoding
// (the same choice as decodeText()): an odd byte of UTF-16. decodeText() drops
// them; the readers report them.
qsizetype strayBytes(const QByteArray &data, const QString &encoding = {});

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
// A contacts file is small: an import reads no more than this.
constexpr qint64 kMaxImportFileSize = qint64(256) * 1024 * 1024;
// A file's bytes for an import. Throws an ExchangeError when it is no regular
// file (a device or pipe), is larger than kMaxImportFileSize, or cannot be read.
QByteArray readContactsFile(const QString &path);
// The same, handing each contact to `sink` as soon as it is read instead of
// holding them all; returns the cards or rows that were left out.
using RecordSink = std::function<void(ContactRecord &&)>;
QList<Skipped> readVCard(const QByteArray &data, const QString &encoding, const RecordSink &sink);
QList<Skipped> readCsv(const QByteArray &data, const QString &encoding, const RecordSink &sink);
QList<Skipped> readContacts(const QByteArray &data, const QString &encoding, const RecordSink &sink);

// Telephone numbers as a file lists them, before they are placed in the five
// number columns.
namespace PhoneType {
enum : unsigned { Home = 1, Work = 2, Cell = 4, Fax = 8, Pager = 16 };
}
struct PhoneNumber {
    QString number;
    unsigned types = 0; // PhoneType bits; 0 for a number of no type or of one not listed
    int pref = 100;     // 1 for the most preferred
};
// The types a word names ("home", "WORK", "mobile", "fax", ...; 0 for others).
unsigned phoneTypeBit(QStringView word);
// Places the numbers in `r`'s columns, keeping the ones already filled. A
// number of several types counts as the first of fax, pager, cell, home,
// work. Typed numbers take their own column first, the preferred before the
// others of their type; then the untyped ones, and after them the voice
// numbers whose column was taken, fill the empty ones of Home, Work and Cell
// in that order. A fax or pager number never goes to a voice column. Returns
// the numbers that found no column.
QList<PhoneNumber> placePhones(QList<PhoneNumber> numbers, ContactRecord &r);

// The parameter of our vCard's ADR that tells how many lines of the street
// are the first address line (written only when a line holds a line break).
constexpr const char *kAddress1Lines = "X-ADDRESS1-LINES";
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
    QString value;   // the full text (of a text longer than 1,000 characters, its start and length)
};

// A contact left out because one that equals it in every stored field is in
// the database (or came earlier in the file).
struct Duplicate {
    int line;        // of the file
    QString contact; // "Last, First", the business name, ...
};

struct ImportSummary {
    int imported = 0;
    int duplicates = 0;
    QList<Duplicate> duplicateContacts;
    int newLookups = 0;
    int notes = 0;
    QList<Cut> cuts;
    QList<Skipped> skipped; // cards, rows, lines and bytes left out (Skipped::Kind)
    QString firstContactId; // key of the first imported contact
    QString text() const;   // the summary as lines for a person, listing everything
    // The same, listing no more than `listed` entries of each kind, and how
    // many more there are.
    QString text(int listed) const;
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
ImportSummary importRecords(store::Database &db, const QList<ContactRecord> &records, const Progress &progress = {});
// Reads and imports a file's bytes, reading on a second thread while writing;
// the skipped cards are in the summary. The progress is told a total of 0:
// the number of records is not known before the end.
ImportSummary importData(store::Database &db, const QByteArray &data, const QString &encoding = {},
                         const Progress &progress = {});

// The contacts of the database with their notes, ordered by last, first and
// business name; only the ones whose ContactID is in `ids` when it is given.
QList<ContactRecord> readDatabase(store::Database &db, const QStringList &ids = {});
// The same, handing each contact to `sink` in turn.
void readDatabase(store::Database &db, const QStringList &ids, const RecordSink &sink);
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
