#include "store/engine.h"
#include "store/enginesupport.h"
#include "store/restore.h"
#include "store/schema.h"
#include "store/sqltext.h"
#include "util/systemerror.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QPointer>
#include <QScopeGuard>
#include <QSet>

#include <cerrno>
#include <cstdio>

#ifdef Q_OS_UNIX
#include <fcntl.h>
#include <sys/stat.h>
#endif
#include <QUrl>

#include <sqlite3.h>

#include <algorithm>
#include <memory>
#include <utility>

namespace store {

using namespace internal;
using sqltext::quoteName;

EngineError::EngineError(const QString &message) : std::runtime_error(message.toStdString()) {}

struct Database::Private {
    QHash<QString, int> pins; // table -> open datasets using it
    QStringList attached;     // tables whose files are attached
    QSet<QString> exclusive;
    QList<Dataset *> datasets;
    QHash<QString, quint64> changes; // table -> changes made through this connection
    QSet<QString> changedInTransaction;
    bool mainIsFile = false;
    QString mainProblem; // why the main database is not a file
    sqlite3 *handle = nullptr;
    bool commitRefused = false; // the commit hook refused the last commit
    // Tables that the statement being prepared writes (see authorize()).
    bool collectWrites = false;
    QSet<QString> writes;
    // The table files of the directory as last listed, and the directory's
    // stamp then: listed again only when the directory changed.
    QHash<QString, QString> files;
    QByteArray filesStamp;
};

namespace {

// Installed for the life of the connection; while a statement of execute() is
// prepared it notes the tables that the statement (or a trigger it fires)
// inserts into, updates or deletes from. It refuses nothing.
int authorize(void *data, int action, const char *, const char *, const char *schema, const char *)
{
    auto *d = static_cast<Database::Private *>(data);
    if (d->collectWrites && schema && (action == SQLITE_INSERT || action == SQLITE_UPDATE || action == SQLITE_DELETE))
        d->writes.insert(QString::fromUtf8(schema).toLower());
    return SQLITE_OK;
}

const QString kMainFile = QStringLiteral("pellamy.db");

bool isSchemaTable(const QString &table)
{
    for (const TableDef &t : schemaTables()) {
        if (table == QLatin1String(t.file))
            return true;
    }
    return false;
}

// Errors that say a file's contents are not what the engine wrote.
bool isDamage(int code)
{
    code &= 0xff;
    return code == SQLITE_CORRUPT || code == SQLITE_NOTADB;
}

// The table files that `d`'s connection has written in its open transaction.
QStringList writtenTables(const Database::Private &d)
{
    QStringList written;
    for (const QString &t : d.attached) {
        if (sqlite3_txn_state(d.handle, t.toUtf8().constData()) == SQLITE_TXN_WRITE)
            written.append(t);
    }
    return written;
}

// Installed for the life of the connection: without a main database file a
// commit over several table files would commit them one by one, so that a
// crash could keep some and lose the others. Such a commit is turned into a
// rollback. The writes check this before they write (checkWrite()); this
// keeps any other path from committing a transaction that spans table files.
int refuseSplitCommit(void *data)
{
    auto *d = static_cast<Database::Private *>(data);
    d->commitRefused = !d->mainIsFile && writtenTables(*d).size() > 1;
    return d->commitRefused ? 1 : 0;
}

// The connection belongs to the thread that connects it and is never used
// from another one, so the engine need not lock it around every call.
constexpr int kConnectionFlags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX;

// Opens the connection with its main database in the file `path`; null when
// that cannot be done, or when the file there is not an empty database (it is
// then left untouched). `problem` says why.
sqlite3 *openWithMainFile(const QString &path, QString &problem)
{
    sqlite3 *h = nullptr;
    const QByteArray uri = fileUri(path, "rwc");
    if (sqlite3_open_v2(uri.constData(), &h, kConnectionFlags, nullptr) != SQLITE_OK) {
        problem = QStringLiteral("it cannot be made: %1").arg(h ? engineMessage(h) : QStringLiteral("out of memory"));
        sqlite3_close(h);
        return nullptr;
    }
    // Nothing may live in it: a table or view there would stand in front of
    // the attached table of the same name.
    sqlite3_stmt *st = nullptr;
    const bool read = sqlite3_prepare_v2(h, "SELECT count(*) FROM main.sqlite_master", -1, &st, nullptr) == SQLITE_OK &&
                      sqlite3_step(st) == SQLITE_ROW;
    const int objects = read ? sqlite3_column_int(st, 0) : 0;
    if (!read)
        problem = QStringLiteral("it is a damaged database: %1").arg(engineMessage(h));
    else if (objects > 0)
        problem = QStringLiteral("it is a database holding tables of its own");
    sqlite3_finalize(st);
    if (!problem.isEmpty()) {
        sqlite3_close(h);
        return nullptr;
    }
    return h;
}

// What stands at the main file's path. Only something that cannot hold data
// may be moved out of the way: a file that is not a database (it does not
// begin with the engine's header), a link that leads nowhere, an empty
// folder. A database, even a damaged one, may hold tables and stays.
enum class MainFileState { Usable, InTheWay, Keep };

MainFileState mainFileState(const QString &path, QString &problem)
{
    const QFileInfo info(path);
    if (info.isSymLink() && !info.exists())
        return MainFileState::InTheWay;
    if (!info.exists())
        return MainFileState::Usable;
    if (info.isDir()) {
        if (QDir(path).isEmpty(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System))
            return MainFileState::InTheWay;
        problem = QStringLiteral("it is a folder holding files");
        return MainFileState::Keep;
    }
    if (!info.isFile()) {
        problem = QStringLiteral("it is not a file");
        return MainFileState::Keep;
    }
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        problem = QStringLiteral("it cannot be read: %1").arg(file.errorString());
        return MainFileState::Keep;
    }
    static const QByteArray header("SQLite format 3", 16); // with its closing zero byte
    const QByteArray start = file.read(header.size());
    if (start.isEmpty() && file.atEnd())
        return MainFileState::Usable; // an empty file is an empty database
    return start == header ? MainFileState::Usable : MainFileState::InTheWay;
}

// Renames without replacing what has the new name (a file or a folder).
bool renameNoReplace(const QString &from, const QString &to)
{
    const QByteArray f = QFile::encodeName(from), t = QFile::encodeName(to);
#ifdef Q_OS_LINUX
    if (::renameat2(AT_FDCWD, f.constData(), AT_FDCWD, t.constData(), RENAME_NOREPLACE) == 0)
        return true;
    if (errno != EINVAL && errno != ENOSYS)
        return false; // EINVAL, ENOSYS: the file system cannot do it so
#endif
    const QFileInfo target(to);
    return !target.exists() && !target.isSymLink() && std::rename(f.constData(), t.constData()) == 0;
}

// Moves `path` to the first free name "<path>.damaged", "<path>.damaged-2", ...
bool moveAside(const QString &path, QString &problem)
{
    QString why = QStringLiteral("no free name beside it");
    for (int n = 1; n <= 100; ++n) {
        const QString target = path + (n == 1 ? QStringLiteral(".damaged") : QStringLiteral(".damaged-%1").arg(n));
        const QFileInfo taken(target);
        if (taken.exists() || taken.isSymLink())
            continue;
        if (renameNoReplace(path, target))
            return true;
        const int error = errno;
        if (error != EEXIST) { // else taken meanwhile: try the next name
            why = util::systemError(error);
            break;
        }
    }
    problem = QStringLiteral("it is not a database and cannot be moved aside: %1").arg(why);
    return false;
}

// The connection with its main database in the file `path`: what is there
// is used when it is an empty database, and moved aside and made anew when
// it cannot hold data. Null, with `problem` saying why, when neither can be.
sqlite3 *openMainFile(const QString &path, QString &problem)
{
    switch (mainFileState(path, problem)) {
    case MainFileState::Keep:
        return nullptr;
    case MainFileState::InTheWay:
        if (!moveAside(path, problem))
            return nullptr;
        break;
    case MainFileState::Usable:
        break;
    }
    return openWithMainFile(path, problem);
}

// A super-journal ("pellamy.db-mj...") is needed only while a journal of a
// table file may still name it; one left behind by a process that died
// after its commit point is of no further use. Every journal of a commit is
// made before its super-journal and removed after it, so super-journals
// listed while no other journal exists belong to no live or unfinished
// commit and can go.
void removeOrphanSuperJournals(const QString &dir)
{
    const QDir d(dir);
    const QStringList superJournals = d.entryList({QStringLiteral("pellamy.db-mj*")},
                                                  QDir::Files | QDir::Hidden | QDir::System);
    if (superJournals.isEmpty())
        return;
    QStringList journals = d.entryList({QStringLiteral("*-journal")}, QDir::Files | QDir::Hidden | QDir::System);
    journals.removeAll(QStringLiteral("pellamy.db-journal"));
    if (!journals.isEmpty())
        return;
    for (const QString &name : superJournals)
        QFile::remove(d.filePath(name));
}

} // namespace

Database::Database(const QString &name) : name_(name), d_(std::make_unique<Private>()) {}

Database::~Database()
{
    disconnect();
    for (Dataset *ds : std::as_const(d_->datasets))
        ds->db_ = nullptr;
}

void Database::setDirectory(const QString &dir)
{
    if (handle_)
        throw EngineError(
            QStringLiteral("Cannot change the directory of database '%1' while it is connected").arg(name_));
    dir_ = dir.isEmpty() ? QString() : QDir(dir).absolutePath();
}

void Database::connect()
{
    if (handle_)
        return;
    if (dir_.isEmpty() || !QFileInfo(dir_).isDir())
        throw EngineError(QStringLiteral("Database directory '%1' does not exist").arg(dir_));
    // The engine's memory statistics, which nothing here reads, would take a
    // lock around every allocation. They can only be turned off before the
    // engine's first use in the process; later this changes nothing.
    static const bool noMemoryStatistics = sqlite3_config(SQLITE_CONFIG_MEMSTATUS, 0) == SQLITE_OK;
    Q_UNUSED(noMemoryStatistics);
    // A restore killed while it put its files in place is finished first.
    finishInterruptedRestore(dir_);
    // The table files are attached to one connection. Its main database is a
    // small file of its own, holding no table: only with a file as main
    // database does SQLite write the super-journal beside it that makes a
    // commit over several table files all or nothing. Its name matches none
    // of the table file patterns, so backups leave it (and the super-journal)
    // alone, and several connections can share it. Something in its place
    // that cannot hold data is moved aside (see openMainFile()). When it
    // still cannot be had (a read-only folder, a database of something else
    // in its place), the main database is kept in memory: the program still
    // runs, mainDatabaseProblem() says why, and a transaction may change one
    // table file only, since a crash in its commit could keep only some of them.
    const QString mainPath = QDir(dir_).filePath(kMainFile);
    QString problem;
    sqlite3 *h = openMainFile(mainPath, problem);
    d_->mainIsFile = h != nullptr;
    d_->mainProblem = h ? QString() : QStringLiteral("%1: %2").arg(QDir::toNativeSeparators(mainPath), problem);
    if (h)
        removeOrphanSuperJournals(dir_);
    if (!h) {
        const int rc = sqlite3_open_v2(":memory:", &h, kConnectionFlags, nullptr);
        if (rc != SQLITE_OK) {
            const QString msg = h ? engineMessage(h) : QStringLiteral("out of memory");
            sqlite3_close(h);
            throw EngineError(QStringLiteral("Cannot connect database '%1': %2").arg(name_, msg));
        }
    }
    d_->handle = h;
    sqlite3_commit_hook(h, refuseSplitCommit, d_.get());
    sqlite3_set_authorizer(h, authorize, d_.get());
    // Table files come from outside: functions in their schema must not have
    // side effects, and no extension is ever loaded.
    sqlite3_db_config(h, SQLITE_DBCONFIG_TRUSTED_SCHEMA, 0, nullptr);
    sqlite3_busy_timeout(h, 3000);
    handle_ = h;
}

void Database::disconnect()
{
    if (!handle_)
        return;
    const QList<Dataset *> open = d_->datasets;
    for (Dataset *ds : open)
        ds->close();
    if (inTransaction())
        sqlite3_exec(handle_, "ROLLBACK", nullptr, nullptr, nullptr);
    for (const QString &t : QStringList(d_->attached))
        detach(t);
    sqlite3_close_v2(handle_);
    handle_ = nullptr;
    d_->handle = nullptr;
    d_->attached.clear();
    d_->pins.clear();
    d_->exclusive.clear();
    d_->changedInTransaction.clear();
}

namespace {

// What changes whenever an entry of the directory is added, removed or
// renamed: its identity, modification and status-change times.
QByteArray directoryStamp(const QString &dir)
{
#ifndef Q_OS_UNIX
    Q_UNUSED(dir);
    return {}; // no stamp: listed every time
#else
    struct stat st = {};
    if (::stat(QFile::encodeName(dir).constData(), &st) != 0)
        return {};
    QByteArray stamp;
    for (const qint64 v : {qint64(st.st_dev), qint64(st.st_ino), qint64(st.st_mtim.tv_sec), qint64(st.st_mtim.tv_nsec),
                           qint64(st.st_ctim.tv_sec), qint64(st.st_ctim.tv_nsec)})
        stamp.append(reinterpret_cast<const char *>(&v), sizeof v);
    return stamp;
#endif
}

} // namespace

const QHash<QString, QString> &Database::tableFileMap(bool fresh) const
{
    const QByteArray stamp = directoryStamp(dir_);
    if (fresh || stamp.isEmpty() || stamp != d_->filesStamp) {
        d_->files = tableFiles(dir_);
        d_->filesStamp = stamp;
    }
    return d_->files;
}

void Database::requireConnected() const
{
    if (!handle_)
        throw EngineError(QStringLiteral("Database '%1' is not connected").arg(name_));
}

QString Database::filePath(const QString &table) const
{
    const QString lower = table.toLower();
    const QString file = tableFileMap().value(lower, lower + QStringLiteral(".dat"));
    return QDir(dir_).filePath(file);
}

void Database::attach(const QString &table)
{
    if (d_->attached.contains(table))
        return;
    QString file = tableFileMap().value(table);
    if (file.isEmpty()) // a file made within the directory stamp's resolution
        file = tableFileMap(true).value(table);
    if (file.isEmpty())
        throw EngineError(isSchemaTable(table) ? missingFile(QDir(dir_).filePath(table + QStringLiteral(".dat")))
                                               : QStringLiteral("Table '%1' not found in %2").arg(table, dir_));
    const QString path = QDir(dir_).filePath(file);
    // mode=rw never creates a file.
    const QByteArray uri = fileUri(path, "rw");
    {
        sqlite3_stmt *st = nullptr;
        const QByteArray sql = ("ATTACH DATABASE ?1 AS " + quoteName(table)).toUtf8();
        int rc = sqlite3_prepare_v2(handle_, sql.constData(), int(sql.size()), &st, nullptr);
        if (rc == SQLITE_OK) {
            sqlite3_bind_text(st, 1, uri.constData(), int(uri.size()), SQLITE_TRANSIENT);
            rc = sqlite3_step(st);
        }
        const QString msg = engineMessage(handle_);
        sqlite3_finalize(st);
        if (rc != SQLITE_DONE && rc != SQLITE_OK)
            throw EngineError(isDamage(sqlite3_errcode(handle_))
                                  ? damagedFile(path, msg)
                                  : QStringLiteral("Cannot open table '%1' (%2): %3").arg(table, path, msg));
    }
    d_->attached.append(table);
    try {
        // A rollback journal, so every commit lands in the table file itself.
        Statement st(handle_, QStringLiteral("PRAGMA %1.journal_mode = DELETE").arg(quoteName(table)));
        while (st.step()) {
        }
    } catch (const EngineError &e) {
        const bool damage = isDamage(sqlite3_errcode(handle_));
        detach(table);
        throw EngineError(damage ? damagedFile(path, e.message())
                                 : QStringLiteral("Cannot open table '%1' (%2): %3").arg(table, path, e.message()));
    }
}

bool Database::detach(const QString &table)
{
    const QByteArray sql = ("DETACH DATABASE " + quoteName(table)).toUtf8();
    if (sqlite3_exec(handle_, sql.constData(), nullptr, nullptr, nullptr) != SQLITE_OK)
        return false;
    d_->attached.removeAll(table);
    return true;
}

void Database::pin(const QString &table)
{
    requireConnected();
    const QString t = table.toLower();
    if (d_->exclusive.contains(t))
        throw EngineError(QStringLiteral("Table '%1' is in exclusive use").arg(t));
    attach(t);
    ++d_->pins[t];
}

void Database::unpin(const QString &table)
{
    const QString t = table.toLower();
    auto it = d_->pins.find(t);
    if (it == d_->pins.end())
        return;
    if (--it.value() <= 0)
        d_->pins.erase(it);
    releaseUnpinned();
}

void Database::attachFor(const QString &sql)
{
    requireConnected();
    const QHash<QString, QString> files = tableFileMap();
    const QSet<QString> words = sqltext::words(sql);
    QStringList wanted;
    for (const QString &w : words) {
        if (files.contains(w) && w != QLatin1String("main") && w != QLatin1String("temp"))
            wanted.append(w);
    }
    std::sort(wanted.begin(), wanted.end());
    for (const QString &t : std::as_const(wanted)) {
        if (d_->exclusive.contains(t))
            throw EngineError(QStringLiteral("Table '%1' is in exclusive use").arg(t));
    }
    for (const QString &t : std::as_const(wanted))
        attach(t);
}

void Database::releaseUnpinned()
{
    // Files with changes in an open transaction stay attached until it ends.
    if (!handle_ || inTransaction())
        return;
    for (const QString &t : QStringList(d_->attached)) {
        if (!d_->pins.contains(t))
            detach(t);
    }
}

QStringList Database::attachedTables() const
{
    QStringList list = d_->attached;
    list.sort();
    return list;
}

void Database::registerDataset(Dataset *ds)
{
    d_->datasets.append(ds);
}
void Database::unregisterDataset(Dataset *ds)
{
    d_->datasets.removeAll(ds);
}

bool Database::mainDatabaseIsFile() const
{
    return handle_ && d_->mainIsFile;
}

QString Database::mainDatabaseProblem() const
{
    if (!handle_ || d_->mainIsFile)
        return {};
    return QStringLiteral("Pellamy cannot use %1. Without that file a crash during a change to several tables "
                          "could keep the change in some of them only, so changes to several tables in one step "
                          "(an import, for one) are refused until it can be made; moving whatever is in its way "
                          "out of the data folder lets Pellamy make it anew.")
        .arg(d_->mainProblem);
}

QString Database::tableFileProblem(const QString &sql)
{
    if (!handle_)
        return {};
    const bool deep = isDamage(sqlite3_errcode(handle_)); // read before anything else runs
    const QSet<QString> words = sqltext::words(sql);
    const QHash<QString, QString> &files = tableFileMap(true);
    QStringList named;
    for (const TableDef &t : schemaTables()) {
        if (words.contains(QLatin1String(t.file)))
            named.append(QLatin1String(t.file));
    }
    for (auto it = files.cbegin(); it != files.cend(); ++it) {
        if (words.contains(it.key()) && !named.contains(it.key()))
            named.append(it.key());
    }
    named.sort();
    for (const QString &t : std::as_const(named)) {
        if (!files.contains(t))
            return missingFile(QDir(dir_).filePath(t + QStringLiteral(".dat")));
    }
    for (const QString &t : std::as_const(named)) {
        if (!d_->attached.contains(t))
            continue;
        const QString path = QDir(dir_).filePath(files.value(t));
        try {
            sqlTableName(handle_, t, dir_);
            if (deep) {
                Statement st(handle_, QStringLiteral("PRAGMA %1.quick_check(1)").arg(quoteName(t)));
                if (st.step() && st.text(0) != QLatin1String("ok"))
                    return damagedFile(path, st.text(0));
            }
        } catch (const EngineError &e) {
            return e.message().contains(path) ? e.message() : damagedFile(path, e.message());
        }
    }
    return {};
}

void Database::checkWrite(const QString &table) const
{
    if (!handle_ || d_->mainIsFile || !inTransaction())
        return;
    const QString t = table.toLower();
    for (const QString &other : writtenTables(*d_)) {
        if (other != t)
            throw EngineError(QStringLiteral("Cannot change table '%1' in the same transaction as table '%2'. %3")
                                  .arg(t, other, mainDatabaseProblem()));
    }
}

quint64 Database::changeCount(const QString &table) const
{
    return d_->changes.value(table.toLower());
}

void Database::tableChanged(const QString &table, Dataset *source)
{
    const QString t = table.toLower();
    ++d_->changes[t];
    if (inTransaction())
        d_->changedInTransaction.insert(t);
    // Only open table datasets show a table, and each pins it: with none but
    // the source there is nothing to re-read (bulk posts stay cheap).
    if (d_->pins.value(t) <= (source ? 1 : 0))
        return;
    // A re-read emits signals whose receivers may open, close or destroy
    // datasets: walk a copy and skip the ones gone meanwhile.
    QList<QPointer<Dataset>> datasets;
    for (Dataset *ds : std::as_const(d_->datasets)) {
        if (ds != source && ds->isOpen())
            datasets.append(ds);
    }
    for (const QPointer<Dataset> &ds : std::as_const(datasets)) {
        if (ds && d_->datasets.contains(ds.data()))
            ds->tableChanged(t);
    }
}

void Database::execute(const QString &sql)
{
    requireConnected();
    const QString text = translateSql(sql);
    ReleaseGuard guard{*this};
    attachFor(text);
    QSet<QString> written;
    try {
        std::unique_ptr<Statement> st;
        {
            // The tables it writes are known once it is prepared.
            d_->writes.clear();
            d_->collectWrites = true;
            const auto stop = qScopeGuard([this] { d_->collectWrites = false; });
            st = std::make_unique<Statement>(handle_, text);
        }
        written = d_->writes;
        for (const QString &t : std::as_const(written))
            checkWrite(t);
        const qint64 before = sqlite3_total_changes64(handle_);
        while (st->step()) {
        }
        if (sqlite3_total_changes64(handle_) == before)
            written.clear();
    } catch (const EngineError &e) {
        const QString problem = tableFileProblem(text);
        settleTransaction();
        throw EngineError(problem.isEmpty() ? e.message() + QStringLiteral("\n") + sql : problem);
    }
    for (const QString &t : std::as_const(written)) {
        if (d_->attached.contains(t))
            tableChanged(t);
    }
}

void Database::execute(const QStringList &lines)
{
    execute(lines.join(u'\n'));
}

void Database::startTransaction()
{
    requireConnected();
    runSql(handle_, QStringLiteral("BEGIN"));
    d_->changedInTransaction.clear();
}

void Database::commit()
{
    requireConnected();
    d_->commitRefused = false;
    try {
        runSql(handle_, QStringLiteral("COMMIT"));
    } catch (const EngineError &) {
        settleTransaction();
        if (std::exchange(d_->commitRefused, false)) {
            releaseUnpinned();
            throw EngineError(QStringLiteral("The transaction changed several tables and was rolled back. %1")
                                  .arg(mainDatabaseProblem()));
        }
        throw;
    }
    d_->changedInTransaction.clear();
    releaseUnpinned();
}

void Database::settleTransaction()
{
    // After some failures (a full disk, an I/O error) the engine rolls the
    // whole transaction back by itself: what it wrote is gone again.
    if (!handle_ || inTransaction() || d_->changedInTransaction.isEmpty())
        return;
    const QSet<QString> changed = std::exchange(d_->changedInTransaction, {});
    for (const QString &t : changed)
        tableChanged(t);
}

void Database::rollback()
{
    requireConnected();
    runSql(handle_, QStringLiteral("ROLLBACK"));
    // What the transaction wrote is gone again: the datasets that show it re-read.
    const QSet<QString> changed = std::exchange(d_->changedInTransaction, {});
    for (const QString &t : changed)
        tableChanged(t);
    releaseUnpinned();
}

bool Database::inTransaction() const
{
    return handle_ && !sqlite3_get_autocommit(handle_);
}

QStringList Database::tableNames() const
{
    QStringList names = tableFileMap(true).keys();
    names.sort();
    return names;
}

QStringList Database::indexNames(const QString &table)
{
    requireConnected();
    const QString t = table.toLower();
    ReleaseGuard guard{*this};
    attach(t);
    const QString real = sqlTableName(handle_, t, dir_);
    Statement st(handle_, QStringLiteral("SELECT name FROM %1.sqlite_master WHERE type = 'index' "
                                         "AND tbl_name = ?1 AND name NOT LIKE 'sqlite_%' "
                                         "ORDER BY rowid")
                              .arg(quoteName(t)));
    st.bind(1, real);
    QStringList names;
    while (st.step())
        names.append(st.text(0));
    return names;
}

void Database::requireIdle(const QString &table, const char *what) const
{
    if (d_->pins.contains(table))
        throw EngineError(QStringLiteral("Table '%1' is in use").arg(table));
    if (inTransaction())
        throw EngineError(QStringLiteral("Cannot %1 table '%2' inside a transaction").arg(QLatin1String(what), table));
}

void Database::acquireExclusive(const QString &table)
{
    requireConnected();
    const QString t = table.toLower();
    if (!tableFileMap(true).contains(t))
        throw EngineError(QStringLiteral("Table '%1' not found in %2").arg(t, dir_));
    if (d_->pins.contains(t))
        throw EngineError(QStringLiteral("Table '%1' is in use").arg(t));
    d_->exclusive.insert(t);
}

void Database::releaseExclusive(const QString &table)
{
    d_->exclusive.remove(table.toLower());
}

void Database::repairTable(const QString &table)
{
    requireConnected();
    const QString t = table.toLower();
    requireIdle(t, "repair");
    ReleaseGuard guard{*this};
    attach(t);
    try {
        const QString real = sqlTableName(handle_, t, dir_);
        runSql(handle_, QStringLiteral("REINDEX %1.%2").arg(quoteName(t), quoteName(real)));
        Statement st(handle_, QStringLiteral("PRAGMA %1.integrity_check").arg(quoteName(t)));
        QStringList problems;
        while (st.step()) {
            const QString line = st.text(0);
            if (line != QLatin1String("ok"))
                problems.append(line);
        }
        if (!problems.isEmpty())
            throw EngineError(problems.join(u'\n'));
    } catch (const EngineError &e) {
        throw EngineError(QStringLiteral("Cannot repair table '%1': %2").arg(t, e.message()));
    }
}

void Database::optimizeTable(const QString &table, const QString &index)
{
    requireConnected();
    const QString t = table.toLower();
    requireIdle(t, "optimize");
    ReleaseGuard guard{*this};
    attach(t); // also rolls back a journal left by a crash before the copy
    const QString schema = quoteName(t);
    const QString real = sqlTableName(handle_, t, dir_);

    QStringList columns;
    {
        Statement st(handle_, QStringLiteral("SELECT name FROM pragma_table_info(?1, ?2) ORDER BY cid"));
        st.bind(1, real);
        st.bind(2, t);
        while (st.step())
            columns.append(quoteName(st.text(0)));
    }
    QStringList order;
    for (const IndexColumn &c : indexColumns(handle_, t, real, index)) {
        QString term = quoteName(c.name) + QStringLiteral(" COLLATE ") + quoteName(c.collation);
        if (c.descending)
            term += QStringLiteral(" DESC");
        order.append(term);
    }
    order.append(QStringLiteral("rowid"));

    const QString path = filePath(t);
    const QString backup = path.chopped(4) + QStringLiteral(".dbk");
    QFile::remove(backup);
    if (!QFile::copy(path, backup))
        throw EngineError(QStringLiteral("Cannot copy %1 to %2").arg(path, backup));

    const QString cols = columns.join(u',');
    try {
        runSql(handle_, QStringLiteral("BEGIN"));
        runSql(handle_, QStringLiteral("CREATE TEMP TABLE pellamy_optimize AS SELECT %1 FROM %2.%3 ORDER BY %4")
                            .arg(cols, schema, quoteName(real), order.join(u',')));
        runSql(handle_, QStringLiteral("DELETE FROM %1.%2").arg(schema, quoteName(real)));
        runSql(handle_, QStringLiteral("INSERT INTO %1.%2 (%3) SELECT %3 FROM temp.pellamy_optimize ORDER BY rowid")
                            .arg(schema, quoteName(real), cols));
        runSql(handle_, QStringLiteral("DROP TABLE temp.pellamy_optimize"));
        runSql(handle_, QStringLiteral("COMMIT"));
        runSql(handle_, QStringLiteral("VACUUM %1").arg(schema));
    } catch (const EngineError &e) {
        if (inTransaction())
            sqlite3_exec(handle_, "ROLLBACK", nullptr, nullptr, nullptr);
        sqlite3_exec(handle_, "DROP TABLE IF EXISTS temp.pellamy_optimize", nullptr, nullptr, nullptr);
        throw EngineError(QStringLiteral("Cannot optimize table '%1': %2").arg(t, e.message()));
    }
}

} // namespace store
