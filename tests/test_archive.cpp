/*
 * Tests the backup archive writer and reader end to end: the byte layout, zlib blocks, volumes,
 * the file list, restore modes, damaged and ill-formed input, threads and caller streams. The
 * helpers at the top make input data, read volumes without the code under test (by hand, or
 * through python3 where it is installed) and snapshot folder trees, so a test can show that a
 * failed operation left everything as it was. Each test runs in a fresh temporary folder made by
 * init, with a recording message sink installed so the built-in disk prompt and error box are
 * recorded and answered; cleanup removes both. runBackup gathers the events and volumes of one
 * backup, so runs with different thread counts can be compared byte for byte.
 */
#include "store/archive/archivelist.h"
#include "store/archive/backupfile.h"
#include "store/archive/blockpool.h"
#include "store/archive/storedname.h"
#include "support/recordingmessages.h"
#include "util/messages.h"

#include <QBuffer>
#include <QCryptographicHash>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRandomGenerator>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtEndian>
#include <QtTest>

#include <csignal>
#include <cstring>
#include <deque>
#include <functional>
#include <thread>
#include <map>
#include <optional>
#include <stdexcept>

#include <sys/resource.h>
#include <zlib.h>

using namespace archive;

namespace {

// A fixed local time and its DOS form, worked out by hand:
// 2021-06-15 13:45:30 -> (41 << 25) | (6 << 21) | (15 << 16) | (13 << 11) | (45 << 5) | 15.
const QDateTime kWhen(QDate(2021, 6, 15), QTime(13, 45, 30));
// Check: 41<<25 is 0x52000000, 6<<21 is 0xC00000, 15<<16 is 0xF0000, and (13<<11)+(45<<5)+15 is
// 0x6DAF; the year counts from 1980 and the seconds are halved, 30 to 15.
constexpr quint32 kWhenDos = 0x52CF6DAF;

// Four little-endian bytes, the form every length, count and date takes in a volume; e.g. le32(16)
// is 10 00 00 00 and le32(-5) is FB FF FF FF.
QByteArray le32(qint32 v)
{
    char b[4];
    qToLittleEndian(v, b);
    return QByteArray(b, 4);
}

// The marker that opens every data section; the explicit length of 4 keeps the trailing zero byte,
// which a plain C string would end at.
const QByteArray kMagic("EC2\0", 4);

// Creates missing parent folders, writes the bytes and then sets the modification time, kWhen
// unless given; a failed QVERIFY only leaves this helper, and the calling test goes on.
void writeFile(const QString &path, const QByteArray &content, const QDateTime &when = kWhen)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    QVERIFY2(f.open(QIODevice::WriteOnly | QIODevice::Truncate), qPrintable(path));
    QCOMPARE(f.write(content), content.size());
    // Flushed first so that no buffered write lands after the time is set and moves it.
    f.flush();
    QVERIFY(f.setFileTime(when, QFileDevice::FileModificationTime));
}

// A missing or unreadable file reads as empty, the same as an empty file.
QByteArray readFile(const QString &path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return {};
    return f.readAll();
}

// The seed fixes the bytes, so a second call with the same n and seed rebuilds the content for
// comparison.
QByteArray randomBytes(int n, quint32 seed)
{
    QRandomGenerator gen(seed);
    QByteArray b(n, Qt::Uninitialized);
    for (char &c : b)
        c = char(gen.bounded(256));
    return b;
}

// Numbered tab-separated lines that compress well, cut to exactly n bytes; n of 0 gives an empty
// array.
QByteArray tableLike(int n)
{
    QByteArray b;
    for (int i = 0; b.size() < n; ++i)
        b += "row " + QByteArray::number(i) + "\tSmith\tJohn\tSpringfield\n";
    return b.left(n);
}

// Table rows and random bytes in stretches of uneven length, so that some
// blocks compress and some are stored as they are.
QByteArray mixedBytes(int n, quint32 seed)
{
    QRandomGenerator gen(seed);
    QByteArray b;
    b.reserve(n);
    while (b.size() < n) {
        // Stretches are 3000 to 59999 bytes long; length, kind and the random stretch's seed all
        // come from one generator, so the whole output follows from seed.
        const int len = int(gen.bounded(3000, 60000));
        b += gen.bounded(2) ? tableLike(len) : randomBytes(len, gen.generate());
    }
    // The last stretch usually runs past n and is cut there.
    return b.left(n);
}

// The reference for a compressed block: one compress2 call at the given level, into a buffer of
// compressBound bytes that is then shrunk to the length zlib reports.
QByteArray zlibCompress(const QByteArray &data, int level)
{
    uLongf len = compressBound(uLong(data.size()));
    QByteArray out(int(len), Qt::Uninitialized);
    compress2(reinterpret_cast<Bytef *>(out.data()), &len, reinterpret_cast<const Bytef *>(data.constData()),
              uLong(data.size()), level);
    out.resize(int(len));
    return out;
}

// An independent reading of one volume, for checking what the writer put there.
struct Block {
    // The length as read: positive for a zlib block, negative for a stored one whose byte count is
    // its absolute value, e.g. -5 for five bytes.
    qint32 length = 0;
    QByteArray bytes;
};
struct Item {
    QString kind; // "file", "next", "section" (a continued file's section on a later volume)
    QString name;
    // The file's raw DOS date-time; zero for the other kinds.
    quint32 date = 0;
    QList<Block> blocks;
};
struct Volume {
    // True only when the walk ended exactly at the last byte with no ill-formed field on the way.
    bool ok = false;
    // Title, total and count come from the first volume's header and stay empty or zero for a
    // later volume.
    QByteArray title;
    qint32 total = 0;
    qint32 count = 0;
    QList<Item> items;
    // Set when a zero name length closed the entry list; a volume that ends in a continuation
    // entry has none.
    bool endMarker = false;
};

// Walks one volume, as a first volume (title, total, count, then entries) or as a later one (first
// the continued file's section), without the archive code. Any field that is short or out of range
// returns at once with ok still false, e.g. a name length greater than the bytes left.
Volume parseVolume(const QByteArray &v, bool first)
{
    Volume r;
    qsizetype p = 0;
    // Whether n more bytes remain after the read position p.
    auto have = [&](qsizetype n) { return p + n <= v.size(); };
    auto int32 = [&](qint32 &out) {
        if (!have(4))
            return false;
        out = qFromLittleEndian<qint32>(v.constData() + p);
        p += 4;
        return true;
    };
    // A section is the magic followed by blocks, each behind its signed length, and ends at a zero
    // length.
    auto section = [&](Item &item) {
        if (!have(4) || v.mid(p, 4) != kMagic)
            return false;
        p += 4;
        for (;;) {
            qint32 l = 0;
            if (!int32(l))
                return false;
            if (l == 0)
                return true;
            // A negative length is a stored block of the absolute value; the negation is done in
            // qsizetype so INT_MIN gives 2147483648 instead of overflowing.
            const qsizetype n = l < 0 ? -qsizetype(l) : l;
            if (!have(n))
                return false;
            item.blocks.append({l, v.mid(p, n)});
            p += n;
        }
    };
    if (first) {
        qint32 t = 0;
        if (!int32(t) || !have(t))
            return r;
        r.title = v.mid(p, t);
        p += t;
        if (!int32(r.total) || !int32(r.count))
            return r;
    } else {
        // A later volume starts straight with the magic: the continued file's section has no name
        // or date before it.
        Item item{QStringLiteral("section"), {}, 0, {}};
        if (!section(item))
            return r;
        r.items.append(item);
    }
    for (;;) {
        qint32 n = 0;
        if (!int32(n))
            break; // a volume that ends with a continuation entry
        if (n == 0) {
            r.endMarker = true;
            break;
        }
        // A negative name length has no meaning here and ends the walk with ok false.
        if (n < 0 || !have(n))
            return r;
        Item item;
        item.name = QString::fromLatin1(v.mid(p, n));
        p += n;
        // A continuation entry is a name only, with no date and no section after it.
        if (item.name.startsWith(QLatin1String("NEXT:DISK"))) {
            item.kind = QStringLiteral("next");
            r.items.append(item);
            continue;
        }
        item.kind = QStringLiteral("file");
        qint32 date = 0;
        if (!int32(date) || !section(item))
            return r;
        item.date = quint32(date);
        r.items.append(item);
    }
    // Bytes after the end marker also leave ok false.
    r.ok = p == v.size();
    return r;
}

// Rebuilds a file's content from its blocks: stored blocks as they are, compressed ones through
// zlib's uncompress into a buffer of one block's size, 16384 bytes.
QByteArray decodeBlocks(const QList<Block> &blocks)
{
    QByteArray out;
    for (const Block &b : blocks) {
        if (b.length < 0) {
            out += b.bytes;
            continue;
        }
        QByteArray buf(16384, Qt::Uninitialized);
        uLongf len = uLongf(buf.size());
        if (uncompress(reinterpret_cast<Bytef *>(buf.data()), &len,
                       reinterpret_cast<const Bytef *>(b.bytes.constData()), uLong(b.bytes.size())) != Z_OK)
            return QByteArray("<bad block>");
        out += buf.left(int(len));
    }
    return out;
}

// Hand-made archive bytes: one volume, each file stored in one raw block.
QByteArray handMade(const QList<QPair<QByteArray, QByteArray>> &files, bool endMarker = true)
{
    // Header with an empty title, total 0 and the file count, e.g. 00000000 00000000 02000000 for
    // two files; then per file its name, kWhenDos and a section, empty for an empty file. With
    // endMarker false the list stays open, so a test can append a continuation entry.
    QByteArray a = le32(0) + le32(0) + le32(qint32(files.size()));
    for (const auto &[name, content] : files) {
        a += le32(qint32(name.size())) + name + le32(qint32(kWhenDos)) + kMagic;
        if (!content.isEmpty())
            a += le32(-qint32(content.size())) + content;
        a += le32(0);
    }
    if (endMarker)
        a += le32(0);
    return a;
}

// Empty when python3 is not on the PATH, which is how the tests that need it decide to skip.
QString python()
{
    return QStandardPaths::findExecutable(QStringLiteral("python3"));
}

// Everything below dir, hidden files and links included (links are not
// followed): relative path -> kind, contents and last-write time.
std::map<QString, QString> snapshot(const QString &dir)
{
    std::map<QString, QString> out;
    QDirIterator it(dir, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString p = it.next();
        const QFileInfo fi(p);
        // A file is described by a SHA-1 of its bytes and its modification time in milliseconds,
        // so a rewrite with the same bytes but a new time still shows.
        QString what;
        if (fi.isSymLink())
            what = QStringLiteral("link to ") + fi.symLinkTarget();
        else if (fi.isDir())
            what = QStringLiteral("folder");
        else
            what = QStringLiteral("file %1 %2")
                       .arg(
                           QString::fromLatin1(QCryptographicHash::hash(readFile(p), QCryptographicHash::Sha1).toHex()))
                       .arg(fi.lastModified().toMSecsSinceEpoch());
        // Keys are relative to dir; std::map keeps them sorted, so describe lists the tree in path
        // order.
        out[QDir(dir).relativeFilePath(p)] = what;
    }
    return out;
}

// One "path: what" line per entry, for a failure message that shows the whole tree.
QString describe(const std::map<QString, QString> &m)
{
    QStringList lines;
    for (const auto &[k, v] : m)
        lines << k + QLatin1String(": ") + v;
    return lines.join(QLatin1Char('\n'));
}

// Writes beyond limit bytes into any one file fail as on a full disk (the
// signal such a write raises is ignored, so the write returns an error).
class FileSizeLimit {
public:
    // Saves the current RLIMIT_FSIZE and the SIGXFSZ handler, ignores SIGXFSZ and lowers only the
    // soft limit; a write past the limit then fails with EFBIG instead of ending the process.
    explicit FileSizeLimit(rlim_t limit)
    {
        getrlimit(RLIMIT_FSIZE, &old_);
        handler_ = std::signal(SIGXFSZ, SIG_IGN);
        rlimit l = old_;
        l.rlim_cur = limit;
        setrlimit(RLIMIT_FSIZE, &l);
    }
    // The limit is put back before the handler, so no write between the two steps can raise
    // SIGXFSZ with the old handler in place.
    ~FileSizeLimit()
    {
        setrlimit(RLIMIT_FSIZE, &old_);
        std::signal(SIGXFSZ, handler_);
    }
    // Not copyable: a copy's destructor would put the old limit back too early.
    FileSizeLimit(const FileSizeLimit &) = delete;
    FileSizeLimit &operator=(const FileSizeLimit &) = delete;

private:
    rlimit old_{};
    void (*handler_)(int) = nullptr;
};

// What one backup did: its result, its events in order and the volumes it
// wrote (or the bytes the caller's stream received).
struct BackupRun {
    bool ok = false;
    // ErrorCode() after the run.
    int error = 0;
    QStringList events;
    QList<QByteArray> volumes;
    // Set if any progress or events callback ran on a thread other than the caller's.
    bool eventsOffThread = false;
};

// Runs a backup of patterns into dir/a.bak (or a buffer with toStream) with
// the given number of threads; onProgress(name, cont) runs in every
// progress event after it was recorded.
BackupRun runBackup(int threads, const QStringList &patterns, const QString &dir, TCompressionLevel level,
                    qint64 maxSize, bool toStream = false,
                    const std::function<void(const QString &, bool &)> &onProgress = {})
{
    BackupRun run;
    const auto caller = std::this_thread::get_id();
    TBackupFile bf;
    bf.Threads = threads;
    bf.CompressionLevel = level;
    bf.MaxSize = maxSize;
    // Each progress event is recorded as "progress <name> <percent>" before the caller's hook
    // runs, so an event whose hook cancels still appears in the list.
    bf.OnProgress = [&](TBackupFile &, const QString &name, int percent, bool &cont) {
        run.eventsOffThread |= std::this_thread::get_id() != caller;
        run.events << QStringLiteral("progress %1 %2").arg(name).arg(percent);
        if (onProgress)
            onProgress(name, cont);
    };
    // Calls to ProcessEvents are recorded as "events", so their number and place must also match
    // between thread counts.
    bf.ProcessEvents = [&] {
        run.eventsOffThread |= std::this_thread::get_id() != caller;
        run.events << QStringLiteral("events");
    };
    // Every disk prompt is accepted, so backups that span volumes run to the end.
    bf.OnNeedDisk = [&](TBackupFile &, quint16 disk, bool &cont) {
        run.events << QStringLiteral("disk %1").arg(disk);
        cont = true;
    };
    bf.OnError = [&](TBackupFile &, int code, const QString &) { run.events << QStringLiteral("error %1").arg(code); };
    QBuffer buffer;
    // With toStream the backup goes into the buffer under kStreamName, and no archive file is
    // created.
    if (toStream) {
        buffer.open(QIODevice::WriteOnly);
        bf.setStream(&buffer);
    }
    if (!toStream)
        QDir().mkpath(dir);
    run.ok = bf.Backup(patterns, toStream ? kStreamName : dir + QStringLiteral("/a.bak"));
    run.error = bf.ErrorCode();
    if (toStream) {
        run.volumes << buffer.data();
    } else {
        // Collects the volumes in order, a.bak, then a.002, a.003 and so on up to the first
        // missing name; e.g. k = 2 gives a.002 through the zero-padded width of 3.
        for (int k = 1; k < 1000; ++k) {
            const QString name = dir + (k == 1 ? QStringLiteral("/a.bak")
                                               : QStringLiteral("/a.%1").arg(k, 3, 10, QLatin1Char('0')));
            if (!QFileInfo::exists(name))
                break;
            run.volumes << readFile(name);
        }
    }
    return run;
}

} // namespace

// QtTest runs these slots in declaration order, each between init and cleanup in its own temporary
// folder.
class TestArchive : public QObject {
    Q_OBJECT
private slots:
    void init();
    void cleanup();

    void layoutByteByByte();
    void independentZlibDecodesEveryBlock();
    void restoresAnIndependentlyWrittenArchive();
    void blocks_data();
    void blocks();
    void fileList_data();
    void fileList();
    void nothingMatchedGivesHeaderAndEndMarker();
    void restoresByFileNamePart();
    void volumesKeepTheFileAndItsDate();
    void cancelledDiskPromptLeavesNoEndMarker();
    void volumeIsInPlaceBeforeTheNextDiskIsAskedFor();
    void namesBeyondLatin1_data();
    void namesBeyondLatin1();
    void storedNameForm_data();
    void storedNameForm();
    void restoreIsAllOrNothing_data();
    void restoreIsAllOrNothing();
    void restoreReplacesLinksAndTakesTheLaterOfTwoEntries();
    void failedBackupRemovesItsPartialVolume_data();
    void failedBackupRemovesItsPartialVolume();
    void backupThroughALinkedArchiveName();
    void fileListEntry();
    void restoreMode_data();
    void restoreMode();
    void damaged_data();
    void damaged();
    void hostileNames_data();
    void hostileNames();
    void refusedBeforeTheArchiveIsCreated_data();
    void refusedBeforeTheArchiveIsCreated();
    void emptyTargetRestoresToTheStoredName();
    void mutatedArchivesFailCleanly();
    void writeFailuresReportTheirCodes();
    void shrinkingFileEndsWithWriteError();
    void eventsAndCancel();
    void threadedMatchesSingleThreaded_data();
    void threadedMatchesSingleThreaded();
    void poolGivesEveryBlockItsOwnResult();
    void threadedStopsWhereSingleThreadedStops_data();
    void threadedStopsWhereSingleThreadedStops();
    void shrinkingFileReadAheadEndsWithWriteError();
    void callerStream();
    void propertiesAndIncrementalMode();
    void dosDateTime_data();
    void dosDateTime();

private:
    // An absolute path below this test's temporary folder; tmp_ must be set, which init does.
    QString path(const QString &rel) const { return tmp_->path() + QLatin1Char('/') + rel; }
    // The stored name: the full path with only the letters A-Z lowered.
    QString stored(const QString &rel) const
    {
        QString name = path(rel);
        // Only ASCII A-Z change, e.g. "/tmp/X/Ä.TXT" becomes "/tmp/x/Ä.txt"; capitals in the
        // temporary folder's own path are lowered too.
        for (QChar &c : name)
            if (c >= u'A' && c <= u'Z')
                c = QChar(c.unicode() + 32);
        return name;
    }

    // Made anew by init for each test and removed with everything in it by cleanup.
    std::unique_ptr<QTemporaryDir> tmp_;
    // Installed as the global message sink for each test, so the built-in disk prompt and error
    // box are recorded and answered with reply.
    RecordingMessages messages_;
};

void TestArchive::init()
{
    tmp_ = std::make_unique<QTemporaryDir>();
    QVERIFY(tmp_->isValid());
    // Entries and reply are reset because this sink outlives each test.
    messages_.entries.clear();
    messages_.reply = true;
    setMessages(&messages_);
}

void TestArchive::cleanup()
{
    setMessages(nullptr);
    tmp_.reset();
}

// One empty file and a five-byte file at level 0, where the zlib stream can
// be written down by hand: header 78 01, one final stored block (01, length
// 5 and its complement), the bytes, and their Adler-32.
void TestArchive::layoutByteByByte()
{
    // The capital A shows that the stored name is lowered: it appears as a.txt.
    writeFile(path(QStringLiteral("in/A.txt")), QByteArray());
    writeFile(path(QStringLiteral("in/b.txt")), "hello");
    TBackupFile bf;
    bf.BackupTitle = QStringLiteral("T");
    // Even at level 0 the five bytes go in as a zlib block, 16 bytes long, not as a stored block.
    bf.CompressionLevel = clNone;
    QVERIFY(bf.Backup({path(QStringLiteral("in/*.txt"))}, path(QStringLiteral("out.bak"))));

    const QByteArray nameA = stored(QStringLiteral("in/a.txt")).toLatin1();
    const QByteArray nameB = stored(QStringLiteral("in/b.txt")).toLatin1();
    // Adler-32 of "hello": a = 1+104+101+108+108+111 = 533 (0x215), b = 105+206+314+422+533 = 1580 (0x62C).
    const QByteArray stream = QByteArray::fromHex("7801"
                                                  "01"
                                                  "0500faff") +
                              "hello" + QByteArray::fromHex("062c0215");
    // The stream is 2 + 1 + 4 + 5 + 4 = 16 bytes, hence le32(16). The header holds title length 1,
    // "T", total 5 (the data bytes only) and count 2; the empty A.txt's section holds just its
    // zero end, and the last le32(0) closes the entry list.
    const QByteArray expected = le32(1) + "T" + le32(5) + le32(2)                                                //
                                + le32(qint32(nameA.size())) + nameA + le32(qint32(kWhenDos)) + kMagic + le32(0) //
                                + le32(qint32(nameB.size())) + nameB + le32(qint32(kWhenDos)) + kMagic           //
                                + le32(16) + stream + le32(0)                                                    //
                                + le32(0);
    QCOMPARE(readFile(path(QStringLiteral("out.bak"))).toHex(), expected.toHex());
    // FileCount and TotalSize describe the backup just made: two files, five bytes.
    QCOMPARE(bf.FileCount(), 2);
    QCOMPARE(bf.TotalSize(), qint64(5));

    // Without RestoreFullPath each file lands by its file-name part directly in the target.
    QVERIFY(bf.Restore(path(QStringLiteral("out.bak")), path(QStringLiteral("back"))));
    QCOMPARE(bf.FileCount(), 2);
    QCOMPARE(readFile(path(QStringLiteral("back/a.txt"))), QByteArray());
    QCOMPARE(readFile(path(QStringLiteral("back/b.txt"))), QByteArray("hello"));
    // The stored DOS time is put back on the restored file.
    QCOMPARE(QFileInfo(path(QStringLiteral("back/b.txt"))).lastModified(), kWhen);
}

void TestArchive::independentZlibDecodesEveryBlock()
{
    if (python().isEmpty())
        QSKIP("python3 is not installed: the independent zlib check cannot run");
    const QList<QPair<QString, QByteArray>> files = {
        {QStringLiteral("d/contact.dat"), tableLike(70000)},
        {QStringLiteral("d/noise.bin"), randomBytes(40000, 7)},
        {QStringLiteral("d/small.idx"), "x"},
        {QStringLiteral("d/empty.blb"), QByteArray()},
    };
    for (const auto &[rel, content] : files)
        writeFile(path(rel), content);
    // Each level writes over the same z.bak, and the script must read every one of them.
    for (TCompressionLevel level : {clFastest, clNone, clDefault, clMax}) {
        TBackupFile bf;
        bf.CompressionLevel = level;
        QVERIFY(bf.Backup({path(QStringLiteral("d/*"))}, path(QStringLiteral("z.bak"))));
        // The script walks the layout on its own: it skips the header, and per entry reads the
        // name and date, checks the magic, inflates positive blocks and copies negative ones. Each
        // block must hold 1 to 16384 bytes and the walk must end exactly at the end of the file.
        // It prints name, length and SHA-256 per file.
        const char *script = R"(
import sys, zlib, struct, hashlib
d = open(sys.argv[1], 'rb').read(); p = 0
def i():
    global p
    v = struct.unpack_from('<i', d, p)[0]; p += 4; return v
t = i(); p += t; i(); i()
while True:
    n = i()
    if n == 0: break
    name = d[p:p+n].decode('latin-1'); p += n; i()
    assert d[p:p+4] == b'EC2\0'; p += 4
    out = b''
    while True:
        L = i()
        if L == 0: break
        if L > 0:
            part = zlib.decompress(d[p:p+L]); p += L
        else:
            part = d[p:p-L]; p -= L
        assert 0 < len(part) <= 16384
        out += part
    print(name + '\t' + str(len(out)) + '\t' + hashlib.sha256(out).hexdigest())
assert p == len(d)
)";
        QProcess py;
        // With -c the script text runs and the archive path becomes sys.argv[1].
        py.start(python(), {QStringLiteral("-c"), QString::fromLatin1(script), path(QStringLiteral("z.bak"))});
        QVERIFY(py.waitForFinished(60000));
        QVERIFY2(py.exitCode() == 0, py.readAllStandardError().constData());
        QStringList expected;
        // Expected lines in name order, the order a single wildcard pattern lists files in.
        for (const QString &rel : {QStringLiteral("d/contact.dat"), QStringLiteral("d/empty.blb"),
                                   QStringLiteral("d/noise.bin"), QStringLiteral("d/small.idx")}) {
            const QByteArray content = readFile(path(rel));
            expected << stored(rel) + QLatin1Char('\t') + QString::number(content.size()) + QLatin1Char('\t') +
                            QString::fromLatin1(QCryptographicHash::hash(content, QCryptographicHash::Sha256).toHex());
        }
        QCOMPARE(QString::fromLatin1(py.readAllStandardOutput()).split(QLatin1Char('\n'), Qt::SkipEmptyParts),
                 expected);
    }
}

// Python writes an archive of its own (compressed and stored blocks,
// "FILE:LIST", a file continued on a second volume); the reader restores it.
void TestArchive::restoresAnIndependentlyWrittenArchive()
{
    if (python().isEmpty())
        QSKIP("python3 is not installed: the independent writer cannot run");
    // The first volume has title "py", total 70000 plus the list text's length, and count 2; then
    // FILE:LIST, one.dat under a Windows-style name compressed at level 6 in 16384-byte pieces,
    // the first 16384 bytes of two.bin stored raw, and NEXT:DISK002. The second volume goes on
    // with two.bin compressed and ends with the section end and the end marker.
    const char *script = R"(
import sys, zlib, struct, os
base = sys.argv[1]; exp = sys.argv[2]
def i(v): return struct.pack('<i', v)
one = bytes((k * 7) % 251 for k in range(40000))
two = bytes((k * k + 3) % 256 for k in range(30000))
open(os.path.join(exp, 'one.dat'), 'wb').write(one)
open(os.path.join(exp, 'two.bin'), 'wb').write(two)
def comp(data): return b''.join(i(len(c)) + c for c in (zlib.compress(data[k:k+16384], 6) for k in range(0, len(data), 16384)))
def raw(data): return b''.join(i(-len(data[k:k+16384])) + data[k:k+16384] for k in range(0, len(data), 16384))
date = (41 << 25) | (6 << 21) | (15 << 16) | (13 << 11) | (45 << 5) | 15
def entry(name): return i(len(name)) + name + i(date)
lst = b'c:\\data\\one.dat\t1=40000\r\n'
v1 = i(2) + b'py' + i(70000 + len(lst)) + i(2)
v1 += entry(b'FILE:LIST') + b'EC2\0' + comp(lst) + i(0)
v1 += entry(b'c:\\data\\one.dat') + b'EC2\0' + comp(one) + i(0)
v1 += entry(b'/x/two.bin') + b'EC2\0' + raw(two[:16384]) + i(0) + i(12) + b'NEXT:DISK002'
v2 = b'EC2\0' + comp(two[16384:]) + i(0) + i(0)
open(base + '.bak', 'wb').write(v1)
open(base + '.002', 'wb').write(v2)
)";
    QDir().mkpath(path(QStringLiteral("expected")));
    QProcess py;
    py.start(python(), {QStringLiteral("-c"), QString::fromLatin1(script), path(QStringLiteral("py")),
                        path(QStringLiteral("expected"))});
    QVERIFY(py.waitForFinished(60000));
    QVERIFY2(py.exitCode() == 0, py.readAllStandardError().constData());

    TBackupFile bf;
    QList<int> disks;
    bf.OnNeedDisk = [&](TBackupFile &, quint16 disk, bool &cont) {
        disks << disk;
        cont = true;
    };
    // Restore asks once for disk 2 through OnNeedDisk, goes on in py.002 and writes each file by
    // its name part; FILE:LIST itself is not written out.
    QVERIFY(bf.Restore(path(QStringLiteral("py.bak")), path(QStringLiteral("out"))));
    QCOMPARE(disks, QList<int>{2});
    QCOMPARE(QDir(path(QStringLiteral("out"))).entryList(QDir::Files),
             (QStringList{QStringLiteral("one.dat"), QStringLiteral("two.bin")}));
    for (const QString &f : {QStringLiteral("one.dat"), QStringLiteral("two.bin")}) {
        QCOMPARE(readFile(path(QStringLiteral("out/") + f)), readFile(path(QStringLiteral("expected/") + f)));
        // Both files get the script's DOS date, the same moment as kWhen.
        QCOMPARE(QFileInfo(path(QStringLiteral("out/") + f)).lastModified(), kWhen);
    }
}

// The first block of a one-file archive: its length's sign and bytes.
void TestArchive::blocks_data()
{
    // Per row: the content, the archive level, the zlib level it is compared against, and whether
    // the first block must be stored raw.
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<int>("level");
    QTest::addColumn<int>("zlibLevel");
    QTest::addColumn<bool>("stored");

    // Full random blocks are stored at every level, while 100 random bytes go in compressed even
    // though zlib's output is longer than the input.
    QTest::newRow("random 16384 at level 0: stored") << randomBytes(16384, 1) << int(clNone) << 0 << true;
    QTest::newRow("random 16384 at level 1: stored") << randomBytes(16384, 2) << int(clFastest) << 1 << true;
    QTest::newRow("random 16384 at level 9: stored") << randomBytes(16384, 3) << int(clMax) << 9 << true;
    QTest::newRow("random 100 at level 1: longer, still compressed")
        << randomBytes(100, 4) << int(clFastest) << 1 << false;
    QTest::newRow("one byte at the default level")
        << QByteArray("a") << int(clDefault) << Z_DEFAULT_COMPRESSION << false;
    QTest::newRow("table rows at level 1") << tableLike(16384) << int(clFastest) << 1 << false;
    QTest::newRow("table rows at level 9") << tableLike(16384) << int(clMax) << 9 << false;
    QTest::newRow("table rows at level 0: stored") << tableLike(16384) << int(clNone) << 0 << true;
}

void TestArchive::blocks()
{
    QFETCH(QByteArray, content);
    QFETCH(int, level);
    QFETCH(int, zlibLevel);
    QFETCH(bool, stored);
    writeFile(path(QStringLiteral("f.dat")), content);
    TBackupFile bf;
    bf.CompressionLevel = TCompressionLevel(level);
    QVERIFY(bf.Backup({path(QStringLiteral("f.dat"))}, path(QStringLiteral("a.bak"))));
    const Volume v = parseVolume(readFile(path(QStringLiteral("a.bak"))), true);
    QVERIFY(v.ok && v.endMarker);
    QCOMPARE(v.items.size(), 1);
    QCOMPARE(v.items[0].blocks.size(), 1);
    const Block b = v.items[0].blocks[0];
    if (stored) {
        // A stored block's length is minus its byte count, e.g. -16384 for a full block.
        QCOMPARE(b.length, -qint32(content.size()));
        QCOMPARE(b.bytes, content);
    } else {
        QCOMPARE(b.length, qint32(b.bytes.size()));
        // A compressed block must be byte for byte what one compress2 call at the matching level
        // gives.
        QCOMPARE(b.bytes, zlibCompress(content, zlibLevel));
    }
    QVERIFY(bf.Restore(path(QStringLiteral("a.bak")), path(QStringLiteral("r"))));
    QCOMPARE(readFile(path(QStringLiteral("r/f.dat"))), content);
}

void TestArchive::fileList_data()
{
    QTest::addColumn<QStringList>("patterns");
    QTest::addColumn<QString>("archive"); // relative to the tree, or "cwd:" + a name relative to it
    QTest::addColumn<QStringList>("expected");

    const QString bak = QStringLiteral("t/arc.bak");
    QTest::newRow("wildcard, sorted by name") << QStringList{"t/*.dat"} << bak << QStringList{"t/a.dat", "t/b.dat"};
    QTest::newRow("file part without regard to case")
        << QStringList{"t/*.DAT"} << bak << QStringList{"t/a.dat", "t/b.dat"};
    QTest::newRow("question mark") << QStringList{"t/?.dat"} << bak << QStringList{"t/a.dat", "t/b.dat"};
    // The directory part keeps its case: "SUB" finds nothing beside the folder "Sub".
    QTest::newRow("directory part as given") << QStringList{"t/SUB/*.dat"} << bak << QStringList{};
    // With /s, files in subfolders come before the folder's own files.
    QTest::newRow("/s: subdirectories first, at any depth")
        << QStringList{"t/*.dat /s"} << bak << QStringList{"t/sub/deep/d.dat", "t/sub/e.dat", "t/a.dat", "t/b.dat"};
    QTest::newRow("/S without a space") << QStringList{"t/*.dat/S"} << bak
                                        << QStringList{"t/sub/deep/d.dat", "t/sub/e.dat", "t/a.dat", "t/b.dat"};
    // A file matched by several patterns is listed once.
    QTest::newRow("matched twice, listed once")
        << QStringList{"t/*.dat", "t/A.dat", "t/b.*"} << bak << QStringList{"t/a.dat", "t/b.dat", "t/b.idx"};
    QTest::newRow("the archive itself is skipped")
        << QStringList{"t/*"} << bak << QStringList{"t/a.dat", "t/b.dat", "t/b.idx", "t/c.txt"};
    // This row runs BuildFileList from inside t, so a relative archive name still names t/arc.bak
    // and it is left out.
    QTest::newRow("the archive named relative to the current folder is skipped")
        << QStringList{"t/*.*"} << QStringLiteral("cwd:arc.bak")
        << QStringList{"t/a.dat", "t/b.dat", "t/b.idx", "t/c.txt"};
    // Only .hidden: the listing holds neither "." nor ".." nor the folder Empty.
    QTest::newRow("hidden files count") << QStringList{"t/sub/.*"} << bak << QStringList{"t/sub/.hidden"};
    QTest::newRow("nothing matched") << QStringList{"t/*.zzz", "nowhere/*.dat"} << bak << QStringList{};
    QTest::newRow("pattern order is kept")
        << QStringList{"t/*.idx", "t/*.dat"} << bak << QStringList{"t/b.idx", "t/a.dat", "t/b.dat"};
}

void TestArchive::fileList()
{
    QFETCH(QStringList, patterns);
    QFETCH(QString, archive);
    QFETCH(QStringList, expected);
    // A.dat is written with a capital; the expected list has it lowered, as stored() lowers every
    // name.
    for (const char *f :
         {"t/A.dat", "t/b.dat", "t/b.idx", "t/c.txt", "t/arc.bak", "t/Sub/e.dat", "t/Sub/Deep/d.dat", "t/Sub/.hidden"})
        writeFile(path(QString::fromLatin1(f)), "x");
    // An empty subfolder, which no row lists.
    QDir().mkpath(path(QStringLiteral("t/Sub/Empty")));
    // The directory part of a pattern is used as given: "Sub" is not "SUB".
    for (QString &p : patterns)
        p = path(p.replace(QLatin1String("t/sub/"), QLatin1String("t/Sub/")));
    // The current folder changes only for the cwd: row and is set back right after the call,
    // before any check can return early.
    const QString cwd = QDir::currentPath();
    if (archive.startsWith(QLatin1String("cwd:"))) {
        QDir::setCurrent(path(QStringLiteral("t")));
        archive = archive.mid(4);
    } else {
        archive = path(archive);
    }
    TBackupFile bf;
    const QStringList list = bf.BuildFileList(patterns, archive);
    QDir::setCurrent(cwd);
    QStringList expectedFull;
    // Expected names are full paths with A-Z lowered, as stored() makes them.
    for (const QString &e : expected)
        expectedFull << stored(e);
    QCOMPARE(list, expectedFull);
}

void TestArchive::nothingMatchedGivesHeaderAndEndMarker()
{
    TBackupFile bf;
    QVERIFY(bf.Backup({path(QStringLiteral("*.none"))}, path(QStringLiteral("e.bak"))));
    // An empty title: four zero bytes, then the total size and the file count; then the end marker.
    QCOMPARE(readFile(path(QStringLiteral("e.bak"))), le32(0) + le32(0) + le32(0) + le32(0));
    // Restoring the empty archive succeeds with no files and no message.
    QVERIFY(bf.Restore(path(QStringLiteral("e.bak")), path(QStringLiteral("r"))));
    QCOMPARE(bf.FileCount(), 0);
    QVERIFY(QDir(path(QStringLiteral("r"))).isEmpty());
    QVERIFY(messages_.entries.isEmpty());
    // A missing archive: false, nothing reported.
    QVERIFY(!bf.Restore(path(QStringLiteral("missing.bak")), path(QStringLiteral("r"))));
    QVERIFY(messages_.entries.isEmpty());
}

void TestArchive::restoresByFileNamePart()
{
    writeFile(path(QStringLiteral("One/Contact.DAT")), "contacts");
    writeFile(path(QStringLiteral("Two/Deeper/Note.blb")), "notes");
    TBackupFile bf;
    QVERIFY(bf.Backup({path(QStringLiteral("One/*")), path(QStringLiteral("Two/Deeper/*"))},
                      path(QStringLiteral("n.bak"))));
    const Volume v = parseVolume(readFile(path(QStringLiteral("n.bak"))), true);
    QCOMPARE(v.items.size(), 2);
    QCOMPARE(v.items[0].name, stored(QStringLiteral("One/Contact.DAT")));
    QCOMPARE(v.items[1].name, stored(QStringLiteral("Two/Deeper/Note.blb")));

    // Without RestoreFullPath both files land side by side in the target under their lowered
    // names, whatever folders they came from.
    QVERIFY(bf.Restore(path(QStringLiteral("n.bak")), path(QStringLiteral("target"))));
    QCOMPARE(QDir(path(QStringLiteral("target"))).entryList(QDir::AllEntries | QDir::NoDotAndDotDot),
             (QStringList{QStringLiteral("contact.dat"), QStringLiteral("note.blb")}));
    QCOMPARE(readFile(path(QStringLiteral("target/note.blb"))), QByteArray("notes"));

    // With RestoreFullPath the stored path is rebuilt below the target.
    bf.RestoreFullPath = true;
    QVERIFY(bf.Restore(path(QStringLiteral("n.bak")), path(QStringLiteral("full/"))));
    // A stored name starts with "/", so the target "full" followed by it rebuilds the absolute
    // path below the target.
    QCOMPARE(readFile(path(QStringLiteral("full")) + stored(QStringLiteral("Two/Deeper/Note.blb"))),
             QByteArray("notes"));
}

// Random data is stored as raw blocks of 16388 bytes, so the volume breaks
// are known: with MaxSize 40000 a new volume starts once a volume reaches
// 23516 bytes, which is after two blocks.
void TestArchive::volumesKeepTheFileAndItsDate()
{
    // Four blocks and 100 bytes make five blocks: two each on the first two volumes and one on the
    // third, as the checks below expect.
    const QByteArray big = randomBytes(4 * 16384 + 100, 11);
    writeFile(path(QStringLiteral("src/big.dat")), big);
    writeFile(path(QStringLiteral("src/small.idx")), "after");
    TBackupFile bf;
    bf.MaxSize = 40000;
    QList<int> asked;
    bf.OnNeedDisk = [&](TBackupFile &, quint16 disk, bool &cont) {
        asked << disk;
        cont = true;
    };
    QVERIFY(bf.Backup({path(QStringLiteral("src/*"))}, path(QStringLiteral("vol.bak"))));
    // Disks 2 and 3 are asked for, one per new volume; the first volume needs no prompt.
    QCOMPARE(asked, (QList<int>{2, 3}));
    QCOMPARE(bf.VolumeNumber(), 3);
    QVERIFY(!QFileInfo::exists(path(QStringLiteral("vol.004"))));

    const Volume v1 = parseVolume(readFile(path(QStringLiteral("vol.bak"))), true);
    const Volume v2 = parseVolume(readFile(path(QStringLiteral("vol.002"))), false);
    const Volume v3 = parseVolume(readFile(path(QStringLiteral("vol.003"))), false);
    for (const Volume *v : {&v1, &v2, &v3})
        QVERIFY(v->ok);
    for (const char *f : {"vol.bak", "vol.002", "vol.003"})
        QVERIFY(QFileInfo(path(QString::fromLatin1(f))).size() <= bf.MaxSize);
    QCOMPARE(v1.items.size(), 2);
    QCOMPARE(v1.items[0].blocks.size(), 2);
    // The first volume ends with the continuation entry naming the next volume's number, and has
    // no end marker.
    QCOMPARE(v1.items[1].name, QStringLiteral("NEXT:DISK002"));
    QVERIFY(!v1.endMarker);
    QCOMPARE(v2.items.size(), 2);
    QCOMPARE(v2.items[0].blocks.size(), 2);
    QCOMPARE(v2.items[1].name, QStringLiteral("NEXT:DISK003"));
    QCOMPARE(v3.items.size(), 2);
    QCOMPARE(v3.items[0].blocks.size(), 1);
    // small.idx follows the last section of big.dat on the third volume, which alone carries the
    // end marker.
    QCOMPARE(v3.items[1].name, stored(QStringLiteral("src/small.idx")));
    QVERIFY(v3.endMarker);
    // The sections from all three volumes, joined in order, give the original bytes back.
    QCOMPARE(decodeBlocks(v1.items[0].blocks + v2.items[0].blocks + v3.items[0].blocks), big);

    // Restore with the built-in prompt, answered OK.
    TBackupFile reader;
    QVERIFY(reader.Restore(path(QStringLiteral("vol.bak")), path(QStringLiteral("out"))));
    QCOMPARE(readFile(path(QStringLiteral("out/big.dat"))), big);
    QCOMPARE(readFile(path(QStringLiteral("out/small.idx"))), QByteArray("after"));
    QCOMPARE(QFileInfo(path(QStringLiteral("out/big.dat"))).lastModified(), kWhen);
    QCOMPARE(reader.FileCount(), 2);
    // With no OnNeedDisk the reader asks through the sink's okCancel, once for each further disk;
    // reply true stands for OK.
    QCOMPARE(messages_.entries.size(), 2);
    QCOMPARE(messages_.entries[0].kind, QStringLiteral("okCancel"));
    QCOMPARE(messages_.entries[0].text, QStringLiteral("Please insert disk 2 and click OK to continue."));
    QCOMPARE(messages_.entries[1].text, QStringLiteral("Please insert disk 3 and click OK to continue."));
}

// A backup cancelled at the disk prompt leaves its first volume, ending in
// the continuation entry with no end marker, names it as incomplete and
// reports nothing; reading an archive whose disk prompt is cancelled ends
// the restore without an error code.
void TestArchive::cancelledDiskPromptLeavesNoEndMarker()
{
    writeFile(path(QStringLiteral("src/big.dat")), randomBytes(3 * 16384, 5));
    TBackupFile bf;
    bf.MaxSize = 40000;
    messages_.reply = false; // the built-in prompt, cancelled
    QVERIFY(!bf.Backup({path(QStringLiteral("src/*"))}, path(QStringLiteral("c.bak"))));
    // A cancelled prompt is no error: code 0, and the prompt is the only message.
    QCOMPARE(bf.ErrorCode(), 0);
    QCOMPARE(messages_.entries.size(), 1);
    QCOMPARE(messages_.entries[0].kind, QStringLiteral("okCancel"));
    QCOMPARE(QDir(tmp_->path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot),
             (QStringList{QStringLiteral("c.bak"), QStringLiteral("src")}));
    // The kept first volume is named as incomplete, since it points to a disk 2 that was never
    // written.
    QCOMPARE(bf.IncompleteVolumes(), QStringList{path(QStringLiteral("c.bak"))});
    const Volume v = parseVolume(readFile(path(QStringLiteral("c.bak"))), true);
    QVERIFY(v.ok && !v.endMarker);
    QCOMPARE(v.items.last().name, QStringLiteral("NEXT:DISK002"));

    messages_.reply = true;
    // A second run over the same name, prompt answered OK, finishes and clears IncompleteVolumes.
    QVERIFY(bf.Backup({path(QStringLiteral("src/*"))}, path(QStringLiteral("c.bak"))));
    QVERIFY(bf.IncompleteVolumes().isEmpty());
    QVERIFY(QFileInfo::exists(path(QStringLiteral("c.002"))));
    QFile::remove(path(QStringLiteral("c.002")));

    messages_.entries.clear();
    messages_.reply = false;
    // With c.002 removed and the prompt answered Cancel, the restore stops at disk 2 without an
    // error code and writes nothing into r.
    QVERIFY(!bf.Restore(path(QStringLiteral("c.bak")), path(QStringLiteral("r"))));
    QCOMPARE(bf.ErrorCode(), 0);
    QCOMPARE(messages_.entries.size(), 1);
    QVERIFY(QDir(path(QStringLiteral("r"))).isEmpty());
}

// Each full volume is closed and put in place under its own name before the
// next disk is asked for, so the medium can be changed at the prompt: here
// every volume is taken away at the next prompt, as a disk is, and the
// backup still finishes, with no temporary file left on any "disk".
void TestArchive::volumeIsInPlaceBeforeTheNextDiskIsAskedFor()
{
    const QByteArray big = randomBytes(4 * 16384 + 100, 12);
    writeFile(path(QStringLiteral("src/big.dat")), big);
    writeFile(path(QStringLiteral("src/small.idx")), "after");
    QDir().mkpath(path(QStringLiteral("drive")));
    TBackupFile bf;
    bf.MaxSize = 40000;
    QStringList seen; // per prompt: what the drive held when the disk was asked for
    bf.OnNeedDisk = [&](TBackupFile &, quint16 disk, bool &cont) {
        const QDir drive(path(QStringLiteral("drive")));
        const QStringList held = drive.entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
        // Records "<disk>: <names held>", e.g. "2: vol.bak" at the first prompt.
        seen << QStringLiteral("%1: %2").arg(disk).arg(held.join(u' '));
        // The disk goes: its volume moves to a folder of its own.
        const QString removed = path(QStringLiteral("disk%1").arg(disk - 1));
        QDir().mkpath(removed);
        for (const QString &f : held)
            QVERIFY(QFile::rename(drive.filePath(f), QDir(removed).filePath(f)));
        cont = true;
    };
    QVERIFY(bf.Backup({path(QStringLiteral("src/*"))}, path(QStringLiteral("drive/vol.bak"))));
    // At each prompt the drive held exactly the finished volume under its final name, with no
    // temporary file beside it.
    QCOMPARE(seen, (QStringList{QStringLiteral("2: vol.bak"), QStringLiteral("3: vol.002")}));
    // Only the last volume is left on the drive when the backup ends.
    QCOMPARE(QDir(path(QStringLiteral("drive")))
                 .entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot),
             QStringList{QStringLiteral("vol.003")});
    QVERIFY(bf.IncompleteVolumes().isEmpty());
    QVERIFY(parseVolume(readFile(path(QStringLiteral("disk1/vol.bak"))), true).ok);
    QVERIFY(parseVolume(readFile(path(QStringLiteral("disk2/vol.002"))), false).ok);

    // All disks in one place again, the archive restores.
    for (const char *f : {"disk1/vol.bak", "disk2/vol.002"})
        QVERIFY(QFile::rename(path(QString::fromLatin1(f)),
                              path(QStringLiteral("drive/") + QString::fromLatin1(f).section(u'/', 1))));
    TBackupFile reader;
    reader.OnNeedDisk = [](TBackupFile &, quint16, bool &cont) { cont = true; };
    QVERIFY(reader.Restore(path(QStringLiteral("drive/vol.bak")), path(QStringLiteral("out"))));
    QCOMPARE(readFile(path(QStringLiteral("out/big.dat"))), big);
    QCOMPARE(readFile(path(QStringLiteral("out/small.idx"))), QByteArray("after"));
}

// Files under folders whose names Latin-1 cannot hold are archived and
// restored. A Latin-1 name is stored as its Latin-1 bytes, as always; any
// other as the marker EF BB BF and UTF-8, whose file-name part a reader that
// takes the bytes as Latin-1 still finds.
void TestArchive::namesBeyondLatin1_data()
{
    QTest::addColumn<QString>("folder");
    QTest::addColumn<bool>("latin1");
    QTest::newRow("Cyrillic") << QStringLiteral("Пользователь") << false;
    QTest::newRow("Latin-1 beyond ASCII") << QStringLiteral("Müller Ærø") << true;
    QTest::newRow("CJK") << QStringLiteral("東京の資料") << false;
    QTest::newRow("outside the basic plane") << QStringLiteral("notes 😀") << false;
    QTest::newRow("Latin-1 and Greek") << QStringLiteral("Café Ωmega") << false;
}

void TestArchive::namesBeyondLatin1()
{
    QFETCH(QString, folder);
    QFETCH(bool, latin1);
    // note.dat, 40000 bytes, fills three blocks.
    const QByteArray notes = tableLike(40000);
    writeFile(path(folder + QStringLiteral("/data/category.dat")), "categories");
    writeFile(path(folder + QStringLiteral("/data/note.dat")), notes);
    const QString archiveName = path(folder + QStringLiteral("/backup.bak"));
    TBackupFile bf;
    // SaveFileID adds the FILE:LIST entry, whose text is looked for below.
    bf.SaveFileID = true;
    bf.CompressionLevel = clNone; // the FILE:LIST text shows in the archive as it is
    QVERIFY2(bf.Backup({path(folder + QStringLiteral("/data/*.dat"))}, archiveName), qPrintable(bf.ErrorDetail()));
    QCOMPARE(bf.ErrorCode(), 0);

    const QByteArray bytes = readFile(archiveName);
    const QStringList names = {stored(folder + QStringLiteral("/data/category.dat")),
                               stored(folder + QStringLiteral("/data/note.dat"))};
    for (const QString &name : names) {
        const QByteArray form = latin1 ? name.toLatin1() : QByteArray("\xEF\xBB\xBF") + name.toUtf8();
        // The length prefix followed by the form must occur, so the entry holds the name in
        // exactly that form.
        QVERIFY2(bytes.contains(le32(qint32(form.size())) + form), qPrintable(name));
        // The FILE:LIST line holds the same form.
        QVERIFY(bytes.contains(form + '\t'));
        // Read as Latin-1, the part after the last "/" is the file's own name.
        QCOMPARE(QString::fromLatin1(form).section(u'/', -1), QFileInfo(name).fileName());
    }

    QStringList listed;
    for (const ListedEntry &e : ListArchive(archiveName).entries)
        listed << e.name;
    // ListArchive gives FILE:LIST first, then the files, with their names decoded back to the
    // originals.
    QCOMPARE(listed, QStringList{QStringLiteral("FILE:LIST")} + names);

    TBackupFile reader;
    QVERIFY(reader.Restore(archiveName, path(folder + QStringLiteral("/restored"))));
    QCOMPARE(readFile(path(folder + QStringLiteral("/restored/category.dat"))), QByteArray("categories"));
    QCOMPARE(readFile(path(folder + QStringLiteral("/restored/note.dat"))), notes);
    reader.RestoreFullPath = true;
    QVERIFY(reader.Restore(archiveName, path(QStringLiteral("full"))));
    // names[1] is the stored absolute name, so below "full" it names the restored note.dat.
    QCOMPARE(readFile(path(QStringLiteral("full")) + names[1]), notes);
}

void TestArchive::storedNameForm_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QByteArray>("form");
    QTest::newRow("ASCII") << QStringLiteral("/app/data/contact.dat") << QByteArray("/app/data/contact.dat");
    // é is the single Latin-1 byte E9, so the name carries no marker.
    QTest::newRow("Latin-1") << QStringLiteral("/home/jos\u00e9") << QByteArray("/home/jos\xe9");
    // я lies outside Latin-1: the marker, then "/" and its UTF-8 bytes D1 8F.
    QTest::newRow("Cyrillic") << QStringLiteral("/\u044f") << QByteArray("\xEF\xBB\xBF/\xD1\x8F");
    QTest::newRow("empty") << QString() << QByteArray();
    // Latin-1 text that begins with the marker's characters is marked, so it reads back as written.
    QTest::newRow("marker characters") << QStringLiteral("\u00ef\u00bb\u00bfx")
                                       << QByteArray("\xEF\xBB\xBF\xC3\xAF\xC2\xBB\xC2\xBFx");
}

// Every row is checked both ways, and the odd-bytes case runs again in each row.
void TestArchive::storedNameForm()
{
    QFETCH(QString, name);
    QFETCH(QByteArray, form);
    QCOMPARE(EncodeStoredName(name), form);
    QCOMPARE(DecodeStoredName(form), name);
    // After the marker, bytes that are no UTF-8 are read as Latin-1, marker included.
    const QByteArray odd("\xEF\xBB\xBF/caf\xE9");
    QCOMPARE(DecodeStoredName(odd), QString::fromLatin1(odd));
}

// A restore that stops anywhere, on any volume, leaves every target as it
// was and no temporary file behind; only a restore that read the whole
// archive replaces the targets.
void TestArchive::restoreIsAllOrNothing_data()
{
    QTest::addColumn<QString>("stop");
    QTest::addColumn<int>("error"); // the error code; -1: an exception

    // Each stop value picks one damage or interruption below; error 0 means a stop without an
    // error code.
    QTest::newRow("intact") << QStringLiteral("none") << 0;
    QTest::newRow("cancelled at the disk prompt") << QStringLiteral("prompt") << 0;
    QTest::newRow("second volume cut inside the continued file") << QStringLiteral("cut continued") << 1;
    QTest::newRow("second volume cut inside the last file") << QStringLiteral("cut last") << 1;
    QTest::newRow("no end marker") << QStringLiteral("no end") << -1;
    QTest::newRow("cancelled from the progress event at the last file") << QStringLiteral("progress") << 0;
    QTest::newRow("an event handler throws at the last file") << QStringLiteral("throw") << -1;
    QTest::newRow("a folder in the way of the last file") << QStringLiteral("folder") << 1;
    QTest::newRow("disk full") << QStringLiteral("full") << 1;
}

void TestArchive::restoreIsAllOrNothing()
{
    QFETCH(QString, stop);
    QFETCH(int, error);
    // a.dat spans both volumes, b.dat and c.dat follow on the second.
    const QByteArray a = randomBytes(3 * 16384 + 5, 21);
    writeFile(path(QStringLiteral("src/a.dat")), a);
    writeFile(path(QStringLiteral("src/b.dat")), tableLike(5000));
    writeFile(path(QStringLiteral("src/c.dat")), "new c");
    TBackupFile writer;
    // With MaxSize 40000 the first two blocks of a.dat go on vol.bak; its other two, b.dat and
    // c.dat go on vol.002, and no third volume is made.
    writer.MaxSize = 40000;
    writer.OnNeedDisk = [](TBackupFile &, quint16, bool &cont) { cont = true; };
    QVERIFY(writer.Backup({path(QStringLiteral("src/*"))}, path(QStringLiteral("vol.bak"))));
    QVERIFY(QFileInfo::exists(path(QStringLiteral("vol.002"))));
    QVERIFY(!QFileInfo::exists(path(QStringLiteral("vol.003"))));
    const QByteArray second = readFile(path(QStringLiteral("vol.002")));
    // "cut continued" keeps 100 bytes of the second volume, inside a.dat's section; "cut last"
    // drops 10 bytes, which reaches into c.dat's data; "no end" drops just the four-byte end
    // marker.
    if (stop == QLatin1String("cut continued"))
        writeFile(path(QStringLiteral("vol.002")), second.left(100));
    else if (stop == QLatin1String("cut last"))
        writeFile(path(QStringLiteral("vol.002")), second.chopped(10));
    else if (stop == QLatin1String("no end"))
        writeFile(path(QStringLiteral("vol.002")), second.chopped(4));

    // Older files in the target plus keep.txt, which the archive does not hold and which every
    // case must leave.
    writeFile(path(QStringLiteral("out/a.dat")), "old a", kWhen.addDays(-3));
    writeFile(path(QStringLiteral("out/b.dat")), "old b", kWhen.addDays(-3));
    writeFile(path(QStringLiteral("out/keep.txt")), "keep", kWhen.addDays(-3));
    // A folder named c.dat stands where the last file must go.
    if (stop == QLatin1String("folder"))
        QVERIFY(QDir().mkpath(path(QStringLiteral("out/c.dat"))));
    // Snapshot of the whole temporary tree, archive included, taken after all setup so that only
    // the restore can change it.
    const auto before = snapshot(tmp_->path());

    TBackupFile bf;
    QList<int> reported;
    bf.OnError = [&](TBackupFile &, int code, const QString &) { reported << code; };
    // In the "prompt" case disk 2 is refused.
    bf.OnNeedDisk = [&](TBackupFile &, quint16, bool &cont) { cont = stop != QLatin1String("prompt"); };
    bf.OnProgress = [&](TBackupFile &, const QString &name, int, bool &cont) {
        if (stop == QLatin1String("progress") && name.endsWith(QLatin1String("c.dat")))
            cont = false;
    };
    // Throwing from OnFileRestored for c.dat shows that an exception out of a handler also leaves
    // everything as it was.
    bf.OnFileRestored = [&](TBackupFile &, QString &name, QIODevice &) {
        if (stop == QLatin1String("throw") && name.endsWith(QLatin1String("c.dat")))
            throw std::runtime_error("handler failed");
    };
    bool ok = false;
    bool thrown = false;
    {
        // The size limit is on only around the Restore call, so the setup writes and the later
        // reads are not affected.
        std::optional<FileSizeLimit> full;
        if (stop == QLatin1String("full"))
            full.emplace(20000);
        try {
            ok = bf.Restore(path(QStringLiteral("vol.bak")), path(QStringLiteral("out")));
        } catch (const std::runtime_error &) {
            thrown = true;
        }
    }
    // Only rows with error -1, "no end" and "throw", must throw.
    QCOMPARE(thrown, error < 0);
    if (stop == QLatin1String("none")) {
        QVERIFY(ok);
        QCOMPARE(readFile(path(QStringLiteral("out/a.dat"))), a);
        QCOMPARE(readFile(path(QStringLiteral("out/b.dat"))), tableLike(5000));
        QCOMPARE(readFile(path(QStringLiteral("out/c.dat"))), QByteArray("new c"));
        // On success each restored file carries the archived time, and the folder holds the three
        // files and keep.txt with nothing else.
        for (const char *f : {"out/a.dat", "out/b.dat", "out/c.dat"})
            QCOMPARE(QFileInfo(path(QString::fromLatin1(f))).lastModified(), kWhen);
        QCOMPARE(readFile(path(QStringLiteral("out/keep.txt"))), QByteArray("keep"));
        QCOMPARE(QDir(path(QStringLiteral("out")))
                     .entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot),
                 (QStringList{"a.dat", "b.dat", "c.dat", "keep.txt"}));
        QCOMPARE(bf.FileCount(), 3);
        return;
    }
    QVERIFY(!ok);
    if (error >= 0) {
        QCOMPARE(bf.ErrorCode(), error);
        // The code reaches OnError exactly once, or never for a stop without an error code.
        QCOMPARE(reported, error ? QList<int>{error} : QList<int>{});
    }
    // The detail names the file and the cause.
    if (stop == QLatin1String("folder"))
        QCOMPARE(bf.ErrorDetail(), QStringLiteral("Cannot write file %1: it is a folder").arg(path("out/c.dat")));
    else if (stop == QLatin1String("full"))
        QCOMPARE(bf.ErrorDetail(), QStringLiteral("Cannot write file %1: File too large").arg(path("out/a.dat")));
    else if (stop == QLatin1String("cut last"))
        QCOMPARE(bf.ErrorDetail(), QStringLiteral("Cannot read file %1 from the archive: the archive ends inside "
                                                  "its data")
                                       .arg(path("out/c.dat")));
    const auto after = snapshot(tmp_->path());
    // Whatever the stop, the tree equals the snapshot: the same names, contents and times.
    QVERIFY2(after == before, qPrintable(describe(after)));
}

// A link among the targets is replaced by the restored file, never written
// through; a name that comes twice (a hostile archive) leaves the later file
// and no temporary file.
void TestArchive::restoreReplacesLinksAndTakesTheLaterOfTwoEntries()
{
    const QByteArray a = randomBytes(3 * 16384 + 5, 22);
    writeFile(path(QStringLiteral("src/a.dat")), a);
    writeFile(path(QStringLiteral("src/b.dat")), "new b");
    TBackupFile writer;
    writer.MaxSize = 40000; // a.dat continues on the second volume
    writer.OnNeedDisk = [](TBackupFile &, quint16, bool &cont) { cont = true; };
    QVERIFY(writer.Backup({path(QStringLiteral("src/*"))}, path(QStringLiteral("vol.bak"))));

    writeFile(path(QStringLiteral("outside/victim.dat")), "victim", kWhen.addDays(-3));
    QDir().mkpath(path(QStringLiteral("out")));
    // out/a.dat links to a file outside the target, out/b.dat to a name that does not exist, which
    // writing through the link would create.
    QVERIFY(QFile::link(path(QStringLiteral("outside/victim.dat")), path(QStringLiteral("out/a.dat"))));
    QVERIFY(QFile::link(path(QStringLiteral("outside/none.dat")), path(QStringLiteral("out/b.dat"))));
    // Snapshot of the outside folder only, to show that nothing there changes or appears.
    const auto outside = snapshot(path(QStringLiteral("outside")));

    TBackupFile bf;
    bf.OnNeedDisk = [](TBackupFile &, quint16, bool &cont) { cont = true; };
    QVERIFY(bf.Restore(path(QStringLiteral("vol.bak")), path(QStringLiteral("out"))));
    QCOMPARE(snapshot(path(QStringLiteral("outside"))), outside);
    for (const char *f : {"out/a.dat", "out/b.dat"}) {
        const QFileInfo fi(path(QString::fromLatin1(f)));
        QVERIFY2(!fi.isSymLink() && fi.isFile(), f);
        QCOMPARE(fi.lastModified(), kWhen);
    }
    QCOMPARE(readFile(path(QStringLiteral("out/a.dat"))), a);
    QCOMPARE(readFile(path(QStringLiteral("out/b.dat"))), QByteArray("new b"));

    // The same file twice, from different folders: the later one is kept.
    writeFile(path(QStringLiteral("twice.bak")),
              handMade({{"/d/x.dat", "first"}, {"c:\\e\\x.dat", "second"}, {"/d/y.dat", "y"}}));
    QVERIFY(bf.Restore(path(QStringLiteral("twice.bak")), path(QStringLiteral("twice"))));
    QCOMPARE(readFile(path(QStringLiteral("twice/x.dat"))), QByteArray("second"));
    // Only x.dat and y.dat: nothing is left from the x.dat that was replaced.
    QCOMPARE(QDir(path(QStringLiteral("twice")))
                 .entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot),
             (QStringList{"x.dat", "y.dat"}));
}

// However a backup over an earlier archive of the same name fails, the
// volume it was writing goes and no temporary file remains. One that stops
// within its first volume leaves the earlier archive (all its volumes) as it
// was; one that stops later has put its first volume in place (before the
// disk prompt) and names it as incomplete.
void TestArchive::failedBackupRemovesItsPartialVolume_data()
{
    QTest::addColumn<QString>("stop");
    QTest::addColumn<int>("block"); // the progress event at which to stop
    QTest::addColumn<int>("error");
    // Whether the new first volume has taken old.bak's place by the time the backup stops.
    QTest::addColumn<bool>("firstPlaced");

    QTest::newRow("succeeds") << QStringLiteral("none") << 0 << 0 << false;
    // The 20000-byte size limit is reached within the first volume, so old.bak stays as it was.
    QTest::newRow("disk full") << QStringLiteral("full") << 0 << int(errCannotWriteArchive) << false;
    QTest::newRow("cancelled at the disk prompt") << QStringLiteral("prompt") << 0 << 0 << true;
    QTest::newRow("cancelled from the progress event, first volume") << QStringLiteral("progress") << 1 << 0 << false;
    QTest::newRow("cancelled from the progress event, second volume") << QStringLiteral("progress") << 3 << 0 << true;
    // The file is cut at the third block event, by when the first volume is in place; the short
    // read that follows gives errCannotWriteArchive.
    QTest::newRow("a file shrinks while it is read")
        << QStringLiteral("shrink") << 3 << int(errCannotWriteArchive) << true;
    QTest::newRow("an event handler throws, first volume") << QStringLiteral("throw") << 1 << -1 << false;
    QTest::newRow("an event handler throws, second volume") << QStringLiteral("throw") << 3 << -1 << true;
    // At the prompt old.002 is swapped for a folder, so the second volume cannot be created.
    QTest::newRow("the second volume cannot be created")
        << QStringLiteral("no second") << 0 << int(errCannotWriteArchive) << true;
    // SaveFileID with TMPDIR pointing at a plain file makes the file list's temporary file fail
    // with errCannotCreateTemp.
    QTest::newRow("the file list cannot be saved")
        << QStringLiteral("file list") << 0 << int(errCannotCreateTemp) << false;
}

void TestArchive::failedBackupRemovesItsPartialVolume()
{
    QFETCH(QString, stop);
    QFETCH(int, block);
    QFETCH(int, error);
    QFETCH(bool, firstPlaced);
    // Four blocks and a bit of random data: the third block is on the second volume.
    writeFile(path(QStringLiteral("src/a.dat")), randomBytes(4 * 16384 + 7, 23));
    writeFile(path(QStringLiteral("src/b.dat")), tableLike(30000));
    // An earlier two-volume archive of the same name, dated three days back, which a failure must
    // leave alone or replace only in its first volume.
    writeFile(path(QStringLiteral("arc/old.bak")), "previous first volume", kWhen.addDays(-3));
    writeFile(path(QStringLiteral("arc/old.002")), "previous second volume", kWhen.addDays(-3));
    // A plain file, used as TMPDIR in the "file list" row.
    writeFile(path(QStringLiteral("not-a-dir")), "");
    // Only arc is compared, since the test itself changes src in the "shrink" row.
    const auto before = snapshot(path(QStringLiteral("arc")));

    TBackupFile bf;
    bf.Threads = 1; // every block read when its turn comes, so the shrink meets the third read
    bf.MaxSize = 40000;
    bf.SaveFileID = stop == QLatin1String("file list");
    QList<int> reported;
    bf.OnError = [&](TBackupFile &, int code, const QString &) { reported << code; };
    bf.OnNeedDisk = [&](TBackupFile &, quint16, bool &cont) {
        cont = stop != QLatin1String("prompt");
        // A "disk" where the next volume cannot be written.
        if (stop == QLatin1String("no second"))
            QVERIFY(QFile::remove(path(QStringLiteral("arc/old.002"))) &&
                    QDir().mkpath(path(QStringLiteral("arc/old.002"))));
    };
    int blocks = 0;
    bf.OnProgress = [&](TBackupFile &, const QString &name, int, bool &cont) {
        // The start and end events carry an empty name and are not counted; block is 1-based.
        if (name.isEmpty() || ++blocks != block)
            return;
        if (stop == QLatin1String("progress"))
            cont = false;
        else if (stop == QLatin1String("shrink"))
            QVERIFY(QFile::resize(path(QStringLiteral("src/a.dat")), 100));
        else if (stop == QLatin1String("throw"))
            throw std::runtime_error("handler failed");
    };
    // TMPDIR is saved and put back exactly, unset if it was unset, so later tests see the
    // environment they started with.
    const QByteArray tempDir = qgetenv("TMPDIR");
    if (stop == QLatin1String("file list"))
        qputenv("TMPDIR", path(QStringLiteral("not-a-dir")).toLocal8Bit());
    bool ok = false;
    bool thrown = false;
    {
        std::optional<FileSizeLimit> full;
        if (stop == QLatin1String("full"))
            full.emplace(20000);
        try {
            ok = bf.Backup({path(QStringLiteral("src/*"))}, path(QStringLiteral("arc/old.bak")));
        } catch (const std::runtime_error &) {
            thrown = true;
        }
    }
    if (tempDir.isNull())
        qunsetenv("TMPDIR");
    else
        qputenv("TMPDIR", tempDir);
    QCOMPARE(thrown, error < 0);
    if (stop == QLatin1String("none")) {
        QVERIFY(ok);
        QVERIFY(reported.isEmpty());
        const Volume v = parseVolume(readFile(path(QStringLiteral("arc/old.bak"))), true);
        QVERIFY(v.ok);
        // The backup that succeeds spans two volumes: the first ends with NEXT:DISK002.
        QCOMPARE(v.items.last().name, QStringLiteral("NEXT:DISK002"));
        TBackupFile reader;
        reader.OnNeedDisk = [](TBackupFile &, quint16, bool &cont) { cont = true; };
        QVERIFY(reader.Restore(path(QStringLiteral("arc/old.bak")), path(QStringLiteral("r"))));
        QCOMPARE(readFile(path(QStringLiteral("r/b.dat"))), tableLike(30000));
        return;
    }
    QVERIFY(!ok);
    if (error >= 0) {
        QCOMPARE(bf.ErrorCode(), error);
        QCOMPARE(reported, error ? QList<int>{error} : QList<int>{});
    }
    if (stop == QLatin1String("full"))
        QCOMPARE(bf.ErrorDetail(),
                 QStringLiteral("Cannot write to archive %1: File too large").arg(path("arc/old.bak")));
    if (stop == QLatin1String("no second"))
        QCOMPARE(bf.ErrorDetail(), QStringLiteral("Cannot write to archive: %1 is a folder").arg(path("arc/old.002")));
    auto after = snapshot(path(QStringLiteral("arc")));
    // A stop within the first volume names nothing as incomplete, and arc equals its snapshot.
    if (!firstPlaced) {
        QVERIFY(bf.IncompleteVolumes().isEmpty());
        QVERIFY2(after == before, qPrintable(describe(after)));
        return;
    }
    // The first volume is the new one, ending where the next disk was due.
    QCOMPARE(bf.IncompleteVolumes(), QStringList{path(QStringLiteral("arc/old.bak"))});
    const Volume v = parseVolume(readFile(path(QStringLiteral("arc/old.bak"))), true);
    QVERIFY(v.ok && !v.endMarker);
    QCOMPARE(v.items.last().name, QStringLiteral("NEXT:DISK002"));
    // Apart from the new old.bak, arc must match the snapshot, old.002 included, except that the
    // "no second" row leaves a folder in old.002's place.
    QVERIFY(after.erase(QStringLiteral("old.bak")) == 1);
    auto expected = before;
    expected.erase(QStringLiteral("old.bak"));
    if (stop == QLatin1String("no second"))
        expected[QStringLiteral("old.002")] = QStringLiteral("folder");
    QVERIFY2(after == expected, qPrintable(describe(after)));
}

// An archive name that is a link: the archive goes where the link points
// and the link stays.
void TestArchive::backupThroughALinkedArchiveName()
{
    writeFile(path(QStringLiteral("src/a.dat")), "a");
    writeFile(path(QStringLiteral("media/real.bak")), "previous");
    QVERIFY(QFile::link(path(QStringLiteral("media/real.bak")), path(QStringLiteral("link.bak"))));
    TBackupFile bf;
    QVERIFY(bf.Backup({path(QStringLiteral("src/*"))}, path(QStringLiteral("link.bak"))));
    QVERIFY(QFileInfo(path(QStringLiteral("link.bak"))).isSymLink());
    const Volume v = parseVolume(readFile(path(QStringLiteral("media/real.bak"))), true);
    QVERIFY(v.ok && v.endMarker);
    QCOMPARE(v.items.size(), 1);
    // media holds only real.bak: no temporary file beside the link's target.
    QCOMPARE(QDir(path(QStringLiteral("media")))
                 .entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot),
             QStringList{QStringLiteral("real.bak")});
}

void TestArchive::fileListEntry()
{
    // TMPDIR points at an empty tmp folder, so a temporary file left behind by the backup shows
    // there.
    const QByteArray tempDir = qgetenv("TMPDIR");
    QDir().mkpath(path(QStringLiteral("tmp")));
    qputenv("TMPDIR", path(QStringLiteral("tmp")).toLocal8Bit());
    writeFile(path(QStringLiteral("d/x.dat")), "12345");
    // A second date shows that each file carries its own time in the list; 58 seconds are stored
    // as 29.
    writeFile(path(QStringLiteral("d/y.dat")), "", QDateTime(QDate(1999, 12, 31), QTime(23, 59, 58)));
    TBackupFile bf;
    bf.SaveFileID = true;
    const bool ok = bf.Backup({path(QStringLiteral("d/*.dat"))}, path(QStringLiteral("f.bak")));
    const bool tempLeft = !QDir(path(QStringLiteral("tmp"))).isEmpty();
    if (tempDir.isNull())
        qunsetenv("TMPDIR");
    else
        qputenv("TMPDIR", tempDir);
    QVERIFY(ok);
    QVERIFY(!tempLeft);

    // Per file: the stored name, a tab, the DOS date-time in decimal, "=" and the size, then CRLF;
    // for y.dat the year field is 1999 - 1980 = 19.
    const QByteArray text = stored(QStringLiteral("d/x.dat")).toLatin1() + "\t" + QByteArray::number(kWhenDos) +
                            "=5\r\n" + stored(QStringLiteral("d/y.dat")).toLatin1() + "\t" +
                            QByteArray::number((19 << 25) | (12 << 21) | (31 << 16) | (23 << 11) | (59 << 5) | 29) +
                            "=0\r\n";
    const Volume v = parseVolume(readFile(path(QStringLiteral("f.bak"))), true);
    QVERIFY(v.ok && v.endMarker);
    QCOMPARE(v.count, 2);
    // The header's total counts the file bytes plus the list text: 5 for x.dat, 0 for y.dat, plus
    // the text's length.
    QCOMPARE(v.total, qint32(5 + text.size()));
    // Three items with FILE:LIST first, while the header's file count stays 2.
    QCOMPARE(v.items.size(), 3);
    QCOMPARE(v.items[0].name, QStringLiteral("FILE:LIST"));
    QCOMPARE(decodeBlocks(v.items[0].blocks), text);
    QCOMPARE(bf.FileCount(), 2);

    for (bool fullPath : {false, true}) {
        bf.RestoreFullPath = fullPath;
        QStringList offered;
        // OnRestoreFile is offered the two files only, never FILE:LIST, with full paths or
        // without.
        bf.OnRestoreFile = [&](TBackupFile &, QString &name, quint32, bool &) { offered << name; };
        const QString target = path(fullPath ? QStringLiteral("full") : QStringLiteral("bare"));
        QVERIFY(bf.Restore(path(QStringLiteral("f.bak")), target));
        QCOMPARE(bf.FileCount(), 2);
        QCOMPARE(offered.size(), 2);
        // Only file names are compared, so the folders built below full do not matter.
        QDirIterator it(target, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
        QStringList written;
        while (it.hasNext())
            written << QFileInfo(it.next()).fileName();
        written.sort();
        QCOMPARE(written, (QStringList{QStringLiteral("x.dat"), QStringLiteral("y.dat")}));
    }
}

// Which archived file (dated kWhen) a restore writes over a target in each state.
void TestArchive::restoreMode_data()
{
    QTest::addColumn<int>("mode");
    QTest::addColumn<QString>("target"); // "missing", "older", "same", "newer"
    QTest::addColumn<bool>("restored");

    // The rmExisting modes never create a missing file; rmNewer and rmExistingNewer write only
    // over an older one.
    const struct {
        TRestoreMode mode;
        const char *name;
        bool missing, older, same, newer;
    } rows[] = {
        {rmAll, "rmAll", true, true, true, true},
        {rmNoOverwrite, "rmNoOverwrite", true, false, false, false},
        {rmNewer, "rmNewer", true, true, false, false},
        {rmExisting, "rmExisting", false, true, true, true},
        {rmExistingNewer, "rmExistingNewer", false, true, false, false},
    };
    for (const auto &r : rows) {
        QTest::addRow("%s, target missing", r.name) << int(r.mode) << QStringLiteral("missing") << r.missing;
        QTest::addRow("%s, target older", r.name) << int(r.mode) << QStringLiteral("older") << r.older;
        QTest::addRow("%s, target same", r.name) << int(r.mode) << QStringLiteral("same") << r.same;
        QTest::addRow("%s, target newer", r.name) << int(r.mode) << QStringLiteral("newer") << r.newer;
    }
}

void TestArchive::restoreMode()
{
    QFETCH(int, mode);
    QFETCH(QString, target);
    QFETCH(bool, restored);
    writeFile(path(QStringLiteral("src/f.dat")), "archived");
    TBackupFile bf;
    QVERIFY(bf.Backup({path(QStringLiteral("src/f.dat"))}, path(QStringLiteral("m.bak"))));
    const QString out = path(QStringLiteral("out/f.dat"));
    if (target == QLatin1String("older"))
        writeFile(out, "old", kWhen.addDays(-1));
    else if (target == QLatin1String("same"))
        writeFile(out, "old", kWhen.addMSecs(900)); // the same DOS date-time
    else if (target == QLatin1String("newer"))
        writeFile(out, "old", kWhen.addSecs(2));
    bf.RestoreMode = TRestoreMode(mode);
    bool offered = false, offeredDecision = false;
    // doRestore arrives already set to the mode's decision; the handler records it and leaves it.
    bf.OnRestoreFile = [&](TBackupFile &, QString &, quint32 fa, bool &doRestore) {
        offered = true;
        offeredDecision = doRestore;
        QCOMPARE(fa, kWhenDos);
    };
    QVERIFY(bf.Restore(path(QStringLiteral("m.bak")), path(QStringLiteral("out"))));
    QVERIFY(offered);
    QCOMPARE(offeredDecision, restored);
    QCOMPARE(bf.FileCount(), restored ? 1 : 0);
    // A refused restore leaves a missing target missing, which readFile reports as empty.
    const QByteArray expected = restored                             ? QByteArray("archived")
                                : target == QLatin1String("missing") ? QByteArray()
                                                                     : QByteArray("old");
    QCOMPARE(readFile(out), expected);
}

// A two-file archive, damaged in different ways. The first file is restored
// ("restoring") or skipped because it exists and the mode keeps it.
void TestArchive::damaged_data()
{
    QTest::addColumn<QByteArray>("archive");
    QTest::addColumn<bool>("skipFirst");
    QTest::addColumn<QString>("exception"); // empty: none
    QTest::addColumn<int>("error");

    const QByteArray one = "first file";
    const QByteArray good = handMade({{"/d/one.dat", one}, {"/d/two.dat", "second"}});
    // Offsets into the hand-made layout.
    const int firstEntry = 12, firstMagic = firstEntry + 4 + 10 + 4, firstLength = firstMagic + 4;
    const int firstEnd = firstLength + 4 + one.size() + 4; // just after the first section's end
    auto with = [&](int at, const QByteArray &bytes) {
        QByteArray a = good;
        a.replace(at, bytes.size(), bytes);
        return a;
    };
    const QString invalid = QStringLiteral("Invalid archive type");
    const QString cannotRead = QStringLiteral("Cannot read archive");

    QTest::newRow("intact") << good << false << QString() << 0;
    // Three bytes replace the start of the magic and its zero byte stays. Restoring the file gives
    // error 1; skipping it (it exists and rmNoOverwrite keeps it) throws instead.
    QTest::newRow("wrong magic, restoring: error 1") << with(firstMagic, "EC3") << false << QString() << 1;
    QTest::newRow("wrong magic, skipping: exception") << with(firstMagic, "EC3") << true << invalid << 0;
    // 16385 is one more than the largest block, 16384 bytes.
    QTest::newRow("block longer than 16384, restoring: error 1")
        << with(firstLength, le32(16385)) << false << QString() << 1;
    QTest::newRow("block longer than 16384, skipping: exception")
        << with(firstLength, le32(-16385)) << true << invalid << 0;
    // INT_MIN has no positive counterpart in 32 bits.
    QTest::newRow("smallest block length, restoring: error 1")
        << with(firstLength, le32(INT_MIN)) << false << QString() << 1;
    // The positive length 10 makes the stored bytes read as a zlib block, which they are not:
    // error 6.
    QTest::newRow("compressed block that is not zlib: error 6")
        << with(firstLength, le32(one.size())) << false << QString() << 6;
    // Keeps the block's length and 2 of its 10 data bytes.
    QTest::newRow("truncated in a restored data section: error 1")
        << good.left(firstLength + 6) << false << QString() << 1;
    QTest::newRow("truncated in a skipped data section: exception")
        << good.left(firstLength + 6) << true << cannotRead << 0;
    // Cut right after the first section: the next name length is missing.
    QTest::newRow("truncated between entries: exception") << good.left(firstEnd) << false << cannotRead << 0;
    // firstEnd + 6 keeps the second name length and 2 bytes of the name.
    QTest::newRow("truncated in a name: exception") << good.left(firstEnd + 6) << false << cannotRead << 0;
    QTest::newRow("no end marker: exception") << good.chopped(4) << false << cannotRead << 0;
    QTest::newRow("truncated header") << good.left(10) << false << cannotRead << 0;
    QTest::newRow("negative title length") << with(0, le32(-1)) << false << cannotRead << 0;
    QTest::newRow("huge title length") << with(0, le32(INT_MAX)) << false << cannotRead << 0;
    QTest::newRow("negative name length") << with(firstEntry, le32(-7)) << false << invalid << 0;
    QTest::newRow("huge name length") << with(firstEntry, le32(INT_MAX)) << false << invalid << 0;
    // A continuation must name the next volume, here 002: "/.." is no number, 001 names this
    // volume and 003 skips one.
    QTest::newRow("continuation with a bad number")
        << handMade({{"/d/one.dat", one}}, false) + le32(12) + "NEXT:DISK/.." << false << invalid << 0;
    QTest::newRow("continuation naming its own volume")
        << handMade({{"/d/one.dat", one}}, false) + le32(12) + "NEXT:DISK001" << false << invalid << 0;
    QTest::newRow("continuation skipping a volume")
        << handMade({{"/d/one.dat", one}}, false) + le32(12) + "NEXT:DISK003" << false << invalid << 0;
    QTest::newRow("empty") << QByteArray() << false << cannotRead << 0;
}

void TestArchive::damaged()
{
    QFETCH(QByteArray, archive);
    QFETCH(bool, skipFirst);
    QFETCH(QString, exception);
    QFETCH(int, error);
    writeFile(path(QStringLiteral("a.bak")), archive);
    // An existing one.dat together with rmNoOverwrite makes the reader skip the first section
    // instead of restoring it.
    if (skipFirst)
        writeFile(path(QStringLiteral("out/one.dat")), "kept");
    TBackupFile bf;
    bf.RestoreMode = skipFirst ? rmNoOverwrite : rmAll;
    QList<int> reported;
    bf.OnError = [&](TBackupFile &, int code, const QString &text) {
        reported << code;
        // The text handed to OnError must equal ErrorText of the code.
        QCOMPARE(text, ErrorText(code));
    };
    bool result = false;
    QString thrown;
    try {
        result = bf.Restore(path(QStringLiteral("a.bak")), path(QStringLiteral("out")));
    } catch (const ArchiveError &e) {
        thrown = e.message();
    }
    // The message must start with the expected text, and an exception must come exactly when one
    // is expected.
    QVERIFY2(thrown.startsWith(exception) && (exception.isEmpty() == thrown.isEmpty()), qPrintable(thrown));
    if (exception.isEmpty()) {
        QCOMPARE(result, error == 0);
        QCOMPARE(bf.ErrorCode(), error);
        QCOMPARE(reported, error ? QList<int>{error} : QList<int>{});
    }
    if (skipFirst)
        QCOMPARE(readFile(path(QStringLiteral("out/one.dat"))), QByteArray("kept"));
    // Nothing lands beside the target.
    QCOMPARE(QDir(tmp_->path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot).size(),
             QFileInfo::exists(path(QStringLiteral("out"))) ? 2 : 1);
}

// Stored names that would leave the target are not restored (error 1); the
// entries after them still are.
void TestArchive::hostileNames_data()
{
    QTest::addColumn<QByteArray>("name");
    QTest::addColumn<bool>("fullPath");
    QTest::addColumn<QString>("expected"); // relative to the target; empty: refused

    QTest::newRow("parent as the name") << QByteArray("/d/..") << false << QString();
    QTest::newRow("dot as the name") << QByteArray("c:\\d\\.") << false << QString();
    QTest::newRow("empty file-name part") << QByteArray("/d/") << false << QString();
    QTest::newRow("drive only") << QByteArray("c:\\") << true << QString();
    // A bare restore takes only the last part, so ../x lands as x inside the target; with full
    // paths it is refused.
    QTest::newRow("../x, bare name") << QByteArray("../x") << false << QStringLiteral("x");
    QTest::newRow("../x, full path") << QByteArray("../x") << true << QString();
    QTest::newRow("a/../../x, full path") << QByteArray("a/../../x") << true << QString();
    QTest::newRow("c:\\..\\x, full path") << QByteArray("c:\\..\\x") << true << QString();
    // The refused full-path rows climb with "..", repeat a root, or carry a second drive letter.
    QTest::newRow("absolute after the root: //etc/x") << QByteArray("//etc/x") << true << QString();
    QTest::newRow("a second drive: c:\\d:\\x") << QByteArray("c:\\d:\\x") << true << QString();
    QTest::newRow("windows path, full") << QByteArray("c:\\app\\data\\contact.dat") << true
                                        << QStringLiteral("app/data/contact.dat");
    QTest::newRow("windows path, bare") << QByteArray("c:\\app\\data\\contact.dat") << false
                                        << QStringLiteral("contact.dat");
    // "." parts are dropped: home/u/x.dat.
    QTest::newRow("linux path, full") << QByteArray("/home/u/./x.dat") << true << QStringLiteral("home/u/x.dat");
    QTest::newRow("a backslash only") << QByteArray("\\") << false << QString();
    QTest::newRow("parent after a backslash") << QByteArray("x/y\\..") << false << QString();
    // Built with an explicit length of 6, so the zero byte stays inside the name.
    QTest::newRow("a zero byte in the name") << QByteArray("/d/x\0y", 6) << false << QString();
    QTest::newRow("latin-1 name") << QByteArray("/d/caf\xe9.dat") << false << QStringLiteral("caf\u00e9.dat");
}

void TestArchive::hostileNames()
{
    QFETCH(QByteArray, name);
    QFETCH(bool, fullPath);
    QFETCH(QString, expected);
    // The name under test comes first and after.dat second, so its effect on a later entry shows.
    writeFile(path(QStringLiteral("h.bak")), handMade({{name, "payload"}, {"/d/after.dat", "after"}}));
    TBackupFile bf;
    bf.RestoreFullPath = fullPath;
    QList<int> reported;
    bf.OnError = [&](TBackupFile &, int code, const QString &) { reported << code; };
    // The target lies one level down, so a single ".." would land in "in" and be seen there.
    const QString target = path(QStringLiteral("in/target"));
    const bool ok = bf.Restore(path(QStringLiteral("h.bak")), target);
    const QString after = fullPath ? QStringLiteral("d/after.dat") : QStringLiteral("after.dat");
    if (expected.isEmpty()) {
        // The archive is refused as a whole: not even the good entry is written.
        QVERIFY(!ok);
        QCOMPARE(reported, QList<int>{1});
        QDirIterator files(target, QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
        QVERIFY(!files.hasNext());
    } else {
        QVERIFY(ok);
        QCOMPARE(readFile(target + QLatin1Char('/') + after), QByteArray("after"));
        QCOMPARE(readFile(target + QLatin1Char('/') + expected), QByteArray("payload"));
    }
    // Besides the archive, nothing was written outside the target.
    QCOMPARE(QDir(tmp_->path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot),
             (QStringList{QStringLiteral("h.bak"), QStringLiteral("in")}));
    const QStringList in = QDir(path(QStringLiteral("in")))
                               .entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    QVERIFY(in.isEmpty() || in == QStringList{QStringLiteral("target")});
}

void TestArchive::refusedBeforeTheArchiveIsCreated_data()
{
    QTest::addColumn<qint64>("maxSize");
    QTest::addColumn<QList<qint64>>("sizes"); // sparse files
    QTest::addColumn<QString>("fileName");
    QTest::addColumn<QString>("message"); // a part of it; empty: accepted

    const QList<qint64> small{10};
    // MaxSize 1, 16488 and -5 are refused with a volume-size message while 16489 is accepted;
    // MaxSize 0 in the other rows sets no volume size.
    QTest::newRow("MaxSize 1") << qint64(1) << small << "f.dat"
                               << "volume size";
    QTest::newRow("MaxSize 16488") << qint64(16488) << small << "f.dat"
                                   << "volume size";
    QTest::newRow("negative MaxSize") << qint64(-5) << small << "f.dat"
                                      << "volume size";
    QTest::newRow("MaxSize 16489") << qint64(16489) << small << "f.dat" << QString();
    // One file of 2^31 bytes, or files adding up to 2^31 bytes, is refused before anything is
    // written.
    QTest::newRow("a file of 2 GiB") << qint64(0) << QList<qint64>{qint64(1) << 31} << "f.dat"
                                     << "2 GiB";
    QTest::newRow("a file just below 2 GiB, with another making 2 GiB")
        << qint64(0) << QList<qint64>{(qint64(1) << 31) - 1, 1} << "f.dat"
        << "2 GiB";
    // A name outside Latin-1 is accepted, in the marked form namesBeyondLatin1 checks.
    QTest::newRow("a name outside Latin-1") << qint64(0) << small << QStringLiteral("\u0416.dat") << QString();
}

void TestArchive::refusedBeforeTheArchiveIsCreated()
{
    QFETCH(qint64, maxSize);
    QFETCH(QList<qint64>, sizes);
    QFETCH(QString, fileName);
    QFETCH(QString, message);
    // Files are named "<index><fileName>", e.g. d/0f.dat and d/1f.dat.
    for (int i = 0; i < sizes.size(); ++i) {
        QFile f(path(QStringLiteral("d/%1%2").arg(i).arg(fileName)));
        QDir().mkpath(path(QStringLiteral("d")));
        QVERIFY(f.open(QIODevice::WriteOnly));
        QVERIFY(f.resize(sizes[i]));
    }
    writeFile(path(QStringLiteral("arc.bak")), "previous");
    TBackupFile bf;
    bf.MaxSize = maxSize;
    QString thrown;
    bool ok = false;
    try {
        ok = bf.Backup({path(QStringLiteral("d/*"))}, path(QStringLiteral("arc.bak")));
    } catch (const ArchiveError &e) {
        thrown = e.message();
    }
    if (message.isEmpty()) {
        QVERIFY2(ok, qPrintable(thrown));
        return;
    }
    QVERIFY2(thrown.contains(message), qPrintable(thrown));
    // The refused run left the earlier archive as it was.
    QCOMPARE(readFile(path(QStringLiteral("arc.bak"))), QByteArray("previous"));
}

// Without a target directory a file goes back to its stored name, but only
// to an absolute one without ".." parts.
void TestArchive::emptyTargetRestoresToTheStoredName()
{
    const QByteArray home = path(QStringLiteral("home/x.dat")).toLatin1();
    // Three entries: an absolute name under the temporary folder, a relative one, and an absolute
    // one with a ".." part.
    writeFile(path(QStringLiteral("e.bak")),
              handMade({{home, "back home"}, {"rel/y.dat", "relative"}, {path("a/../z.dat").toLatin1(), "up"}}));
    TBackupFile bf;
    QList<int> reported;
    bf.OnError = [&](TBackupFile &, int code, const QString &) { reported << code; };
    const QString cwd = QDir::currentPath();
    QDir().mkpath(path(QStringLiteral("cwd")));
    // The current folder is moved to an empty cwd, so a relative name written there would show.
    QDir::setCurrent(path(QStringLiteral("cwd")));
    const bool ok = bf.Restore(path(QStringLiteral("e.bak")), QString());
    QDir::setCurrent(cwd);
    QVERIFY(!ok);
    QCOMPARE(reported, QList<int>{1});
    // Refused names fail the whole restore: the good entry is not written either.
    QVERIFY(!QFileInfo::exists(QString::fromLatin1(home)));
    QCOMPARE(bf.FileCount(), 0);
    QVERIFY(QDir(path(QStringLiteral("cwd"))).isEmpty());
    // a/../z.dat was not resolved and written as z.dat in the temporary folder.
    QVERIFY(!QFileInfo::exists(path(QStringLiteral("z.dat"))));

    writeFile(path(QStringLiteral("e.bak")), handMade({{home, "back home"}}));
    // With only the good entry the restore succeeds and writes the file back to its stored
    // absolute name.
    QVERIFY(bf.Restore(path(QStringLiteral("e.bak")), QString()));
    QCOMPARE(readFile(QString::fromLatin1(home)), QByteArray("back home"));
    QCOMPARE(bf.FileCount(), 1);
}

// Random damage to a good archive: a clear error or exception, no crash, and
// nothing written beside the target (run under the sanitizers too).
void TestArchive::mutatedArchivesFailCleanly()
{
    writeFile(path(QStringLiteral("src/a.dat")), tableLike(40000));
    writeFile(path(QStringLiteral("src/b.bin")), randomBytes(20000, 9));
    writeFile(path(QStringLiteral("src/c.idx")), "c");
    TBackupFile writer;
    writer.SaveFileID = true;
    QVERIFY(writer.Backup({path(QStringLiteral("src/*"))}, path(QStringLiteral("good.bak"))));
    const QByteArray good = readFile(path(QStringLiteral("good.bak")));
    // The fixed seed gives the same 300 damaged archives on every run.
    QRandomGenerator gen(2024);
    int exceptions = 0, errors = 0;
    for (int round = 0; round < 300; ++round) {
        QByteArray bad = good;
        // round % 3 picks the damage: a few changed bytes, a cut, or four bytes somewhere set to
        // an extreme length.
        const int kind = round % 3;
        if (kind == 0) { // a few bytes changed
            for (int k = 0, n = 1 + gen.bounded(4); k < n; ++k)
                bad[gen.bounded(int(bad.size()))] = char(gen.bounded(256));
        } else if (kind == 1) { // cut short
            bad.truncate(gen.bounded(int(bad.size())));
        } else { // a length field set to an extreme
            static const qint32 extremes[] = {INT_MIN, -16385, -1, 1, 16385, INT_MAX};
            // The start is drawn below size - 4, so the four written bytes stay inside the
            // archive.
            bad.replace(gen.bounded(int(bad.size()) - 4), 4, le32(extremes[gen.bounded(6)]));
        }
        writeFile(path(QStringLiteral("bad.bak")), bad);
        // Read on the calling thread alone, then with threads: the same
        // outcome, events and files.
        QStringList outcomes[2];
        for (int threads : {1, 2}) {
            // out is cleared before each reader, so both runs start from the same empty target.
            QDir(path(QStringLiteral("out"))).removeRecursively();
            TBackupFile reader;
            reader.Threads = threads;
            QStringList &seen = outcomes[threads - 1];
            // Even rounds restore with full paths, odd ones by bare names.
            reader.RestoreFullPath = round % 2 == 0;
            reader.OnError = [&](TBackupFile &, int code, const QString &) {
                seen << QStringLiteral("error %1").arg(code);
            };
            // The good archive has one volume, so any disk prompt comes from the damage; it is
            // refused.
            reader.OnNeedDisk = [](TBackupFile &, quint16, bool &cont) { cont = false; };
            reader.OnProgress = [&](TBackupFile &, const QString &name, int percent, bool &) {
                seen << QStringLiteral("progress %1 %2").arg(name).arg(percent);
            };
            try {
                // A true result prints as "result 1", which the checks below look for.
                seen << QStringLiteral("result %1")
                            .arg(reader.Restore(path(QStringLiteral("bad.bak")), path(QStringLiteral("out"))));
            } catch (const ArchiveError &e) {
                seen << QStringLiteral("exception ") + e.message();
            }
            seen << QStringLiteral("detail ") + reader.ErrorDetail()
                 << QStringLiteral("files %1").arg(reader.FileCount());
            seen << describe(snapshot(path(QStringLiteral("out"))));
        }
        // Result, events, detail, file count and the target tree must all match between one thread
        // and two.
        QCOMPARE(outcomes[1], outcomes[0]);
        const bool ok = outcomes[0].contains(QStringLiteral("result 1"));
        // The "files N" line parsed back into N, e.g. "files 0" gives 0.
        const int fileCount = outcomes[0].filter(QRegularExpression(QStringLiteral("^files "))).value(0).mid(6).toInt();
        exceptions += outcomes[0].filter(QRegularExpression(QStringLiteral("^exception "))).size();
        errors += outcomes[0].filter(QRegularExpression(QStringLiteral("^error "))).size();
        const QStringList top = QDir(tmp_->path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot);
        // The temporary folder keeps its four entries, or three when out was never created:
        // nothing is written beside the target.
        QVERIFY2(top == (QStringList{"bad.bak", "good.bak", "out", "src"}) ||
                     top == (QStringList{"bad.bak", "good.bak", "src"}),
                 qPrintable(top.join(',')));
        // A failed restore wrote nothing into the target, not even a temporary file.
        if (!ok) {
            QCOMPARE(fileCount, 0);
            QDirIterator files(path(QStringLiteral("out")), QDir::Files | QDir::Hidden | QDir::System,
                               QDirIterator::Subdirectories);
            QVERIFY2(!files.hasNext(), qPrintable(files.hasNext() ? files.next() : QString()));
        }
        QDir(path(QStringLiteral("out"))).removeRecursively();
    }
    // Both kinds of failure must occur over the 300 rounds, so both paths are reached.
    QVERIFY(exceptions > 0);
    QVERIFY(errors > 0);
}

void TestArchive::writeFailuresReportTheirCodes()
{
    writeFile(path(QStringLiteral("d/x.dat")), "x");
    TBackupFile bf;
    QList<int> reported;
    bf.OnError = [&](TBackupFile &, int code, const QString &text) {
        reported << code;
        QCOMPARE(text, ErrorText(code));
    };
    // The archive cannot be created.
    QVERIFY(!bf.Backup({path(QStringLiteral("d/*"))}, path(QStringLiteral("missing/dir/a.bak"))));
    // Code 4 when the archive's folder does not exist.
    QCOMPARE(reported, QList<int>{4});

    // The file list cannot be saved: error 7, a header and no end marker.
    reported.clear();
    const QByteArray tempDir = qgetenv("TMPDIR");
    writeFile(path(QStringLiteral("not-a-dir")), "");
    qputenv("TMPDIR", path(QStringLiteral("not-a-dir")).toLocal8Bit());
    bf.SaveFileID = true;
    const bool ok = bf.Backup({path(QStringLiteral("d/*"))}, path(QStringLiteral("f.bak")));
    if (tempDir.isNull())
        qunsetenv("TMPDIR");
    else
        qputenv("TMPDIR", tempDir);
    QVERIFY(!ok);
    QCOMPARE(reported, QList<int>{7});
    QVERIFY(!QFileInfo::exists(path(QStringLiteral("f.bak"))));
    // With a handler set no error box is shown.
    QVERIFY(messages_.entries.isEmpty());

    // Without a handler the error box shows the text.
    bf.OnError = nullptr;
    QVERIFY(!bf.Backup({path(QStringLiteral("d/*"))}, path(QStringLiteral("missing/dir/a.bak"))));
    QCOMPARE(messages_.entries.size(), 1);
    QCOMPARE(messages_.entries[0].kind, QStringLiteral("error"));
    QCOMPARE(messages_.entries[0].text, QStringLiteral("Cannot write to archive"));
}

void TestArchive::shrinkingFileEndsWithWriteError()
{
    // Three blocks of table data; at the first block's event the file is cut to 100 bytes.
    writeFile(path(QStringLiteral("s.dat")), tableLike(3 * 16384));
    TBackupFile bf;
    bf.Threads = 1; // every block read when its turn comes
    int blocks = 0;
    bf.OnProgress = [&](TBackupFile &, const QString &name, int, bool &) {
        if (!name.isEmpty() && ++blocks == 1)
            QVERIFY(QFile::resize(path(QStringLiteral("s.dat")), 100));
    };
    QList<int> reported;
    bf.OnError = [&](TBackupFile &, int code, const QString &) { reported << code; };
    QVERIFY(!bf.Backup({path(QStringLiteral("s.dat"))}, path(QStringLiteral("s.bak"))));
    QCOMPARE(bf.ErrorCode(), int(errCannotWriteArchive));
    QCOMPARE(reported, QList<int>{4});
    QCOMPARE(blocks, 1); // the second read finds the file at its end
}

void TestArchive::eventsAndCancel()
{
    writeFile(path(QStringLiteral("e/a.dat")), tableLike(20000));
    writeFile(path(QStringLiteral("e/b.dat")), tableLike(100));
    TBackupFile bf;
    QStringList seen;
    bf.OnProgress = [&](TBackupFile &, const QString &name, int percent, bool &) {
        seen << QStringLiteral("%1 %2").arg(QFileInfo(name).fileName()).arg(percent);
    };
    QVERIFY(bf.Backup({path(QStringLiteral("e/*"))}, path(QStringLiteral("p.bak"))));
    // A start event with an empty name and 0, one event per block with the percent of all bytes
    // done, rounded down, then an empty-named 100. a.dat's first block is 16384 of 20100 bytes, 81
    // percent; after its second, 20000 of 20100 is 99.
    QCOMPARE(seen, (QStringList{" 0", "a.dat 81", "a.dat 99", "b.dat 100", " 100"}));

    // Restore: progress per restored block; OnRestoreFile may rename; OnFileRestored sees the open file.
    seen.clear();
    QStringList restoredNames;
    // OnRestoreFile may change the name, even to a folder outside the target: b.dat goes to
    // renamed/b.new.
    bf.OnRestoreFile = [&](TBackupFile &, QString &name, quint32, bool &) {
        if (name.endsWith(QLatin1String("b.dat")))
            name = path(QStringLiteral("renamed/b.new"));
    };
    bf.OnFileRestored = [&](TBackupFile &, QString &name, QIODevice &stream) {
        restoredNames << QStringLiteral("%1 %2").arg(QFileInfo(name).fileName()).arg(stream.size());
    };
    QVERIFY(bf.Restore(path(QStringLiteral("p.bak")), path(QStringLiteral("r"))));
    // A restore has no start event, and b.dat's event carries the new name.
    QCOMPARE(seen, (QStringList{"a.dat 81", "a.dat 99", "b.new 100", " 100"}));
    // OnFileRestored sees the written file's stream, whose size is the file's full length.
    QCOMPARE(restoredNames, (QStringList{"a.dat 20000", "b.new 100"}));
    QCOMPARE(readFile(path(QStringLiteral("renamed/b.new"))), tableLike(100));

    // Cancelled from the progress event after the first block: no error, and
    // the archive of that name is the one written before.
    QList<int> reported;
    bf.OnError = [&](TBackupFile &, int code, const QString &) { reported << code; };
    const QByteArray previous = readFile(path(QStringLiteral("p.bak")));
    int blocks = 0;
    // Cancels at the first block's event; the empty-named start event is let through.
    bf.OnProgress = [&](TBackupFile &, const QString &name, int, bool &cont) {
        if (!name.isEmpty()) {
            ++blocks;
            cont = false;
        }
    };
    QVERIFY(!bf.Backup({path(QStringLiteral("e/*"))}, path(QStringLiteral("p.bak"))));
    QCOMPARE(blocks, 1);
    // The cancelled backup left the earlier p.bak byte for byte.
    QCOMPARE(readFile(path(QStringLiteral("p.bak"))), previous);
    QVERIFY(reported.isEmpty());
    QVERIFY(messages_.entries.isEmpty());
}

// Blocks deflated on several threads give the archive, volume by volume and
// byte by byte, that the single-threaded writer gives, with the same events.
void TestArchive::threadedMatchesSingleThreaded_data()
{
    QTest::addColumn<int>("level");
    QTest::addColumn<qint64>("maxSize");
    QTest::addColumn<int>("mixedSize");

    const int mib = 1024 * 1024;
    QTest::newRow("level 0") << int(clNone) << qint64(0) << 3 * mib;
    QTest::newRow("level 1") << int(clFastest) << qint64(0) << 3 * mib;
    QTest::newRow("default level") << int(clDefault) << qint64(0) << 3 * mib;
    QTest::newRow("level 9") << int(clMax) << qint64(0) << 3 * mib;
    QTest::newRow("level 1, volumes of 200000 bytes") << int(clFastest) << qint64(200000) << 3 * mib;
    QTest::newRow("level 0, volumes of 40000 bytes") << int(clNone) << qint64(40000) << mib;
    // 16489, the smallest MaxSize accepted, gives one block per volume.
    QTest::newRow("level 9, volumes of 16489 bytes (one block each)") << int(clMax) << qint64(16489) << mib / 4;
}

void TestArchive::threadedMatchesSingleThreaded()
{
    QFETCH(int, level);
    QFETCH(qint64, maxSize);
    QFETCH(int, mixedSize);
    // Files cover empty, one byte, exactly one block, one block and one byte, mixed data, and a
    // file after it; the number prefixes fix the name order.
    writeFile(path(QStringLiteral("src/0-empty.dat")), QByteArray());
    writeFile(path(QStringLiteral("src/1-byte.dat")), "x");
    writeFile(path(QStringLiteral("src/2-block.dat")), tableLike(16384));
    writeFile(path(QStringLiteral("src/3-block-and-one.dat")), randomBytes(16385, 5));
    const QByteArray mixed = mixedBytes(mixedSize, 9);
    writeFile(path(QStringLiteral("src/4-mixed.dat")), mixed);
    writeFile(path(QStringLiteral("src/5-after.dat")), tableLike(40000));
    const QStringList patterns{path(QStringLiteral("src/*"))};
    const auto lvl = TCompressionLevel(level);

    const BackupRun single = runBackup(1, patterns, path(QStringLiteral("one")), lvl, maxSize);
    QVERIFY(single.ok);
    // A MaxSize gives several volumes; without one there is a single volume.
    QCOMPARE(single.volumes.size() > 1, maxSize > 0);
    // Thread counts 2, 3 and 0 must each give the single-threaded archive and events.
    for (int threads : {2, 3, 0}) {
        const BackupRun multi = runBackup(threads, patterns, path(QStringLiteral("many%1").arg(threads)), lvl, maxSize);
        QVERIFY(multi.ok);
        // Every callback must run on the calling thread, workers or not.
        QVERIFY(!multi.eventsOffThread);
        QCOMPARE(multi.events, single.events);
        QCOMPARE(multi.volumes.size(), single.volumes.size());
        for (int k = 0; k < single.volumes.size(); ++k)
            QVERIFY2(multi.volumes[k] == single.volumes[k], qPrintable(QStringLiteral("volume %1").arg(k + 1)));
    }

    // A restore cancelled part-way: the same events with and without
    // threads, and nothing in the target.
    QStringList cancelled[2];
    for (int threads : {1, 2}) {
        TBackupFile reader;
        reader.Threads = threads;
        reader.OnNeedDisk = [](TBackupFile &, quint16, bool &cont) { cont = true; };
        int blocks = 0;
        QStringList &seen = cancelled[threads - 1];
        reader.OnProgress = [&](TBackupFile &, const QString &name, int percent, bool &cont) {
            seen << QStringLiteral("progress %1 %2").arg(QFileInfo(name).fileName()).arg(percent);
            // The 12th progress event, counted over all names, cancels the restore.
            if (++blocks == 12)
                cont = false;
        };
        const QString out = path(QStringLiteral("cancelled%1").arg(threads));
        QVERIFY(!reader.Restore(path(QStringLiteral("one/a.bak")), out));
        QCOMPARE(reader.ErrorCode(), 0);
        QVERIFY(QDir(out).isEmpty(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot));
    }
    QCOMPARE(cancelled[1], cancelled[0]);
    QCOMPARE(cancelled[0].size(), 13); // 12 blocks and the end

    // Read back with and without threads.
    for (int threads : {1, 2}) {
        TBackupFile reader;
        reader.Threads = threads;
        reader.OnNeedDisk = [](TBackupFile &, quint16, bool &cont) { cont = true; };
        const QString out = path(QStringLiteral("restored%1").arg(threads));
        QVERIFY2(reader.Restore(path(QStringLiteral("one/a.bak")), out),
                 qPrintable(QStringLiteral("code %1: %2").arg(reader.ErrorCode()).arg(reader.ErrorDetail())));
        QCOMPARE(readFile(out + QStringLiteral("/4-mixed.dat")), mixed);
        QCOMPARE(readFile(out + QStringLiteral("/3-block-and-one.dat")), randomBytes(16385, 5));
        QCOMPARE(readFile(out + QStringLiteral("/0-empty.dat")), QByteArray());
        // The empty file is created on restore, not skipped.
        QVERIFY(QFileInfo::exists(out + QStringLiteral("/0-empty.dat")));
    }
}

// Blocks that need no worker (stored blocks, section ends) are done the
// moment they are handed over and may be taken back before any worker
// wakes. A run of them, then a costly block and cheap ones in the places
// just given back: each block must come back with its own result, never one
// worked on twice or left half-done by a worker that fell behind.
void TestArchive::poolGivesEveryBlockItsOwnResult()
{
    // Inputs and the results the single-threaded pool gives for them.
    QList<QByteArray> inputs;
    QRandomGenerator gen(11);
    for (int i = 0; i < 3; ++i) {
        // Few distinct letters: long hash chains, a slow block at level 9.
        QByteArray costly(kArchiveBlock, Qt::Uninitialized);
        for (char &c : costly)
            c = char('a' + gen.bounded(4));
        inputs << costly;
    }
    for (int i = 0; i < 5; ++i)
        inputs << randomBytes(1 + i * 7, 20 + quint32(i));
    QList<QPair<int, QByteArray>> expected;
    {
        // The pool built with 0 is the single-threaded one; its results serve as the reference for
        // each input.
        BlockPool single(BlockPool::Deflate, 0, 9);
        for (const QByteArray &in : inputs) {
            PoolBlock &b = single.next();
            b.kind = PoolBlock::Data;
            b.n = int(in.size());
            // b.in is filled in place before submit, and b.n says how many of its bytes count.
            std::memcpy(b.in.data(), in.constData(), size_t(in.size()));
            single.submit();
            const PoolBlock &r = single.head();
            QCOMPARE(r.result, PoolBlock::Compressed);
            expected.append({int(r.result), QByteArray(r.out.data(), r.outLength)});
            single.pop();
        }
    }

    BlockPool pool(BlockPool::Deflate, 2, 9);
    std::deque<int> order; // input of each block handed over, -1 for a stored one
    auto hand = [&](int input) {
        PoolBlock &b = pool.next();
        // A negative input hands over a stored block holding "stored", which needs no worker.
        b.kind = input < 0 ? PoolBlock::Raw : PoolBlock::Data;
        const QByteArray in = input < 0 ? QByteArray("stored") : inputs[input];
        b.n = int(in.size());
        std::memcpy(b.in.data(), in.constData(), size_t(in.size()));
        pool.submit();
        order.push_back(input);
    };
    // Takes the oldest block back; what is wrong with it, or nothing.
    int checked = 0;
    auto takeBack = [&] {
        const PoolBlock &b = pool.head();
        const int input = order.front();
        order.pop_front();
        // A stored block must come back unchanged; a data block must match the reference result
        // and bytes for its input.
        const bool right = input < 0 ? b.kind == PoolBlock::Raw && QByteArray(b.in.data(), b.n) == "stored"
                                     : int(b.result) == expected[input].first &&
                                           QByteArray(b.out.data(), b.outLength) == expected[input].second;
        pool.pop();
        ++checked;
        return right ? QString()
                     : QStringLiteral("block %1 (input %2) came back with another result").arg(checked - 1).arg(input);
    };
    QString wrong;
    int places = 0;
    // Stored blocks fill every place, counting how many blocks the pool holds at once.
    while (pool.hasRoom()) {
        hand(-1);
        ++places;
    }
    while (!pool.empty() && wrong.isEmpty())
        wrong = takeBack();
    QVERIFY2(wrong.isEmpty(), qPrintable(wrong));
    // More than two places, so that lag below takes several values.
    QVERIFY(places > 2);

    for (int round = 0; round < 60 && wrong.isEmpty(); ++round) {
        // lag runs from 1 to places - 1 as the rounds go on, e.g. with 8 places 1, 2, ..., 7, then
        // 1 again.
        const int lag = 1 + round % (places - 1);
        for (int i = 0; i < lag; ++i)
            hand(-1);
        while (!pool.empty() && wrong.isEmpty())
            wrong = takeBack();
        // Stored blocks, then work in the places given back just now.
        for (int i = lag; i < places; ++i)
            hand(-1);
        // The first of the lag blocks is a costly input (0 to 2), the rest are small ones (3 to
        // 7), all in places freed just now.
        for (int i = 0; i < lag; ++i)
            hand(i == 0 ? round % 3 : 3 + (round + i) % 5);
        // Take back and hand over more work as places free up.
        for (int more = 0; more < places && wrong.isEmpty(); ++more) {
            wrong = takeBack();
            // Odd turns hand over a costly input, even turns a small one, so slow and quick blocks
            // mix.
            hand(more % 2 ? more % 3 : 3 + more % 5);
        }
        while (!pool.empty() && wrong.isEmpty())
            wrong = takeBack();
    }
    QVERIFY2(wrong.isEmpty(), qPrintable(wrong));
}

// A backup that is cancelled or fails part-way writes, with threads, exactly
// what the single-threaded writer writes up to that point and nothing more,
// and reports the same code. The caller's stream keeps what was written.
void TestArchive::threadedStopsWhereSingleThreadedStops_data()
{
    QTest::addColumn<QString>("stop");
    QTest::addColumn<int>("error");
    QTest::newRow("cancelled from the progress event") << QStringLiteral("cancel") << 0;
    // errCannotReadFile when b.dat has turned into a folder.
    QTest::newRow("the next file cannot be opened") << QStringLiteral("unreadable") << int(errCannotReadFile);
}

void TestArchive::threadedStopsWhereSingleThreadedStops()
{
    QFETCH(QString, stop);
    QFETCH(int, error);
    // a.dat holds 40 blocks, so both stop points come well into the backup.
    const int blocks = 40;
    const QString a = path(QStringLiteral("src/a.dat")), b = path(QStringLiteral("src/b.dat"));
    BackupRun runs[2];
    // Runs twice, one thread and then two, rebuilding src each time since the "unreadable" row
    // turns b.dat into a folder.
    for (int i = 0; i < 2; ++i) {
        writeFile(path(QStringLiteral("src/0.dat")), "first");
        writeFile(a, mixedBytes(blocks * 16384, 3));
        // Removes the folder the previous run may have left before b.dat is written again.
        QDir(b).removeRecursively();
        writeFile(b, tableLike(1000));
        int block = 0;
        auto onEvent = [&](const QString &name, bool &cont) {
            if (name.isEmpty())
                return;
            ++block;
            // 0.dat's single block gives the first counted event, so cancelling at the 6th leaves
            // a.dat with 5 blocks.
            if (stop == QLatin1String("cancel") && block == 6)
                cont = false;
            // Event 41 is the last of a.dat's 40 blocks, counted after 0.dat's; b.dat is swapped
            // for a folder before its turn.
            if (stop == QLatin1String("unreadable") && block == blocks + 1) {
                // A folder in the next file's place: opening it for its entry fails.
                QVERIFY(QFile::remove(b));
                QVERIFY(QDir().mkpath(b));
            }
        };
        // Both runs write into a buffer at level 1 with no size limit.
        runs[i] = runBackup(i == 0 ? 1 : 2, {path(QStringLiteral("src/*"))}, QString(), clFastest, 0, true, onEvent);
    }
    const BackupRun &single = runs[0], &multi = runs[1];
    QVERIFY(!single.ok && !multi.ok);
    QCOMPARE(single.error, error);
    QCOMPARE(multi.error, error);
    QVERIFY(!multi.eventsOffThread);
    QCOMPARE(multi.events, single.events);
    QCOMPARE(multi.volumes, single.volumes);
    // A cancel stops after the block whose event cancelled: its section end
    // follows and nothing more.
    const Volume v = parseVolume(single.volumes[0], true);
    // Two items: 0.dat and a.dat, cut off or complete; b.dat's half-written entry stops the walk.
    QCOMPARE(v.items.size(), 2);
    // In the "unreadable" row the stream ends with b.dat's name length and name: the entry was
    // begun before opening the file failed.
    if (stop == QLatin1String("cancel"))
        QCOMPARE(v.items[1].blocks.size(), 5);
    else // and then the next entry's name
        QVERIFY(single.volumes[0].endsWith(le32(qint32(stored(QStringLiteral("src/b.dat")).size())) +
                                           stored(QStringLiteral("src/b.dat")).toLatin1()));
}

// With threads the file is read ahead of the blocks written; a file that
// ends before its size meanwhile still stops the backup with error 4.
void TestArchive::shrinkingFileReadAheadEndsWithWriteError()
{
    // The file is cut to 100 bytes at the first block's event; it holds 60 blocks, so the stop can
    // be seen to come before the last.
    const int size = 60 * 16384;
    writeFile(path(QStringLiteral("s.dat")), tableLike(size));
    TBackupFile bf;
    bf.Threads = 2;
    int blocks = 0;
    bf.OnProgress = [&](TBackupFile &, const QString &name, int, bool &) {
        if (!name.isEmpty() && ++blocks == 1)
            QVERIFY(QFile::resize(path(QStringLiteral("s.dat")), 100));
    };
    QList<int> reported;
    bf.OnError = [&](TBackupFile &, int code, const QString &) { reported << code; };
    QVERIFY(!bf.Backup({path(QStringLiteral("s.dat"))}, path(QStringLiteral("s.bak"))));
    QCOMPARE(bf.ErrorCode(), int(errCannotWriteArchive));
    QCOMPARE(reported, QList<int>{4});
    // Events may come for blocks already read ahead, but fewer than all 60.
    QVERIFY(blocks >= 1 && blocks < size / 16384);
    QVERIFY(!QFileInfo::exists(path(QStringLiteral("s.bak"))));
}

void TestArchive::callerStream()
{
    writeFile(path(QStringLiteral("s/one.dat")), tableLike(50000));
    writeFile(path(QStringLiteral("s/two.dat")), randomBytes(1000, 3));
    QBuffer buffer;
    QVERIFY(buffer.open(QIODevice::ReadWrite));
    TBackupFile bf;
    bf.setStream(&buffer);
    bf.MaxSize = 20000; // no volumes on a stream
    QVERIFY(bf.Backup({path(QStringLiteral("s/*"))}, kStreamName));
    // kStreamName only selects the stream; no file of that name is made.
    QVERIFY(!QFileInfo::exists(kStreamName));
    writeFile(path(QStringLiteral("file.bak")), buffer.data());
    bf.MaxSize = 0;
    QVERIFY(bf.Backup({path(QStringLiteral("s/*"))}, path(QStringLiteral("file.bak"))));
    // The stream got byte for byte what a file backup with no MaxSize writes.
    QCOMPARE(buffer.data(), readFile(path(QStringLiteral("file.bak"))));

    buffer.seek(0);
    QVERIFY(bf.Restore(kStreamName, path(QStringLiteral("r"))));
    QCOMPARE(readFile(path(QStringLiteral("r/one.dat"))), tableLike(50000));
    QCOMPARE(readFile(path(QStringLiteral("r/two.dat"))), randomBytes(1000, 3));
    TBackupFile none;
    // A reader with no stream set fails for kStreamName.
    QVERIFY(!none.Restore(kStreamName, path(QStringLiteral("r"))));

    // Volumes from streams: the disk event hands over the next volume's stream.
    const QByteArray big = randomBytes(3 * 16384, 8);
    writeFile(path(QStringLiteral("v/big.dat")), big);
    bf.MaxSize = 40000;
    bf.OnNeedDisk = [](TBackupFile &, quint16, bool &cont) { cont = true; };
    QVERIFY(bf.Backup({path(QStringLiteral("v/*"))}, path(QStringLiteral("v.bak"))));
    QBuffer first, second;
    first.setData(readFile(path(QStringLiteral("v.bak"))));
    second.setData(readFile(path(QStringLiteral("v.002"))));
    QVERIFY(first.open(QIODevice::ReadOnly) && second.open(QIODevice::ReadOnly));
    TBackupFile reader;
    reader.setStream(&first);
    QList<int> disks;
    reader.OnNeedDisk = [&](TBackupFile &self, quint16 disk, bool &cont) {
        disks << disk;
        // At the prompt the handler hands the reader the second volume's buffer.
        self.setStream(&second);
        cont = true;
    };
    QVERIFY(reader.Restore(kStreamName, path(QStringLiteral("rv"))));
    QCOMPARE(disks, QList<int>{2});
    QCOMPARE(readFile(path(QStringLiteral("rv/big.dat"))), big);
}

void TestArchive::propertiesAndIncrementalMode()
{
    TBackupFile bf;
    bf.setVersion(QStringLiteral("9.99"));
    // setVersion has no effect: Version stays "5.00".
    QCOMPARE(bf.Version(), QStringLiteral("5.00"));
    // Defaults: back up all, level clFastest, restore all, no size limit, every flag off and an
    // empty title.
    QCOMPARE(bf.BackupMode(), bmAll);
    QCOMPARE(bf.CompressionLevel, clFastest);
    QCOMPARE(bf.RestoreMode, rmAll);
    QCOMPARE(bf.MaxSize, qint64(0));
    QVERIFY(!bf.SetArchiveFlag && !bf.RestoreFullPath && !bf.SaveFileID && bf.BackupTitle.isEmpty());
    bf.setBackupMode(bmIncremental);
    // Incremental mode turns SetArchiveFlag on.
    QVERIFY(bf.SetArchiveFlag);
    // No archive attribute here: an incremental backup takes every file and changes none.
    writeFile(path(QStringLiteral("i/a.dat")), "a");
    writeFile(path(QStringLiteral("i/b.dat")), "b");
    const QFileInfo before(path(QStringLiteral("i/a.dat")));
    QVERIFY(bf.Backup({path(QStringLiteral("i/*"))}, path(QStringLiteral("i.bak"))));
    QCOMPARE(bf.FileCount(), 2);
    QCOMPARE(QFileInfo(path(QStringLiteral("i/a.dat"))).lastModified(), before.lastModified());
    QCOMPARE(QFileInfo(path(QStringLiteral("i/a.dat"))).permissions(), before.permissions());
}

void TestArchive::dosDateTime_data()
{
    QTest::addColumn<QDateTime>("time");
    QTest::addColumn<quint32>("dos");
    QTest::addColumn<QDateTime>("back");

    QTest::newRow("worked example") << kWhen << kWhenDos << kWhen;
    // kWhen plus one second is 31 seconds, stored as 15 twos, so it reads back as kWhen.
    QTest::newRow("odd seconds round down") << kWhen.addSecs(1) << kWhenDos << kWhen;
    // 1980-01-01 has year 0, month 1<<21 and day 1<<16, which make 0x00210000.
    QTest::newRow("earliest") << QDateTime(QDate(1980, 1, 1), QTime(0, 0)) << quint32(0x00210000)
                              << QDateTime(QDate(1980, 1, 1), QTime(0, 0));
    QTest::newRow("before 1980 clamps") << QDateTime(QDate(1970, 1, 2), QTime(3, 4)) << quint32(0x00210000)
                                        << QDateTime(QDate(1980, 1, 1), QTime(0, 0));
    // 2107 is year 127, the field's largest: 127<<25 | 12<<21 | 31<<16 | 23<<11 | 59<<5 | 29 is
    // 0xFF9FBF7D.
    QTest::newRow("latest") << QDateTime(QDate(2107, 12, 31), QTime(23, 59, 58)) << quint32(0xFF9FBF7D)
                            << QDateTime(QDate(2107, 12, 31), QTime(23, 59, 58));
    // An invalid time encodes as the earliest date, the same as a time before 1980.
    QTest::newRow("invalid") << QDateTime() << quint32(0x00210000) << QDateTime(QDate(1980, 1, 1), QTime(0, 0));
}

void TestArchive::dosDateTime()
{
    QFETCH(QDateTime, time);
    QFETCH(quint32, dos);
    QFETCH(QDateTime, back);
    QCOMPARE(ToDosDateTime(time), dos);
    QCOMPARE(FromDosDateTime(dos), back);
    // Fields that are no date read as an invalid time (and are not set on a restored file).
    QVERIFY(!FromDosDateTime(0).isValid());
    QVERIFY(!FromDosDateTime(kWhenDos | 0x1F).isValid()); // 62 seconds
    QCOMPARE(ErrorText(4), QStringLiteral("Cannot write to archive"));
    // Code 2 has no text.
    QCOMPARE(ErrorText(2), QString());
}

QTEST_GUILESS_MAIN(TestArchive)
#include "test_archive.moc"
