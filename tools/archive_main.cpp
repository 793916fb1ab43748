// pellamy-archive: lists, writes and restores backup archives from the
// command line. No prompts: a later volume that is needed is taken when its
// file exists, and a missing one cancels; errors go to standard error and
// the exit status is 0 only when the operation succeeded.
#include "store/archive/archivelist.h"
#include "store/archive/backupfile.h"
#include "util/instancelock.h"
#include "tooloptions.h"

#include <QCoreApplication>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QSet>
#include <QStringList>

#include <cstdio>
#include <exception>
#include <optional>

using namespace archive;

namespace {

const char kUsage[] = "usage:\n"
                      "  pellamy-archive list ARCHIVE\n"
                      "  pellamy-archive backup [--title TEXT] [--level fastest|none|default|max]\n"
                      "                         [--volume-size BYTES] [--file-list] [--threads N]\n"
                      "                         ARCHIVE PATTERN...\n"
                      "  pellamy-archive restore [--mode all|no-overwrite|newer|existing|existing-newer]\n"
                      "                          [--threads N] ARCHIVE DIR\n"
                      "\n"
                      "list     shows the title, total size and file count of ARCHIVE and, per entry,\n"
                      "         its stored name, date, size and block count (tab-separated).\n"
                      "backup   archives the files matching each PATTERN (wildcards * and ? in the\n"
                      "         last part; \"/s\" at the end also searches subdirectories).\n"
                      "         --title       text kept in the archive header (default empty)\n"
                      "         --level       compression level (default fastest)\n"
                      "         --volume-size split into volumes ARCHIVE, .002, .003, ... of at most\n"
                      "                       BYTES each (default: one volume of any size)\n"
                      "         --file-list   put a FILE:LIST entry first\n"
                      "         --threads     threads that compress blocks (default 0: one per core,\n"
                      "                       at most 8; 1: all on the main thread); the archive is\n"
                      "                       the same whatever the number\n"
                      "         Fails when no file matches, and refuses when a journal (NAME-journal\n"
                      "         or NAME-wal) that still holds a change lies beside a file it would\n"
                      "         archive. Each volume is put in place when it is full or when the\n"
                      "         backup ends; a backup that stops removes the volume it was writing\n"
                      "         and names the volumes it left, which are incomplete. One that stops\n"
                      "         within its first volume leaves an earlier archive of that name as\n"
                      "         it was. Names outside Latin-1 are stored as UTF-8 after the bytes\n"
                      "         EF BB BF.\n"
                      "restore  writes the archived files into DIR by their file names; the files\n"
                      "         are replaced only when the whole archive was read. Refuses when a\n"
                      "         journal (NAME-journal or NAME-wal) lies beside a file it would write.\n"
                      "         --mode        which files to write (default all)\n"
                      "         --threads     threads that inflate blocks (as for backup)\n"
                      "\n"
                      "Later volumes are taken from beside ARCHIVE; a missing one cancels.\n"
                      "--help shows this text; --version shows the version.\n"
                      "Exit status 0 on success, 1 when the operation failed, 2 on bad arguments.\n";

constexpr int kFailed = 1;
constexpr int kBadArguments = 2;

void printErr(const QString &text)
{
    std::fprintf(stderr, "pellamy-archive: %s\n", text.toLocal8Bit().constData());
}

int usage()
{
    std::fputs(kUsage, stderr);
    return kBadArguments;
}

struct Arguments {
    QStringList positional;
    QString title, level, volumeSize, mode, threads;
    bool fileList = false;
    bool seen[5] = {};
};

// Splits options from positional arguments; "--" ends the options. Each
// option may appear once, as "--name VALUE" or "--name=VALUE".
bool parse(const QStringList &args, const QStringList &allowed, Arguments &out)
{
    bool options = true;
    for (int i = 0; i < args.size(); ++i) {
        QString a = args[i];
        if (!options || !a.startsWith(QLatin1String("--")) || a == QLatin1String("-")) {
            out.positional << a;
            continue;
        }
        if (a == QLatin1String("--")) {
            options = false;
            continue;
        }
        QString value;
        bool hasValue = false;
        if (const int eq = a.indexOf(QLatin1Char('=')); eq > 0) {
            value = a.mid(eq + 1);
            a = a.left(eq);
            hasValue = true;
        }
        if (!allowed.contains(a))
            return false;
        if (a == QLatin1String("--file-list")) {
            if (hasValue || out.fileList)
                return false;
            out.fileList = true;
            continue;
        }
        if (!hasValue) {
            if (++i >= args.size())
                return false;
            value = args[i];
        }
        static const QStringList valued = {QStringLiteral("--title"), QStringLiteral("--level"),
                                           QStringLiteral("--volume-size"), QStringLiteral("--mode"),
                                           QStringLiteral("--threads")};
        const int k = valued.indexOf(a);
        if (out.seen[k])
            return false;
        out.seen[k] = true;
        QString *fields[] = {&out.title, &out.level, &out.volumeSize, &out.mode, &out.threads};
        *fields[k] = value;
    }
    return true;
}

// Takes --threads into bf; false when its value is not a count from 0 to 8.
bool takeThreads(const Arguments &a, TBackupFile &bf)
{
    if (!a.seen[4])
        return true;
    bool ok = false;
    const int n = a.threads.toInt(&ok);
    if (!ok || n < 0 || n > 8) {
        printErr(QStringLiteral("--threads needs a number from 0 to 8 (0: one per core)"));
        return false;
    }
    bf.Threads = n;
    return true;
}

// Prints the error the component reports at the end of an operation: its
// detail, which names the file and the cause, or else the code's text.
void reportErrors(TBackupFile &bf, bool &reported)
{
    bf.OnError = [&reported](TBackupFile &self, int, const QString &text) {
        printErr(self.ErrorDetail().isEmpty() ? text : self.ErrorDetail());
        reported = true;
    };
    bf.ProcessEvents = [] {};
}

int listArchive(const QStringList &args)
{
    Arguments a;
    if (!parse(args, {}, a) || a.positional.size() != 1)
        return usage();
    const ArchiveListing list = ListArchive(a.positional[0]);
    std::printf("Title: %s\n", list.title.toLocal8Bit().constData());
    std::printf("Total size: %lld\n", static_cast<long long>(list.totalSize));
    std::printf("Files: %lld\n", static_cast<long long>(list.fileCount));
    std::printf("Volumes: %d\n", list.volumes);
    std::printf("Name\tDate\tSize\tBlocks\n");
    for (const ListedEntry &e : list.entries)
        std::printf("%s\t%s\t%lld\t%d\n", e.name.toLocal8Bit().constData(), DosDateText(e.date).toLatin1().constData(),
                    static_cast<long long>(e.size), e.blocks);
    return 0;
}

// Whether the database engine would apply a journal to its table file: a
// write-ahead log with anything in it, or a rollback journal whose header was
// written (the engine writes it before it changes the table file, and ignores
// a journal that starts with a zero byte). One that cannot be read counts.
bool journalMayApply(const QString &journal, bool wal)
{
    QFile f(journal);
    if (!f.open(QIODevice::ReadOnly))
        return true;
    char first = 0;
    if (!f.getChar(&first))
        return false; // empty
    return wal || first != 0;
}

// A rollback journal ("-journal") or write-ahead log ("-wal") beside a table
// file means a change to it did not finish: the file may hold part of it,
// which the database engine takes back from the journal when it next opens
// the file. An archive of the file alone would keep that part for good.
// `files` is the backup's file list (lower-case full paths).
std::optional<QString> journalBesideASource(const QStringList &patterns, const QStringList &files)
{
    const auto lowerAscii = [](QString s) {
        for (QChar &c : s)
            if (c >= u'A' && c <= u'Z')
                c = QChar(c.unicode() + 32);
        return s;
    };
    const QSet<QString> archived(files.cbegin(), files.cend());
    for (QString p : patterns) {
        // The folders the patterns search, as the component reads them.
        p = p.trimmed();
        const bool recurse = p.endsWith(QLatin1String("/s"), Qt::CaseInsensitive);
        if (recurse)
            p = p.chopped(2).trimmed();
        const qsizetype sep = p.lastIndexOf(QLatin1Char('/'));
        const QString dir = sep < 0 ? QStringLiteral(".") : sep == 0 ? QStringLiteral("/") : p.left(sep);
        QDirIterator it(dir, {QStringLiteral("*-journal"), QStringLiteral("*-wal")},
                        QDir::AllEntries | QDir::Hidden | QDir::System,
                        recurse ? QDirIterator::Subdirectories : QDirIterator::NoIteratorFlags);
        while (it.hasNext()) {
            const QString journal = it.next();
            const bool wal = journal.endsWith(QLatin1String("-wal"), Qt::CaseInsensitive);
            const QString source = QDir::cleanPath(QFileInfo(journal.chopped(wal ? 4 : 8)).absoluteFilePath());
            if (archived.contains(lowerAscii(source)) && QFileInfo::exists(journal) && journalMayApply(journal, wal))
                return QStringLiteral("Cannot back up %1: %2 lies beside it, left by a session that did not end "
                                      "cleanly or by a change still being made, and the file may hold part of "
                                      "that change. Let Pellamy open the table once (it rolls the journal back), "
                                      "then back up again. Nothing was written.")
                    .arg(QDir::toNativeSeparators(source), QDir::toNativeSeparators(journal));
        }
    }
    return std::nullopt;
}

int backup(const QStringList &args)
{
    Arguments a;
    if (!parse(args,
               {QStringLiteral("--title"), QStringLiteral("--level"), QStringLiteral("--volume-size"),
                QStringLiteral("--file-list"), QStringLiteral("--threads")},
               a) ||
        a.positional.size() < 2)
        return usage();

    TBackupFile bf;
    bf.BackupTitle = a.title;
    static const QStringList levels = {QStringLiteral("fastest"), QStringLiteral("none"), QStringLiteral("default"),
                                       QStringLiteral("max")};
    if (a.seen[1]) {
        const int level = levels.indexOf(a.level);
        if (level < 0)
            return usage();
        bf.CompressionLevel = static_cast<TCompressionLevel>(level);
    }
    if (a.seen[2]) {
        bool ok = false;
        bf.MaxSize = a.volumeSize.toLongLong(&ok);
        if (!ok || bf.MaxSize < 0) {
            printErr(QStringLiteral("--volume-size needs a number of bytes (0 for one volume)"));
            return usage();
        }
    }
    bf.SaveFileID = a.fileList;
    if (!takeThreads(a, bf))
        return usage();

    bool reported = false;
    reportErrors(bf, reported);
    // Writing to files: the next volume is always there to be created.
    bf.OnNeedDisk = [](TBackupFile &, quint16, bool &Continue) { Continue = true; };

    const QString archiveName = a.positional.takeFirst();
    const QStringList files = bf.BuildFileList(a.positional, archiveName);
    if (files.isEmpty()) {
        printErr(QStringLiteral("Nothing to back up: no file matches %1; %2 was not written")
                     .arg(a.positional.join(QLatin1Char(' ')), archiveName));
        return kFailed;
    }
    if (const std::optional<QString> refusal = journalBesideASource(a.positional, files)) {
        printErr(*refusal);
        return kFailed;
    }
    if (bf.Backup(a.positional, archiveName))
        return 0;
    const QStringList incomplete = bf.IncompleteVolumes();
    if (!incomplete.isEmpty()) {
        QStringList shown;
        for (const QString &v : incomplete)
            shown.append(QDir::toNativeSeparators(v));
        printErr(QStringLiteral("the backup did not finish; these volumes hold only its first part and cannot be "
                                "restored: %1")
                     .arg(shown.join(QStringLiteral(", "))));
    } else if (!reported) {
        printErr(QStringLiteral("the backup did not finish; no volume was written"));
    }
    return kFailed;
}

// The checks made before a restore writes anything; each returns why the
// restore must not run, or nothing.
using RestoreCheck = std::optional<QString> (*)(const QString &archive, const QString &targetDir, bool fullPath);

std::optional<QString> archiveIsAFile(const QString &archive, const QString &, bool)
{
    const QFileInfo info(archive);
    if (info.isDir())
        return QStringLiteral("Cannot read archive: %1 is a folder").arg(archive);
    if (!info.isFile())
        return QStringLiteral("Cannot read archive: %1 does not exist").arg(archive);
    return std::nullopt;
}

std::optional<QString> targetIsAFolder(const QString &, const QString &targetDir, bool)
{
    const QFileInfo info(targetDir);
    if (info.exists() && !info.isDir())
        return QStringLiteral("Cannot restore into %1: it is not a folder").arg(targetDir);
    return std::nullopt;
}

// A rollback journal ("-journal") or write-ahead log ("-wal") beside a table
// file holds changes the database engine would apply to whatever file has
// that name when it next opens it, and so would damage a restored file.
std::optional<QString> noJournalBesideATarget(const QString &archive, const QString &targetDir, bool fullPath)
{
    // Files go into the target folder by their bare names: without a journal
    // there, the archive need not be read.
    static const QStringList journals = {QStringLiteral("*-journal"), QStringLiteral("*-wal")};
    if (!fullPath && QDir(targetDir).entryList(journals, QDir::AllEntries | QDir::Hidden | QDir::System).isEmpty())
        return std::nullopt;
    // The names are read without inflating; a damaged archive gives the
    // names before the damage, and the restore then reports the damage.
    for (const QString &name : ListArchiveNames(archive)) {
        const std::optional<QString> target = RestoreTargetPath(name, targetDir, fullPath);
        if (!target)
            continue; // refused by the restore itself
        for (const char *suffix : {"-journal", "-wal"}) {
            const QString journal = *target + QLatin1String(suffix);
            if (QFileInfo::exists(journal))
                return QStringLiteral("Cannot restore %1: %2 lies beside it, left by a session that did not end "
                                      "cleanly, and would be applied to the restored file. Open the database with "
                                      "Pellamy once (it rolls the journal back) or delete the journal, then restore "
                                      "again. Nothing was written.")
                    .arg(QDir::toNativeSeparators(*target), QDir::toNativeSeparators(journal));
        }
    }
    return std::nullopt;
}

// The files of a running Pellamy are not written under it. It holds a lock
// in its data folder, found there from any environment; and this user's
// running Pellamy keeps its data folder in its instance lock, which is where
// this environment puts it, or, for a Pellamy started without a runtime
// folder, in the temporary folder.
std::optional<QString> notTheRunningDataDir(const QString &, const QString &targetDir, bool)
{
    if (const QString running = instancelock::runningOnDataFolder(targetDir); !running.isEmpty())
        return QStringLiteral("%1; close it before restoring into its data folder").arg(running);
    const QString target = QFileInfo(targetDir).canonicalFilePath();
    if (target.isEmpty())
        return std::nullopt;
    QStringList locks = {instancelock::defaultLockFile(), instancelock::lockFileFor(QString(), QDir::tempPath())};
    locks.removeDuplicates();
    for (const QString &lock : std::as_const(locks)) {
        const QString running = instancelock::runningDataDir(lock);
        if (!running.isEmpty() && target == QFileInfo(running).canonicalFilePath())
            return QStringLiteral("Pellamy is running on %1; close it before restoring into its data folder")
                .arg(running);
    }
    return std::nullopt;
}

// The first reason not to restore, in the order of the checks; nothing when
// the restore may run.
std::optional<QString> restoreRefusal(const QString &archive, const QString &targetDir, bool fullPath)
{
    static constexpr RestoreCheck checks[] = {notTheRunningDataDir, archiveIsAFile, targetIsAFolder,
                                              noJournalBesideATarget};
    for (const RestoreCheck check : checks)
        if (std::optional<QString> refusal = check(archive, targetDir, fullPath))
            return refusal;
    return std::nullopt;
}

int restore(const QStringList &args)
{
    Arguments a;
    if (!parse(args, {QStringLiteral("--mode"), QStringLiteral("--threads")}, a) || a.positional.size() != 2 ||
        a.positional[1].isEmpty())
        return usage();

    TBackupFile bf;
    if (!takeThreads(a, bf))
        return usage();
    static const QStringList modes = {QStringLiteral("all"), QStringLiteral("no-overwrite"), QStringLiteral("newer"),
                                      QStringLiteral("existing"), QStringLiteral("existing-newer")};
    if (a.seen[3]) {
        const int mode = modes.indexOf(a.mode);
        if (mode < 0)
            return usage();
        bf.RestoreMode = static_cast<TRestoreMode>(mode);
    }

    const QString archiveName = a.positional[0];
    const QString targetDir = a.positional[1];
    if (const std::optional<QString> refusal = restoreRefusal(archiveName, targetDir, bf.RestoreFullPath)) {
        printErr(*refusal);
        return kFailed;
    }

    bool reported = false;
    reportErrors(bf, reported);
    // A volume is taken when its file is there. A volume asked for a second
    // time was either not found where the component looks or is named again
    // by a damaged archive: cancel rather than go round forever.
    QString problem;
    QSet<int> asked;
    bf.OnNeedDisk = [&](TBackupFile &, quint16 DiskID, bool &Continue) {
        const QFileInfo first(archiveName);
        const QString stem = first.suffix().isEmpty()
                                 ? archiveName
                                 : archiveName.left(archiveName.size() - first.suffix().size() - 1);
        const QString volume = stem + QStringLiteral(".%1").arg(DiskID, 3, 10, QLatin1Char('0'));
        Continue = false;
        if (asked.contains(DiskID))
            problem = QStringLiteral("Damaged archive: volume %1 is asked for twice").arg(DiskID);
        else if (!QFileInfo(volume).isFile())
            problem = QStringLiteral("volume %1 is missing; the restore was cancelled").arg(volume);
        else
            Continue = true;
        asked.insert(DiskID);
    };

    if (bf.Restore(archiveName, targetDir))
        return 0;
    if (!problem.isEmpty())
        printErr(problem);
    else if (!reported)
        printErr(QStringLiteral("the restore did not finish"));
    return kFailed;
}

} // namespace

int main(int argc, char *argv[])
{
    if (const int answered = tooloptions::answer(argc, argv, "pellamy-archive",
                                                 [](std::FILE *out) { std::fputs(kUsage, out); });
        answered >= 0)
        return answered;
    QCoreApplication app(argc, argv);
    QStringList args = app.arguments().mid(1);
    if (args.isEmpty())
        return usage();
    const QString command = args.takeFirst();
    if (command == QLatin1String("--help") || command == QLatin1String("-h") ||
        args.contains(QLatin1String("--help"))) {
        std::fputs(kUsage, stdout);
        return 0;
    }
    try {
        if (command == QLatin1String("list"))
            return listArchive(args);
        if (command == QLatin1String("backup"))
            return backup(args);
        if (command == QLatin1String("restore"))
            return restore(args);
    } catch (const ArchiveError &e) {
        printErr(e.message());
        return kFailed;
    } catch (const std::exception &e) {
        printErr(QString::fromLocal8Bit(e.what()));
        return kFailed;
    }
    return usage();
}
