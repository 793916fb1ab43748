/*
 * Lists a backup archive without writing anything. VolumeReader wraps one volume file at a time
 * and turns every short read, bad length or missing file into an ArchiveError that names the
 * volume and the offset. walk reads the header, then each entry's name, date and data section
 * through readSection, and follows a continuation entry by reopening the same reader on the next
 * numbered volume. ListArchive inflates each compressed block into one reused buffer to learn its
 * size and lets errors propagate. ListArchiveNames skips the blocks unread on an unbuffered file
 * and keeps whatever names were read before a fault.
 */
#include "store/archive/archivelist.h"

#include "store/archive/backupfile.h"
#include "store/archive/storedname.h"

#include <QFile>
#include <QFileInfo>
#include <QtEndian>

#include <zlib.h>

#include <algorithm>
#include <cstring>

namespace archive {

namespace {

// Upper bound on both a block's inflated size and the magnitude of its stored length.
constexpr int kBlock = 16384;
constexpr char kMagic[4] = {'E', 'C', '2', '\0'};
const QByteArray kNextDisk = QByteArrayLiteral("NEXT:DISK");

// One volume open for reading; every failure becomes an ArchiveError that
// says which volume and where.
class VolumeReader {
public:
    // Unbuffered suits a walk that skips the blocks: a buffer would read them anyway.
    VolumeReader(const QString &path, bool unbuffered) : unbuffered_(unbuffered) { open(path, 1); }

    // Reopens the same object for each further volume; number feeds only the messages and the
    // continuation check. For volume 1 a missing file reads as a missing archive, for later ones
    // as a missing volume.
    void open(const QString &path, int number)
    {
        file_.close();
        file_.setFileName(path);
        number_ = number;
        const QFileInfo info(path);
        if (info.isDir())
            fail(QStringLiteral("Cannot read archive: %1 is a folder").arg(path));
        if (!info.isFile())
            fail(number == 1 ? QStringLiteral("Cannot read archive: %1 does not exist").arg(path)
                             : QStringLiteral("Volume %1 is missing: %2").arg(number).arg(path));
        if (!file_.open(unbuffered_ ? QIODevice::ReadOnly | QIODevice::Unbuffered : QIODevice::ReadOnly))
            fail(QStringLiteral("Cannot read archive: %1: %2").arg(path, file_.errorString()));
    }

    QString path() const { return file_.fileName(); }
    int number() const { return number_; }
    qint64 pos() const { return file_.pos(); }
    // Every read and skip compares against this before touching the file, so a length reaching
    // past the end is reported as a truncation at the item's start.
    qint64 left() const { return file_.size() - file_.pos(); }
    bool atEnd() const { return left() <= 0; }

    [[noreturn]] void fail(const QString &what) const { throw ArchiveError(what); }

    [[noreturn]] void damaged(const QString &what, qint64 at) const
    {
        fail(QStringLiteral("Damaged archive: %1 at offset %2 of %3")
                 .arg(what)
                 .arg(at)
                 .arg(QFileInfo(file_.fileName()).fileName()));
    }

    void read(char *to, qint64 n, const char *what)
    {
        const qint64 at = pos();
        // The offset is taken before reading, so the message points at the start of the item, not
        // where the read stopped.
        if (n > left() || file_.read(to, n) != n)
            damaged(QStringLiteral("truncated %1").arg(QLatin1String(what)), at);
    }

    void skip(qint64 n, const char *what)
    {
        const qint64 at = pos();
        // QFile can seek past the end without failing, so the left() check is what detects a
        // truncated block here.
        if (n > left() || !file_.seek(at + n))
            damaged(QStringLiteral("truncated %1").arg(QLatin1String(what)), at);
    }

    qint32 readInt(const char *what)
    {
        char b[4];
        read(b, 4, what);
        return qFromLittleEndian<qint32>(b);
    }

    // A length-prefixed text; the length is checked against what the volume
    // still holds before anything is allocated.
    QByteArray readText(qint32 n, const char *what)
    {
        // pos() - 4 points back at the length integer, so this must be called right after the
        // readInt that produced n.
        if (n < 0 || n > left())
            damaged(QStringLiteral("%1 length %2 out of range").arg(QLatin1String(what)).arg(n), pos() - 4);
        QByteArray text(n, Qt::Uninitialized);
        read(text.data(), n, what);
        return text;
    }

private:
    QFile file_;
    int number_ = 1;
    bool unbuffered_ = false;
};

// Inflates one block (a complete zlib stream of at most kBlock bytes) into
// out and returns how many bytes it held; -1 when it is not such a stream.
qint64 inflateBlock(const char *in, int n, char *out)
{
    // Each block is its own zlib stream, so every call starts a fresh one. Output is capped at
    // kBlock: a stream that would inflate further never reaches Z_STREAM_END, and bytes left after
    // the stream's end leave avail_in nonzero; both give -1.
    z_stream zs{};
    if (inflateInit(&zs) != Z_OK)
        return -1;
    zs.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(in));
    zs.avail_in = static_cast<uInt>(n);
    zs.next_out = reinterpret_cast<Bytef *>(out);
    zs.avail_out = kBlock;
    const int rc = inflate(&zs, Z_FINISH);
    // Taken before inflateEnd, which releases the stream state.
    const qint64 produced = kBlock - zs.avail_out;
    const bool whole = rc == Z_STREAM_END && zs.avail_in == 0;
    inflateEnd(&zs);
    return whole ? produced : -1;
}

// Reads one data section into entry (sizes and block counts). Without
// inflate, blocks are skipped unread and the sizes stay unknown.
void readSection(VolumeReader &r, ListedEntry &entry, QByteArray &in, QByteArray &out, bool inflate)
{
    char magic[4];
    const qint64 at = r.pos();
    r.read(magic, 4, "data section");
    if (memcmp(magic, kMagic, 4) != 0)
        r.damaged(QStringLiteral("no data section magic (Invalid archive type)"), at);
    for (;;) {
        const qint64 blockAt = r.pos();
        // A positive length is a deflated block, a negative one a block stored uncompressed with
        // -n bytes, and 0 ends the section. Example: -300 means 300 raw bytes, counted as 300 both
        // stored and inflated.
        const qint32 n = r.readInt("block length");
        if (n == 0)
            return;
        if (n > kBlock || n < -kBlock)
            r.damaged(QStringLiteral("block length %1 out of range").arg(n), blockAt);
        const int len = n < 0 ? -n : n;
        // In the names-only walk the entry's sizes and counts stay at zero.
        if (!inflate) {
            r.skip(len, "block");
            continue;
        }
        r.read(in.data(), len, "block");
        entry.storedSize += len;
        ++entry.blocks;
        if (n < 0) {
            ++entry.storedBlocks;
            entry.size += len;
            continue;
        }
        const qint64 produced = inflateBlock(in.constData(), len, out.data());
        if (produced < 0)
            r.damaged(QStringLiteral("block is not one zlib stream of at most %1 bytes").arg(kBlock), blockAt);
        entry.size += produced;
    }
}

// The volume file a continuation entry names: the current path with its
// extension replaced by "." and the three digits.
QString volumePath(const QString &current, const QByteArray &digits)
{
    // Example: "/b/backup.001" with "002" gives "/b/backup.002"; in "/b/dir.v/arch" the dot lies
    // before the slash, so the result is "/b/dir.v/arch.002".
    const int slash = current.lastIndexOf(QLatin1Char('/'));
    const int dot = current.lastIndexOf(QLatin1Char('.'));
    const QString stem = dot > slash ? current.left(dot) : current;
    return stem + QLatin1Char('.') + QLatin1String(digits);
}

} // namespace

namespace {

// Walks the archive into list, entry by entry, so that what was read stays
// there when a fault throws.
void walk(const QString &path, ArchiveListing &list, bool inflate)
{
    // Buffers are allocated only when inflating; the skipping walk never touches them.
    VolumeReader r(path, !inflate);
    QByteArray in(inflate ? kBlock : 0, Qt::Uninitialized);
    QByteArray out(inflate ? kBlock : 0, Qt::Uninitialized);

    list.title = DecodeStoredName(r.readText(r.readInt("title length"), "title"));
    list.totalSize = r.readInt("total size");
    list.fileCount = r.readInt("file count");

    for (;;) {
        // Reaching the file's end before a zero name length means the end marker was never
        // written.
        if (r.atEnd())
            r.damaged(QStringLiteral("no end marker (the backup did not finish)"), r.pos());
        const qint32 n = r.readInt("name length");
        if (n == 0)
            break;
        const QByteArray name = r.readText(n, "name");
        // A continuation is "NEXT:DISK" plus exactly three digits, must follow a file entry, and
        // must name the next volume. Example: in volume 1, "NEXT:DISK002" opens ".002", while
        // "NEXT:DISK003" is reported as damage.
        if (name.startsWith(kNextDisk)) {
            const QByteArray digits = name.mid(kNextDisk.size());
            const bool ok = digits.size() == 3 &&
                            std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; });
            const int number = ok ? digits.toInt() : 0;
            if (!ok)
                r.damaged(QStringLiteral("bad continuation entry \"%1\"").arg(QLatin1String(name)), r.pos() - n);
            if (list.entries.isEmpty())
                r.damaged(QStringLiteral("continuation entry before any file"), r.pos() - n);
            if (number != r.number() + 1)
                r.damaged(QStringLiteral("continuation to volume %1 after volume %2").arg(number).arg(r.number()),
                          r.pos() - n);
            r.open(volumePath(r.path(), digits), number);
            list.volumes = number;
            // The data continued on the new volume belongs to the last entry, so its section adds
            // to that entry's sizes and counts.
            ListedEntry &entry = list.entries.last();
            ++entry.volumes;
            readSection(r, entry, in, out, inflate);
            continue;
        }
        // Appended before its section is read, so a throw inside readSection still leaves the
        // entry in the listing.
        ListedEntry entry;
        entry.name = DecodeStoredName(name);
        entry.date = static_cast<quint32>(r.readInt("date"));
        list.entries.append(entry);
        readSection(r, list.entries.last(), in, out, inflate);
    }
    if (!r.atEnd())
        r.damaged(QStringLiteral("data after the end marker"), r.pos());
}

} // namespace

ArchiveListing ListArchive(const QString &path)
{
    ArchiveListing list;
    walk(path, list, true);
    return list;
}

QStringList ListArchiveNames(const QString &path)
{
    ArchiveListing list;
    // A fault here is not reported; the entries read before it are kept in list.
    try {
        walk(path, list, false);
    } catch (const ArchiveError &) {
        // The names read before the fault are the answer.
    }
    QStringList names;
    for (const ListedEntry &e : list.entries)
        if (e.name != QLatin1String("FILE:LIST"))
            names.append(e.name);
    return names;
}

QString DosDateText(quint32 dos)
{
    // Example: 0x00210000 gives year 0+1980, month 1, day 1 and zero time, "1980-01-01 00:00:00".
    // Seconds are stored halved, so they are doubled here.
    return QStringLiteral("%1-%2-%3 %4:%5:%6")
        .arg((dos >> 25) + 1980, 4)
        .arg((dos >> 21) & 0x0F, 2, 10, QLatin1Char('0'))
        .arg((dos >> 16) & 0x1F, 2, 10, QLatin1Char('0'))
        .arg((dos >> 11) & 0x1F, 2, 10, QLatin1Char('0'))
        .arg((dos >> 5) & 0x3F, 2, 10, QLatin1Char('0'))
        .arg((dos & 0x1F) * 2, 2, 10, QLatin1Char('0'));
}

} // namespace archive
