#pragma once
// Contacts in from a file and out to one: the rules the program's Import and
// Export commands and the pellamy-contacts tool share. Which file is read,
// with which encoding and where a CSV's columns go, how much of a file is
// read, the import's summary, and how an export file is written (replaced
// only when all of it was written). No dialogs: the caller asks the user and
// shows the outcome.
#include "exchange/exchange.h"

#include <QIODevice>
#include <QString>
#include <QStringList>
#include <optional>

namespace store {
class Database;
}

namespace exchange {

// Why a CSV's columns cannot be taken as they are; nothing was imported.
class MappingError : public ExchangeError {
public:
    enum Reason {
        NotCsv,         // a column map was given for a file that is no CSV
        BadMap,         // the column map names a header or a field that is not there
        NoContactField, // no column goes to a contact field
    };
    MappingError(Reason reason, const QString &message, CsvMapping columns);
    Reason reason() const { return reason_; }
    // The file's columns as recognised (empty for NotCsv).
    const CsvMapping &columns() const { return columns_; }

private:
    Reason reason_;
    CsvMapping columns_;
};

class ContactTransfer {
public:
    // `db` is connected and outlives this object.
    explicit ContactTransfer(store::Database &db);

    // --- import ------------------------------------------------------------
    // The bytes of a file to import: only a regular file (never a device or
    // a pipe, which could be read without end) of at most kMaxImportFileSize
    // bytes. Throws an ExchangeError saying why not.
    static QByteArray readFile(const QString &path);
    // Where a CSV's columns go: as their titles say, then as `map` says
    // ("Header=Field;Header=Field", see applyCsvMap(); an empty map changes
    // nothing). Empty for a vCard or LDIF file. Throws a MappingError when a
    // map is given for a file that is no CSV, when the map cannot be applied,
    // or when no column goes to a contact field; an ExchangeError when the
    // CSV has no header row or `encoding` is unknown.
    static CsvMapping mapColumns(const QByteArray &data, const QString &encoding,
                                 const std::optional<QString> &map = std::nullopt);
    // Writes the file's contacts in one transaction and returns the summary
    // (its text() is what the user is shown). Throws ImportCancelled when
    // `progress` asked to stop, an ExchangeError (with the line) when a record
    // cannot be written, a store::EngineError when the database fails
    // outside a record; in every case nothing was written.
    ImportSummary import(const QByteArray &data, const QString &encoding, const CsvMapping &mapping,
                         const Progress &progress = {});

    // The file dialog's filters (the toolkit's form, joined by ";;"): the
    // files an import reads, and the formats an export writes, which
    // formatFor() tells apart.
    static QString importFilters();
    static QString exportFilters();

    // --- export ------------------------------------------------------------
    // The contacts (all, or the ones whose ContactID is in `ids`) written to
    // `out`, what a file device buffers included; returns how many. Throws an
    // ExchangeError with the cause when `out` takes less than all of it.
    int exportTo(QIODevice &out, const QStringList &ids, Format format);
    // The same to the file at `path`, which is replaced only when all of it
    // was written (else it stays as it was). Throws an ExchangeError whose
    // message is the cause, without the path.
    int exportToFile(const QString &path, const QStringList &ids, Format format);

private:
    store::Database &db_;
};

} // namespace exchange
