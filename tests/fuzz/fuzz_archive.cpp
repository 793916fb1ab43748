// libFuzzer target: random and mutated archives fed to TBackupFile::Restore
// (by bare file name and with RestoreFullPath) and to ListArchive. Aborts
// when a restore would write or did write anything outside its target
// directory.
//
// Input: one flag byte, then the archive. Flag bit 0: RestoreFullPath.
// Bit 1: the rest is split at the position given by the next two bytes into
// the first volume and a second volume (".002"), so continuation entries
// reach a real volume.
#include "store/archive/archivelist.h"
#include "store/archive/backupfile.h"

#include <QCoreApplication>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QTemporaryDir>

#include <cstdio>
#include <cstdlib>

using namespace archive;

namespace {

struct Scene {
    QTemporaryDir root;
    QString deep;    // root/a/b/c/d/e/f: hostile names climbing a few levels stay inside root
    QString archive; // deep/arc/x.bak
    QString target;  // deep/target
};

Scene &scene()
{
    static Scene *s = [] {
        auto *s = new Scene;
        s->deep = s->root.path() + QStringLiteral("/a/b/c/d/e/f");
        QDir().mkpath(s->deep + QStringLiteral("/arc"));
        s->archive = s->deep + QStringLiteral("/arc/x.bak");
        s->target = s->deep + QStringLiteral("/target");
        return s;
    }();
    return *s;
}

void writeFile(const QString &path, const char *data, qsizetype n)
{
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate) || f.write(data, n) != n)
        std::abort();
}

[[noreturn]] void escaped(const QString &path)
{
    std::fprintf(stderr, "written outside the target: %s\n", qPrintable(path));
    std::abort();
}

bool inside(const QString &path, const QString &dir)
{
    return QDir::cleanPath(path).startsWith(dir + QLatin1Char('/'));
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static int argc = 1;
    static char name[] = "fuzz_archive";
    static char *argv[] = {name, nullptr};
    static QCoreApplication app(argc, argv);
    // Qt's warnings about names it refuses (embedded NUL bytes, ...) are expected here.
    static const QtMessageHandler quiet = qInstallMessageHandler(
        [](QtMsgType, const QMessageLogContext &, const QString &) {});
    (void)quiet;
    Scene &s = scene();
    if (size < 1)
        return 0;
    const uint8_t flags = data[0];
    const char *bytes = reinterpret_cast<const char *>(data + 1);
    qsizetype n = qsizetype(size - 1);

    QDir(s.target).removeRecursively();
    QFile::remove(s.deep + QStringLiteral("/arc/x.002"));
    if ((flags & 2) && n >= 2) {
        const qsizetype cut = std::min<qsizetype>(n - 2, (uint8_t(bytes[0]) << 8) | uint8_t(bytes[1]));
        writeFile(s.archive, bytes + 2, cut);
        writeFile(s.deep + QStringLiteral("/arc/x.002"), bytes + 2 + cut, n - 2 - cut);
    } else {
        writeFile(s.archive, bytes, n);
    }

    TBackupFile bf;
    bf.RestoreFullPath = flags & 1;
    bf.ProcessEvents = [] {};
    bf.OnError = [](TBackupFile &, int, const QString &) {};
    int asked = 0;
    bf.OnNeedDisk = [&](TBackupFile &, quint16 disk, bool &Continue) {
        Continue = ++asked < 4 && disk == 2 && QFile::exists(s.deep + QStringLiteral("/arc/x.002"));
    };
    bf.OnRestoreFile = [&](TBackupFile &, QString &fileName, quint32, bool &DoRestore) {
        if (DoRestore && !inside(fileName, s.target)) {
            DoRestore = false; // never let it happen, but report it
            escaped(fileName);
        }
    };
    try {
        bf.Restore(s.archive, s.target);
    } catch (const ArchiveError &) {
    }
    try {
        ListArchive(s.archive);
    } catch (const ArchiveError &) {
    }

    // Nothing but the archive volumes and the target's contents in the tree.
    QDirIterator it(s.root.path(), QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        if (!inside(path, s.target) && !inside(path, s.deep + QStringLiteral("/arc")))
            escaped(path);
    }
    return 0;
}
