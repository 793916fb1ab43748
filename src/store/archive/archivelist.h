#pragma once
// A read-only walk over a backup archive and its volumes: the header and, per
// entry, its stored name, date, inflated size and block count. Nothing is
// written; each block is inflated into one 16384-byte buffer to count its
// bytes, so memory does not grow with the archive.
#include <QList>
#include <QString>
#include <QStringList>

namespace archive {

struct ListedEntry {
    QString name;          // as stored (lower-case full path, or "FILE:LIST"), read as storedname.h says
    quint32 date = 0;      // DOS date-time as stored
    qint64 size = 0;       // bytes after inflating, over all its volumes
    qint64 storedSize = 0; // bytes its blocks take in the archive
    int blocks = 0;        // compressed and stored blocks together
    int storedBlocks = 0;  // blocks kept uncompressed (negative length)
    int volumes = 1;       // volumes its data section spans
};

struct ArchiveListing {
    QString title;
    qint64 totalSize = 0; // header: sum of the archived sizes
    qint64 fileCount = 0; // header: files in the writer's list
    QList<ListedEntry> entries;
    int volumes = 1;
};

// Walks the archive at path and the volumes it continues on (".002", ...).
// Throws ArchiveError with a message naming the fault and where it lies:
// a missing or unreadable archive or volume, a wrong magic, a block length
// above 16384 in magnitude, a block that is not one zlib stream of at most
// 16384 bytes, a truncation, a missing end marker or data after it.
ArchiveListing ListArchive(const QString &path);

// The stored names of the archive's file entries ("FILE:LIST" left out), in
// archive order, read without inflating anything. Never throws: a damaged
// or missing part ends the walk and the names read before it are returned.
QStringList ListArchiveNames(const QString &path);

// "YYYY-MM-DD hh:mm:ss" from the fields of a DOS date-time, as stored (no
// time-zone conversion, no validation beyond the bit fields).
QString DosDateText(quint32 dos);

} // namespace archive
