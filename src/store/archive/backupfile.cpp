/*
 * Holds what the archive's writer and reader share: path building, whole reads and writes of bytes
 * and little-endian integers over a QIODevice, error texts, and the DOS date-time conversions.
 * TBackupFile's Private part keeps the owner's error state, where record stores only the first
 * failure and fail also clears cont, the flag that progress passes to OnProgress. needDisk,
 * progress and processEvents call the caller's handlers or fall back to the message seam and Qt's
 * event loop. reportError announces the recorded state once through OnError or an error box.
 */
#include "store/archive/backupfile.h"
#include "store/archive/backupfile_p.h"

#include "util/messages.h"
#include "util/systemerror.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QFile>
#include <QtEndian>

#include <algorithm>

namespace archive {

namespace detail {

// The path with its extension (after the last dot of the file-name part)
// replaced by "." and ext; appended when the name has none.
QString withExtension(const QString &path, const QString &ext)
{
    // Both slash kinds count as separators, so a dot in a directory name is not taken for the
    // extension. Example: "C:\a.b\arch" with "002" gives "C:\a.b\arch.002".
    const qsizetype sep = std::max(path.lastIndexOf(QLatin1Char('/')), path.lastIndexOf(QLatin1Char('\\')));
    const qsizetype dot = path.lastIndexOf(QLatin1Char('.'));
    const QString base = dot > sep ? path.left(dot) : path;
    return base + QLatin1Char('.') + ext;
}

QString threeDigits(int n)
{
    // Example: 2 gives "002"; numbers above 999 simply get more digits.
    return QStringLiteral("%1").arg(n, 3, 10, QLatin1Char('0'));
}

// Why a write to dev failed. A file that took only part of a write (a full
// disk) reports an unknown error; the system's error code, saved right after
// the failure, then tells the cause.
QString writeError(const QIODevice *dev, int savedErrno)
{
    // A fresh QFile's error string is the unknown-error text; only when the device reports that
    // same text is the saved system code used.
    static const QString unknown = QFile().errorString();
    const QString own = dev ? dev->errorString() : unknown;
    if (own != unknown || savedErrno == 0)
        return own;
    return util::systemError(savedErrno);
}

int percentOf(qint64 done, qint64 total)
{
    if (total <= 0)
        return 100;
    // Example: 50 of 200 gives 25; done beyond total is clamped to 100.
    return int(std::clamp<qint64>(done * 100 / total, 0, 100));
}

bool writeAll(QIODevice *dev, const char *data, qint64 n)
{
    return dev->write(data, n) == n;
}

bool writeInt(QIODevice *dev, qint32 v)
{
    char b[4];
    qToLittleEndian(v, b);
    return writeAll(dev, b, 4);
}

bool readAll(QIODevice *dev, char *data, qint64 n)
{
    // read may deliver fewer bytes than asked, so the loop continues until n is used up.
    while (n > 0) {
        const qint64 r = dev->read(data, n);
        if (r < 0)
            return false;
        if (r == 0) {
            // Zero bytes from a file means it ended; a sequential device gets up to 30 seconds to
            // deliver more before the read fails.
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

[[noreturn]] void throwInvalid()
{
    throw ArchiveError(ErrorText(errInvalidArchiveType));
}

} // namespace detail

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
    // Month 1, day 1 and a year offset of 0, with all time fields zero.
    constexpr quint32 earliest = (1u << 21) | (1u << 16); // 1980-01-01 00:00:00
    if (!t.isValid())
        return earliest;
    const QDateTime l = t.toLocalTime();
    const QDate d = l.date();
    const QTime tm = l.time();
    if (d.year() < 1980)
        return earliest;
    // The year has seven bits (1980+127), so later dates clamp to 2107-12-31 23:59:58.
    if (d.year() > 2107)
        return (127u << 25) | (12u << 21) | (31u << 16) | (23u << 11) | (59u << 5) | 29u;
    return (quint32(d.year() - 1980) << 25) | (quint32(d.month()) << 21) | (quint32(d.day()) << 16) |
           (quint32(tm.hour()) << 11) | (quint32(tm.minute()) << 5) | quint32(tm.second() / 2);
}

QDateTime FromDosDateTime(quint32 dos)
{
    const QDate date(int(dos >> 25) + 1980, int((dos >> 21) & 0xF), int((dos >> 16) & 0x1F));
    const int h = int((dos >> 11) & 0x1F), m = int((dos >> 5) & 0x3F), s = int(dos & 0x1F) * 2;
    // Fields that name no real date or time, such as month 0, give a null QDateTime.
    if (!date.isValid() || !QTime::isValid(h, m, s))
        return QDateTime();
    return QDateTime(date, QTime(h, m, s));
}

TBackupFile::TBackupFile() : d_(std::make_unique<Private>(*this)) {}

TBackupFile::~TBackupFile() = default;

void TBackupFile::setBackupMode(TBackupMode mode)
{
    backupMode_ = mode;
    // Switching back to bmAll leaves SetArchiveFlag set.
    if (mode == bmIncremental)
        SetArchiveFlag = true;
}

// The one place the error state is written: the first failure of the
// operation, which goes on.
void TBackupFile::Private::record(int code, const QString &detail)
{
    // Later failures of the same operation leave the first code and detail in place.
    if (q.error_ == 0) {
        q.error_ = code;
        q.errorDetail_ = detail;
    }
}

// Records the first failure of the operation and stops it.
void TBackupFile::Private::fail(int code, const QString &detail)
{
    record(code, detail);
    cont = false;
}

// --- events --------------------------------------------------------------------

void TBackupFile::Private::progress(const QString &fileName, int percent)
{
    if (q.OnProgress) {
        // The handler works on a copy, so it can stop the operation but cannot resume one already
        // stopped.
        bool c = cont;
        q.OnProgress(q, fileName, percent, c);
        if (!c)
            cont = false;
    }
}

void TBackupFile::Private::needDisk(quint16 disk)
{
    // The handler's or the OK/Cancel prompt's answer replaces cont outright.
    bool c = cont;
    if (q.OnNeedDisk)
        q.OnNeedDisk(q, disk, c);
    else
        c = messages().okCancel(QStringLiteral("Please insert disk %1 and click OK to continue.").arg(disk));
    cont = c;
}

void TBackupFile::Private::processEvents()
{
    // Qt's event processing is used only when an application object exists.
    if (q.ProcessEvents)
        q.ProcessEvents();
    else if (QCoreApplication::instance())
        QCoreApplication::processEvents();
}

// Announces the error state as the operation returns; see the header.
void TBackupFile::Private::reportError()
{
    // Nothing is announced when no failure was recorded, including a cancel without an error.
    if (q.error_ == 0)
        return;
    if (q.OnError)
        q.OnError(q, q.error_, ErrorText(q.error_));
    else
        messages().error(ErrorText(q.error_));
}

} // namespace archive
