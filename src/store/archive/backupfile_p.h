#pragma once
// What the archive's writer (backupwriter.cpp) and reader (backupreader.cpp)
// share: the format's constants, the state of the running operation and a
// few helpers. Not part of the archive's interface.
#include "store/archive/backupfile.h"
#include "store/archive/blockpool.h"
#include "store/archive/stagedfiles.h"

#include <QFile>
#include <QString>

#include <array>
#include <memory>

class QIODevice;

namespace archive {

namespace detail {

constexpr qint64 kBlockSize = 16384;
constexpr char kMagic[4] = {'\x45', '\x43', '\x32', '\x00'};
inline const QString kFileList = QStringLiteral("FILE:LIST");
inline const QString kNextDisk = QStringLiteral("NEXT:DISK");

// The path with its extension (after the last dot of the file-name part)
// replaced by "." and ext; appended when the name has none.
QString withExtension(const QString &path, const QString &ext);
QString threeDigits(int n);
// Why a write to dev failed; see backupfile.cpp.
QString writeError(const QIODevice *dev, int savedErrno);
// done * 100 / total, within 0..100 (100 for an empty total).
int percentOf(qint64 done, qint64 total);

// Whole reads and writes of bytes and little-endian 32-bit integers; false
// when the device fails or (reading) ends first.
bool writeAll(QIODevice *dev, const char *data, qint64 n);
bool writeInt(QIODevice *dev, qint32 v);
bool readAll(QIODevice *dev, char *data, qint64 n);
bool readInt(QIODevice *dev, qint32 &v);
[[noreturn]] void throwTruncated();
[[noreturn]] void throwInvalid();

} // namespace detail

struct TBackupFile::Private {
    explicit Private(TBackupFile &owner) : q(owner) {}
    TBackupFile &q;
    std::array<char, detail::kBlockSize> in{}; // a name, or a block skipped over
    bool cont = true;
    QIODevice *dev = nullptr;      // the archive volume being read or written
    std::unique_ptr<QFile> volume; // owned when the archive is a file
    QString archivePath;           // the current volume's path
    bool toStream = false;
    StagedFiles *staged = nullptr;   // the volumes or restored files of the running operation
    std::unique_ptr<BlockPool> pool; // deflates or inflates the blocks of the running operation

    void writeFileData(QFile &src, qint64 &remaining);
    bool writeBlock(const PoolBlock &b);
    bool createVolume();
    bool placeVolume();
    bool nextVolume();
    void failWrite(const QString &why = QString());
    void record(int code, const QString &detail);
    void fail(int code, const QString &detail);
    void progress(const QString &fileName, int percent);
    void needDisk(quint16 disk);
    void processEvents();
    void reportError();
    void finishRestoredFile(QFile &out, const QString &path, quint32 date);
    bool skipBytes(qint64 n);
    bool readSection(QFile *target, const QString &targetPath);
};

} // namespace archive
