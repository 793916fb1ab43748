#include "store/archive/backupfile.h"
#include "store/archive/blockpool.h"
#include "store/archive/storedname.h"

#include "util/messages.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QSet>
#include <QTemporaryFile>
#include <QtEndian>

#include <algorithm>
#include <array>
#include <memory>
#include <optional>
#include <vector>

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <unistd.h>
#include <zlib.h>

namespace archive {

namespace {

constexpr qint64 kBlockSize = 16384;
// A new volume is started before a block once the volume position reaches
// MaxSize minus this reserve (one block plus room for its length, the
// section end and the continuation entry).
constexpr qint64 kVolumeReserve = kBlockSize + 100;
// A later volume begins with a section magic (4 bytes); below this size no
// block would ever fit into a volume.
constexpr qint64 kSmallestVolume = kVolumeReserve + 4;
constexpr qint64 kFormatLimit = qint64(1) << 31; // 2 GiB: the format's 32-bit fields
constexpr char kMagic[4] = {'\x45', '\x43', '\x32', '\x00'};
const QString kFileList = QStringLiteral("FILE:LIST");
const QString kNextDisk = QStringLiteral("NEXT:DISK");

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

// The path with its extension (after the last dot of the file-name part)
// replaced by "." and ext; appended when the name has none.
QString withExtension(const QString &path, const QString &ext)
{
    const qsizetype sep = std::max(path.lastIndexOf(QLatin1Char('/')), path.lastIndexOf(QLatin1Char('\\')));
    const qsizetype dot = path.lastIndexOf(QLatin1Char('.'));
    const QString base = dot > sep ? path.left(dot) : path;
    return base + QLatin1Char('.') + ext;
}

QString threeDigits(int n) { return QStringLiteral("%1").arg(n, 3, 10, QLatin1Char('0')); }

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
    if (rest.size() >= 3 && drive.match(rest).hasMatch() && (rest[2] == QLatin1Char('\\') || rest[2] == QLatin1Char('/')))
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

QString systemError(int code) { return QString::fromLocal8Bit(std::strerror(code)); }

// Flushes a folder's entries to disk; file systems that refuse are left be.
void syncFolder(const QString &dir)
{
    const int fd = ::open(QFile::encodeName(dir).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return;
    ::fsync(fd);
    ::close(fd);
}

// Why a write to dev failed. A file that took only part of a write (a full
// disk) reports an unknown error; the system's error code, saved right after
// the failure, then tells the cause.
QString writeError(const QIODevice *dev, int savedErrno)
{
    static const QString unknown = QFile().errorString();
    const QString own = dev ? dev->errorString() : unknown;
    if (own != unknown || savedErrno == 0)
        return own;
    return systemError(savedErrno);
}

// Files written under temporary names beside their targets and put in place
// together by commit(); until then no target changes. Whatever was not
// committed is removed when the object goes, also when an exception passes.
class StagedFiles {
public:
    struct Item {
        QString temp;
        QString target;
    };

    StagedFiles() = default;
    StagedFiles(const StagedFiles &) = delete;
    StagedFiles &operator=(const StagedFiles &) = delete;
    ~StagedFiles() { discard(); }

    const std::vector<Item> &items() const { return items_; }

    // Creates a new, empty temporary file in the target's folder and opens
    // file on it for writing. False (with the reason in why) when it cannot.
    bool create(const QString &target, QFile &file, QString &why)
    {
        const QFileInfo info(target);
        const QString dir = info.absolutePath();
        // A short, hidden name that no table or archive pattern matches.
        const QString stem = dir + QStringLiteral("/.") + info.fileName().left(64) + QLatin1Char('.');
        for (int attempt = 0; attempt < 100; ++attempt) {
            const QString temp =
                stem + QString::number(QRandomGenerator::global()->generate(), 36) + QStringLiteral(".part");
            file.setFileName(temp);
            if (file.open(QIODevice::WriteOnly | QIODevice::NewOnly)) {
                items_.push_back({temp, target});
                return true;
            }
            const QFileInfo clash(temp);
            if (!clash.exists() && !clash.isSymLink()) {
                why = file.errorString();
                return false;
            }
        }
        why = QStringLiteral("no free temporary name");
        return false;
    }

    // Drops the item for target, if any (its temporary file goes).
    bool drop(const QString &target)
    {
        const QString key = QDir::cleanPath(QFileInfo(target).absoluteFilePath());
        for (auto it = items_.begin(); it != items_.end(); ++it) {
            if (QDir::cleanPath(QFileInfo(it->target).absoluteFilePath()) == key) {
                ::unlink(QFile::encodeName(it->temp).constData());
                items_.erase(it);
                return true;
            }
        }
        return false;
    }

    // Renames every temporary file onto its target (a link at the target is
    // replaced, not followed). When one rename fails, the targets already
    // replaced get their previous files back, and failedTarget and why tell
    // which and why.
    bool commit(QString &failedTarget, QString &why)
    {
        struct Done {
            QByteArray target;
            QByteArray previous; // the replaced file under a spare name; empty when there was none
        };
        std::vector<Done> done;
        bool ok = true;
        for (const Item &item : items_) {
            const QByteArray temp = QFile::encodeName(item.temp);
            const QByteArray target = QFile::encodeName(item.target);
            const QFileInfo old(item.target);
            QByteArray previous;
            if (old.exists() || old.isSymLink()) {
                // A replaced regular file passes its permissions on.
                if (!old.isSymLink() && old.isFile())
                    QFile::setPermissions(item.temp, old.permissions());
                // Keep the previous file under a second name (a hard link, so
                // the target never goes missing), to be put back on failure.
                previous = temp + ".old";
                ::unlink(previous.constData());
                if (::linkat(AT_FDCWD, target.constData(), AT_FDCWD, previous.constData(), 0) != 0 &&
                    ::rename(target.constData(), previous.constData()) != 0) {
                    why = systemError(errno);
                    failedTarget = item.target;
                    ok = false;
                    break;
                }
            }
            if (::rename(temp.constData(), target.constData()) != 0) {
                why = systemError(errno);
                failedTarget = item.target;
                if (!previous.isEmpty())
                    ::rename(previous.constData(), target.constData());
                ok = false;
                break;
            }
            done.push_back({target, previous});
        }
        if (!ok) {
            for (auto it = done.rbegin(); it != done.rend(); ++it) {
                if (it->previous.isEmpty())
                    ::unlink(it->target.constData());
                else
                    ::rename(it->previous.constData(), it->target.constData());
            }
            discard();
            return false;
        }
        for (const Done &d : done)
            if (!d.previous.isEmpty())
                ::unlink(d.previous.constData());
        items_.clear();
        return true;
    }

    // Removes every temporary file not committed.
    void discard()
    {
        for (const Item &item : items_)
            ::unlink(QFile::encodeName(item.temp).constData());
        items_.clear();
    }

private:
    std::vector<Item> items_;
};

int percentOf(qint64 done, qint64 total)
{
    if (total <= 0)
        return 100;
    return int(std::clamp<qint64>(done * 100 / total, 0, 100));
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
                              QRegularExpression::CaseInsensitiveOption | QRegularExpression::DotMatchesEverythingOption);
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
            QStringList subdirs =
                d.entryList(QDir::Dirs | QDir::NoDotAndDotDot | QDir::Hidden | QDir::NoSymLinks, QDir::NoSort);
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

QString ErrorText(int code)
{
    switch (code) {
    case errCannotReadFile:
        return QStringLiteral("Cannot read file");
    case errCannotReadArchive:
        return QStringLiteral("Cannot read archive");
    case errCannotWriteArchive:
        return QStringLiteral("Cannot write to archive");
    case errInvalidArchiveType:
        return QStringLiteral("Invalid archive type");
    case errCompression:
        return QStringLiteral("Compression error");
    case errCannotCreateTemp:
        return QStringLiteral("Cannot create temporary file to save the file IDs");
    default:
        return QString();
    }
}

ArchiveError::ArchiveError(const QString &message) : std::runtime_error(message.toStdString()) {}

quint32 ToDosDateTime(const QDateTime &t)
{
    constexpr quint32 earliest = (1u << 21) | (1u << 16); // 1980-01-01 00:00:00
    if (!t.isValid())
        return earliest;
    const QDateTime l = t.toLocalTime();
    const QDate d = l.date();
    const QTime tm = l.time();
    if (d.year() < 1980)
        return earliest;
    if (d.year() > 2107)
        return (127u << 25) | (12u << 21) | (31u << 16) | (23u << 11) | (59u << 5) | 29u;
    return (quint32(d.year() - 1980) << 25) | (quint32(d.month()) << 21) | (quint32(d.day()) << 16) |
           (quint32(tm.hour()) << 11) | (quint32(tm.minute()) << 5) | quint32(tm.second() / 2);
}

QDateTime FromDosDateTime(quint32 dos)
{
    const QDate date(int(dos >> 25) + 1980, int((dos >> 21) & 0xF), int((dos >> 16) & 0x1F));
    const int h = int((dos >> 11) & 0x1F), m = int((dos >> 5) & 0x3F), s = int(dos & 0x1F) * 2;
    if (!date.isValid() || !QTime::isValid(h, m, s))
        return QDateTime();
    return QDateTime(date, QTime(h, m, s));
}

struct TBackupFile::Private {
    explicit Private(TBackupFile &owner) : q(owner) {}
    TBackupFile &q;
    std::array<char, kBlockSize> in{}; // a name, or a block skipped over
    bool cont = true;
    QIODevice *dev = nullptr;      // the archive volume being read or written
    std::unique_ptr<QFile> volume; // owned when the archive is a file
    QString archivePath;           // the current volume's path
    bool toStream = false;
    StagedFiles *staged = nullptr; // the volumes or restored files of the running operation
    std::unique_ptr<BlockPool> pool; // deflates or inflates the blocks of the running operation

    void writeFileData(QFile &src, qint64 &remaining);
    bool writeBlock(const PoolBlock &b);
    bool createVolume();
    bool placeVolume();
    bool nextVolume();
    void failWrite(const QString &why = QString());
    void fail(int code, const QString &detail);
    void progress(const QString &fileName, int percent);
    void needDisk(quint16 disk);
    void processEvents();
    void reportError();
    void finishRestoredFile(QFile &out, const QString &path, quint32 date);
    bool skipBytes(qint64 n);
    bool readSection(QFile *target, const QString &targetPath);
};

TBackupFile::TBackupFile() : d_(new Private(*this)) {}

TBackupFile::~TBackupFile() { delete d_; }

void TBackupFile::setBackupMode(TBackupMode mode)
{
    backupMode_ = mode;
    if (mode == bmIncremental)
        SetArchiveFlag = true;
}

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

std::optional<QString> RestoreTargetPath(const QString &storedName, const QString &targetDirectory, bool fullPath)
{
    QString target = targetDirectory;
    if (!target.isEmpty() && !target.endsWith(QLatin1Char('/')))
        target += QLatin1Char('/');
    return targetPathFor(storedName, target, fullPath);
}

// --- shared helpers -----------------------------------------------------------

namespace {

bool writeAll(QIODevice *dev, const char *data, qint64 n) { return dev->write(data, n) == n; }

bool writeInt(QIODevice *dev, qint32 v)
{
    char b[4];
    qToLittleEndian(v, b);
    return writeAll(dev, b, 4);
}

bool readAll(QIODevice *dev, char *data, qint64 n)
{
    while (n > 0) {
        const qint64 r = dev->read(data, n);
        if (r < 0)
            return false;
        if (r == 0) {
            if (!dev->isSequential() || !dev->waitForReadyRead(30000))
                return false;
            continue;
        }
        data += r;
        n -= r;
    }
    return true;
}

bool readInt(QIODevice *dev, qint32 &v)
{
    char b[4];
    if (!readAll(dev, b, 4))
        return false;
    v = qFromLittleEndian<qint32>(b);
    return true;
}

[[noreturn]] void throwTruncated()
{
    throw ArchiveError(QStringLiteral("Cannot read archive: it ends before its end marker"));
}

[[noreturn]] void throwInvalid() { throw ArchiveError(ErrorText(errInvalidArchiveType)); }

} // namespace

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
        if (!tempDir.isEmpty() && fileIdFile->open() && writeAll(fileIdFile.get(), fileIds.constData(), fileIds.size()) &&
            fileIdFile->flush()) {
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
    if (d_->cont && (!created || !writeInt(d_->dev, qint32(title.size())) ||
                     !writeAll(d_->dev, title.constData(), title.size()) || !writeInt(d_->dev, qint32(totalSize_)) ||
                     !writeInt(d_->dev, qint32(listedFiles))))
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
            d_->fail(errCannotReadFile, QStringLiteral("Cannot write to archive %1: %2")
                                            .arg(d_->archivePath, writeError(d_->dev, errno)));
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
        while (remaining > 0 && d.cont &&
               (d.toStream || q.MaxSize == 0 || d.dev->pos() < q.MaxSize - kVolumeReserve)) {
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

// Records the first failure of the operation and stops it.
void TBackupFile::Private::fail(int code, const QString &detail)
{
    if (q.error_ == 0) {
        q.error_ = code;
        q.errorDetail_ = detail;
    }
    cont = false;
}

// --- events --------------------------------------------------------------------

void TBackupFile::Private::progress(const QString &fileName, int percent)
{
    if (q.OnProgress) {
        bool c = cont;
        q.OnProgress(q, fileName, percent, c);
        if (!c)
            cont = false;
    }
}

void TBackupFile::Private::needDisk(quint16 disk)
{
    bool c = cont;
    if (q.OnNeedDisk)
        q.OnNeedDisk(q, disk, c);
    else
        c = messages().okCancel(QStringLiteral("Please insert disk %1 and click OK to continue.").arg(disk));
    cont = c;
}

void TBackupFile::Private::processEvents()
{
    if (q.ProcessEvents)
        q.ProcessEvents();
    else if (QCoreApplication::instance())
        QCoreApplication::processEvents();
}

void TBackupFile::Private::reportError()
{
    if (q.error_ == 0)
        return;
    if (q.OnError)
        q.OnError(q, q.error_, ErrorText(q.error_));
    else
        messages().error(ErrorText(q.error_));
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
                if (error_ == 0) {
                    error_ = errCannotReadFile;
                    errorDetail_ = QStringLiteral("Cannot restore \"%1\": the name would place the file outside "
                                                  "the target folder")
                                       .arg(name);
                }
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
                d_->fail(errCannotReadFile, QStringLiteral("Cannot write file %1: its folder cannot be created").arg(path));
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
                d_->fail(errCannotReadFile, QStringLiteral("Cannot write file %1: %2").arg(lastPath, out.errorString()));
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
            fail(errCannotReadFile, QStringLiteral("Cannot write file %1: %2").arg(targetPath, writeError(target, errno)));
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
