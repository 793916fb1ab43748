#include "store/enginesupport.h"

#include "store/sqltext.h"

#include <QDir>
#include <QRegularExpression>
#include <QUrl>

#include <algorithm>
#include <cstring>

namespace store::internal {

using sqltext::quoteName;

QString engineMessage(sqlite3 *db)
{
    // sqlite3_errmsg reports the latest failure on db, so this must be called before any other
    // call on the same connection replaces that message.
    return QString::fromUtf8(sqlite3_errmsg(db));
}

Statement::Statement(sqlite3 *db, const QString &sql) : db_(db)
{
    const QByteArray utf8 = sql.toUtf8();
    // The length is given in bytes, so the whole text is compiled. With a null tail pointer, only
    // the first statement is compiled and anything after it is not run.
    if (sqlite3_prepare_v2(db, utf8.constData(), int(utf8.size()), &st_, nullptr) != SQLITE_OK)
        throw EngineError(engineMessage(db));
    // SQLite reports success with a null handle when the text holds only blanks or comments;
    // refusing that here means every Statement that exists has a real handle.
    if (!st_)
        throw EngineError(QStringLiteral("The statement is empty"));
}

void Statement::bind(int i, const QString &value)
{
    const QByteArray utf8 = value.toUtf8();
    // SQLITE_TRANSIENT makes SQLite copy the bytes at once, which is required because utf8 is a
    // local destroyed when this returns.
    sqlite3_bind_text(st_, i, utf8.constData(), int(utf8.size()), SQLITE_TRANSIENT);
}

bool Statement::step()
{
    const int rc = sqlite3_step(st_);
    if (rc == SQLITE_ROW)
        return true;
    if (rc == SQLITE_DONE)
        return false;
    // Any code other than ROW or DONE, such as a busy or corrupt file, becomes an EngineError.
    throw EngineError(engineMessage(db_));
}

QString Statement::text(int column) const
{
    // The text is fetched before its byte count so the count describes the UTF-8 form. A NULL
    // column gives a null pointer and so a null QString, which callers can tell from an empty one.
    const auto *p = reinterpret_cast<const char *>(sqlite3_column_text(st_, column));
    return p ? QString::fromUtf8(p, sqlite3_column_bytes(st_, column)) : QString();
}

QByteArray fileUri(const QString &path, const char *mode)
{
    QByteArray uri = QByteArrayLiteral("file:");
    // Keeping '/' and encoding everything else stops '?', '#' or '%' in a file name from being
    // read as URI syntax; "/d/a?b.dat" with "rw" gives "file:/d/a%3Fb.dat?mode=rw".
    const QByteArray encoded = QUrl::toPercentEncoding(path, "/");
    if (!encoded.startsWith('/'))
        uri += '/';
    return uri + encoded + QByteArrayLiteral("?mode=") + mode;
}

void runSql(sqlite3 *db, const QString &sql)
{
    // Rows are stepped past and dropped; step throws, so a failing statement is never silent.
    Statement st(db, sql);
    while (st.step()) {
    }
}

// Lower-case table name -> file name, for the *.dat files of a directory.
QHash<QString, QString> tableFiles(const QString &dir)
{
    QHash<QString, QString> files;
    // An empty QDir path would mean the current folder, so an empty dir lists nothing instead.
    if (dir.isEmpty())
        return files;
    const QStringList names = QDir(dir).entryList({QStringLiteral("*.dat")}, QDir::Files | QDir::Hidden, QDir::Name);
    for (const QString &f : names) {
        // A bare ".dat" is skipped because its table name would be empty; "Orders.DAT" maps
        // "orders" to "Orders.DAT", and a later name differing only in case replaces an earlier
        // one.
        if (f.size() > 4 && f.endsWith(QLatin1String(".dat"), Qt::CaseInsensitive))
            files.insert(f.chopped(4).toLower(), f);
    }
    return files;
}

// The name of the table inside an attached file, matched without regard to case.
QString sqlTableName(sqlite3 *db, const QString &schema, const QString &dir)
{
    // The schema name doubles as the table name, matched with NOCASE, so the stored spelling comes
    // back: schema "orders" holding table "Orders" yields "Orders".
    Statement st(db, QStringLiteral("SELECT name FROM %1.sqlite_master "
                                    "WHERE type = 'table' AND name = ?1 COLLATE NOCASE")
                         .arg(quoteName(schema)));
    st.bind(1, schema);
    if (!st.step()) {
        // A non-empty file name means the schema is a file that lacks its table, which is reported
        // as damage; otherwise the plain not-found message is used.
        const char *file = sqlite3_db_filename(db, schema.toUtf8().constData());
        if (file && *file)
            throw EngineError(
                damagedFile(QString::fromUtf8(file), QStringLiteral("it holds no table '%1'").arg(schema)));
        throw EngineError(QStringLiteral("Table '%1' not found in %2").arg(schema, dir));
    }
    return st.text(0);
}

QString missingFile(const QString &path)
{
    return QStringLiteral("The table file %1 is missing.").arg(QDir::toNativeSeparators(path));
}

QString damagedFile(const QString &path, const QString &detail)
{
    return QStringLiteral("The table file %1 is damaged (%2).").arg(QDir::toNativeSeparators(path), detail);
}

// Characters of a text, counted as the engine's length() counts them.
qsizetype characterCount(QStringView s)
{
    qsizetype n = s.size();
    for (QChar c : s) {
        // Each surrogate pair counts as one character, so "a" followed by an emoji has size 3 but
        // counts 2.
        if (c.isLowSurrogate())
            --n;
    }
    return n;
}

// The engine's NOCASE collation: ASCII letters folded, other bytes as they are.
int compareNoCase(std::string_view a, std::string_view b)
{
    // Bytes are compared up to the first difference, then by length, so a prefix sorts first:
    // "abc" against "ABCD" gives -1.
    const std::size_t n = std::min(a.size(), b.size());
    for (std::size_t i = 0; i < n; ++i) {
        unsigned char x = static_cast<unsigned char>(a[i]), y = static_cast<unsigned char>(b[i]);
        // Only A to Z are folded, so UTF-8 bytes of letters such as "É" compare as they are.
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
    // memcmp is skipped for n == 0 because an empty view's data may be null; it compares unsigned
    // bytes, as SQLite's BINARY collation does.
    const int r = n ? std::memcmp(a.data(), b.data(), n) : 0;
    return r ? r : int(a.size()) - int(b.size());
}

int indexOfName(const QStringList &names, QStringView name)
{
    for (qsizetype i = 0; i < names.size(); ++i) {
        // The first match wins, so a later duplicate name in the list is never found.
        if (names[i].compare(name, Qt::CaseInsensitive) == 0)
            return int(i);
    }
    return -1;
}

QString fieldNotFound(const QString &name)
{
    return QStringLiteral("Field '%1' not found").arg(name);
}

// The key columns of an index of an attached table, the index named without
// regard to case.
std::vector<IndexColumn> indexColumns(sqlite3 *h, const QString &schema, const QString &sqlName, const QString &index)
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
    // index_xinfo also lists auxiliary columns such as the rowid; key = 1 keeps only key columns,
    // in key order.
    Statement st(h, QStringLiteral("SELECT name, coll, \"desc\" FROM pragma_index_xinfo(?1, ?2) "
                                   "WHERE key = 1 ORDER BY seqno"));
    st.bind(1, idx);
    st.bind(2, schema);
    while (st.step()) {
        // A key column with no name is an expression, which has no column to read, so such an
        // index is refused.
        if (sqlite3_column_type(st.get(), 0) == SQLITE_NULL)
            throw EngineError(QStringLiteral("Index '%1' is not on plain columns").arg(idx));
        // coll is the collation name, such as "BINARY" or "NOCASE", and desc is 1 for a descending
        // key.
        columns.push_back({st.text(0), st.text(1), sqlite3_column_int(st.get(), 2) != 0});
    }
    return columns;
}

QString valueOfMaster(const Dataset *master, const QString &field)
{
    if (!master || !master->isOpen() || master->fieldIsNull(field))
        return QString();
    const QString v = master->fieldText(field);
    // An empty text becomes a null QString, so callers test only isNull for "no link value".
    return v.isEmpty() ? QString() : v;
}

std::vector<ColumnInfo> tableColumns(sqlite3 *h, const QString &schema, const QString &sqlName)
{
    std::vector<ColumnInfo> columns;
    Statement st(h, QStringLiteral("SELECT name, type, pk FROM pragma_table_info(?1, ?2) ORDER BY cid"));
    st.bind(1, sqlName);
    st.bind(2, schema);
    // Static, so the pattern is compiled once; it takes the first parenthesised number, so
    // "VARCHAR(40)" gives 40.
    static const QRegularExpression sized(QStringLiteral("\\(\\s*(\\d+)\\s*\\)"));
    while (st.step()) {
        ColumnInfo c;
        c.name = st.text(0);
        const QString type = st.text(1).toUpper();
        const auto m = sized.match(type);
        // Only CHAR types get a size; "NUMERIC(10)" stays at 0.
        if (m.hasMatch() && type.contains(QLatin1String("CHAR")))
            c.size = m.captured(1).toInt();
        // Every column without a size is memo unless its type starts with DATE, so INTEGER columns
        // count as memo too.
        c.memo = c.size == 0 && !type.startsWith(QLatin1String("DATE"));
        // pk is 0 outside the primary key, otherwise the column's 1-based place in it.
        c.keyPosition = sqlite3_column_int(st.get(), 2);
        columns.push_back(c);
    }
    return columns;
}

QStringView storedView(const ColumnInfo &col, QStringView value)
{
    // A memo keeps trailing blanks; only an empty or all-space value becomes empty.
    if (col.memo) {
        // Rich text comes back exactly as stored; only a blank body is empty.
        for (QChar ch : value) {
            if (ch != u' ')
                return value;
        }
        return {};
    }
    // Only U+0020 is cut, not tabs or newlines: "ab  " gives "ab".
    qsizetype end = value.size();
    while (end > 0 && value[end - 1] == u' ')
        --end;
    return value.first(end);
}

QString storedText(const ColumnInfo &col, const QString &value)
{
    const QStringView v = storedView(col, value);
    if (v.isEmpty())
        return {};
    // When nothing was cut, the caller's string is returned unchanged instead of a new copy.
    return v.size() == value.size() ? value : v.toString();
}

void checkSize(const QString &table, const ColumnInfo &col, QStringView text)
{
    // A size of 0 or less means unbounded, so nothing is checked.
    if (col.size <= 0)
        return;
    // Counted as characters, so a 40-character column takes 40 emoji even though they fill 80
    // UTF-16 units.
    const qsizetype chars = characterCount(text);
    if (chars > col.size)
        throw EngineError(QStringLiteral("Text too long for %1.%2 (%3 characters, at most %4)")
                              .arg(table, col.name)
                              .arg(chars)
                              .arg(col.size));
}

void bindValue(sqlite3_stmt *st, int i, const QByteArray &value, bool null)
{
    if (null)
        sqlite3_bind_null(st, i);
    else
        sqlite3_bind_text(st, i, value.constData(), int(value.size()), SQLITE_STATIC);
}

} // namespace store::internal
