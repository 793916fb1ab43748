#include "envelopes/xlsfile.h"

#include "envelopes/report.h"

#include <QHash>
#include <QtEndian>

namespace envelopes {

namespace {

// --- little-endian pieces ------------------------------------------------------

void u8(QByteArray &b, quint8 v)
{
    b.append(char(v));
}

void u16(QByteArray &b, quint16 v)
{
    char c[2];
    qToLittleEndian(v, c);
    b.append(c, 2);
}

void u32(QByteArray &b, quint32 v)
{
    char c[4];
    qToLittleEndian(v, c);
    b.append(c, 4);
}

void put32(QByteArray &b, qsizetype at, quint32 v)
{
    qToLittleEndian(v, b.data() + at);
}

QByteArray utf16(const QString &s)
{
    QByteArray b;
    b.reserve(s.size() * 2);
    for (const QChar c : s)
        u16(b, c.unicode());
    return b;
}

// --- BIFF8 records -------------------------------------------------------------------

constexpr int kMaxRecordData = 8224;

namespace rec {
constexpr quint16 Eof = 0x000A, Continue = 0x003C, DateMode = 0x0022, Window1 = 0x003D, Font = 0x0031,
                  CodePage = 0x0042, Xf = 0x00E0, Style = 0x0293, BoundSheet = 0x0085, Sst = 0x00FC, ExtSst = 0x00FF,
                  LabelSst = 0x00FD, Dimensions = 0x0200, Window2 = 0x023E, Bof = 0x0809;
}

void record(QByteArray &stream, quint16 type, const QByteArray &data)
{
    Q_ASSERT(data.size() <= kMaxRecordData);
    u16(stream, type);
    u16(stream, quint16(data.size()));
    stream.append(data);
}

QByteArray bof(quint16 kind)
{
    QByteArray d;
    u16(d, 0x0600); // BIFF8
    u16(d, kind);   // 0x0005 workbook globals, 0x0010 worksheet
    u16(d, 0x0DBB); // build
    u16(d, 0x07CC); // year
    u32(d, 0);      // file history
    u32(d, 6);      // lowest version that reads it
    return d;
}

QByteArray font()
{
    QByteArray d;
    u16(d, 200);    // 10 pt, in twentieths of a point
    u16(d, 0);      // no italic, strike-out, ...
    u16(d, 0x7FFF); // the window-text colour
    u16(d, 400);    // normal weight
    u16(d, 0);      // no super- or subscript
    u8(d, 0);       // no underline
    u8(d, 0);       // family
    u8(d, 0);       // character set
    u8(d, 0);
    const QByteArray name("Arial");
    u8(d, quint8(name.size()));
    u8(d, 0); // 8-bit characters
    d.append(name);
    return d;
}

// A cell format: style formats (`style`) have no parent; the one cell
// format takes everything from style 0.
QByteArray xf(bool style)
{
    QByteArray d;
    u16(d, 0);                       // font 0
    u16(d, 0);                       // number format "General"
    u16(d, style ? 0xFFF5 : 0x0001); // locked; a style with no parent, or a cell of style 0
    u8(d, 0x20);                     // aligned to the bottom
    u8(d, 0);                        // not rotated
    u8(d, 0);                        // no indent
    u8(d, style ? 0xF4 : 0);         // which attributes this format sets itself
    u32(d, 0);                       // no borders
    u32(d, 0);
    u16(d, 0x20C0); // pattern colours: system foreground and background
    return d;
}

// The shared string table, cut into an SST record and CONTINUE records.
// Strings are written as UTF-16; a string's three header bytes are never cut,
// and a record that continues a string's characters begins with the string's
// option byte again.
struct StringTable {
    QList<QByteArray> records; // record data, the first an SST
    struct Bucket {
        int record;
        int offset; // in the record's data
    };
    QList<Bucket> buckets; // where every `perBucket`-th string starts
    int perBucket = 8;

    StringTable(const QStringList &strings, quint32 references)
    {
        perBucket = qMax(8, int(strings.size() / 128) + 1);
        QByteArray cur;
        u32(cur, references);
        u32(cur, quint32(strings.size()));
        auto flush = [&] {
            records.append(cur);
            cur.clear();
        };
        for (qsizetype i = 0; i < strings.size(); ++i) {
            const QByteArray chars = utf16(strings.at(i));
            // The header and at least one character together.
            if (cur.size() + 3 + 2 > kMaxRecordData)
                flush();
            if (i % perBucket == 0)
                buckets.append({int(records.size()), int(cur.size())});
            u16(cur, quint16(strings.at(i).size()));
            u8(cur, 0x01); // UTF-16, no formatting runs, no phonetics
            qsizetype done = 0;
            while (done < chars.size()) {
                qsizetype room = (kMaxRecordData - cur.size()) & ~qsizetype(1);
                if (room <= 0) {
                    flush();
                    u8(cur, 0x01);
                    room = (kMaxRecordData - cur.size()) & ~qsizetype(1);
                }
                const qsizetype take = qMin(room, chars.size() - done);
                cur.append(chars.constData() + done, take);
                done += take;
            }
        }
        flush();
    }
};

// --- compound file -------------------------------------------------------------

constexpr int kSector = 512;
constexpr quint32 kFree = 0xFFFFFFFF, kEndOfChain = 0xFFFFFFFE, kFatSector = 0xFFFFFFFD, kDifatSector = 0xFFFFFFFC,
                  kNoStream = 0xFFFFFFFF;
constexpr int kHeaderDifat = 109;
constexpr int kIdsPerSector = kSector / 4;

QByteArray directoryEntry(const QString &name, quint8 type, quint32 child, quint32 start, quint32 size)
{
    QByteArray e;
    QByteArray n = utf16(name);
    const int nameBytes = name.isEmpty() ? 0 : int(n.size()) + 2;
    n.resize(64, '\0');
    e.append(n);
    u16(e, quint16(nameBytes));
    u8(e, type);       // 0 unused, 2 stream, 5 root
    u8(e, 1);          // black
    u32(e, kNoStream); // left sibling
    u32(e, kNoStream); // right sibling
    u32(e, child);
    e.append(16, '\0'); // class id
    u32(e, 0);          // state bits
    e.append(16, '\0'); // creation and modification times
    u32(e, start);
    u32(e, size);
    u32(e, 0); // size, high half
    return e;
}

// A compound file holding one stream, `name`.
QByteArray compoundFile(const QString &name, QByteArray stream)
{
    if (stream.size() < 4096)
        stream.resize(4096, '\0');
    const quint32 streamSectors = quint32((stream.size() + kSector - 1) / kSector);
    stream.resize(qsizetype(streamSectors) * kSector, '\0');
    // Enough FAT sectors for every sector including themselves and the DIFAT
    // sectors that list the FAT sectors past the header's 109.
    quint32 fat = 1, difat = 0;
    for (;;) {
        difat = fat > kHeaderDifat ? (fat - kHeaderDifat + kIdsPerSector - 2) / (kIdsPerSector - 1) : 0;
        const quint32 total = difat + fat + streamSectors + 1;
        const quint32 needed = (total + kIdsPerSector - 1) / kIdsPerSector;
        if (needed <= fat)
            break;
        fat = needed;
    }
    // Layout: DIFAT sectors, FAT sectors, the stream, the directory.
    const quint32 firstFat = difat, firstStream = difat + fat, directory = firstStream + streamSectors;

    QByteArray table;
    table.reserve(qsizetype(fat) * kSector);
    for (quint32 i = 0; i < difat; ++i)
        u32(table, kDifatSector);
    for (quint32 i = 0; i < fat; ++i)
        u32(table, kFatSector);
    for (quint32 i = 0; i < streamSectors; ++i)
        u32(table, i + 1 < streamSectors ? firstStream + i + 1 : kEndOfChain);
    u32(table, kEndOfChain); // the directory
    while (table.size() < qsizetype(fat) * kSector)
        u32(table, kFree);

    QByteArray header;
    header.append("\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1", 8);
    header.append(16, '\0');
    u16(header, 0x003E); // minor version
    u16(header, 0x0003); // major version: 512-byte sectors
    u16(header, 0xFFFE); // little-endian
    u16(header, 9);      // sector size 2^9
    u16(header, 6);      // small sector size 2^6
    header.append(6, '\0');
    u32(header, 0); // directory sectors (always 0 in version 3)
    u32(header, fat);
    u32(header, directory);
    u32(header, 0);           // transaction signature
    u32(header, 4096);        // small-stream limit
    u32(header, kEndOfChain); // no small-sector table
    u32(header, 0);
    u32(header, difat ? 0 : kEndOfChain); // first DIFAT sector
    u32(header, difat);
    for (quint32 i = 0; i < kHeaderDifat; ++i)
        u32(header, i < fat ? firstFat + i : kFree);

    QByteArray difatSectors;
    for (quint32 d = 0; d < difat; ++d) {
        for (quint32 j = 0; j < kIdsPerSector - 1; ++j) {
            const quint32 index = kHeaderDifat + d * (kIdsPerSector - 1) + j;
            u32(difatSectors, index < fat ? firstFat + index : kFree);
        }
        u32(difatSectors, d + 1 < difat ? d + 1 : kEndOfChain);
    }

    QByteArray dir;
    dir.append(directoryEntry(QStringLiteral("Root Entry"), 5, 1, kEndOfChain, 0));
    dir.append(directoryEntry(name, 2, kNoStream, firstStream, quint32(stream.size())));
    dir.append(directoryEntry(QString(), 0, kNoStream, 0, 0));
    dir.append(directoryEntry(QString(), 0, kNoStream, 0, 0));

    QByteArray out;
    out.reserve(header.size() + difatSectors.size() + table.size() + stream.size() + dir.size());
    out.append(header);
    out.append(difatSectors);
    out.append(table);
    out.append(stream);
    out.append(dir);
    return out;
}

} // namespace

QString xlsSheetName(const QString &name)
{
    QString s = name;
    for (const QChar bad : QStringLiteral(":\\/?*[]"))
        s.remove(bad);
    s = s.left(31);
    while (s.startsWith(QLatin1Char('\'')))
        s.remove(0, 1);
    while (s.endsWith(QLatin1Char('\'')))
        s.chop(1);
    return s.isEmpty() ? QStringLiteral("Sheet1") : s;
}

QByteArray xlsWorkbook(const QString &sheetName, const QList<QStringList> &rows)
{
    if (rows.size() > kXlsMaxRows)
        throw ReportError(QStringLiteral("Too many rows for an Excel file: %1").arg(rows.size()));
    int columns = 0;
    for (const QStringList &row : rows)
        columns = qMax(columns, int(row.size()));
    if (columns > kXlsMaxColumns)
        throw ReportError(QStringLiteral("Too many columns for an Excel file: %1").arg(columns));

    // The cells and their strings, each string stored once.
    QStringList strings;
    QHash<QString, quint32> index;
    struct Cell {
        quint16 row, column;
        quint32 string;
    };
    QList<Cell> cells;
    for (qsizetype r = 0; r < rows.size(); ++r) {
        for (qsizetype c = 0; c < rows.at(r).size(); ++c) {
            const QString text = rows.at(r).at(c).left(kXlsMaxCellText);
            if (text.isEmpty())
                continue;
            auto it = index.constFind(text);
            if (it == index.constEnd()) {
                it = index.insert(text, quint32(strings.size()));
                strings.append(text);
            }
            cells.append({quint16(r), quint16(c), *it});
        }
    }

    // Workbook globals.
    QByteArray stream;
    record(stream, rec::Bof, bof(0x0005));
    {
        QByteArray d;
        u16(d, 1200); // UTF-16
        record(stream, rec::CodePage, d);
    }
    {
        QByteArray d;
        for (quint16 v : {0x0000, 0x0000, 0x3000, 0x2000, 0x0038, 0, 0, 1, 0x0258})
            u16(d, v); // place, size, scroll bars and tabs shown, first sheet
        record(stream, rec::Window1, d);
    }
    {
        QByteArray d;
        u16(d, 0); // dates from 1900
        record(stream, rec::DateMode, d);
    }
    for (int i = 0; i < 5; ++i) // fonts 0 to 3 and 5; there is no font 4
        record(stream, rec::Font, font());
    for (int i = 0; i < 15; ++i)
        record(stream, rec::Xf, xf(true));
    record(stream, rec::Xf, xf(false)); // cell format 15
    {
        QByteArray d;
        u16(d, 0x8000); // built-in style on format 0
        u8(d, 0);       // "Normal"
        u8(d, 0xFF);
        record(stream, rec::Style, d);
    }
    const qsizetype sheetOffsetAt = stream.size() + 4;
    {
        const QString name = xlsSheetName(sheetName);
        QByteArray d;
        u32(d, 0); // where the sheet starts: set below
        u8(d, 0);  // visible
        u8(d, 0);  // worksheet
        u8(d, quint8(name.size()));
        u8(d, 0x01); // UTF-16
        d.append(utf16(name));
        record(stream, rec::BoundSheet, d);
    }
    {
        const StringTable table(strings, quint32(cells.size()));
        QList<qsizetype> starts; // each record's position in the stream
        for (qsizetype i = 0; i < table.records.size(); ++i) {
            starts.append(stream.size());
            record(stream, i == 0 ? rec::Sst : rec::Continue, table.records.at(i));
        }
        QByteArray d;
        u16(d, quint16(table.perBucket));
        for (const StringTable::Bucket &b : table.buckets) {
            u32(d, quint32(starts.at(b.record) + 4 + b.offset));
            u16(d, quint16(4 + b.offset));
            u16(d, 0);
        }
        record(stream, rec::ExtSst, d);
    }
    record(stream, rec::Eof, QByteArray());

    // The worksheet.
    put32(stream, sheetOffsetAt, quint32(stream.size()));
    record(stream, rec::Bof, bof(0x0010));
    {
        QByteArray d;
        u32(d, 0);
        u32(d, quint32(rows.size())); // one past the last row
        u16(d, 0);
        u16(d, quint16(columns)); // one past the last column
        u16(d, 0);
        record(stream, rec::Dimensions, d);
    }
    for (const Cell &c : cells) {
        QByteArray d;
        u16(d, c.row);
        u16(d, c.column);
        u16(d, 15); // cell format 15
        u32(d, c.string);
        record(stream, rec::LabelSst, d);
    }
    {
        QByteArray d;
        u16(d, 0x06B6); // grid, headers, zeros, outline shown; selected, active
        u16(d, 0);      // top row
        u16(d, 0);      // left column
        u32(d, 64);     // grid colour: the system's
        u16(d, 0);
        u16(d, 0);
        u32(d, 0);
        record(stream, rec::Window2, d);
    }
    record(stream, rec::Eof, QByteArray());

    return compoundFile(QStringLiteral("Workbook"), stream);
}

} // namespace envelopes
