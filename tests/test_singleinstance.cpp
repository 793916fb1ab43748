/*
 * Tests the single-instance guard: an InstanceLock on a per-user lock file and, through
 * app::SingleInstance and checkSingleInstance, a second lock kept in the data folder. The test
 * binary also serves as the competing process. With --hold it takes only the lock file and records
 * a data folder; with --start it goes through checkSingleInstance. Either way it prints "held" and
 * pauses until killed. Holder starts that copy of this executable through selfPath, which main
 * sets before the tests run, and waits for the line. Each test gets a fresh lock path from init,
 * and cleanup removes the file so no lock carries into the next test.
 */
#include "app/singleinstance.h"
#include "util/instancelock.h"
#include "support/recordingmessages.h"
#include "util/messages.h"

#include <QDir>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

#include <csignal>
#include <optional>
#include <cstdio>
#include <sys/stat.h>
#include <unistd.h>

using instancelock::InstanceLock;
using State = InstanceLock::State;

namespace {

// Path of this test executable. main fills it before qExec, and Holder::start launches it; before
// that it is empty.
QString selfPath;

// Replaces the file's contents with the given bytes. QVERIFY returns from this helper only, so if
// the open fails the failure is recorded and the calling test goes on.
void writeFile(const QString &name, const QByteArray &bytes)
{
    QFile f(name);
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write(bytes);
}

// Another process that takes the lock, records `dataDir` and runs until
// killed; with `asProgram`, it starts as the program does (both locks).
struct Holder {
    QProcess process;
    // Runs this executable with --hold or --start and the two paths, then waits up to ten seconds
    // for output. It succeeds only if the first chunk read begins with "held". A refused child
    // prints "refused" and exits 1, and a timeout also gives false.
    bool start(const QString &lockFile, const QString &dataDir, bool asProgram = false)
    {
        process.start(selfPath, {asProgram ? QStringLiteral("--start") : QStringLiteral("--hold"), lockFile, dataDir});
        return process.waitForReadyRead(10000) && process.readAll().startsWith("held");
    }
    // Kills a child that is still pausing and waits for it, so a failed test leaves no process
    // holding the lock for the next one.
    ~Holder()
    {
        if (process.state() != QProcess::NotRunning) {
            process.kill();
            process.waitForFinished();
        }
    }
};

} // namespace

// Every slot works on lock_ inside dir_, and dir_ lives for the whole run. cleanup removes only
// the lock file, so each test removes the other folders, links and files it makes itself.
class TestSingleInstance : public QObject {
    Q_OBJECT
private slots:
    void init()
    {
        // dir_ is created once with the object; if it were invalid, every path built from it would
        // be meaningless.
        QVERIFY(dir_.isValid());
        lock_ = dir_.filePath(QStringLiteral("pellamy.lock"));
    }
    void cleanup() { QFile::remove(lock_); }

    void secondHolderIsRefused();
    void releasedWhenTheHolderEnds();
    void killedHolderLeavesNoStaleLock();
    void lockNoLiveProcessHoldsIsTakenOver_data();
    void lockNoLiveProcessHoldsIsTakenOver();
    void lockThatCannotBeMadeIsNoSecondInstance_data();
    void lockThatCannotBeMadeIsNoSecondInstance();
    void lockOfAnotherUserIsNotUsed();
    void lockFolder_data();
    void lockFolder();
    void runningDataDir();
    void secondStartOnlyShowsTheMessage();
    void dataFolderLockSeenFromAnotherEnvironment();
    void dataFolderThatCannotBeLocked_data();
    void dataFolderThatCannotBeLocked();
    void firstStartMakesTheDataFolderBeforeItsLock();
    void messageText();

private:
    QTemporaryDir dir_;
    QString lock_;
};

// A second taker is refused both inside one process, through another InstanceLock on the same
// file, and from another process, whose Holder::start then returns false.
void TestSingleInstance::secondHolderIsRefused()
{
    InstanceLock first(lock_);
    QCOMPARE(first.acquire(), State::Held);
    InstanceLock second(lock_);
    QCOMPARE(second.acquire(), State::HeldByOther);
    Holder other;
    QVERIFY(!other.start(lock_, QStringLiteral("/x")));
}

void TestSingleInstance::releasedWhenTheHolderEnds()
{
    {
        InstanceLock first(lock_);
        QCOMPARE(first.acquire(), State::Held);
    }
    InstanceLock again(lock_);
    QCOMPARE(again.acquire(), State::Held);
}

// A holder killed with SIGKILL runs no clean-up, so its file stays. The same InstanceLock that got
// HeldByOther must then get Held, which shows the outcome depends on a live holder, not on the
// file existing.
void TestSingleInstance::killedHolderLeavesNoStaleLock()
{
    Holder holder;
    QVERIFY(holder.start(lock_, dir_.path()));
    InstanceLock mine(lock_);
    QCOMPARE(mine.acquire(), State::HeldByOther);
    ::kill(pid_t(holder.process.processId()), SIGKILL);
    QVERIFY(holder.process.waitForFinished());
    QVERIFY(QFile::exists(lock_)); // left behind, holding the dead process's data
    QCOMPARE(mine.acquire(), State::Held);
}

void TestSingleInstance::lockNoLiveProcessHoldsIsTakenOver_data()
{
    QTest::addColumn<QByteArray>("content");
    // Contents a lock file may have with no live holder: nothing, bytes that are not text (the
    // explicit length 11 keeps the embedded zero byte), this process's own pid as if written
    // before, a pid no process has, and a megabyte of filler.
    QTest::newRow("empty") << QByteArray();
    QTest::newRow("garbage") << QByteArray("\xFF\x00garbage\n\n\n", 11);
    QTest::newRow("pid of this process") << QByteArray::number(QCoreApplication::applicationPid()) +
                                                "\npellamy\nlocalhost\n";
    QTest::newRow("pid of no process") << QByteArray("999999999\n/data/\n");
    QTest::newRow("large") << QByteArray(1 << 20, 'x');
}

// Whatever the file held, acquire succeeds and recordDataDir rewrites it to exactly two lines, the
// pid and the folder. For the large row the final comparison shows the old megabyte was cut off,
// not overwritten in place.
void TestSingleInstance::lockNoLiveProcessHoldsIsTakenOver()
{
    QFETCH(QByteArray, content);
    writeFile(lock_, content);
    InstanceLock lock(lock_);
    QCOMPARE(lock.acquire(), State::Held);
    QVERIFY(lock.recordDataDir(QStringLiteral("/apps/pellamy/data/")));
    QCOMPARE(instancelock::runningDataDir(lock_), QStringLiteral("/apps/pellamy/data/"));
    QFile f(lock_);
    QVERIFY(f.open(QIODevice::ReadOnly));
    QCOMPARE(f.readAll(), QByteArray::number(QCoreApplication::applicationPid()) + "\n/apps/pellamy/data/\n");
}

void TestSingleInstance::lockThatCannotBeMadeIsNoSecondInstance_data()
{
    QTest::addColumn<QString>("kind");
    QTest::newRow("lock file is a folder") << "folder";
    QTest::newRow("lock folder is a file") << "file as folder";
    QTest::newRow("lock file is a symbolic link") << "link";
    QTest::newRow("lock file is a pipe") << "pipe";
}

// A lock that cannot be made says why, and the program starts all the same.
void TestSingleInstance::lockThatCannotBeMadeIsNoSecondInstance()
{
    QFETCH(QString, kind);
    QString lockFile = lock_;
    // Each kind blocks the path in a different way: a folder in its place, a parent path that is a
    // regular file, a symbolic link to a file, or a named pipe made with mkfifo.
    if (kind == QLatin1String("folder")) {
        QVERIFY(QDir(dir_.path()).mkdir(QStringLiteral("pellamy.lock")));
    } else if (kind == QLatin1String("file as folder")) {
        writeFile(dir_.filePath(QStringLiteral("notafolder")), "x");
        lockFile = dir_.filePath(QStringLiteral("notafolder/pellamy.lock"));
    } else if (kind == QLatin1String("link")) {
        writeFile(dir_.filePath(QStringLiteral("target")), "x");
        QVERIFY(QFile::link(dir_.filePath(QStringLiteral("target")), lock_));
    } else {
        QCOMPARE(::mkfifo(QFile::encodeName(lock_).constData(), 0600), 0);
    }
    // Whatever the cause, checkSingleInstance lets the program go on, gives exactly one warning
    // that names the path, and avoids the already-running wording.
    app::SingleInstance instance(lockFile);
    RecordingMessages recorded;
    setMessages(&recorded);
    const bool goOn = app::checkSingleInstance(instance, QStringLiteral("/data/"));
    setMessages(nullptr);
    QVERIFY(goOn);
    QCOMPARE(recorded.entries.size(), 1);
    QCOMPARE(recorded.entries[0].kind, QStringLiteral("warning"));
    QVERIFY2(recorded.entries[0].text.contains(lockFile), qPrintable(recorded.entries[0].text));
    QVERIFY(!recorded.entries[0].text.contains(QStringLiteral("already running")));
    QVERIFY(instancelock::runningDataDir(lockFile).isEmpty());
    // Removes whatever this row made. The calls that target what other rows make find nothing and
    // simply fail, so they need no checks.
    QDir(dir_.path()).rmdir(QStringLiteral("pellamy.lock"));
    QFile::remove(dir_.filePath(QStringLiteral("notafolder")));
    QFile::remove(dir_.filePath(QStringLiteral("target")));
}

void TestSingleInstance::lockOfAnotherUserIsNotUsed()
{
    // Someone else's file where this user's lock goes (a shared temporary
    // folder): it neither blocks the start nor tells a data folder.
    writeFile(lock_, "1\n/data/\n");
    // Handing the file to another owner works only for the superuser, so any other user skips.
    if (::chown(QFile::encodeName(lock_).constData(), 65534, 65534) != 0)
        QSKIP("making a file of another user needs the superuser");
    ::chmod(QFile::encodeName(lock_).constData(), 0666);
    // Even with the file open to everyone, another user's file gives Failed with an error naming
    // another user, and runningDataDir reads no folder from it.
    InstanceLock lock(lock_);
    QCOMPARE(lock.acquire(), State::Failed);
    QVERIFY2(lock.errorString().contains(QStringLiteral("another user")), qPrintable(lock.errorString()));
    QVERIFY(instancelock::runningDataDir(lock_).isEmpty());
}

void TestSingleInstance::lockFolder_data()
{
    // The runtime column is an octal mode for a folder, "file" for a regular file, "missing" for a
    // path never made, or empty for no runtime folder at all.
    QTest::addColumn<QString>("runtime"); // how the runtime folder is
    QTest::addColumn<bool>("used");
    QTest::newRow("private folder") << "0700" << true;
    QTest::newRow("writable by others") << "0777" << false;
    QTest::newRow("writable by the group") << "0770" << false;
    QTest::newRow("not set") << "" << false;
    QTest::newRow("a file") << "file" << false;
    QTest::newRow("missing") << "missing" << false;
}

void TestSingleInstance::lockFolder()
{
    QFETCH(QString, runtime);
    QFETCH(bool, used);
    const QString temp = dir_.filePath(QStringLiteral("tmp"));
    QString run = dir_.filePath(QStringLiteral("run"));
    QVERIFY(QDir().mkpath(temp));
    // A mode string that begins with 0 is read in base 8, so "0700" becomes 448 for chmod.
    // "missing" makes nothing, so run stays a path that does not exist.
    if (runtime == QLatin1String("file"))
        writeFile(run, "x");
    else if (runtime.startsWith(QLatin1Char('0'))) {
        QVERIFY(QDir().mkpath(run));
        QCOMPARE(::chmod(QFile::encodeName(run).constData(), mode_t(runtime.toUInt(nullptr, 8))), 0);
    } else if (runtime.isEmpty())
        run.clear();
    // The runtime folder is used only in the private-folder row. Every other row, including
    // group-writable, falls back to the temporary folder.
    const QString file = instancelock::lockFileFor(run, temp);
    // The temporary folder is shared between users: the name there carries the user's id.
    QCOMPARE(file,
             used ? run + QStringLiteral("/pellamy.lock") : temp + QStringLiteral("/pellamy-%1.lock").arg(::geteuid()));
    {
        // Whichever path is chosen must be lockable straight away.
        InstanceLock lock(file);
        QCOMPARE(lock.acquire(), State::Held);
    }
    QFile::remove(file);
    // run may be a file or a folder, so both removals are tried, and the one that does not fit
    // does nothing.
    if (!run.isEmpty()) {
        QFile::remove(run);
        QDir(run).removeRecursively();
    }
}

// runningDataDir gives a folder only while a live process holds the lock and has recorded one.
void TestSingleInstance::runningDataDir()
{
    QVERIFY(instancelock::runningDataDir(lock_).isEmpty()); // no lock file
    {
        Holder holder;
        QVERIFY(holder.start(lock_, QStringLiteral("/srv/pellamy/data/")));
        QCOMPARE(instancelock::runningDataDir(lock_), QStringLiteral("/srv/pellamy/data/"));
        // Asking takes nothing: a start meanwhile is still refused only by the holder.
        QCOMPARE(instancelock::runningDataDir(lock_), QStringLiteral("/srv/pellamy/data/"));
    }
    // The holder is gone; what it wrote is still there but tells nothing.
    QVERIFY(QFile::exists(lock_));
    QVERIFY(instancelock::runningDataDir(lock_).isEmpty());
    // A fresh acquire records nothing by itself, so the read stays empty until recordDataDir is
    // called.
    InstanceLock lock(lock_);
    QCOMPARE(lock.acquire(), State::Held);
    QVERIFY(instancelock::runningDataDir(lock_).isEmpty()); // held, nothing recorded yet
}

// The first checkSingleInstance both takes the lock and records its data folder, as the
// runningDataDir comparison shows. A second start on the same file, even for another folder, is
// told to stop with one information entry.
void TestSingleInstance::secondStartOnlyShowsTheMessage()
{
    app::SingleInstance first(lock_);
    QVERIFY(app::checkSingleInstance(first, QStringLiteral("/a/data/")));
    QCOMPARE(instancelock::runningDataDir(lock_), QStringLiteral("/a/data/"));
    RecordingMessages recorded;
    setMessages(&recorded);
    app::SingleInstance second(lock_);
    const bool goOn = app::checkSingleInstance(second, QStringLiteral("/b/data/"));
    setMessages(nullptr);
    QVERIFY(!goOn);
    QCOMPARE(recorded.entries.size(), 1);
    QCOMPARE(recorded.entries[0].kind, QStringLiteral("information"));
    QCOMPARE(recorded.entries[0].text, app::kAlreadyRunningMessage);
    // The first instance still holds its lock and its record.
    QCOMPARE(InstanceLock(lock_).acquire(), State::HeldByOther);
    QCOMPARE(instancelock::runningDataDir(lock_), QStringLiteral("/a/data/"));
}

void TestSingleInstance::dataFolderLockSeenFromAnotherEnvironment()
{
    // A program started with one runtime folder; a start and the tools from
    // another find it through its data folder, under any path to it.
    const QString data = dir_.filePath(QStringLiteral("data"));
    QVERIFY(QDir().mkdir(data));
    // The link gives another spelling of the same folder. Together with the trailing slash and
    // data/../data, there are four paths that must all lead to the one holder.
    QVERIFY(QFile::link(data, dir_.filePath(QStringLiteral("link"))));
    // A different lock file, so any refusal below can come only from the data folder's lock.
    const QString otherLock = dir_.filePath(QStringLiteral("other.lock"));
    // With no program running, dataFolderHolder gives an empty optional.
    QVERIFY(!instancelock::dataFolderHolder(data));
    {
        Holder program;
        // asProgram makes the child run checkSingleInstance, so it takes the data folder's lock as
        // well as lock_.
        QVERIFY(program.start(lock_, data + u'/', true));
        const qint64 pid = program.process.processId();
        for (const QString &path : {data, data + u'/', dir_.filePath(QStringLiteral("link")),
                                    dir_.filePath(QStringLiteral("data/../data"))}) {
            QCOMPARE(instancelock::dataFolderHolder(path), std::optional<qint64>(pid));
            QVERIFY2(instancelock::runningOnDataFolder(path).startsWith(
                         QStringLiteral("Pellamy (process %1) is running on ").arg(pid)),
                     qPrintable(instancelock::runningOnDataFolder(path)));
        }
        RecordingMessages recorded;
        setMessages(&recorded);
        app::SingleInstance second(otherLock);
        const bool goOn = app::checkSingleInstance(second, data + u'/');
        setMessages(nullptr);
        QVERIFY(!goOn);
        QCOMPARE(recorded.entries.size(), 1);
        QCOMPARE(recorded.entries[0].text, app::kAlreadyRunningMessage);
        QCOMPARE(instancelock::dataFolderHolder(data), std::optional<qint64>(pid));
        program.process.kill(); // kill -9: the system drops the lock
        QVERIFY(program.process.waitForFinished());
    }
    // The data folder's lock file outlives the killed process, yet it names no holder and gives no
    // running message.
    QVERIFY(QFileInfo::exists(instancelock::dataFolderLockFile(data)));
    QVERIFY(!instancelock::dataFolderHolder(data));
    QVERIFY(instancelock::runningOnDataFolder(data).isEmpty());
    RecordingMessages recorded;
    setMessages(&recorded);
    // A start through otherLock now goes on silently and takes the data folder's lock itself.
    app::SingleInstance next(otherLock);
    const bool goOn = app::checkSingleInstance(next, data + u'/');
    setMessages(nullptr);
    QVERIFY(goOn);
    QVERIFY(recorded.entries.isEmpty());
    QVERIFY(instancelock::dataFolderHolder(data).has_value());
    // otherLock is not lock_, so cleanup would not remove it.
    QFile::remove(otherLock);
}

void TestSingleInstance::dataFolderThatCannotBeLocked_data()
{
    QTest::addColumn<QString>("folder");
    QTest::newRow("missing") << "missing";
    QTest::newRow("read-only") << "readonly";
    QTest::newRow("lock file is a folder") << "lockdir";
}

// Each row makes the data folder's lock impossible in one way: the folder does not exist, the
// folder is not writable, or a folder sits where the lock file goes.
void TestSingleInstance::dataFolderThatCannotBeLocked()
{
    // The program starts without it, silently, and makes no folder.
    QFETCH(QString, folder);
    const QString data = dir_.filePath(folder);
    if (folder == QLatin1String("readonly")) {
        QVERIFY(QDir().mkdir(data));
        QVERIFY(QFile::setPermissions(data, QFile::ReadOwner | QFile::ExeOwner));
        // access checks against the real ids. A user whom the mode does not stop could still
        // write, so the row would prove nothing and is skipped.
        if (::access(QFile::encodeName(data).constData(), W_OK) == 0)
            QSKIP("run with a user whom permissions do not stop");
    } else if (folder == QLatin1String("lockdir")) {
        QVERIFY(QDir().mkpath(instancelock::dataFolderLockFile(data)));
    }
    RecordingMessages recorded;
    setMessages(&recorded);
    app::SingleInstance instance(lock_);
    const bool goOn = app::checkSingleInstance(instance, data + u'/');
    setMessages(nullptr);
    QVERIFY(goOn);
    QVERIFY(recorded.entries.isEmpty());
    QVERIFY(!instancelock::dataFolderHolder(data));
    if (folder == QLatin1String("missing"))
        QVERIFY(!QFileInfo::exists(data));
    // Gives write permission back so the temporary folder can be deleted; for the other rows it
    // touches a missing path or an already writable folder.
    QFile::setPermissions(data, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
}

void TestSingleInstance::firstStartMakesTheDataFolderBeforeItsLock()
{
    // An installed copy's first start makes the data folder once this user's
    // lock is held; the data folder's lock is then taken on that start too.
    const QString data = dir_.filePath(QStringLiteral("made"));
    app::SingleInstance instance(lock_);
    bool madeBeforeLock = false;
    // The callback passed as the third argument sets the flag only if it made the folder and found
    // no data folder lock in it yet, which proves the callback ran before that lock was taken.
    QVERIFY(app::checkSingleInstance(instance, data + u'/', [&] {
        madeBeforeLock = QDir().mkdir(data) && !QFileInfo::exists(instancelock::dataFolderLockFile(data));
    }));
    QVERIFY(madeBeforeLock);
    // Within the same call, this process then becomes the data folder's holder.
    QCOMPARE(instancelock::dataFolderHolder(data), std::optional<qint64>(QCoreApplication::applicationPid()));
}

void TestSingleInstance::messageText()
{
    // The two sentences are joined by a carriage return, not a newline.
    QCOMPARE(app::kAlreadyRunningMessage,
             QStringLiteral("Pellamy is already running.\rDouble-click the Pellamy system tray icon."));
}

// The binary acts as the competing process only with exactly three arguments and a known mode; any
// other command line, including QTest's own options, runs the tests.
int main(int argc, char *argv[])
{
    // --hold LOCKFILE DATADIR: the other process of the tests.
    if (argc == 4 && qstrcmp(argv[1], "--hold") == 0) {
        // The lock object lives until the process is killed, so the lock is held the whole time
        // the parent checks.
        InstanceLock lock(QString::fromLocal8Bit(argv[2]));
        if (lock.acquire() != State::Held || !lock.recordDataDir(QString::fromLocal8Bit(argv[3]))) {
            std::puts("refused");
            return 1;
        }
        // The flush is needed because stdout is a pipe, which is fully buffered, and Holder::start
        // is waiting for this line.
        std::puts("held");
        std::fflush(stdout);
        // pause returns only after a signal handler runs, so the loop keeps the lock until the
        // process is killed.
        for (;;)
            ::pause();
    }
    // --start LOCKFILE DATADIR: a program's start, both locks.
    if (argc == 4 && qstrcmp(argv[1], "--start") == 0) {
        app::SingleInstance instance(QString::fromLocal8Bit(argv[2]));
        if (!app::checkSingleInstance(instance, QString::fromLocal8Bit(argv[3]))) {
            std::puts("refused");
            return 1;
        }
        std::puts("held");
        std::fflush(stdout);
        for (;;)
            ::pause();
    }
    // The QCoreApplication must exist before applicationFilePath is read.
    QCoreApplication app(argc, argv);
    selfPath = QCoreApplication::applicationFilePath();
    TestSingleInstance t;
    return QTest::qExec(&t, argc, argv);
}

#include "test_singleinstance.moc"
