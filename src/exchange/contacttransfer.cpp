/*
 * Gives each import and export step one entry point: reading a file, mapping a CSV's columns,
 * importing and exporting all forward to the exchange functions, and db_ supplies the database
 * connection where one is needed. mapColumns turns column problems into a MappingError that
 * carries a reason and the columns as far as they were recognised. exportToFile wraps exportTo in
 * a QSaveFile, so the target file changes only on a successful commit.
 */
#include "exchange/contacttransfer.h"

#include <QSaveFile>

namespace exchange {

MappingError::MappingError(Reason reason, const QString &message, CsvMapping columns)
    : ExchangeError(0, message), reason_(reason), columns_(std::move(columns))
{
}

ContactTransfer::ContactTransfer(store::Database &db) : db_(db) {}

QByteArray ContactTransfer::readFile(const QString &path)
{
    return readContactsFile(path);
}

CsvMapping ContactTransfer::mapColumns(const QByteArray &data, const QString &encoding,
                                       const std::optional<QString> &map)
{
    if (detectKind(data, encoding) != FileKind::Csv) {
        if (map)
            throw MappingError(MappingError::NotCsv, QStringLiteral("a column map applies to CSV files only"), {});
        return {};
    }
    // Zero samples: inspectCsv stops after the first data row, so only the header is recognised.
    CsvMapping mapping = inspectCsv(data, encoding, 0).columns;
    if (map) {
        try {
            applyCsvMap(mapping, *map);
        } catch (const ExchangeError &e) {
            // applyCsvMap changes the mapping entry by entry, so the columns carried here include
            // the entries applied before the failing one.
            throw MappingError(MappingError::BadMap, e.message(), mapping);
        }
    }
    if (!mapsAnyField(mapping))
        throw MappingError(MappingError::NoContactField, QStringLiteral("no column names a contact field"), mapping);
    return mapping;
}

ImportSummary ContactTransfer::import(const QByteArray &data, const QString &encoding, const CsvMapping &mapping,
                                      const Progress &progress)
{
    return importData(db_, data, encoding, mapping, progress);
}

QString ContactTransfer::importFilters()
{
    return QStringLiteral("Contact files (*.vcf *.vcard *.csv *.txt *.ldif *.ldi);;All files (*)");
}

QString ContactTransfer::exportFilters()
{
    return QStringLiteral("vCard 3.0 (*.vcf);;vCard 4.0 (*.vcf);;CSV (*.csv);;LDIF (*.ldif)");
}

int ContactTransfer::exportTo(QIODevice &out, const QStringList &ids, Format format)
{
    return exportDatabase(db_, ids, format, out);
}

int ContactTransfer::exportToFile(const QString &path, const QStringList &ids, Format format)
{
    // Written beside the file and put in its place at the end: a failure
    // half-way leaves the file that was there.
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        throw ExchangeError(0, file.errorString());
    const int count = exportTo(file, ids, format);
    // If exportTo throws, commit is never reached, and QSaveFile discards what it wrote when it is
    // destroyed.
    if (!file.commit())
        throw ExchangeError(0, file.errorString());
    return count;
}

} // namespace exchange
