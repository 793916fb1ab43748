// Reading archives: where each stored file is restored to, and the restore
// itself, volume by volume, all or nothing.
#include "store/archive/backupfile.h"
#include "store/archive/backupfile_p.h"
#include "store/archive/storedname.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

#include <algorithm>
#include <memory>
#include <optional>

#include <cerrno>
#include <cstring>

namespace archive {

using namespace detail;

namespace {

// The part of a stored name after its last "\" or "/".
QString fileNamePart(const QString &stored)
{
    const qsizetype sep = std::max(stored.lastIndexOf(QLatin1Char('/')), stored.lastIndexOf(QLatin1Char('\\')));
    return stored.mid(sep + 1);
}

bool isPlainName(const QString &part)
{
    return !part.isEmpty() && part != QLatin1String(".") && part != QLatin1String("..");
}

// Where a stored name is restored to, or nothing when it would land outside
// the target directory (or, without one, is not a sound absolute path).
std::optional<QString> targetPathFor(const QString &stored, const QString &targetDir, bool fullPath)
{
    if (!isPlainName(fileNamePart(stored)) || stored.contains(QChar(0)))
        return std::nullopt;
    static const QRegularExpression separators(QStringLiteral("[/\\\\]"));
    static const QRegularExpression drive(QStringLiteral("^[A-Za-z]:"));
    if (targetDir.isEmpty()) {
        // The stored name itself: only an absolute path without ".." parts.
        if (!stored.startsWith(QLatin1Char('/')))
            return std::nullopt;
        const QStringList parts = stored.split(separators);
        if (parts.contains(QStringLiteral("..")))
            return std::nullopt;
        return stored;
    }
    if (!fullPath)
        return targetDir + fileNamePart(stored);
    // Drop the drive ("c:\") or the root "/" and rebuild the rest below the target.
    QString rest = stored;
    if (rest.size() >= 3 && drive.match(rest).hasMatch() &&
        (rest[2] == QLatin1Char('\\') || rest[2] == QLatin1Char('/')))
        rest = rest.mid(3);
    else if (rest.startsWith(QLatin1Char('/')) || rest.startsWith(QLatin1Char('\\')))
        rest = rest.mid(1);
    if (rest.startsWith(QLatin1Char('/')) || rest.startsWith(QLatin1Char('\\')) || drive.match(rest).hasMatch())
        return std::nullopt;
    QStringList kept;
    for (const QString &part : rest.split(separators)) {
        if (part == QLatin1String(".."))
            return std::nullopt;
        if (!part.isEmpty() && part != QLatin1String("."))
            kept.append(part);
    }
    if (kept.isEmpty())
        return std::nullopt;
    return targetDir + kept.join(QLatin1Char('/'));
}

} // namespace

std::optional<QString> RestoreTargetPath(const QString &storedName, const QString &targetDirectory, bool fullPath)
{
    QString target = targetDirectory;
    if (!target.isEmpty() && !target.endsWith(QLatin1Char('/')))
        target += QLatin1Char('/');
    return targetPathFor(storedName, target, fullPath);
}

// --- reading -------------------------------------------------------------------

bool TBackupFile::Restore(const QString &archiveName, const QString &targetDirectory)
{
    Private &d = *d_;
    QString target = targetDirectory;
    if (!target.isEmpty() && !target.endsWith(QLatin1Char('/')))
        target += QLatin1Char('/');
    error_ = 0;
    errorDetail_.clear();
    fileCount_ = 0;
    totalSize_ = 0;
    processed_ = 0;
    currentFile_.clear();
    volume_ = 1;
    d.cont = true;
    d.toStream = archiveName == kStreamName;
    d.volume.reset();
    d.dev = nullptr;
    d.archivePath = archiveName;

    if (d.toStream) {
        if (!stream_)
            return false;
        if (!stream_->isReadable())
            throw ArchiveError(ErrorText(errCannotReadArchive));
        d.dev = stream_;
    } else {
        if (!QFileInfo::exists(archiveName))
            return false;
        d.volume = std::make_unique<QFile>(archiveName);
        if (!d.volume->open(QIODevice::ReadOnly))
            throw ArchiveError(ErrorText(errCannotReadArchive));
        d.dev = d.volume.get();
    }

    qint32 titleLength = 0, total = 0, count = 0;
    if (!readInt(d.dev, titleLength) || titleLength < 0 || !d_->skipBytes(titleLength) || !readInt(d.dev, total) ||
        !readInt(d.dev, count))
        throw ArchiveError(ErrorText(errCannotReadArchive));
    totalSize_ = total;
    processed_ = 0;

    // Every file goes to a temporary file beside its target first; the
    // targets are replaced only after the whole archive was read.
    StagedFiles staged;
    struct Detach {
        Private &d;
        bool committed = false;
        ~Detach()
        {
            d.staged = nullptr;
            if (!committed)
                d.q.fileCount_ = 0; // nothing was restored
        }
    } detach{d};
    d.staged = &staged;
    // Blocks of restored files are inflated by the pool (on its threads) and
    // written here, in order.
    d.pool = std::make_unique<BlockPool>(BlockPool::Inflate, BlockPool::workersFor(Threads), 0);
    struct DropPool {
        Private &d;
        ~DropPool() { d.pool.reset(); }
    } dropPool{d};

    // The file entry a continuation entry continues.
    bool lastRestoring = false;
    QString lastPath;
    quint32 lastDate = 0;

    while (d.cont) {
        qint32 nameLength = 0;
        if (!readInt(d.dev, nameLength))
            throwTruncated();
        if (nameLength == 0)
            break;
        if (nameLength < 0 || nameLength > kBlockSize)
            throwInvalid();
        if (!readAll(d.dev, d.in.data(), nameLength))
            throwTruncated();
        const QString name = DecodeStoredName(d.in.data(), nameLength);

        if (!name.startsWith(kNextDisk)) {
            qint32 date = 0;
            if (!readInt(d.dev, date))
                throwTruncated();
            lastRestoring = false;
            lastDate = quint32(date);
            if (name == kFileList) {
                d_->readSection(nullptr, QString());
                continue;
            }
            const std::optional<QString> safe = targetPathFor(name, target, RestoreFullPath);
            if (!safe) {
                // Would land outside the target directory: not restored.
                d_->record(errCannotReadFile, QStringLiteral("Cannot restore \"%1\": the name would place the "
                                                             "file outside the target folder")
                                                  .arg(name));
                d_->readSection(nullptr, QString());
                continue;
            }
            QString path = *safe;
            const QFileInfo existing(path);
            const bool exists = existing.exists();
            const quint32 targetDate = exists ? ToDosDateTime(existing.lastModified()) : 0;
            bool doRestore = true;
            switch (RestoreMode) {
            case rmAll:
                doRestore = true;
                break;
            case rmNoOverwrite:
                doRestore = !exists;
                break;
            case rmNewer:
                doRestore = !(exists && targetDate >= lastDate);
                break;
            case rmExisting:
                doRestore = exists;
                break;
            case rmExistingNewer:
                doRestore = exists && targetDate < lastDate;
                break;
            }
            if (OnRestoreFile)
                OnRestoreFile(*this, path, lastDate, doRestore);
            if (!doRestore) {
                d_->readSection(nullptr, QString());
                continue;
            }
            currentFile_ = path;
            const QString dir = QFileInfo(path).absolutePath();
            QDir().mkpath(dir);
            if (!QFileInfo(dir).isDir()) {
                d_->fail(errCannotReadFile,
                         QStringLiteral("Cannot write file %1: its folder cannot be created").arg(path));
                break;
            }
            const QFileInfo old(path);
            if (old.isDir() && !old.isSymLink()) {
                d_->fail(errCannotReadFile, QStringLiteral("Cannot write file %1: it is a folder").arg(path));
                break;
            }
            if (old.exists() && !old.isSymLink() && !old.isWritable()) {
                d_->fail(errCannotReadFile, QStringLiteral("Cannot write file %1: it is read-only").arg(path));
                break;
            }
            // A name that comes again (only a damaged or hostile archive has
            // one): the later file is the one restored.
            if (staged.drop(path))
                --fileCount_;
            QFile out;
            QString why;
            if (!staged.create(path, out, why)) {
                d_->fail(errCannotReadFile, QStringLiteral("Cannot write file %1: %2").arg(path, why));
                break;
            }
            if (d_->readSection(&out, path))
                ++fileCount_;
            d_->finishRestoredFile(out, path, lastDate);
            lastRestoring = true;
            lastPath = path;
            continue;
        }

        // A continuation entry: the last file goes on in the next volume.
        const QString number = name.mid(kNextDisk.size());
        static const QRegularExpression digits(QStringLiteral("^[0-9]{3}$"));
        if (nameLength != 12 || !digits.match(number).hasMatch())
            throwInvalid();
        const int disk = number.toInt();
        // Volumes follow each other: a continuation naming any other volume
        // (itself, say) would feed the same data into the file again and again.
        if (disk != volume_ + 1)
            throwInvalid();
        if (d.toStream) {
            // The caller may hand over the next volume's stream through setStream.
            d_->needDisk(quint16(disk));
            if (!d.cont)
                break;
            if (!stream_ || !stream_->isReadable())
                throw ArchiveError(ErrorText(errCannotReadArchive));
            d.dev = stream_;
        } else {
            d.volume->close();
            d.dev = nullptr;
            const QString path = withExtension(d.archivePath, number);
            do {
                d_->needDisk(quint16(disk));
            } while (d.cont && !QFileInfo::exists(path));
            if (!d.cont)
                break;
            d.archivePath = path;
            d.volume = std::make_unique<QFile>(path);
            if (!d.volume->open(QIODevice::ReadOnly))
                throw ArchiveError(ErrorText(errCannotReadArchive));
            d.dev = d.volume.get();
        }
        volume_ = disk;
        if (lastRestoring) {
            // The continued file's temporary file (the last one made).
            QFile out(staged.items().back().temp);
            if (!out.open(QIODevice::WriteOnly | QIODevice::Append)) {
                d_->fail(errCannotReadFile,
                         QStringLiteral("Cannot write file %1: %2").arg(lastPath, out.errorString()));
                break;
            }
            d_->readSection(&out, lastPath);
            d_->finishRestoredFile(out, lastPath, lastDate);
        } else {
            d_->readSection(nullptr, QString());
        }
    }

    if (d.volume) {
        d.volume->close();
        d.volume.reset();
    }
    d.dev = nullptr;
    currentFile_.clear();
    bool ok = error_ == 0 && d.cont;
    if (ok) {
        QString failed, why;
        if (!staged.commit(failed, why)) {
            d_->fail(errCannotReadFile, QStringLiteral("Cannot write file %1: %2").arg(failed, why));
            ok = false;
        }
    }
    detach.committed = ok;
    if (!ok)
        staged.discard();
    d_->progress(QString(), 100);
    d_->reportError();
    return ok;
}

void TBackupFile::Private::finishRestoredFile(QFile &out, const QString &path, quint32 date)
{
    if (q.OnFileRestored) {
        QString name = path; // the handler sees the target; the file written is the temporary one
        q.OnFileRestored(q, name, out);
    }
    // Written data must reach the file first, or closing would move its date again.
    if (!out.flush())
        fail(errCannotReadFile, QStringLiteral("Cannot write file %1: %2").arg(path, writeError(&out, errno)));
    const QDateTime when = FromDosDateTime(date);
    if (when.isValid())
        out.setFileTime(when, QFileDevice::FileModificationTime);
    out.close();
}

// Moves n bytes ahead in the archive; false when it ends first.
bool TBackupFile::Private::skipBytes(qint64 n)
{
    while (n > 0) {
        const qint64 step = std::min(n, kBlockSize);
        if (!readAll(dev, in.data(), step))
            return false;
        n -= step;
    }
    return true;
}

// Reads one data section into target, or past it when target is null.
// True when the whole section was read and written.
bool TBackupFile::Private::readSection(QFile *target, const QString &targetPath)
{
    Private &d = *this;
    // While restoring, a damaged section fails the file; while skipping, the archive.
    auto damaged = [&](bool truncated) {
        if (!target) {
            if (truncated)
                throwTruncated();
            throwInvalid();
        }
        fail(errCannotReadFile, QStringLiteral("Cannot read file %1 from the archive: %2")
                                    .arg(targetPath, truncated ? QStringLiteral("the archive ends inside its data")
                                                               : QStringLiteral("its data is damaged")));
        return false;
    };
    char magic[4];
    if (!readAll(d.dev, magic, 4))
        return damaged(true);
    if (memcmp(magic, kMagic, 4) != 0)
        return damaged(false);
    if (!target) {
        for (;;) {
            qint32 length = 0;
            if (!readInt(d.dev, length))
                return damaged(true);
            if (length == 0)
                return true;
            const qint64 size = length < 0 ? -qint64(length) : qint64(length);
            if (size > kBlockSize)
                return damaged(false);
            if (!readAll(d.dev, d.in.data(), size))
                return damaged(true);
            processEvents();
            if (!d.cont)
                return false;
        }
    }

    // The blocks of the section are read ahead by up to the pool's number of
    // blocks and inflated meanwhile; each is written when its turn comes, so
    // the file, the events and a failure come out as when every block is
    // read, inflated and written one after the other. Nothing is read past
    // the section's end.
    enum Marker { SectionEnd, Truncated, Damaged };
    BlockPool &pool = *d.pool;
    bool readEnded = false;
    auto readAhead = [&] {
        while (!readEnded && pool.hasRoom()) {
            PoolBlock &b = pool.next();
            b.kind = PoolBlock::Marker;
            b.n = 0;
            qint32 length = 0;
            if (!readInt(d.dev, length)) {
                b.marker = Truncated;
            } else if (length == 0) {
                b.marker = SectionEnd;
            } else if (const qint64 size = length < 0 ? -qint64(length) : qint64(length); size > kBlockSize) {
                b.marker = Damaged;
            } else if (!readAll(d.dev, b.in.data(), size)) {
                b.marker = Truncated;
            } else {
                b.kind = length > 0 ? PoolBlock::Data : PoolBlock::Raw;
                b.n = int(size);
            }
            readEnded = b.kind == PoolBlock::Marker;
            pool.submit();
        }
    };
    struct Discard {
        BlockPool &pool;
        ~Discard() { pool.discard(); }
    } discard{pool};
    for (;;) {
        readAhead();
        const PoolBlock &b = pool.head();
        if (b.kind == PoolBlock::Marker) {
            const int marker = b.marker;
            pool.pop();
            if (marker == SectionEnd)
                return true;
            return damaged(marker == Truncated);
        }
        const char *data = b.in.data();
        qint64 produced = b.n;
        if (b.kind == PoolBlock::Data) {
            if (b.result != PoolBlock::Compressed) {
                fail(errCompression, QStringLiteral("Cannot read file %1 from the archive: a block of its data "
                                                    "does not inflate")
                                         .arg(targetPath));
                return false;
            }
            data = b.out.data();
            produced = b.outLength;
        }
        if (!writeAll(target, data, produced)) {
            fail(errCannotReadFile,
                 QStringLiteral("Cannot write file %1: %2").arg(targetPath, writeError(target, errno)));
            return false;
        }
        pool.pop();
        q.processed_ += produced;
        processEvents();
        progress(targetPath, percentOf(q.processed_, q.totalSize_));
        if (!d.cont)
            return false;
    }
}

} // namespace archive
