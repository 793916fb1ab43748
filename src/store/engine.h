#pragma once
// The database engine adapter: one SQLite file per table in a directory,
// attached to one connection, with table and query datasets that hold their
// rows in memory for fast grid access.
//
// Files: <dir>/<table>.dat holds the table <Table> and its indexes. A table
// file is attached under its lower-case name only while something uses it
// (an open table dataset, or a statement being run), so that a table that
// nothing uses holds no file open. The connection's main database is the
// file <dir>/pellamy.db, which holds no table (see Database::connect()).
//
// Dialect accepted by statements (translated in one place):
//   "<column> NOCASE" in ORDER BY   -> COLLATE NOCASE
//   a repeated result column name   -> second one named <name>_1, third <name>_2
//   one statement per text; a second statement is an error and is not run.
// Values: an empty text, trailing blanks cut, is stored as NULL; a text longer
// than its column's declared size is refused, naming table and column.
// Every failure is an EngineError.
//
// Seeing each other's changes: every open table dataset shows, at once (before
// the post or the statement returns), what any dataset posted and any
// statement inserted, changed or deleted in its table through the same
// Database, and what a rollback took back. It re-reads its rows (still
// following its master and range) and emits rowsChanged once; its current row
// stays on the same key when that row still exists, else moves to the row now
// in its place in the dataset's order (the one before it when it was last).
// A dataset being edited or inserted keeps its edit buffer. Only datasets of
// a table that changed re-read. Query datasets show the rows of their last
// open; a reopened query sees everything. Changes made through another
// Database (another connection or process) show on the next open.
//
// Posts: the first column of a table is its key. A post of an edited row
// changes only the row whose key is the key as read, and only while that row
// still holds what was read; a post of a new row fails when its key is
// already there. A failed post throws an EngineError and leaves the dataset
// as it was: still in edit or insert state with every typed value in the
// buffer, no row written, so the edit can be changed and posted again or
// cancelled.
#include <QByteArrayView>
#include <QDate>
#include <QHash>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <cstddef>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string_view>
#include <vector>

struct sqlite3;

namespace store {

class EngineError : public std::runtime_error {
public:
    explicit EngineError(const QString &message);
    QString message() const { return QString::fromUtf8(what()); }
};

class Database;
class RowStore;

// A bookmark names one row of the dataset that gave it, not a position: for a
// table dataset it holds the row's key, so it stays on that row across posts,
// inserts, deletes and re-reads that move rows, and across a close and
// reopen; for a query dataset (and a table row without a key) it holds the
// row's record in the rows read by one open (or re-read), and holds until the
// query is closed or reopened. Once its row is gone (deleted, or the query
// reopened) the bookmark is stale: bookmarkValid() is false and gotoBookmark()
// throws an EngineError and leaves the cursor where it was. A
// default-constructed bookmark names no row.
class Bookmark {
public:
    Bookmark() = default;
    bool isNull() const { return kind_ == Kind::None; }
    bool operator==(const Bookmark &other) const = default;

private:
    friend class Dataset;
    friend class TableDataset;
    enum class Kind { None, Key, Record };
    Kind kind_ = Kind::None;
    QByteArray key_;     // Key: the row's key as stored (UTF-8)
    quint64 result_ = 0; // Key: the dataset; Record: the rows it belongs to
    quint32 record_ = 0; // Record: the record within those rows
};

// Common part of table and query datasets: an ordered set of rows held in
// memory, a current row, and field access by (case-insensitive) name.
class Dataset : public QObject {
    Q_OBJECT
public:
    enum class State { Inactive, Browse, Edit, Insert };

    explicit Dataset(Database &db, QObject *parent = nullptr);
    ~Dataset() override;

    Database &database() const { return *db_; }

    void open();
    void close();
    bool isOpen() const { return state_ != State::Inactive; }
    State state() const { return state_; }

    // Navigation. recNo() is the 0-based current row, -1 when empty or closed.
    void first();
    void next();
    void prior();
    void last();
    bool eof() const; // next() moved past the last row, or no rows
    bool bof() const;
    bool isEmpty() const;
    int recordCount() const;
    int recNo() const { return current_; }
    // Moves to a row number of the current order (the rows a grid shows).
    void moveTo(int row);

    // Bookmarks (see Bookmark above): of the current row (null when there is
    // none) and of any row.
    Bookmark bookmark() const;
    Bookmark bookmarkAt(int row) const;
    bool bookmarkValid(const Bookmark &bookmark) const;
    // Moves to the bookmark's row; throws an EngineError, leaving the cursor,
    // when that row no longer exists.
    void gotoBookmark(const Bookmark &bookmark);

    // Exact, case-sensitive; first match from the top. Returns false and
    // leaves the cursor where it was when no row matches.
    bool locate(const QString &field, const QString &value);

    // Fields of the current row (or of the edit buffer while editing).
    QStringList fieldNames() const;
    int fieldIndex(const QString &name) const;    // -1 when absent
    QString fieldText(const QString &name) const; // null reads as ""
    QDate fieldDate(const QString &name) const;   // null reads as an invalid date
    bool fieldIsNull(const QString &name) const;

    // Direct cell access for grids: no cursor movement, no allocation for raw().
    int columnCount() const;
    QString text(int row, int column) const;
    std::string_view raw(int row, int column) const; // UTF-8 bytes
    bool isNull(int row, int column) const;

    // Bytes the rows held in memory take (0 when closed).
    std::size_t memoryUsage() const;

    // While disabled, currentChanged/rowsChanged are not emitted; enabling
    // emits one rowsChanged so attached views refresh once.
    void disableControls();
    void enableControls();
    bool controlsDisabled() const { return disabled_ > 0; }

signals:
    void opened();
    void closed();
    void currentChanged(int row); // the current row moved
    void rowsChanged();           // rows were added, removed, reordered or edited
    void stateChanged();

protected:
    // One field of the edit buffer.
    struct Value {
        QString text;
        bool null = true;
    };

    virtual void doOpen() = 0; // fill rows_ and names_; may throw
    virtual void doClose() {}
    // The row a bookmark names in the current rows, -1 when none.
    virtual int rowOfBookmark(const Bookmark &bookmark) const;
    virtual Bookmark makeBookmark(int row) const;
    // Another dataset or a statement changed `table` (lower-case name).
    virtual void tableChanged(const QString &table) { Q_UNUSED(table); }
    // Called before the cursor moves: a table dataset posts or cancels its edit.
    virtual void checkBrowseMode() {}
    void setCurrent(int row);
    void emitRowsChanged();
    int columnOf(const QString &name) const; // throws EngineError when absent
    static quint64 nextResult();             // a number no result of this process had
    void requireOpen() const;
    bool editing() const { return state_ == State::Edit || state_ == State::Insert; }

    Database *db_;
    std::unique_ptr<RowStore> rows_;
    QStringList names_;
    int current_ = -1;
    bool eof_ = true;
    bool bof_ = true;
    State state_ = State::Inactive;
    int disabled_ = 0;
    quint64 result_ = 0;        // numbers the rows read by each open (record bookmarks)
    std::vector<Value> buffer_; // the row being edited or inserted

private:
    friend class Database; // clears db_ when the database goes first
};

// A table opened by its lower-case name, optionally in the order of a named
// index, optionally following a master dataset (only rows whose linked field
// equals the master's field; a new row takes the master's value before the
// new-record event).
class TableDataset : public Dataset {
    Q_OBJECT
public:
    explicit TableDataset(Database &db, QObject *parent = nullptr);
    ~TableDataset() override;

    void setTableName(const QString &name); // "contact", "city", ...
    QString tableName() const { return table_; }
    void setIndexName(const QString &index); // "" = key order
    QString indexName() const { return index_; }
    // Master link: this table's `field` follows master's field of the same name.
    void setMaster(Dataset *master, const QString &field);
    // Restrict the rows to field = value (used to open one record cheaply).
    void setRange(const QString &field, const QString &value);
    void clearRange();

    void insert(); // appends an edit buffer, runs onNewRecord
    void edit();
    // Writes the buffer; the row then sits at its place in the order. Fails
    // (see "Posts" above) when the edited row was deleted or changed since it
    // was read, when a new row's key is already taken, or when the engine
    // refuses the write; the dataset then stays in its edit or insert state
    // with the buffer as it was.
    void post();
    void cancel();
    void postIfEditing(); // posts only if a field changed after the new-record event, else cancels
    bool modified() const { return modified_; }

    void setFieldText(const QString &name, const QString &value); // trailing blanks cut, "" -> null
    void setFieldDate(const QString &name, const QDate &value);   // invalid date -> null
    void setFieldNull(const QString &name);
    // Declared size of a text column, 0 for unbounded or non-text columns.
    int fieldSize(const QString &name) const;

    std::function<void(TableDataset &)> onNewRecord;

protected:
    void doOpen() override;
    void doClose() override;
    int rowOfBookmark(const Bookmark &bookmark) const override;
    Bookmark makeBookmark(int row) const override;
    void tableChanged(const QString &table) override;

private:
    struct Private;
    std::unique_ptr<Private> d_;
    QString table_, index_;
    bool modified_ = false;
    void checkBrowseMode() override;
    void reopen();
    void masterChanged();
    void setBuffer(int column, QString value, bool null);
    std::unique_ptr<RowStore> readRows() const;
    int rowOfKey(std::string_view key) const;
    int rowAsRead() const;
    int positionFor(const std::vector<QByteArray> &values, const std::vector<bool> &nulls, int skipRow) const;
    void writeRow();
};

// A read-only statement given as lines of text. Parameters (":Name") are bound
// by name from the master dataset's fields, and the query re-runs whenever the
// master's current row changes; setParam() binds a value explicitly.
class QueryDataset : public Dataset {
    Q_OBJECT
public:
    explicit QueryDataset(Database &db, QObject *parent = nullptr);
    ~QueryDataset() override;

    void setSql(const QStringList &lines);
    const QStringList &sql() const { return sql_; }
    // Replaces the last line (the order line of the contact list).
    void setLastLine(const QString &line);

    void setMaster(Dataset *master);
    void setParam(const QString &name, const QString &value);

    // Calculated fields, appended after the result columns. onCalcFields runs
    // once per row while the query opens; `row` reads the row's own fields and
    // `set` writes a calculated field by name.
    void addCalcField(const QString &name);
    struct CalcRow {
        std::function<QString(const QString &)> field;
        std::function<void(const QString &, const QString &)> set;
    };
    std::function<void(CalcRow &)> onCalcFields;

protected:
    void doOpen() override;

private:
    QStringList sql_;
    QStringList calcFields_;
    QPointer<Dataset> master_;
    QList<QPair<QString, QString>> params_;
    // Parameter values last taken from the master (null = NULL), so that the
    // query re-runs only when they change.
    QStringList masterParams_;
    QStringList masterValues_;
    void masterChanged();
    QStringList currentMasterValues() const;
};

// Appends many new rows to one table through one prepared statement, for
// imports. Values follow the rules of a post: trailing blanks cut, an empty
// text stored as NULL, a text longer than its column refused, a new row whose
// key is taken refused; a failed append writes nothing and throws an
// EngineError (a taken key only makes append() return false). The open datasets of the table re-read once, when the
// appender finishes (or goes), instead of after every row. Run it inside a transaction to make the rows one commit.
class RowAppender {
public:
    RowAppender(Database &db, const QString &table);
    ~RowAppender();
    RowAppender(const RowAppender &) = delete;
    RowAppender &operator=(const RowAppender &) = delete;

    int fieldIndex(const QString &name) const; // throws when the table has no such column
    int fieldSize(int column) const;           // declared characters, 0 = unbounded
    void setText(int column, QStringView value);
    void setText(int column, const QString &value) { setText(column, QStringView(value)); }
    void setDate(int column, const QDate &value); // invalid date -> null
    // Writes the row set since the last append (columns not set are NULL).
    // False, writing nothing and keeping the values, when the key is taken:
    // set another key and append again.
    [[nodiscard]] bool append();
    // Appends the row under a new record key in `keyColumn` and returns the
    // key. Keys made in quick succession can repeat one already stored: then
    // the next one is tried.
    QString appendWithNewKey(int keyColumn);
    // Shows the appended rows to the open datasets; later appends fail.
    void finish();

private:
    struct Private;
    std::unique_ptr<Private> d_;
};

// Runs a query once and steps through its rows without holding them, for
// exports of many rows. The text is in the dialect above; the tables it names
// stay attached while the cursor lives.
class QueryCursor {
public:
    QueryCursor(Database &db, const QStringList &lines);
    ~QueryCursor();
    QueryCursor(const QueryCursor &) = delete;
    QueryCursor &operator=(const QueryCursor &) = delete;

    // The first result column of that name (without regard to case), or -1.
    int fieldIndex(const QString &name) const;
    // Moves to the next row; false after the last one.
    bool next();
    // A cell of the current row as stored (UTF-8; empty for NULL), valid
    // until the next call of next().
    QByteArrayView utf8(int column) const;

private:
    struct Private;
    std::unique_ptr<Private> d_;
};

// A statement with values bound to its parameters (?1, ?2, ...), stepped
// row by row. For table files that hold state of their own, which no dataset
// shows (the sync state): the open datasets are not told of its writes. The
// tables it names are attached while it lives; a write is checked as
// execute() checks one (see Database::checkWrite()).
class BoundStatement {
public:
    BoundStatement(Database &db, const QString &sql);
    ~BoundStatement();
    BoundStatement(const BoundStatement &) = delete;
    BoundStatement &operator=(const BoundStatement &) = delete;

    void bindText(int i, const QString &value); // a null text binds NULL
    void bindBlob(int i, const QByteArray &value);
    void bindInt(int i, qint64 value);
    // Steps once: true while there is a row.
    bool next();
    // Steps to the end, dropping any rows.
    void run();
    // Back to before the first step, the values kept, to run it again.
    void reset();

    QString text(int column) const; // NULL reads as a null text
    QByteArray blob(int column) const;
    qint64 integer(int column) const;
    bool isNull(int column) const;

private:
    struct Private;
    std::unique_ptr<Private> d_;
};

// The connection PellyDB: a name, a directory and the attached table files.
class Database {
public:
    explicit Database(const QString &name = QStringLiteral("Pelly"));
    ~Database();
    Database(const Database &) = delete;
    Database &operator=(const Database &) = delete;

    QString name() const { return name_; }
    void setDirectory(const QString &dir);
    QString directory() const { return dir_; }
    // Throws when the directory does not exist. The main database is the file
    // pellamy.db in the directory, created when missing. What is in its place
    // and cannot hold data (a file that is not a database, an empty folder) is
    // moved aside to pellamy.db.damaged (-2, -3, ...) and the file made anew.
    // Where none can be had (a read-only folder, a database with tables of its
    // own in its place), an in-memory one is used and mainDatabaseProblem()
    // says why; a transaction may then change one table only (see commit()).
    void connect();
    void disconnect(); // closes every dataset first
    bool isConnected() const { return handle_ != nullptr; }

    // Runs one statement that returns no rows. The open table datasets of the
    // tables it changed re-read at once.
    void execute(const QString &sql);
    void execute(const QStringList &lines);

    // Groups many posts into one commit (the sample filler, bulk changes).
    // With the main database in a file, a transaction over several table
    // files commits all or nothing, also when the process is killed. Without
    // it (mainDatabaseProblem() is not empty) that cannot be had: a write to
    // a second table inside a transaction is refused before it writes
    // anything, and a commit that would still span several tables fails and
    // rolls the whole transaction back.
    void startTransaction();
    void commit();
    void rollback();
    bool inTransaction() const;

    // Lower-case table names (the *.dat files) and a table's index names.
    QStringList tableNames() const;
    QStringList indexNames(const QString &table);

    // Exclusive use: fails while any dataset has the table open, and keeps
    // datasets, queries and statements from using it until released.
    void acquireExclusive(const QString &table);
    void releaseExclusive(const QString &table);
    // Rebuild all indexes of a table and check it.
    void repairTable(const QString &table);
    // Rewrite a table in the order of an index, keeping the previous file as
    // <table>.dbk.
    void optimizeTable(const QString &table, const QString &index);

    // Tables whose files are attached right now (for tests and restore).
    QStringList attachedTables() const;
    // Whether the main database is a file (false: the in-memory fallback).
    bool mainDatabaseIsFile() const;
    // For the user, while connected without a main database file: which
    // file could not be used, why, and what is refused because of it. Empty
    // otherwise.
    QString mainDatabaseProblem() const;
    // Changes made to a table through this connection since it was connected.
    quint64 changeCount(const QString &table) const;

    // Adapter internals, used by the datasets.
    sqlite3 *handle() const { return handle_; }
    void pin(const QString &table);     // attach and keep attached
    void unpin(const QString &table);   // detach once nothing pins it
    void attachFor(const QString &sql); // attach every table a statement names
    void releaseUnpinned();             // detach what no dataset pins
    // After a statement naming tables failed (`sql` as run, its error the
    // connection's last): a message naming the table file that is missing or
    // damaged when that is the cause, else empty.
    QString tableFileProblem(const QString &sql);
    // Before a write to `table`: throws when it would make the open
    // transaction span several table files while they cannot commit together.
    void checkWrite(const QString &table) const;
    QString filePath(const QString &table) const;
    void registerDataset(Dataset *ds);
    void unregisterDataset(Dataset *ds);
    // `table` changed (a post of `source`, or a statement): every other open
    // table dataset of it re-reads.
    void tableChanged(const QString &table, Dataset *source = nullptr);
    // After a failed write: when the engine rolled the transaction back by
    // itself, the datasets that show its changes re-read.
    void settleTransaction();
    struct Private;

private:
    // Lower-case table name -> file name; fresh lists the directory again
    // even when it seems unchanged.
    const QHash<QString, QString> &tableFileMap(bool fresh = false) const;
    QString name_, dir_;
    sqlite3 *handle_ = nullptr;
    std::unique_ptr<Private> d_;
    void requireConnected() const;
    void attach(const QString &table);
    bool detach(const QString &table);
    void requireIdle(const QString &table, const char *what) const;
};

// Translates the dialect above into SQLite's and checks that the text holds
// one statement; exposed for tests.
QString translateSql(const QString &sql);

} // namespace store
