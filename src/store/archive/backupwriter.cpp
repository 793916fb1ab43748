// Writing archives: the file list a backup builds from its patterns, and the
// backup itself, volume by volume.
#include "store/archive/backupfile.h"
#include "store/archive/backupfile_p.h"
#include "store/archive/storedname.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSet>
#include <QTemporaryFile>

#include <algorithm>
#include <memory>
#include <vector>

#include <cerrno>

#include <fcntl.h>
#include <unistd.h>
#include <zlib.h>

namespace archive {

using namespace detail;

namespace {

// A new volume is started before a block once the volume position reaches
// MaxSize minus this reserve (one block plus room for its length, the
// section end and the continuation entry).
constexpr qint64 kVolumeReserve = kBlockSize + 100;
// A later volume begins with a section magic (4 bytes); below this size no
// block would ever fit into a volume.
constexpr qint64 kSmallestVolume = kVolumeReserve + 4;
constexpr qint64 kFormatLimit = qint64(1) << 31; // 2 GiB: the format's 32-bit fields

QString lowerAscii(const QString &s)
{
    QString r = s;
    for (QChar &c : r)
        if (c >= QLatin1Char('A') && c <= QLatin1Char('Z'))
            c = QChar(c.unicode() + ('a' - 'A'));
    return r;
}

int deflateLevel(TCompressionLevel level)
{
    switch (level) {
    case clFastest:
        return 1;
    case clNone:
        return 0;
    case clDefault:
        return Z_DEFAULT_COMPRESSION;
    case clMax:
        return 9;
    }
    return 1;
}

// Flushes a folder's entries to disk; file systems that refuse are left be.
void syncFolder(const QString &dir)
{
    const int fd = ::open(QFile::encodeName(dir).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return;
    ::fsync(fd);
    ::close(fd);
}

// Regular expression for the file part of a pattern: * and ? are the only
// wildcards; letters match without regard to case. "*.*" means every name.
QRegularExpression filePattern(const QString &part)
{
    QString re;
    const QString p = part == QLatin1String("*.*") ? QStringLiteral("*") : part;
    for (QChar c : p) {
        if (c == QLatin1Char('*'))
            re += QStringLiteral(".*");
        else if (c == QLatin1Char('?'))
            re += QLatin1Char('.');
        else
            re += QRegularExpression::escape(QString(c));
    }
    return QRegularExpression(QRegularExpression::anchoredPattern(re),
                              QRegularExpression::CaseInsensitiveOption |
                                  QRegularExpression::DotMatchesEverythingOption);
}

struct ListEntry {
    QString path; // where the file is read from
    QString name; // the name stored in the archive
};

class FileLister {
public:
    FileLister(const QString &archiveName, TBackupMode)
    {
        archiveLower_ = lowerAscii(archiveName);
        if (archiveName != kStreamName && !archiveName.isEmpty())
            archiveAbsLower_ = lowerAscii(QDir::cleanPath(QFileInfo(archiveName).absoluteFilePath()));
    }

    void addPattern(const QString &pattern)
    {
        QString p = pattern.trimmed();
        bool recurse = false;
        if (p.endsWith(QLatin1String("/s"), Qt::CaseInsensitive)) {
            recurse = true;
            p = p.chopped(2).trimmed();
        }
        const qsizetype sep = p.lastIndexOf(QLatin1Char('/'));
        QString dir;
        QString part;
        if (sep < 0) {
            dir = QStringLiteral(".");
            part = p;
        } else {
            dir = sep == 0 ? QStringLiteral("/") : p.left(sep);
            part = p.mid(sep + 1);
        }
        if (part.isEmpty())
            return;
        addDirectory(dir, filePattern(part), recurse);
    }

    std::vector<ListEntry> entries;

private:
    void addDirectory(const QString &dir, const QRegularExpression &re, bool recurse)
    {
        QDir d(dir);
        if (recurse) {
            // Symbolic links to directories are not followed: they could loop.
            QStringList subdirs = d.entryList(QDir::Dirs | QDir::NoDotAndDotDot | QDir::Hidden | QDir::NoSymLinks,
                                              QDir::NoSort);
            std::sort(subdirs.begin(), subdirs.end());
            for (const QString &sub : subdirs)
                addDirectory(d.filePath(sub), re, true);
        }
        // Regular files only (and links to them): a FIFO or device would block or never end.
        QStringList files = d.entryList(QDir::Files | QDir::Hidden, QDir::NoSort);
        std::sort(files.begin(), files.end());
        for (const QString &file : files) {
            if (!re.match(file).hasMatch())
                continue;
            const QString full = QDir::cleanPath(d.absoluteFilePath(file));
            const QString name = lowerAscii(full);
            if (seen_.contains(name) || name == archiveLower_ || name == archiveAbsLower_)
                continue;
            // No archive attribute on this system: bmIncremental takes every file.
            seen_.insert(name);
            entries.push_back({full, name});
        }
    }

    QString archiveLower_;
    QString archiveAbsLower_;
    QSet<QString> seen_;
};

} // namespace

QStringList TBackupFile::BuildFileList(const QStringList &patterns, const QString &archiveName) const
{
    FileLister lister(archiveName, backupMode_);
    for (const QString &p : patterns)
        lister.addPattern(p);
    QStringList names;
    for (const ListEntry &e : lister.entries)
        names.append(e.name);
    return names;
}

// --- writing -----------------------------------------------------------------

bool TBackupFile::Backup(const QStringList &patterns, const QString &archiveName)
{
    error_ = 0;
    errorDetail_.clear();
    incompleteVolumes_.clear();
    fileCount_ = 0;
    totalSize_ = 0;
    processed_ = 0;
    currentFile_.clear();
    volume_ = 1;
    d_->toStream = archiveName == kStreamName;
    if (!d_->toStream && (MaxSize < 0 || (MaxSize > 0 && MaxSize <= kSmallestVolume)))
        throw ArchiveError(QStringLiteral("The volume size of %1 bytes is too small: a volume must hold more than "
                                          "%2 bytes")
                               .arg(MaxSize)
                               .arg(kSmallestVolume));

    FileLister lister(archiveName, backupMode_);
    for (const QString &p : patterns)
        lister.addPattern(p);
    std::vector<ListEntry> list = std::move(lister.entries);

    d_->cont = true;
    d_->progress(QString(), 0);

    // First pass: sizes (and the file list text), before anything is written.
    qint64 total = 0;
    QByteArray fileIds;
    for (const ListEntry &e : list) {
        QFileInfo info(e.path);
        if (!info.exists())
            continue;
        QFile f(e.path);
        if (!f.open(QIODevice::ReadOnly))
            throw ArchiveError(QStringLiteral("Cannot open file \"%1\": %2").arg(e.path, f.errorString()));
        const qint64 size = f.size();
        if (size >= kFormatLimit)
            throw ArchiveError(QStringLiteral("Cannot archive \"%1\": files of 2 GiB or more do not fit in the "
                                              "archive format")
                                   .arg(e.path));
        total += size;
        if (SaveFileID)
            fileIds += EncodeStoredName(e.name) +
                       (QLatin1Char('\t') + QString::number(qint32(ToDosDateTime(info.lastModified()))) +
                        QLatin1Char('=') + QString::number(size) + QStringLiteral("\r\n"))
                           .toLatin1();
        if (total + fileIds.size() >= kFormatLimit)
            throw ArchiveError(QStringLiteral("Cannot archive these files: together they come to 2 GiB or more, "
                                              "which does not fit in the archive format"));
    }
    const int listedFiles = int(list.size());

    std::unique_ptr<QTemporaryFile> fileIdFile;
    bool hasFileIds = false;
    if (SaveFileID) {
        const QString tempDir = QDir::tempPath(); // empty when the configured folder is missing
        fileIdFile = std::make_unique<QTemporaryFile>(tempDir + QStringLiteral("/FIDXXXXXX"));
        if (!tempDir.isEmpty() && fileIdFile->open() &&
            writeAll(fileIdFile.get(), fileIds.constData(), fileIds.size()) && fileIdFile->flush()) {
            fileIdFile->close();
            list.insert(list.begin(), ListEntry{fileIdFile->fileName(), kFileList});
            total += fileIds.size();
            hasFileIds = true;
        } else {
            d_->fail(errCannotCreateTemp, QStringLiteral("Cannot create the temporary file for the file list in %1: %2")
                                              .arg(tempDir.isEmpty() ? QStringLiteral("the temporary folder") : tempDir,
                                                   fileIdFile->errorString()));
        }
    }
    totalSize_ = total;

    // The archive and its header. Each volume is written under a temporary
    // name and put in place when it is closed: the last one once the end
    // marker is in it, so an earlier archive of the same name survives a
    // one-volume backup that does not finish; every other one before the
    // next disk is asked for, since that disk may replace the medium.
    StagedFiles staged;
    struct Detach {
        Private &d;
        ~Detach() { d.staged = nullptr; }
    } detach{*d_};
    d_->staged = &staged;
    volume_ = 1;
    d_->volume.reset();
    d_->dev = nullptr;
    d_->archivePath = archiveName;
    bool created = false;
    if (d_->toStream) {
        if (stream_ && stream_->isWritable()) {
            d_->dev = stream_;
            created = true;
        }
    } else if (d_->cont) {
        created = d_->createVolume();
    }
    const QByteArray title = EncodeStoredName(BackupTitle);
    if (d_->cont &&
        (!created || !writeInt(d_->dev, qint32(title.size())) || !writeAll(d_->dev, title.constData(), title.size()) ||
         !writeInt(d_->dev, qint32(totalSize_)) || !writeInt(d_->dev, qint32(listedFiles))))
        d_->failWrite();
    processed_ = 0;

    // The blocks are deflated by the pool (on its threads) and written here,
    // in order; the pool goes when the backup ends, also by an exception.
    d_->pool = std::make_unique<BlockPool>(BlockPool::Deflate, BlockPool::workersFor(Threads),
                                           deflateLevel(CompressionLevel));
    struct DropPool {
        Private &d;
        ~DropPool() { d.pool.reset(); }
    } dropPool{*d_};

    // The entries.
    for (size_t i = 0; i < list.size() && d_->cont; ++i) {
        const ListEntry &e = list[i];
        const bool isFileIds = hasFileIds && i == 0;
        if (!QFileInfo::exists(e.path))
            continue;
        currentFile_ = e.path;
        const QByteArray name = EncodeStoredName(e.name);
        if (!writeInt(d_->dev, qint32(name.size())) || !writeAll(d_->dev, name.constData(), name.size()))
            throw ArchiveError(ErrorText(errCannotWriteArchive));
        QFile src(e.path);
        if (!src.open(QIODevice::ReadOnly | QIODevice::Unbuffered)) {
            d_->fail(errCannotReadFile, QStringLiteral("Cannot read file %1: %2").arg(e.path, src.errorString()));
            break;
        }
        if (!writeInt(d_->dev, qint32(ToDosDateTime(QFileInfo(e.path).lastModified())))) {
            d_->fail(errCannotReadFile,
                     QStringLiteral("Cannot write to archive %1: %2").arg(d_->archivePath, writeError(d_->dev, errno)));
            break;
        }
        qint64 remaining = src.size();
        d_->writeFileData(src, remaining);
        if (!isFileIds && d_->cont)
            ++fileCount_;
        src.close();
        // No archive attribute on this system: SetArchiveFlag has nothing to clear.
    }

    bool ok = false;
    if (d_->cont) {
        if (!writeInt(d_->dev, 0))
            d_->failWrite();
        else
            ok = d_->toStream || d_->placeVolume();
    }
    if (d_->volume) {
        d_->volume->close();
        d_->volume.reset();
    }
    d_->dev = nullptr;
    // A volume that was not put in place goes.
    staged.discard();
    if (ok)
        incompleteVolumes_.clear();
    fileIdFile.reset();
    currentFile_.clear();
    d_->progress(QString(), 100);
    d_->reportError();
    return ok;
}

// Writes the data sections of one file: a section per volume it spans.
// The file is read ahead by up to the pool's number of blocks, which are
// deflated meanwhile; each block is placed when its turn comes, so the
// volume split, the events and a failure or cancel fall exactly where they
// fall when every block is read, deflated and written one after the other.
// Blocks read ahead for a file that goes on in the next volume go there.
void TBackupFile::Private::writeFileData(QFile &src, qint64 &remaining)
{
    Private &d = *this;
    BlockPool &pool = *d.pool;
    qint64 unread = remaining; // not yet read ahead
    bool readEnded = false;    // a read failed: nothing more is read
    // Reads blocks into the free places of the pool.
    auto readAhead = [&] {
        while (unread > 0 && !readEnded && pool.hasRoom()) {
            PoolBlock &b = pool.next();
            const qint64 got = src.read(b.in.data(), std::min(unread, kBlockSize));
            if (got <= 0) {
                // The file ended (or failed) before its counted size.
                b.kind = PoolBlock::Marker;
                b.n = 0;
                readEnded = true;
            } else {
                b.kind = PoolBlock::Data;
                b.n = int(got);
                unread -= got;
            }
            pool.submit();
        }
    };
    struct Discard {
        BlockPool &pool;
        ~Discard() { pool.discard(); } // cancelled or failed: what was read ahead is dropped
    } discard{pool};

    for (;;) {
        if (!writeAll(d.dev, kMagic, 4)) {
            failWrite();
            return;
        }
        while (remaining > 0 && d.cont && (d.toStream || q.MaxSize == 0 || d.dev->pos() < q.MaxSize - kVolumeReserve)) {
            readAhead();
            const PoolBlock &b = pool.head();
            if (b.kind == PoolBlock::Marker) {
                // Stop rather than loop.
                failWrite(QStringLiteral("Cannot read file %1: it ended before its size when the backup began")
                              .arg(src.fileName()));
                break;
            }
            remaining -= b.n;
            q.processed_ += b.n;
            const bool written = writeBlock(b);
            pool.pop();
            if (!written)
                break;
            processEvents();
            progress(q.currentFile_, percentOf(q.processed_, q.totalSize_));
        }
        if (!writeInt(d.dev, 0)) {
            failWrite();
            return;
        }
        if (remaining <= 0 || !d.cont)
            return;
        if (!nextVolume())
            return;
    }
}

// Writes one deflated block: the zlib stream when it ended within one block
// (even when longer than its input), else the input as it is under a
// negative length. False when the operation has to stop.
bool TBackupFile::Private::writeBlock(const PoolBlock &b)
{
    Private &d = *this;
    bool written;
    switch (b.result) {
    case PoolBlock::Compressed:
        written = writeInt(d.dev, qint32(b.outLength)) && writeAll(d.dev, b.out.data(), b.outLength);
        break;
    case PoolBlock::Stored:
        written = writeInt(d.dev, -qint32(b.n)) && writeAll(d.dev, b.in.data(), b.n);
        break;
    default:
        fail(errCompression, QString());
        return false;
    }
    if (!written) {
        failWrite();
        return false;
    }
    return true;
}

// Ends the full volume with a continuation entry, asks for the next disk and
// opens the next volume file; false when the backup stops.
bool TBackupFile::Private::nextVolume()
{
    Private &d = *this;
    if (q.volume_ >= 999) {
        // Volume numbers have three digits.
        failWrite();
        return false;
    }
    ++q.volume_;
    const QByteArray name = (kNextDisk + threeDigits(q.volume_)).toLatin1();
    if (!writeInt(d.dev, qint32(name.size())) || !writeAll(d.dev, name.constData(), name.size())) {
        failWrite();
        return false;
    }
    // The full volume is put in place before the disk that holds it may go.
    if (!placeVolume())
        return false;
    d.dev = nullptr;
    needDisk(quint16(q.volume_));
    if (!d.cont)
        return false;
    d.archivePath = withExtension(d.archivePath, threeDigits(q.volume_));
    return createVolume();
}

// Puts the volume being written in place under its name, on disk: its
// bytes first, then the rename, then the folder. False (error 4) when that
// fails; the temporary file then goes with the backup's clean-up.
bool TBackupFile::Private::placeVolume()
{
    // A file system without fsync (EINVAL) has nothing more to write out.
    if (!volume->flush() || (::fsync(volume->handle()) != 0 && errno != EINVAL && errno != ENOTSUP)) {
        failWrite();
        return false;
    }
    volume->close();
    QString failed, why;
    if (!staged->commit(failed, why)) {
        failWrite(QStringLiteral("Cannot write to archive %1: %2").arg(archivePath, why));
        return false;
    }
    syncFolder(QFileInfo(archivePath).absolutePath());
    q.incompleteVolumes_.append(archivePath);
    return true;
}

// Opens the temporary file that becomes the volume archivePath. A link at
// that name is followed: the volume goes where the link points.
bool TBackupFile::Private::createVolume()
{
    const QFileInfo info(archivePath);
    const QString final = info.isSymLink() ? info.symLinkTarget() : archivePath;
    if (QFileInfo(final).isDir()) {
        failWrite(QStringLiteral("Cannot write to archive: %1 is a folder").arg(archivePath));
        return false;
    }
    volume = std::make_unique<QFile>();
    QString why;
    if (!staged->create(final, *volume, why)) {
        failWrite(QStringLiteral("Cannot write to archive %1: %2").arg(archivePath, why));
        return false;
    }
    dev = volume.get();
    return true;
}

// Error 4; the detail defaults to the device's own error.
void TBackupFile::Private::failWrite(const QString &why)
{
    const int savedErrno = errno;
    if (!why.isEmpty())
        fail(errCannotWriteArchive, why);
    else
        fail(errCannotWriteArchive,
             QStringLiteral("Cannot write to archive %1: %2").arg(archivePath, writeError(dev, savedErrno)));
}

} // namespace archive
