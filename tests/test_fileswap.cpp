// Putting new files in place of current ones, all or nothing.
#include "util/fileswap.h"

#include "support/foldersnapshot.h"

#include <QTemporaryDir>
#include <QtTest>

#include <unistd.h>

using util::FileSwap;

namespace {

// Creates or empties path and writes bytes into it. A failed open or a short write is recorded
// through QVERIFY2 and QCOMPARE, which return from this helper only, so the calling test goes on
// and fails at its own later checks.
void writeFile(const QString &path, const QByteArray &bytes)
{
    QFile f(path);
    QVERIFY2(f.open(QIODevice::WriteOnly | QIODevice::Truncate), qPrintable(path));
    QCOMPARE(f.write(bytes), bytes.size());
}

// Makes link a symbolic link whose text is pointee, with both paths in the file system's encoding.
// The pointee need not exist, which is how linkAtTarget builds a dangling link. Returns false when
// symlink fails, for instance when link already exists.
bool makeLink(const QString &pointee, const QString &link)
{
    return ::symlink(QFile::encodeName(pointee).constData(), QFile::encodeName(link).constData()) == 0;
}

} // namespace

// Each test function, and each of its data rows, runs in a fresh temporary folder built by init:
// data holds the targets and staging holds the sources.
class TestFileSwap : public QObject {
    Q_OBJECT
private slots:
    void init();
    void swap_data();
    void swap();
    void linkAtTarget_data();
    void linkAtTarget();

private:
    // Held by pointer so init can replace it; the folder it replaces is removed with its contents,
    // so no file of one row reaches the next.
    std::unique_ptr<QTemporaryDir> tmp_;
    QString data_, staging_;
    std::vector<FileSwap::Item> items(const QStringList &names) const;
};

void TestFileSwap::init()
{
    tmp_ = std::make_unique<QTemporaryDir>();
    QVERIFY(tmp_->isValid());
    data_ = tmp_->filePath(QStringLiteral("data"));
    staging_ = tmp_->filePath(QStringLiteral("staging"));
    QVERIFY(QDir().mkpath(data_) && QDir().mkpath(staging_));
}

// Builds one item per name: the source in staging, the target of the same name in data, and the
// second name beside the target. For "a.dat" that gives staging/a.dat, data/a.dat and
// data/a.dat.prev.
std::vector<FileSwap::Item> TestFileSwap::items(const QStringList &names) const
{
    std::vector<FileSwap::Item> list;
    for (const QString &name : names) {
        FileSwap::Item item;
        item.source = QDir(staging_).filePath(name);
        item.target = QDir(data_).filePath(name);
        item.previous = item.target + QStringLiteral(".prev");
        list.push_back(item);
    }
    return list;
}

// Three files, the second one new; failAt names the item whose rename fails
// (its source is gone), -1 none. A failure leaves the targets exactly as they
// were (no second name left over either); the new files go back to their
// sources when they are kept, else the replaced ones are dropped and those
// not reached stay where they are.
void TestFileSwap::swap_data()
{
    // The two loops give eight rows: four failure points (none, first, second, third) for each way
    // of treating the sources.
    QTest::addColumn<int>("failAt");
    QTest::addColumn<bool>("keepSources");
    for (bool keep : {false, true}) {
        for (int failAt : {-1, 0, 1, 2})
            QTest::addRow("fail at %d, %s", failAt, keep ? "keep sources" : "drop sources") << failAt << keep;
    }
}

// a.dat and c.dat exist in data and b.dat does not. A leftover a.dat.prev with other bytes shows
// that linkPrevious replaces a stale second name instead of keeping it.
void TestFileSwap::swap()
{
    QFETCH(int, failAt);
    QFETCH(bool, keepSources);
    const QStringList names{QStringLiteral("a.dat"), QStringLiteral("b.dat"), QStringLiteral("c.dat")};
    writeFile(QDir(data_).filePath(QStringLiteral("a.dat")), "old a");
    writeFile(QDir(data_).filePath(QStringLiteral("c.dat")), "old c");
    writeFile(QDir(data_).filePath(QStringLiteral("a.dat.prev")), "stale");
    for (const QString &name : names)
        writeFile(QDir(staging_).filePath(name), "new " + name.left(1).toLatin1());
    const Files before = snapshot(data_);

    FileSwap swap(items(names));
    int looked = 0;
    // The callback runs once per item, new or not, so three items give three calls.
    swap.linkPrevious([&] { ++looked; });
    QCOMPARE(looked, 3);
    QCOMPARE(swap.items()[0].existed, true);
    QCOMPARE(swap.items()[1].existed, false);
    QCOMPARE(swap.items()[2].existed, true);
    QVERIFY(swap.items()[0].linked && swap.items()[2].linked);
    // The second name is the current file, and the target is still there.
    QCOMPARE(snapshot(data_).value(QStringLiteral("a.dat.prev")), QByteArray("old a"));
    QCOMPARE(snapshot(data_).value(QStringLiteral("a.dat")), QByteArray("old a"));
    // Deleting the source of item failAt makes its rename the one that fails.
    if (failAt >= 0)
        QVERIFY(QFile::remove(QDir(staging_).filePath(names[failAt])));

    int renamed = 0;
    QString failed, why;
    // replace reports the failing target in failed and a reason in why. removePrevious then runs
    // whatever the result, so the checks below see the folders after both steps.
    const FileSwap::Result result = swap.replace(
        keepSources, [&] { ++renamed; }, failed, why);
    swap.removePrevious();

    if (failAt < 0) {
        QCOMPARE(result, FileSwap::Result::Replaced);
        QCOMPARE(renamed, 3);
        QCOMPARE(snapshot(data_), (Files{{QStringLiteral("a.dat"), "new a"},
                                         {QStringLiteral("b.dat"), "new b"},
                                         {QStringLiteral("c.dat"), "new c"}}));
        QCOMPARE(snapshot(staging_), Files{});
        return;
    }
    QCOMPARE(result, FileSwap::Result::PutBack);
    // The callback also counts the item whose rename fails: failAt 1 gives two calls.
    QCOMPARE(renamed, failAt + 1);
    QCOMPARE(failed, QDir(data_).filePath(names[failAt]));
    QVERIFY(!why.isEmpty());
    // The data folder must equal its first snapshot minus the stale second name: a.dat and c.dat
    // hold their old bytes again, and there is no b.dat.
    Files expectedData = before;
    expectedData.remove(QStringLiteral("a.dat.prev"));
    QCOMPARE(snapshot(data_), expectedData);
    Files expectedStaging;
    // With keepSources every source except the failing one is back in staging. Without it, only
    // the items after failAt, which were never reached, are still there. For failAt 1 that is
    // a.dat and c.dat when sources are kept, and c.dat alone when they are dropped.
    for (int i = 0; i < names.size(); ++i) {
        if (i != failAt && (keepSources || i > failAt))
            expectedStaging.insert(names[i], "new " + names[i].left(1).toLatin1());
    }
    QCOMPARE(snapshot(staging_), expectedStaging);
}

// A link at a target is replaced by the new file, never written through;
// put back, it is the same link again.
void TestFileSwap::linkAtTarget_data()
{
    // dangling leaves the link's pointee unwritten. fail deletes the second source, so the first
    // item, already renamed, has to be put back.
    QTest::addColumn<bool>("dangling");
    QTest::addColumn<bool>("fail");
    QTest::newRow("link") << false << false;
    QTest::newRow("link, put back") << false << true;
    QTest::newRow("dangling link") << true << false;
    QTest::newRow("dangling link, put back") << true << true;
}

void TestFileSwap::linkAtTarget()
{
    QFETCH(bool, dangling);
    QFETCH(bool, fail);
    // The pointee lies in the temporary folder but outside data, so a write through the link would
    // show up there and not among the targets.
    const QString outside = tmp_->filePath(QStringLiteral("outside.dat"));
    if (!dangling)
        writeFile(outside, "outside");
    const QString target = QDir(data_).filePath(QStringLiteral("a.dat"));
    QVERIFY(makeLink(outside, target));
    writeFile(QDir(staging_).filePath(QStringLiteral("a.dat")), "new a");
    writeFile(QDir(staging_).filePath(QStringLiteral("b.dat")), "new b");

    FileSwap swap(items({QStringLiteral("a.dat"), QStringLiteral("b.dat")}));
    swap.linkPrevious();
    // A dangling link also counts as an existing target: the check sees the link itself.
    QVERIFY(swap.items()[0].existed);
    if (fail)
        QVERIFY(QFile::remove(QDir(staging_).filePath(QStringLiteral("b.dat"))));
    QString failed, why;
    // No callback, and the sources are dropped.
    const FileSwap::Result result = swap.replace(false, {}, failed, why);
    swap.removePrevious();

    QCOMPARE(result, fail ? FileSwap::Result::PutBack : FileSwap::Result::Replaced);
    const QFileInfo info(target);
    // After success the target is a plain file with the new bytes. After the put-back it is a link
    // again, with the same pointee.
    QCOMPARE(info.isSymLink(), fail);
    if (fail)
        QCOMPARE(info.symLinkTarget(), outside);
    else
        QCOMPARE(snapshot(data_).value(QStringLiteral("a.dat")), QByteArray("new a"));
    // The pointee exists only when it was written beforehand, and it keeps its bytes, so nothing
    // was created or changed through the link.
    QCOMPARE(QFileInfo::exists(outside), !dangling);
    if (!dangling)
        QCOMPARE(snapshot(tmp_->path()).value(QStringLiteral("outside.dat")), QByteArray("outside"));
    // Both checks are needed: QFileInfo::exists follows links and reports a dangling link as
    // missing, while isSymLink catches a second name left behind as a link.
    QVERIFY(!QFileInfo(target + QStringLiteral(".prev")).isSymLink());
    QVERIFY(!QFileInfo::exists(target + QStringLiteral(".prev")));
}

// Runs the tests under a QCoreApplication, without widgets.
QTEST_GUILESS_MAIN(TestFileSwap)
#include "test_fileswap.moc"
