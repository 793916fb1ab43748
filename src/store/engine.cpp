/*
 * Works on a SQLite connection to an in-memory database, onto which each table's .dat file in the
 * database directory is attached as its own schema, named by the lower-case table name. Database
 * tracks the attached files, a pin count per table from open datasets, and exclusive claims.
 * Before a statement runs, every file whose name appears in its text is attached, and a
 * ReleaseGuard detaches the unpinned ones afterwards, unless a transaction is open. TableDataset
 * reads a table sorted by an index, its primary key and rowid, writes edits through prepared
 * INSERT and UPDATE statements, and puts each posted row where a fresh read would put it.
 * QueryDataset runs translated SQL with named parameters, values taken from a master dataset, and
 * calculated fields.
 */
#include "store/engine.h"

#include "store/rowstore.h"
#include "store/sqltext.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QRegularExpression>
#include <QSet>
#include <QUrl>

#include <sqlite3.h>

#include <algorithm>
#include <cstring>

namespace store {

using sqltext::quoteName;

// The message is kept as std::string, so what() returns it as UTF-8.
EngineError::EngineError(const QString &message) : std::runtime_error(message.toStdString()) {}

namespace {

QString engineMessage(sqlite3 *db) { return QString::fromUtf8(sqlite3_errmsg(db)); }

// Owns a prepared statement.
class Statement {
public:
    // Throws on a compile error; text holding only whitespace or comments compiles to no
    // statement, which is refused as well.
    Statement(sqlite3 *db, const QString &sql) : db_(db)
    {
        const QByteArray utf8 = sql.toUtf8();
        if (sqlite3_prepare_v2(db, utf8.constData(), int(utf8.size()), &st_, nullptr) != SQLITE_OK)
            throw EngineError(engineMessage(db));
        if (!st_)
            throw EngineError(QStringLiteral("The statement is empty"));
    }
    // Finalizing a null statement does nothing, so a statement that failed in the constructor
    // needs no check.
    ~Statement() { sqlite3_finalize(st_); }
    Statement(const Statement &) = delete;
    Statement &operator=(const Statement &) = delete;

    sqlite3_stmt *get() const { return st_; }
    void bind(int i, const QString &value)
    {
        // SQLITE_TRANSIENT makes SQLite copy the bytes, so the temporary UTF-8 buffer may die
        // right after the call.
        const QByteArray utf8 = value.toUtf8();
        sqlite3_bind_text(st_, i, utf8.constData(), int(utf8.size()), SQLITE_TRANSIENT);
    }
    // Steps once; true while there is a row, false when done; throws on errors.
    bool step()
    {
        const int rc = sqlite3_step(st_);
        if (rc == SQLITE_ROW)
            return true;
        if (rc == SQLITE_DONE)
            return false;
        throw EngineError(engineMessage(db_));
    }
    QString text(int column) const
    {
        // SQL NULL comes back as a null QString, which callers tell apart from empty text.
        const auto *p = reinterpret_cast<const char *>(sqlite3_column_text(st_, column));
        return p ? QString::fromUtf8(p, sqlite3_column_bytes(st_, column)) : QString();
    }

private:
    sqlite3 *db_;
    sqlite3_stmt *st_ = nullptr;
};

// Steps to the end and discards any rows; used for statements such as BEGIN, COMMIT and REINDEX.
void runSql(sqlite3 *db, const QString &sql)
{
    Statement st(db, sql);
    while (st.step()) {
    }
}

// Detaches, when it goes out of scope, every table file that no dataset pins.
struct ReleaseGuard {
    Database &db;
    // The destructor also runs when an exception is thrown, so files attached for a failed
    // statement are released as well.
    ~ReleaseGuard() { db.releaseUnpinned(); }
};

// Lower-case table name -> file name, for the *.dat files of a directory.
QHash<QString, QString> tableFiles(const QString &dir)
{
    QHash<QString, QString> files;
    // With no directory set there are no tables.
    if (dir.isEmpty())
        return files;
    const QStringList names =
        QDir(dir).entryList({QStringLiteral("*.dat")}, QDir::Files | QDir::Hidden, QDir::Name);
    for (const QString &f : names) {
        // The size check skips a file named only ".dat". For example "Orders.DAT" maps the key
        // "orders" to "Orders.DAT".
        if (f.size() > 4 && f.endsWith(QLatin1String(".dat"), Qt::CaseInsensitive))
            files.insert(f.chopped(4).toLower(), f);
    }
    return files;
}

// The name of the table inside an attached file, matched without regard to case.
QString sqlTableName(sqlite3 *db, const QString &schema, const QString &dir)
{
    // A schema name cannot be bound as a parameter, so it is quoted into the text; the table name
    // is bound. The attach name doubles as the table name being looked up.
    Statement st(db, QStringLiteral("SELECT name FROM %1.sqlite_master "
                                    "WHERE type = 'table' AND name = ?1 COLLATE NOCASE")
                         .arg(quoteName(schema)));
    st.bind(1, schema);
    if (!st.step())
        throw EngineError(QStringLiteral("Table '%1' not found in %2").arg(schema, dir));
    // Returns the name as spelled in the file, which later SQL uses.
    return st.text(0);
}

// Characters of a text, counted as the engine's length() counts them.
qsizetype characterCount(const QString &s)
{
    // QString counts UTF-16 units, and a character outside the basic plane takes two units, so one
    // is subtracted per low surrogate: a letter plus one such character has size 3 and count 2.
    qsizetype n = s.size();
    for (QChar c : s) {
        if (c.isLowSurrogate())
            --n;
    }
    return n;
}

// The engine's NOCASE collation: ASCII letters folded, other bytes as they are.
int compareNoCase(std::string_view a, std::string_view b)
{
    // Only the sign matters. "abc" against "ABD" gives negative at the third byte; "ab" against
    // "abc" runs out and gives negative by length.
    const std::size_t n = std::min(a.size(), b.size());
    for (std::size_t i = 0; i < n; ++i) {
        unsigned char x = static_cast<unsigned char>(a[i]), y = static_cast<unsigned char>(b[i]);
        if (x >= 'A' && x <= 'Z')
            x = static_cast<unsigned char>(x + 32);
        if (y >= 'A' && y <= 'Z')
            y = static_cast<unsigned char>(y + 32);
        if (x != y)
            return int(x) - int(y);
    }
    return int(a.size()) - int(b.size());
}

int compareBinary(std::string_view a, std::string_view b)
{
    const std::size_t n = std::min(a.size(), b.size());
    // memcmp is skipped at length zero because an empty view may carry a null pointer.
    const int r = n ? std::memcmp(a.data(), b.data(), n) : 0;
    return r ? r : int(a.size()) - int(b.size());
}

// Case-insensitive, and the first match wins when names repeat.
int indexOfName(const QStringList &names, QStringView name)
{
    for (qsizetype i = 0; i < names.size(); ++i) {
        if (names[i].compare(name, Qt::CaseInsensitive) == 0)
            return int(i);
    }
    return -1;
}

QString fieldNotFound(const QString &name)
{
    return QStringLiteral("Field '%1' not found").arg(name);
}

// One key column of an index: its name, its collation name and whether it sorts DESC.
struct IndexColumn {
    QString name;
    QString collation;
    bool descending;
};

// The key columns of an index of an attached table, the index named without
// regard to case.
std::vector<IndexColumn> indexColumns(sqlite3 *h, const QString &schema, const QString &sqlName,
                                      const QString &index)
{
    QString idx;
    {
        Statement st(h, QStringLiteral("SELECT name FROM %1.sqlite_master WHERE type = 'index' "
                                       "AND tbl_name = ?1 AND name = ?2 COLLATE NOCASE")
                            .arg(quoteName(schema)));
        st.bind(1, sqlName);
        st.bind(2, index);
        if (!st.step())
            throw EngineError(QStringLiteral("Index '%1' not found for table '%2'").arg(index, schema));
        idx = st.text(0);
    }
    std::vector<IndexColumn> columns;
    // key = 1 leaves out the rowid that SQLite appends to every index; a key column with a NULL
    // name is an expression, which is refused.
    Statement st(h, QStringLiteral("SELECT name, coll, \"desc\" FROM pragma_index_xinfo(?1, ?2) "
                                   "WHERE key = 1 ORDER BY seqno"));
    st.bind(1, idx);
    st.bind(2, schema);
    while (st.step()) {
        if (sqlite3_column_type(st.get(), 0) == SQLITE_NULL)
            throw EngineError(QStringLiteral("Index '%1' is not on plain columns").arg(idx));
        columns.push_back({st.text(0), st.text(1), sqlite3_column_int(st.get(), 2) != 0});
    }
    return columns;
}

} // namespace

// ---------------------------------------------------------------------------
// Database

struct Database::Private {
    // Keyed by lower-case table name; a key is removed when its count reaches zero.
    QHash<QString, int> pins;     // table -> open datasets using it
    // The attach names, which are the lower-case table names.
    QStringList attached;         // tables whose files are attached
    // Tables claimed by acquireExclusive(); pin() refuses them.
    QSet<QString> exclusive;
    // Every registered dataset, so disconnect() can close them and the destructor can clear their
    // db_ pointers.
    QList<Dataset *> datasets;
};

Database::Database(const QString &name) : name_(name), d_(std::make_unique<Private>()) {}

Database::~Database()
{
    // Datasets are closed while their db_ is still valid; only then are the pointers cleared.
    disconnect();
    // Cleared so that a dataset destroyed later does not call back into this object.
    for (Dataset *ds : std::as_const(d_->datasets))
        ds->db_ = nullptr;
}

void Database::setDirectory(const QString &dir)
{
    if (handle_)
        throw EngineError(
            QStringLiteral("Cannot change the directory of database '%1' while it is connected")
                .arg(name_));
    // Kept absolute, so later QDir(dir_) lookups do not depend on the working directory.
    dir_ = dir.isEmpty() ? QString() : QDir(dir).absolutePath();
}

void Database::connect()
{
    if (handle_)
        return;
    if (dir_.isEmpty() || !QFileInfo(dir_).isDir())
        throw EngineError(QStringLiteral("Database directory '%1' does not exist").arg(dir_));
    sqlite3 *h = nullptr;
    // The main database lives only in memory; all table data is in attached files. SQLITE_OPEN_URI
    // lets ATTACH take the file: URIs built in attach().
    const int rc = sqlite3_open_v2(":memory:", &h,
                                   SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_URI,
                                   nullptr);
    if (rc != SQLITE_OK) {
        const QString msg = h ? engineMessage(h) : QStringLiteral("out of memory");
        // SQLite may allocate a handle even when opening fails, so it is closed here; closing a
        // null handle does nothing.
        sqlite3_close(h);
        throw EngineError(QStringLiteral("Cannot connect database '%1': %2").arg(name_, msg));
    }
    // Table files come from outside: functions in their schema must not have
    // side effects, and no extension is ever loaded.
    sqlite3_db_config(h, SQLITE_DBCONFIG_TRUSTED_SCHEMA, 0, nullptr);
    // Waits up to 3000 ms for another connection's lock before a statement fails as busy.
    sqlite3_busy_timeout(h, 3000);
    handle_ = h;
}

void Database::disconnect()
{
    if (!handle_)
        return;
    // Loops over a copy, so changes to the list made while datasets close do not disturb the loop.
    const QList<Dataset *> open = d_->datasets;
    for (Dataset *ds : open)
        ds->close();
    // SQLite refuses DETACH inside a transaction, so an open one is rolled back first.
    if (inTransaction())
        sqlite3_exec(handle_, "ROLLBACK", nullptr, nullptr, nullptr);
    // Loops over a copy because detach() removes entries from the list.
    for (const QString &t : QStringList(d_->attached))
        detach(t);
    sqlite3_close_v2(handle_);
    handle_ = nullptr;
    // Closing the connection drops every attachment, so the bookkeeping is cleared even where a
    // detach failed.
    d_->attached.clear();
    d_->pins.clear();
    d_->exclusive.clear();
}

void Database::requireConnected() const
{
    if (!handle_)
        throw EngineError(QStringLiteral("Database '%1' is not connected").arg(name_));
}

QString Database::filePath(const QString &table) const
{
    const QString lower = table.toLower();
    // When no file matches, the lower-case name plus ".dat" is used, so a path can be returned for
    // a table that does not exist.
    const QString file = tableFiles(dir_).value(lower, lower + QStringLiteral(".dat"));
    return QDir(dir_).filePath(file);
}

void Database::attach(const QString &table)
{
    if (d_->attached.contains(table))
        return;
    // The lookup keys are lower case, so callers pass the lower-case table name; an unknown name
    // throws.
    const QString file = tableFiles(dir_).value(table);
    if (file.isEmpty())
        throw EngineError(QStringLiteral("Table '%1' not found in %2").arg(table, dir_));
    const QString path = QDir(dir_).filePath(file);
    // A URI with mode=rw never creates a file; the path is percent-encoded so
    // nothing in it is read as a URI parameter.
    QByteArray uri = QByteArrayLiteral("file:");
    // "/" stays unencoded and a leading slash is added when missing, so "/data/a b.dat" becomes
    // "file:/data/a%20b.dat?mode=rw" and "C:/x.dat" becomes "file:/C:/x.dat?mode=rw".
    const QByteArray encoded = QUrl::toPercentEncoding(path, "/");
    if (!encoded.startsWith('/'))
        uri += '/';
    uri += encoded + QByteArrayLiteral("?mode=rw");
    {
        sqlite3_stmt *st = nullptr;
        // The attach name must be quoted into the text; the URI is bound.
        const QByteArray sql = ("ATTACH DATABASE ?1 AS " + quoteName(table)).toUtf8();
        int rc = sqlite3_prepare_v2(handle_, sql.constData(), int(sql.size()), &st, nullptr);
        if (rc == SQLITE_OK) {
            sqlite3_bind_text(st, 1, uri.constData(), int(uri.size()), SQLITE_TRANSIENT);
            rc = sqlite3_step(st);
        }
        // The error text is read before finalize, which may reset it.
        const QString msg = engineMessage(handle_);
        sqlite3_finalize(st);
        if (rc != SQLITE_DONE && rc != SQLITE_OK)
            throw EngineError(QStringLiteral("Cannot open table '%1' (%2): %3").arg(table, path, msg));
    }
    d_->attached.append(table);
    try {
        // A rollback journal, so every commit lands in the table file itself.
        Statement st(handle_,
                     QStringLiteral("PRAGMA %1.journal_mode = DELETE").arg(quoteName(table)));
        while (st.step()) {
        }
    } catch (const EngineError &e) {
        // A failed setup leaves the file detached and the table unlisted.
        detach(table);
        throw EngineError(QStringLiteral("Cannot open table '%1' (%2): %3").arg(table, path, e.message()));
    }
}

bool Database::detach(const QString &table)
{
    const QByteArray sql = ("DETACH DATABASE " + quoteName(table)).toUtf8();
    // If DETACH fails, for example inside a transaction, the table stays listed as attached and
    // false is returned.
    if (sqlite3_exec(handle_, sql.constData(), nullptr, nullptr, nullptr) != SQLITE_OK)
        return false;
    d_->attached.removeAll(table);
    return true;
}

void Database::pin(const QString &table)
{
    requireConnected();
    // Lower case makes pin counts agree with attach names and the keys of tableFiles().
    const QString t = table.toLower();
    if (d_->exclusive.contains(t))
        throw EngineError(QStringLiteral("Table '%1' is in exclusive use").arg(t));
    attach(t);
    // attach() runs first, so a table that fails to attach is never counted.
    ++d_->pins[t];
}

void Database::unpin(const QString &table)
{
    const QString t = table.toLower();
    auto it = d_->pins.find(t);
    if (it == d_->pins.end())
        return;
    // When the last pin goes, the key is removed; releaseUnpinned() then detaches the file unless
    // a transaction is open.
    if (--it.value() <= 0)
        d_->pins.erase(it);
    releaseUnpinned();
}

void Database::attachFor(const QString &sql)
{
    requireConnected();
    const QHash<QString, QString> files = tableFiles(dir_);
    const QSet<QString> words = sqltext::words(sql);
    QStringList wanted;
    for (const QString &w : words) {
        // Any word of the text that names a .dat file is attached. "main" and "temp" are SQLite's
        // own schema names and cannot be used as attach names.
        if (files.contains(w) && w != QLatin1String("main") && w != QLatin1String("temp"))
            wanted.append(w);
    }
    // A QSet has no fixed order; sorting makes the attach order repeatable.
    std::sort(wanted.begin(), wanted.end());
    for (const QString &t : std::as_const(wanted))
        attach(t);
}

void Database::releaseUnpinned()
{
    // Files with changes in an open transaction stay attached until it ends.
    if (!handle_ || inTransaction())
        return;
    // Loops over a copy because detach() removes entries.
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

void Database::registerDataset(Dataset *ds) { d_->datasets.append(ds); }
void Database::unregisterDataset(Dataset *ds) { d_->datasets.removeAll(ds); }

void Database::execute(const QString &sql)
{
    requireConnected();
    // Files are chosen from the translated text, the one that will actually run.
    const QString text = translateSql(sql);
    ReleaseGuard guard{*this};
    attachFor(text);
    try {
        Statement st(handle_, text);
        while (st.step()) {
        }
    } catch (const EngineError &e) {
        // The original SQL is appended to the message. Errors from attachFor() happen outside the
        // try and are passed on unwrapped.
        throw EngineError(e.message() + QStringLiteral("\n") + sql);
    }
}

void Database::execute(const QStringList &lines) { execute(lines.join(u'\n')); }

void Database::startTransaction()
{
    requireConnected();
    // While the transaction is open, releaseUnpinned() keeps every attached file attached.
    runSql(handle_, QStringLiteral("BEGIN"));
}

void Database::commit()
{
    requireConnected();
    runSql(handle_, QStringLiteral("COMMIT"));
    // The transaction has ended, so files held only for it can now be detached.
    releaseUnpinned();
}

void Database::rollback()
{
    requireConnected();
    runSql(handle_, QStringLiteral("ROLLBACK"));
    releaseUnpinned();
}

// Autocommit is off exactly while a transaction is open.
bool Database::inTransaction() const { return handle_ && !sqlite3_get_autocommit(handle_); }

QStringList Database::tableNames() const
{
    // Comes from the directory listing, not from the attached files, so the names are lower case.
    QStringList names = tableFiles(dir_).keys();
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
    // Automatic indexes, named sqlite_..., are left out; rowid order follows the order of the
    // entries in the schema table.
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

// repair and optimize rewrite the file: no dataset may have the table open, and VACUUM cannot run
// inside a transaction.
void Database::requireIdle(const QString &table, const char *what) const
{
    if (d_->pins.contains(table))
        throw EngineError(QStringLiteral("Table '%1' is in use").arg(table));
    if (inTransaction())
        throw EngineError(
            QStringLiteral("Cannot %1 table '%2' inside a transaction").arg(QLatin1String(what), table));
}

// Blocks only later pins; a file that is attached but not pinned stays attached.
void Database::acquireExclusive(const QString &table)
{
    requireConnected();
    const QString t = table.toLower();
    if (!tableFiles(dir_).contains(t))
        throw EngineError(QStringLiteral("Table '%1' not found in %2").arg(t, dir_));
    if (d_->pins.contains(t))
        throw EngineError(QStringLiteral("Table '%1' is in use").arg(t));
    d_->exclusive.insert(t);
}

// Releasing a table that was never claimed does nothing.
void Database::releaseExclusive(const QString &table) { d_->exclusive.remove(table.toLower()); }

void Database::repairTable(const QString &table)
{
    requireConnected();
    const QString t = table.toLower();
    requireIdle(t, "repair");
    ReleaseGuard guard{*this};
    attach(t);
    try {
        const QString real = sqlTableName(handle_, t, dir_);
        // REINDEX rebuilds the table's indexes. integrity_check then returns the single row "ok"
        // when it finds no problem.
        runSql(handle_, QStringLiteral("REINDEX %1.%2").arg(quoteName(t), quoteName(real)));
        Statement st(handle_, QStringLiteral("PRAGMA %1.integrity_check").arg(quoteName(t)));
        QStringList problems;
        while (st.step()) {
            const QString line = st.text(0);
            // Each other row describes one problem; together they become the error message.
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
        // Column names in declared order, quoted once for reuse in the copy statements.
        Statement st(handle_, QStringLiteral("SELECT name FROM pragma_table_info(?1, ?2) ORDER BY cid"));
        st.bind(1, real);
        st.bind(2, t);
        while (st.step())
            columns.append(quoteName(st.text(0)));
    }
    QStringList order;
    // Each key column of the index keeps its collation and direction; rowid is added last, so rows
    // with equal keys keep their old relative order.
    for (const IndexColumn &c : indexColumns(handle_, t, real, index)) {
        QString term = quoteName(c.name) + QStringLiteral(" COLLATE ") + quoteName(c.collation);
        if (c.descending)
            term += QStringLiteral(" DESC");
        order.append(term);
    }
    order.append(QStringLiteral("rowid"));

    const QString path = filePath(t);
    // filePath() ends in ".dat", so "Orders.dat" gets the copy "Orders.dbk". QFile::copy does not
    // overwrite, hence the remove first.
    const QString backup = path.chopped(4) + QStringLiteral(".dbk");
    QFile::remove(backup);
    if (!QFile::copy(path, backup))
        throw EngineError(QStringLiteral("Cannot copy %1 to %2").arg(path, backup));

    const QString cols = columns.join(u',');
    try {
        runSql(handle_, QStringLiteral("BEGIN"));
        // The rows are copied to a temporary table in index order, deleted, and inserted again in
        // that order. Since rowid is not copied, new rowids follow the index order. VACUUM runs
        // after COMMIT because it cannot run in a transaction.
        runSql(handle_, QStringLiteral("CREATE TEMP TABLE pellamy_optimize AS SELECT %1 FROM %2.%3 ORDER BY %4")
                            .arg(cols, schema, quoteName(real), order.join(u',')));
        runSql(handle_, QStringLiteral("DELETE FROM %1.%2").arg(schema, quoteName(real)));
        runSql(handle_, QStringLiteral("INSERT INTO %1.%2 (%3) SELECT %3 FROM temp.pellamy_optimize ORDER BY rowid")
                            .arg(schema, quoteName(real), cols));
        runSql(handle_, QStringLiteral("DROP TABLE temp.pellamy_optimize"));
        runSql(handle_, QStringLiteral("COMMIT"));
        runSql(handle_, QStringLiteral("VACUUM %1").arg(schema));
    } catch (const EngineError &e) {
        // A failure in VACUUM comes after COMMIT, so the rewrite stays in place and only an open
        // transaction is rolled back. The temporary table is dropped so a later attempt can create
        // it again.
        if (inTransaction())
            sqlite3_exec(handle_, "ROLLBACK", nullptr, nullptr, nullptr);
        sqlite3_exec(handle_, "DROP TABLE IF EXISTS temp.pellamy_optimize", nullptr, nullptr, nullptr);
        throw EngineError(QStringLiteral("Cannot optimize table '%1': %2").arg(t, e.message()));
    }
}

// ---------------------------------------------------------------------------
// Dataset

Dataset::Dataset(Database &db, QObject *parent) : QObject(parent), db_(&db)
{
    // Registers with the database so it can close this dataset on disconnect and clear db_ when
    // the database is destroyed.
    db.registerDataset(this);
}

Dataset::~Dataset()
{
    // db_ is null when the database was destroyed first.
    if (db_)
        db_->unregisterDataset(this);
}

void Dataset::requireOpen() const
{
    if (state_ == State::Inactive)
        throw EngineError(QStringLiteral("Cannot perform this operation on a closed dataset"));
}

void Dataset::open()
{
    if (isOpen())
        return;
    if (!db_)
        throw EngineError(QStringLiteral("The dataset's database no longer exists"));
    // A failed doOpen() leaves no rows or names behind, so the dataset stays closed.
    try {
        doOpen();
    } catch (...) {
        rows_.reset();
        names_.clear();
        throw;
    }
    // A subclass that read nothing still gets an empty store sized to the field names.
    if (!rows_)
        rows_ = std::make_unique<RowStore>(int(names_.size()));
    state_ = State::Browse;
    // 3 rows start on row 0 with bof true and eof false; 0 rows give row -1 and both flags true.
    current_ = rows_->rowCount() > 0 ? 0 : -1;
    bof_ = true;
    eof_ = rows_->rowCount() == 0;
    emit stateChanged();
    emit opened();
    if (!disabled_) {
        emit rowsChanged();
        emit currentChanged(current_);
    }
}

void Dataset::close()
{
    if (!isOpen())
        return;
    // The buffer is dropped before doClose(), so an open edit is discarded and never posted.
    buffer_.clear();
    doClose();
    rows_.reset();
    names_.clear();
    current_ = -1;
    eof_ = bof_ = true;
    state_ = State::Inactive;
    emit stateChanged();
    emit closed();
    emitRowsChanged();
}

void Dataset::setCurrent(int row)
{
    // The same row sends no signal; post() sets current_ to -2 first to force one.
    if (row == current_)
        return;
    current_ = row;
    if (!disabled_)
        emit currentChanged(row);
}

void Dataset::emitRowsChanged()
{
    if (!disabled_)
        emit rowsChanged();
}

void Dataset::first()
{
    requireOpen();
    checkBrowseMode();
    const int n = recordCount();
    setCurrent(n ? 0 : -1);
    bof_ = true;
    eof_ = n == 0;
}

void Dataset::next()
{
    requireOpen();
    checkBrowseMode();
    const int n = recordCount();
    // With n = 3 and the cursor on row 2, the cursor stays and eof turns true.
    if (current_ + 1 < n) {
        setCurrent(current_ + 1);
        eof_ = false;
    } else {
        eof_ = true;
    }
    bof_ = n == 0;
}

void Dataset::prior()
{
    requireOpen();
    checkBrowseMode();
    const int n = recordCount();
    if (current_ > 0) {
        setCurrent(current_ - 1);
        bof_ = false;
    } else {
        bof_ = true;
    }
    eof_ = n == 0;
}

void Dataset::last()
{
    requireOpen();
    checkBrowseMode();
    const int n = recordCount();
    // An empty set gives -1, meaning no current row.
    setCurrent(n - 1);
    eof_ = bof_ = n == 0;
}

bool Dataset::eof() const { return !isOpen() || eof_; }
bool Dataset::bof() const { return !isOpen() || bof_; }
bool Dataset::isEmpty() const { return recordCount() == 0; }
// A closed dataset counts 0 rows even while rows_ exists.
int Dataset::recordCount() const { return rows_ && isOpen() ? rows_->rowCount() : 0; }

void Dataset::moveTo(int bookmark)
{
    requireOpen();
    checkBrowseMode();
    // The argument is a row index; anything outside 0 to recordCount() - 1 throws.
    if (bookmark < 0 || bookmark >= recordCount())
        throw EngineError(QStringLiteral("Bookmark not found"));
    setCurrent(bookmark);
    eof_ = bof_ = false;
}

bool Dataset::locate(const QString &field, const QString &value)
{
    requireOpen();
    // The lookup runs before checkBrowseMode(), so an unknown field throws before an edit is
    // posted.
    const int c = columnOf(field);
    checkBrowseMode();
    const QByteArray v = value.toUtf8();
    // Compared as raw UTF-8 bytes: exact and case-sensitive.
    const std::string_view want(v.constData(), std::size_t(v.size()));
    const int n = rows_->rowCount();
    for (int r = 0; r < n; ++r) {
        // A null cell reads as the empty text.
        if (rows_->cell(r, c) == want) {
            setCurrent(r);
            eof_ = bof_ = false;
            return true;
        }
    }
    return false;
}

QStringList Dataset::fieldNames() const { return names_; }

int Dataset::fieldIndex(const QString &name) const { return indexOfName(names_, name); }

int Dataset::columnOf(const QString &name) const
{
    const int c = indexOfName(names_, name);
    if (c < 0)
        throw EngineError(fieldNotFound(name));
    return c;
}

QString Dataset::fieldText(const QString &name) const
{
    requireOpen();
    const int c = columnOf(name);
    // During an edit, values come from the buffer and not from the stored row.
    if (editing())
        return buffer_[std::size_t(c)].null ? QString() : buffer_[std::size_t(c)].text;
    if (current_ < 0)
        return QString();
    const std::string_view s = rows_->cell(current_, c);
    return QString::fromUtf8(s.data(), qsizetype(s.size()));
}

QDate Dataset::fieldDate(const QString &name) const
{
    const QString t = fieldText(name);
    // Only the first 10 characters are parsed, so ISO date-time text gives its date.
    return t.isEmpty() ? QDate() : QDate::fromString(t.left(10), Qt::ISODate);
}

bool Dataset::fieldIsNull(const QString &name) const
{
    requireOpen();
    const int c = columnOf(name);
    if (editing())
        return buffer_[std::size_t(c)].null;
    // No current row counts as null.
    return current_ < 0 || rows_->isNull(current_, c);
}

int Dataset::columnCount() const { return int(names_.size()); }

namespace {
[[noreturn]] void cellOutOfRange(int row, int column)
{
    throw EngineError(QStringLiteral("No cell at row %1, column %2").arg(row).arg(column));
}
} // namespace

std::string_view Dataset::raw(int row, int column) const
{
    if (!rows_ || row < 0 || row >= rows_->rowCount() || column < 0 || column >= rows_->columnCount())
        cellOutOfRange(row, column);
    return rows_->cell(row, column);
}

QString Dataset::text(int row, int column) const
{
    const std::string_view s = raw(row, column);
    return QString::fromUtf8(s.data(), qsizetype(s.size()));
}

bool Dataset::isNull(int row, int column) const
{
    if (!rows_ || row < 0 || row >= rows_->rowCount() || column < 0 || column >= rows_->columnCount())
        cellOutOfRange(row, column);
    return rows_->isNull(row, column);
}

std::size_t Dataset::memoryUsage() const { return rows_ ? rows_->memoryUsage() : 0; }

void Dataset::disableControls() { ++disabled_; }

void Dataset::enableControls()
{
    // Only the call that returns the counter to zero emits; extra enable calls are ignored.
    if (disabled_ > 0 && --disabled_ == 0)
        emit rowsChanged();
}

// ---------------------------------------------------------------------------
// TableDataset

namespace {
// A column as read from the table. memo is set when there is no CHAR size and the type does not
// start with DATE, so INTEGER columns count as memo too.
struct ColumnInfo {
    QString name;
    int size = 0;      // declared characters, 0 = unbounded
    bool memo = false; // unbounded text: stored as given
};

// A text longer than its column is refused, naming table and column.
void checkSize(const QString &table, const ColumnInfo &col, const QString &text)
{
    // Unbounded columns take any length.
    if (col.size <= 0)
        return;
    const qsizetype chars = characterCount(text);
    // A column of size 10 refuses an 11-character text.
    if (chars > col.size)
        throw EngineError(QStringLiteral("Text too long for %1.%2 (%3 characters, at most %4)")
                              .arg(table, col.name)
                              .arg(chars)
                              .arg(col.size));
}
// One sort key of the dataset's order. Keys are compared in list order, so earlier keys take
// precedence.
struct OrderKey {
    int column; // -1 = rowid
    bool nocase;
    bool desc;
};
} // namespace

struct TableDataset::Private {
    QString schema;  // lower-case table name, the attached file's name
    QString sqlName; // the table's name in SQL
    std::vector<ColumnInfo> columns;
    std::vector<OrderKey> order;
    // Indexed by RowStore record number, not row position, so each entry stays valid when posted
    // rows are moved.
    std::vector<qint64> rowids; // by RowStore record
    bool pinned = false;
    // The row position being edited; -1 while inserting or browsing.
    int editRow = -1;

    // A QPointer becomes null when the master is destroyed, which masterChanged() checks.
    QPointer<Dataset> master;
    QString masterField;
    QString masterValue; // the value the rows were read for (null = NULL)

    bool hasRange = false;
    QString rangeField, rangeValue;

    // Prepared on first use by post(), then reused until finalize() runs on close or on a failed
    // open.
    sqlite3_stmt *insertSt = nullptr;
    sqlite3_stmt *updateSt = nullptr;

    // The values being posted, in the store's form.
    std::vector<QByteArray> postValues;
    // Filled by post() and read by insertPosition() to compare the posted row with stored rows.
    std::vector<bool> postNulls;
    qint64 postRowid = 0;

    void finalize()
    {
        sqlite3_finalize(insertSt);
        sqlite3_finalize(updateSt);
        insertSt = updateSt = nullptr;
    }
};

TableDataset::TableDataset(Database &db, QObject *parent)
    : Dataset(db, parent), d_(std::make_unique<Private>())
{
}

TableDataset::~TableDataset()
{
    // Disconnected first, so no master signal reaches masterChanged() during destruction. close()
    // runs here, where virtual calls still reach this class's doClose().
    if (d_->master)
        QObject::disconnect(d_->master, nullptr, this, nullptr);
    close();
}

void TableDataset::setTableName(const QString &name)
{
    if (isOpen())
        throw EngineError(QStringLiteral("Cannot change the table of an open dataset"));
    table_ = name;
}

void TableDataset::reopen()
{
    // On a closed dataset the new settings simply apply at the next open.
    if (!isOpen())
        return;
    close();
    open();
}

void TableDataset::setIndexName(const QString &index)
{
    index_ = index;
    reopen();
}

void TableDataset::setMaster(Dataset *master, const QString &field)
{
    if (d_->master)
        QObject::disconnect(d_->master, nullptr, this, nullptr);
    d_->master = master;
    d_->masterField = field;
    if (master) {
        // Each of the three signals leads to masterChanged(), which reopens only when the linked
        // value really changed.
        auto follow = [this] { masterChanged(); };
        QObject::connect(master, &Dataset::currentChanged, this, follow);
        QObject::connect(master, &Dataset::rowsChanged, this, follow);
        QObject::connect(master, &Dataset::stateChanged, this, follow);
    }
    reopen();
}

namespace {
QString valueOfMaster(const Dataset *master, const QString &field)
{
    // A closed master, a null field, or empty text all give a null QString, which doOpen() binds
    // as NULL. fieldIsNull() throws if the master has no such field.
    if (!master || !master->isOpen() || master->fieldIsNull(field))
        return QString();
    const QString v = master->fieldText(field);
    return v.isEmpty() ? QString() : v;
}
} // namespace

void TableDataset::masterChanged()
{
    if (!isOpen())
        return;
    if (!d_->master || !d_->master->isOpen()) {
        // The master closed or went away (also while it is being destroyed):
        // an unconfirmed row is dropped, never posted, and no rows follow a
        // master that has none. Nothing here reaches the engine.
        cancel();
        // Only when there is something to clear, so repeated calls send no signals.
        if (recordCount() > 0 || !d_->masterValue.isNull()) {
            rows_ = std::make_unique<RowStore>(int(names_.size()));
            d_->rowids.clear();
            d_->masterValue = QString();
            current_ = -1;
            eof_ = bof_ = true;
            emitRowsChanged();
            if (!disabled_)
                emit currentChanged(-1);
        }
        return;
    }
    const QString v = valueOfMaster(d_->master, d_->masterField);
    // QString's == treats null and empty as equal, so nullness is compared on its own.
    if (v == d_->masterValue && v.isNull() == d_->masterValue.isNull())
        return;
    // A modified edit is posted while the old master value still applies, before reopen() discards
    // the rows.
    checkBrowseMode();
    reopen();
}

void TableDataset::setRange(const QString &field, const QString &value)
{
    d_->hasRange = true;
    d_->rangeField = field;
    d_->rangeValue = value;
    reopen();
}

void TableDataset::clearRange()
{
    d_->hasRange = false;
    d_->rangeField.clear();
    d_->rangeValue.clear();
    reopen();
}

void TableDataset::doOpen()
{
    if (table_.isEmpty())
        throw EngineError(QStringLiteral("No table name given"));
    Database &db = *db_;
    if (!db.isConnected())
        throw EngineError(QStringLiteral("Database '%1' is not connected").arg(db.name()));
    Private &d = *d_;
    d.schema = table_.toLower();
    // pin() attaches the file and counts the use; the catch block below undoes it on any failure.
    db.pin(d.schema);
    d.pinned = true;
    try {
        sqlite3 *h = db.handle();
        d.sqlName = sqlTableName(h, d.schema, db.directory());
        d.columns.clear();
        int pkCount = 0;
        std::vector<std::pair<int, int>> pk; // (position in key, column)
        {
            Statement st(h, QStringLiteral("SELECT name, type, pk FROM pragma_table_info(?1, ?2) ORDER BY cid"));
            st.bind(1, d.sqlName);
            st.bind(2, d.schema);
            // The size is taken from "(n)" only when the type contains CHAR: "VARCHAR(40)" gives
            // 40, while "NUMERIC(10)" gives 0 and counts as memo.
            static const QRegularExpression sized(QStringLiteral("\\(\\s*(\\d+)\\s*\\)"));
            while (st.step()) {
                ColumnInfo c;
                c.name = st.text(0);
                const QString type = st.text(1).toUpper();
                const auto m = sized.match(type);
                if (m.hasMatch() && type.contains(QLatin1String("CHAR")))
                    c.size = m.captured(1).toInt();
                c.memo = c.size == 0 && !type.startsWith(QLatin1String("DATE"));
                // pk is the column's 1-based position in the primary key, or 0 if the column is
                // not part of it.
                const int k = sqlite3_column_int(st.get(), 2);
                if (k > 0) {
                    pk.emplace_back(k, int(d.columns.size()));
                    ++pkCount;
                }
                d.columns.push_back(c);
            }
        }
        names_.clear();
        for (const ColumnInfo &c : d.columns)
            names_.append(c.name);

        d.order.clear();
        if (!index_.isEmpty()) {
            // The chosen index's key columns come first, each with its own NOCASE flag and
            // direction.
            for (const IndexColumn &c : indexColumns(h, d.schema, d.sqlName, index_))
                d.order.push_back({indexOfName(names_, c.name),
                                   c.collation.compare(QLatin1String("NOCASE"), Qt::CaseInsensitive) == 0,
                                   c.descending});
        }
        // Primary key columns follow in key order, skipping those the index already covers.
        std::sort(pk.begin(), pk.end());
        for (const auto &[pos, col] : pk) {
            Q_UNUSED(pos);
            const bool present = std::any_of(d.order.begin(), d.order.end(),
                                             [col](const OrderKey &k) { return k.column == col; });
            if (!present)
                d.order.push_back({col, false, false});
        }
        // rowid comes last so the order is total. For example an index on Name COLLATE NOCASE and
        // a key Id give ORDER BY "Name" COLLATE NOCASE,"Id",rowid; insertPosition() uses the same
        // keys.
        d.order.push_back({-1, false, false});

        // rowid is read as result column 0, so table column c is result column c + 1.
        QStringList cols{QStringLiteral("rowid")};
        for (const ColumnInfo &c : d.columns)
            cols.append(quoteName(c.name));
        QString sql = QStringLiteral("SELECT %1 FROM %2.%3").arg(cols.join(u','), quoteName(d.schema), quoteName(d.sqlName));
        QStringList where;
        QStringList binds;
        if (d.master) {
            where.append(quoteName(names_[columnOf(d.masterField)]) + QStringLiteral(" = ?"));
            d.masterValue = valueOfMaster(d.master, d.masterField);
            // A null master value is bound as NULL, and "= NULL" matches no row, so a detail
            // without a master value reads empty.
            binds.append(d.masterValue);
        }
        if (d.hasRange) {
            where.append(quoteName(names_[columnOf(d.rangeField)]) + QStringLiteral(" = ?"));
            // An empty range value is bound as NULL as well and likewise matches nothing.
            binds.append(d.rangeValue.isEmpty() ? QString() : d.rangeValue);
        }
        if (!where.isEmpty())
            sql += QStringLiteral(" WHERE ") + where.join(QStringLiteral(" AND "));
        QStringList orderBy;
        for (const OrderKey &k : d.order) {
            QString term = k.column < 0 ? QStringLiteral("rowid") : quoteName(names_[k.column]);
            if (k.nocase)
                term += QStringLiteral(" COLLATE NOCASE");
            if (k.desc)
                term += QStringLiteral(" DESC");
            orderBy.append(term);
        }
        sql += QStringLiteral(" ORDER BY ") + orderBy.join(u',');

        Statement st(h, sql);
        for (qsizetype i = 0; i < binds.size(); ++i) {
            if (binds[i].isNull())
                sqlite3_bind_null(st.get(), int(i) + 1);
            else
                st.bind(int(i) + 1, binds[i]);
        }
        const int n = int(d.columns.size());
        rows_ = std::make_unique<RowStore>(n);
        d.rowids.clear();
        sqlite3_stmt *s = st.get();
        while (st.step()) {
            // One rowid is pushed per record, in record order, so rowids[record] gives the
            // record's rowid.
            d.rowids.push_back(sqlite3_column_int64(s, 0));
            rows_->beginRecord();
            for (int c = 0; c < n; ++c) {
                const auto *p = reinterpret_cast<const char *>(sqlite3_column_text(s, c + 1));
                if (p)
                    rows_->addCell(p, std::size_t(sqlite3_column_bytes(s, c + 1)));
                else
                    rows_->addNull();
            }
            rows_->endRecord();
        }
        rows_->shrinkToFit();
    } catch (...) {
        // Undoes the pin and any prepared statements, so a failed open leaves the table unpinned.
        d.finalize();
        d.pinned = false;
        names_.clear();
        db.unpin(d.schema);
        throw;
    }
}

void TableDataset::doClose()
{
    d_->finalize();
    d_->rowids.clear();
    d_->editRow = -1;
    modified_ = false;
    // The flag keeps a second close from unpinning twice; db_ is null when the database is gone.
    if (d_->pinned) {
        d_->pinned = false;
        if (db_)
            db_->unpin(d_->schema);
    }
}

void TableDataset::checkBrowseMode()
{
    // Leaving edit mode posts a modified buffer and cancels an unmodified one.
    if (editing())
        postIfEditing();
}

// modified_ turns true only on a real change: writing the same text, or null over null, leaves it
// unchanged.
void TableDataset::setBuffer(int column, QString value, bool null)
{
    Value &v = buffer_[std::size_t(column)];
    if (null) {
        if (!v.null) {
            v = Value{};
            modified_ = true;
        }
        return;
    }
    if (v.null || v.text != value) {
        v.text = std::move(value);
        v.null = false;
        modified_ = true;
    }
}

void TableDataset::insert()
{
    requireOpen();
    checkBrowseMode();
    // One null value per column to start with.
    buffer_.assign(d_->columns.size(), Value{});
    state_ = State::Insert;
    d_->editRow = -1;
    try {
        if (d_->master) {
            const QString v = valueOfMaster(d_->master, d_->masterField);
            // The link field starts with the master's current value, or null when that value is
            // empty.
            setBuffer(columnOf(d_->masterField), v, v.isEmpty());
        }
        if (onNewRecord)
            onNewRecord(*this);
    } catch (...) {
        buffer_.clear();
        state_ = State::Browse;
        modified_ = false;
        throw;
    }
    // What the link and the new-record event fill in is no change of the row.
    modified_ = false;
    emit stateChanged();
}

void TableDataset::edit()
{
    requireOpen();
    if (editing())
        return;
    // Editing an empty set starts an insert instead.
    if (isEmpty()) {
        insert();
        return;
    }
    const int n = int(d_->columns.size());
    buffer_.assign(std::size_t(n), Value{});
    for (int c = 0; c < n; ++c) {
        if (!rows_->isNull(current_, c)) {
            const std::string_view s = rows_->cell(current_, c);
            buffer_[std::size_t(c)] = Value{QString::fromUtf8(s.data(), qsizetype(s.size())), false};
        }
    }
    // Remembers which stored row the buffer came from, for the UPDATE's rowid and for the move
    // after posting.
    d_->editRow = current_;
    state_ = State::Edit;
    modified_ = false;
    emit stateChanged();
}

void TableDataset::setFieldText(const QString &name, const QString &value)
{
    requireOpen();
    if (!editing())
        throw EngineError(QStringLiteral("Dataset not in edit or insert mode"));
    const int c = columnOf(name);
    const ColumnInfo &col = d_->columns[std::size_t(c)];
    QString v = value;
    // A memo keeps its text as given, and only an all-space value becomes empty. Other columns
    // lose trailing spaces: "abc  " becomes "abc", and "   " becomes empty.
    if (col.memo) {
        // Rich text comes back exactly as stored; only a blank body is empty.
        bool blank = true;
        for (QChar ch : v) {
            if (ch != u' ') {
                blank = false;
                break;
            }
        }
        if (blank)
            v.clear();
    } else {
        qsizetype end = v.size();
        while (end > 0 && v[end - 1] == u' ')
            --end;
        v.truncate(end);
    }
    checkSize(d_->sqlName, col, v);
    // Empty text is stored as null, so no column holds an empty string written through here.
    const bool null = v.isEmpty();
    setBuffer(c, std::move(v), null);
}

void TableDataset::setFieldDate(const QString &name, const QDate &value)
{
    // An invalid date is written as null.
    if (!value.isValid())
        setFieldNull(name);
    else
        setFieldText(name, value.toString(Qt::ISODate));
}

void TableDataset::setFieldNull(const QString &name)
{
    requireOpen();
    if (!editing())
        throw EngineError(QStringLiteral("Dataset not in edit or insert mode"));
    setBuffer(columnOf(name), QString(), true);
}

int TableDataset::fieldSize(const QString &name) const
{
    requireOpen();
    // 0 means the column has no declared size.
    return d_->columns[std::size_t(columnOf(name))].size;
}

// Where the row being posted belongs in the order: behind every row that
// sorts before or equal to it. `skipRow` is left out (the row being moved).
int TableDataset::insertPosition(int skipRow) const
{
    const Private &d = *d_;
    auto compareTo = [&](int row) {
        for (const OrderKey &k : d.order) {
            int r;
            if (k.column < 0) {
                // The rowid key compares the posted rowid with the stored row's rowid.
                const qint64 other = d.rowids[rows_->recordOf(row)];
                r = d.postRowid < other ? -1 : (d.postRowid > other ? 1 : 0);
            } else {
                const bool aNull = d.postNulls[std::size_t(k.column)];
                const bool bNull = rows_->isNull(row, k.column);
                if (aNull || bNull) {
                    // Nulls sort before every value, as in SQLite.
                    r = aNull == bNull ? 0 : (aNull ? -1 : 1);
                } else {
                    const QByteArray &a = d.postValues[std::size_t(k.column)];
                    const std::string_view av(a.constData(), std::size_t(a.size()));
                    const std::string_view bv = rows_->cell(row, k.column);
                    r = k.nocase ? compareNoCase(av, bv) : compareBinary(av, bv);
                }
            }
            if (k.desc)
                r = -r;
            if (r != 0)
                return r;
        }
        return 0;
    };
    const int n = rows_->rowCount() - (skipRow >= 0 ? 1 : 0);
    // Maps a position with the skipped row removed to a store row: with skipRow 2, position 2
    // reads row 3.
    auto rowAt = [skipRow](int i) { return skipRow >= 0 && i >= skipRow ? i + 1 : i; };
    // Rows are usually appended in order: look at the end first.
    if (n == 0 || compareTo(rowAt(n - 1)) >= 0)
        return n;
    // Finds the first row greater than the posted row: with keys 1, 3, 3, 5 a posted 3 lands at 3,
    // behind the equal rows.
    int lo = 0, hi = n;
    while (lo < hi) {
        const int mid = lo + (hi - lo) / 2;
        if (compareTo(rowAt(mid)) >= 0)
            lo = mid + 1;
        else
            hi = mid;
    }
    return lo;
}

void TableDataset::post()
{
    requireOpen();
    if (!editing())
        throw EngineError(QStringLiteral("Dataset not in edit or insert mode"));
    Private &d = *d_;
    Database &db = *db_;
    sqlite3 *h = db.handle();
    const int n = int(d.columns.size());

    // Converted once and kept in Private, because the bindings below use SQLITE_STATIC and need
    // these bytes until the step is done.
    d.postValues.resize(std::size_t(n));
    d.postNulls.resize(std::size_t(n));
    for (int c = 0; c < n; ++c) {
        const Value &v = buffer_[std::size_t(c)];
        const ColumnInfo &col = d.columns[std::size_t(c)];
        if (!v.null)
            checkSize(d.sqlName, col, v.text);
        d.postNulls[std::size_t(c)] = v.null;
        d.postValues[std::size_t(c)] = v.null ? QByteArray() : v.text.toUtf8();
    }

    const bool inserting = state_ == State::Insert;
    // A reference to the cached slot, so a statement prepared here is kept for later posts.
    sqlite3_stmt *&st = inserting ? d.insertSt : d.updateSt;
    if (!st) {
        QStringList names, marks;
        for (int c = 0; c < n; ++c) {
            names.append(quoteName(d.columns[std::size_t(c)].name));
            marks.append(QStringLiteral("?%1").arg(c + 1));
        }
        QString sql;
        const QString target = quoteName(d.schema) + u'.' + quoteName(d.sqlName);
        if (inserting) {
            sql = QStringLiteral("INSERT INTO %1 (%2) VALUES (%3)").arg(target, names.join(u','), marks.join(u','));
        } else {
            QStringList sets;
            for (int c = 0; c < n; ++c)
                sets.append(names[c] + QStringLiteral(" = ") + marks[c]);
            // Columns bind to ?1 to ?n and the rowid to ?n+1: with 3 columns, SET "a" = ?1,"b" =
            // ?2,"c" = ?3 WHERE rowid = ?4.
            sql = QStringLiteral("UPDATE %1 SET %2 WHERE rowid = ?%3").arg(target, sets.join(u',')).arg(n + 1);
        }
        const QByteArray utf8 = sql.toUtf8();
        if (sqlite3_prepare_v2(h, utf8.constData(), int(utf8.size()), &st, nullptr) != SQLITE_OK) {
            const QString msg = engineMessage(h);
            sqlite3_finalize(st);
            st = nullptr;
            throw EngineError(QStringLiteral("Cannot write to table '%1': %2").arg(d.schema, msg));
        }
    }
    for (int c = 0; c < n; ++c) {
        if (d.postNulls[std::size_t(c)]) {
            sqlite3_bind_null(st, c + 1);
        } else {
            const QByteArray &v = d.postValues[std::size_t(c)];
            sqlite3_bind_text(st, c + 1, v.constData(), int(v.size()), SQLITE_STATIC);
        }
    }
    // The rowid is looked up through the record of the edited row, which stays valid even after
    // rows have moved.
    const qint64 editRowid = inserting ? 0 : d.rowids[rows_->recordOf(d.editRow)];
    if (!inserting)
        sqlite3_bind_int64(st, n + 1, editRowid);
    const int rc = sqlite3_step(st);
    const QString msg = rc == SQLITE_DONE ? QString() : engineMessage(h);
    // Resetting and clearing the bindings makes the cached statement ready for the next post.
    sqlite3_reset(st);
    sqlite3_clear_bindings(st);
    if (rc != SQLITE_DONE)
        throw EngineError(QStringLiteral("Cannot write to table '%1': %2").arg(d.schema, msg));
    // An UPDATE that changed nothing means the row was deleted since it was read.
    if (!inserting && sqlite3_changes(h) == 0)
        throw EngineError(QStringLiteral("The row no longer exists in table '%1'").arg(d.schema));

    // Place the row in memory where a fresh read would put it.
    d.postRowid = inserting ? sqlite3_last_insert_rowid(h) : editRowid;
    auto fill = [&] {
        rows_->beginRecord();
        for (int c = 0; c < n; ++c) {
            if (d.postNulls[std::size_t(c)])
                rows_->addNull();
            else
                rows_->addCell(d.postValues[std::size_t(c)].constData(),
                               std::size_t(d.postValues[std::size_t(c)].size()));
        }
    };
    int row;
    if (inserting) {
        // The position is found before the new record is added, so nothing needs to be skipped.
        row = insertPosition(-1);
        fill();
        rows_->endRecordAt(row);
        d.rowids.push_back(d.postRowid);
    } else {
        fill();
        // The edited record is replaced in place first; its new position is then found with that
        // row left out, and the row is moved there.
        rows_->endRecordReplacing(d.editRow);
        row = insertPosition(d.editRow);
        rows_->moveRow(d.editRow, row);
    }
    buffer_.clear();
    d.editRow = -1;
    state_ = State::Browse;
    modified_ = false;
    eof_ = bof_ = false;
    emit stateChanged();
    emitRowsChanged();
    current_ = -2; // make setCurrent() report the row even when the number is unchanged
    setCurrent(row);
}

void TableDataset::cancel()
{
    if (!editing())
        return;
    // Nothing is written, and the stored row stays as it was.
    buffer_.clear();
    d_->editRow = -1;
    state_ = State::Browse;
    modified_ = false;
    emit stateChanged();
}

void TableDataset::postIfEditing()
{
    if (!editing())
        return;
    if (modified_)
        post();
    else
        cancel();
}

// ---------------------------------------------------------------------------
// QueryDataset

QueryDataset::QueryDataset(Database &db, QObject *parent) : Dataset(db, parent) {}

QueryDataset::~QueryDataset()
{
    if (master_)
        QObject::disconnect(master_, nullptr, this, nullptr);
    close();
}

void QueryDataset::setSql(const QStringList &lines)
{
    // Closing first means the new text is used at the next open.
    close();
    sql_ = lines;
}

void QueryDataset::setLastLine(const QString &line)
{
    close();
    if (sql_.isEmpty())
        sql_.append(line);
    else
        sql_.last() = line;
}

// Unlike TableDataset::setMaster(), this does not reopen; the master applies at the next open.
void QueryDataset::setMaster(Dataset *master)
{
    if (master_)
        QObject::disconnect(master_, nullptr, this, nullptr);
    master_ = master;
    if (master) {
        auto follow = [this] { masterChanged(); };
        QObject::connect(master, &Dataset::currentChanged, this, follow);
        QObject::connect(master, &Dataset::rowsChanged, this, follow);
        QObject::connect(master, &Dataset::stateChanged, this, follow);
    }
}

void QueryDataset::setParam(const QString &name, const QString &value)
{
    // A leading colon is dropped, and a name already set, in any case, gets its value replaced.
    // The dataset is not reopened.
    QString key = name;
    if (key.startsWith(u':'))
        key.remove(0, 1);
    for (auto &p : params_) {
        if (p.first.compare(key, Qt::CaseInsensitive) == 0) {
            p.second = value;
            return;
        }
    }
    params_.append({key, value});
}

void QueryDataset::addCalcField(const QString &name)
{
    close();
    calcFields_.append(name);
}

QStringList QueryDataset::currentMasterValues() const
{
    QStringList values;
    // One value per master-bound parameter, in the same order as masterValues_.
    for (const QString &p : masterParams_)
        values.append(valueOfMaster(master_, p));
    return values;
}

void QueryDataset::masterChanged()
{
    // With no parameter taken from the master there is nothing to follow.
    if (!isOpen() || !master_ || masterParams_.isEmpty())
        return;
    const QStringList now = currentMasterValues();
    bool same = true;
    // Compares text and nullness, since QString treats null and empty as equal.
    for (qsizetype i = 0; i < now.size() && same; ++i)
        same = now[i] == masterValues_[i] && now[i].isNull() == masterValues_[i].isNull();
    if (same)
        return;
    close();
    open();
}

void QueryDataset::doOpen()
{
    Database &db = *db_;
    if (!db.isConnected())
        throw EngineError(QStringLiteral("Database '%1' is not connected").arg(db.name()));
    const QString source = sql_.join(u'\n');
    const QString text = translateSql(source);
    sqlite3 *h = db.handle();
    // The rows are copied into memory, so files attached only for this query are released after
    // reading unless pinned or kept by a transaction.
    ReleaseGuard guard{db};
    db.attachFor(text);
    try {
        Statement st(h, text);
        sqlite3_stmt *s = st.get();

        // Parameters: an explicit value first, else the master's field.
        masterParams_.clear();
        masterValues_.clear();
        const int paramCount = sqlite3_bind_parameter_count(s);
        for (int i = 1; i <= paramCount; ++i) {
            const char *raw = sqlite3_bind_parameter_name(s, i);
            // A plain "?" has no name and is refused.
            if (!raw)
                throw EngineError(QStringLiteral("Parameters must be named (:Name)"));
            // raw + 1 skips the prefix character, so ":Name" is matched as "Name".
            const QString name = QString::fromUtf8(raw + 1);
            bool bound = false;
            for (const auto &p : std::as_const(params_)) {
                if (p.first.compare(name, Qt::CaseInsensitive) == 0) {
                    st.bind(i, p.second);
                    bound = true;
                    break;
                }
            }
            // The master supplies only parameters that name one of its fields; its value is
            // recorded so masterChanged() can tell when to rerun.
            if (!bound && master_ && master_->fieldIndex(name) >= 0) {
                const QString v = valueOfMaster(master_, name);
                masterParams_.append(name);
                masterValues_.append(v);
                if (v.isNull())
                    sqlite3_bind_null(s, i);
                else
                    st.bind(i, v);
                bound = true;
            }
            if (!bound)
                throw EngineError(QStringLiteral("No value for parameter '%1'").arg(name));
        }

        // Result names: a repeated name takes _1, _2, ...
        const int n = sqlite3_column_count(s);
        QStringList raws;
        for (int c = 0; c < n; ++c)
            raws.append(QString::fromUtf8(sqlite3_column_name(s, c)));
        QStringList names;
        for (int c = 0; c < n; ++c) {
            QString name = raws[c];
            // A name is renamed only if an earlier result column already has it.
            // "Name","Name","Name_1" become "Name","Name_2","Name_1", since the query's own
            // "Name_1" is never taken.
            if (indexOfName(names, name) >= 0) {
                for (int k = 1;; ++k) {
                    const QString candidate = raws[c] + u'_' + QString::number(k);
                    if (indexOfName(names, candidate) < 0 && indexOfName(raws, candidate) < 0) {
                        name = candidate;
                        break;
                    }
                }
            }
            names.append(name);
        }
        // Calculated fields follow the query's columns, at positions n and above.
        names += calcFields_;
        names_ = names;

        const int calc = int(calcFields_.size());
        rows_ = std::make_unique<RowStore>(n + calc);
        RowStore &rows = *rows_;

        std::vector<QString> calcValues(static_cast<std::size_t>(calc));
        std::vector<bool> calcSet(static_cast<std::size_t>(calc));
        CalcRow calcRow;
        if (calc > 0 || onCalcFields) {
            // Reads a calculated value or a cell of the record being built; names are matched
            // without regard to case.
            calcRow.field = [&](const QString &name) -> QString {
                const int c = indexOfName(names_, name);
                if (c < 0)
                    throw EngineError(fieldNotFound(name));
                if (c >= n)
                    return calcValues[std::size_t(c - n)];
                const std::string_view v = rows.pendingCell(c);
                return QString::fromUtf8(v.data(), qsizetype(v.size()));
            };
            // Only calculated fields can be set; a query column or an unknown name throws.
            calcRow.set = [&](const QString &name, const QString &value) {
                const int c = indexOfName(names_, name);
                if (c < n)
                    throw EngineError(c < 0 ? fieldNotFound(name)
                                            : QStringLiteral("Field '%1' is not a calculated field").arg(name));
                calcValues[std::size_t(c - n)] = value;
                calcSet[std::size_t(c - n)] = true;
            };
        }
        const bool runCalc = calc > 0 && onCalcFields;

        int rc;
        while ((rc = sqlite3_step(s)) == SQLITE_ROW) {
            rows.beginRecord();
            for (int c = 0; c < n; ++c) {
                const auto *p = reinterpret_cast<const char *>(sqlite3_column_text(s, c));
                if (p)
                    rows.addCell(p, std::size_t(sqlite3_column_bytes(s, c)));
                else
                    rows.addNull();
            }
            if (runCalc) {
                // Reset for each row, so a field the handler does not set on this row is stored as
                // null.
                std::fill(calcSet.begin(), calcSet.end(), false);
                for (QString &v : calcValues)
                    v.clear();
                onCalcFields(calcRow);
                for (int k = 0; k < calc; ++k) {
                    if (calcSet[std::size_t(k)]) {
                        const QByteArray v = calcValues[std::size_t(k)].toUtf8();
                        rows.addCell(v.constData(), std::size_t(v.size()));
                    } else {
                        rows.addNull();
                    }
                }
            }
            rows.endRecord();
        }
        // The loop stops on any code other than SQLITE_ROW; anything but SQLITE_DONE is an error.
        if (rc != SQLITE_DONE)
            throw EngineError(engineMessage(h));
        rows.shrinkToFit();
    } catch (const EngineError &e) {
        // Only EngineError is caught here; the message gets the original SQL appended, and open()
        // clears the rows again for any exception.
        rows_.reset();
        names_.clear();
        throw EngineError(e.message() + QStringLiteral("\n") + source);
    }
}

} // namespace store
