#pragma once
// Internals shared by the engine adapter's source files: a prepared statement
// owner, the table files of a directory, and the comparisons that the
// in-memory rows share with the engine.
#include "store/engine.h"

#include <QHash>
#include <QString>
#include <QStringList>

#include <sqlite3.h>

#include <string_view>
#include <vector>

namespace store::internal {

QString engineMessage(sqlite3 *db);

// Owns a prepared statement.
class Statement {
public:
    Statement(sqlite3 *db, const QString &sql);
    ~Statement() { sqlite3_finalize(st_); }
    Statement(const Statement &) = delete;
    Statement &operator=(const Statement &) = delete;

    sqlite3_stmt *get() const { return st_; }
    void bind(int i, const QString &value);
    // Steps once; true while there is a row, false when done; throws on errors.
    bool step();
    QString text(int column) const;

private:
    sqlite3 *db_;
    sqlite3_stmt *st_ = nullptr;
};

// A "file:" URI for a path, percent-encoded so that nothing in the path is
// read as a URI parameter, with the given mode ("rw", "rwc").
QByteArray fileUri(const QString &path, const char *mode);

// Runs a statement to its end, dropping any rows.
void runSql(sqlite3 *db, const QString &sql);

// Detaches, when it goes out of scope, every table file that no dataset pins.
struct ReleaseGuard {
    Database &db;
    ~ReleaseGuard() { db.releaseUnpinned(); }
};

// Lower-case table name -> file name, for the *.dat files of a directory.
QHash<QString, QString> tableFiles(const QString &dir);

// The name of the table inside an attached file, matched without regard to
// case; a file without it is reported as damaged.
QString sqlTableName(sqlite3 *db, const QString &schema, const QString &dir);

// The messages for a table file that is missing, or damaged (`detail` says how).
QString missingFile(const QString &path);
QString damagedFile(const QString &path, const QString &detail);

// Characters of a text, counted as the engine's length() counts them.
qsizetype characterCount(QStringView s);

// The engine's NOCASE collation: ASCII letters folded, other bytes as they are.
int compareNoCase(std::string_view a, std::string_view b);
int compareBinary(std::string_view a, std::string_view b);

// Position of a name in a list, matched without regard to case; -1 when absent.
int indexOfName(const QStringList &names, QStringView name);
QString fieldNotFound(const QString &name);

struct IndexColumn {
    QString name;
    QString collation;
    bool descending;
};

// The key columns of an index of an attached table, the index named without
// regard to case.
std::vector<IndexColumn> indexColumns(sqlite3 *h, const QString &schema, const QString &sqlName, const QString &index);

// A column of a table as the adapter sees it.
struct ColumnInfo {
    QString name;
    int size = 0;        // declared characters, 0 = unbounded
    bool memo = false;   // unbounded text: stored as given
    int keyPosition = 0; // place in the declared primary key, 0 = not in it
};

// The columns of an attached table, in their order; none when it has none.
std::vector<ColumnInfo> tableColumns(sqlite3 *h, const QString &schema, const QString &sqlName);
// A text as a column stores it: trailing blanks cut (a memo keeps its text
// and is empty only when blank). An empty result is stored as NULL.
QString storedText(const ColumnInfo &col, const QString &value);
// The same as a part of `value`, without copying it.
QStringView storedView(const ColumnInfo &col, QStringView value);
// A text longer than its column is refused, naming table and column.
void checkSize(const QString &table, const ColumnInfo &col, QStringView text);
// Binds a text in the store's form, or NULL; the bytes must outlive the step.
void bindValue(sqlite3_stmt *st, int i, const QByteArray &value, bool null);

// A master dataset's field as a link value: null when the master is closed or
// the field is null or empty.
QString valueOfMaster(const Dataset *master, const QString &field);

} // namespace store::internal
