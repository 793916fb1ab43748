#pragma once
// Putting restored table files in place of a database's own, all or nothing.
//
// A restore unpacks into a fresh staging folder inside the data folder
// (".pellamy-restore-XXXXXX", which no table file pattern matches and which
// is always on the same file system as the table files), and holds a lock on
// that folder while it runs (a lock the system drops when the process ends,
// so a folder nobody holds was left by a killed restore). Only when the whole
// archive was unpacked, every staged *.dat file passes SQLite's integrity
// check and holds the table it is named after, no table file is attached,
// and no journal lies beside any file to be replaced, are the staged table
// files (*.dat, *.idx, *.blb; nothing else) put in place:
//   1. each current file gets a second name, <name>.old-restore (a hard link);
//   2. the staged files are flushed to disk and a marker file
//      ".pellamy-restore-swap" naming the staging folder and the files is
//      written and flushed: from here on the restore counts as done;
//   3. each staged file is renamed onto its target, the folder flushed;
//   4. the marker goes, then the .old-restore names and the staging folder.
// A failure before step 3 changes nothing; a failed rename in step 3 puts
// the files already moved back. A process killed anywhere leaves either the
// old set (no marker: the next restore or connect only removes the extra
// names) or the marker, and then finishInterruptedRestore(), run by
// Database::connect() and by every restore, moves the remaining staged files
// in: the folder never shows a mixture of old and new table files.
#include <QString>
#include <QStringList>
#include <functional>
#include <stdexcept>

namespace store {

class Database;

class RestoreError : public std::runtime_error {
public:
    explicit RestoreError(const QString &message);
    QString message() const { return QString::fromUtf8(what()); }
};

// Table data, indexes and memo contents: the names a backup takes from the
// data folder and a restore puts back (a plain name ending in .dat, .idx or
// .blb, in any case).
bool isTableFileName(const QString &fileName);

// Runs unpack with the path of a fresh staging folder; when it returns true,
// checks what it wrote and puts the table files in place as described above.
// Returns false, changing nothing, when unpack returns false. Throws
// RestoreError (the database's files untouched) when a table file is
// attached, a staged file fails its check, or a journal beside a current
// file cannot be resolved; an exception from unpack passes through. The
// staging folder is removed in every case.
bool restoreTables(Database &db, const std::function<bool(const QString &stagingFolder)> &unpack);

// Lets SQLite settle what a crash left beside table files of dir: each named
// file that has a -journal or -wal beside it is opened and read, which rolls
// a hot journal back. Throws RestoreError when a journal is still there
// afterwards (a file in use by another program, a journal of a missing file).
void resolveJournals(const QString &dir, const QStringList &fileNames);

// Finishes a restore that was killed while it put its files in place (see
// above), removes the extra names such a restore leaves, and then the
// staging folders that restores killed before their swap left. While a
// restore runs in dir (in this process or another: it holds its staging
// folder), none of this is touched: it may all be that restore's own.
// Throws EngineError when an interrupted swap cannot be finished.
void finishInterruptedRestore(const QString &dir);

// Empty when the file opens with SQLite, passes its integrity check and
// holds the table `table` (any case); otherwise what is wrong with it.
QString checkTableFile(const QString &path, const QString &table);

namespace internal {
// For tests: called at each step of putting files in place, numbered from 0.
extern void (*restoreStepHook)(int step);
} // namespace internal

} // namespace store
