#include "store/schema.h"

#include "store/engine.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <sqlite3.h>

namespace store {

const std::vector<TableDef> &schemaTables()
{
    // A function-local static is built once, on the first call, so the returned reference stays
    // valid for the rest of the program.
    static const std::vector<TableDef> tables = {
        {"contact",
         "Contact",
         {{"ContactID", "VARCHAR", 8},
          {"BookID", "VARCHAR", 8},
          {"BusinessName", "VARCHAR", 75},
          {"FirstName", "VARCHAR", 30},
          {"LastName", "VARCHAR", 30},
          {"Address1", "VARCHAR", 50},
          {"Address2", "VARCHAR", 50},
          {"CityID", "VARCHAR", 8},
          {"StateID", "VARCHAR", 8},
          {"PostalID", "VARCHAR", 8},
          {"CategoryID", "VARCHAR", 8},
          {"Home", "VARCHAR", 13},
          {"Work", "VARCHAR", 13},
          {"Cell", "VARCHAR", 13},
          {"Pager", "VARCHAR", 13},
          {"Fax", "VARCHAR", 13},
          {"Email", "VARCHAR", 50},
          {"Web", "VARCHAR", 100}},
         {}},
        {"city", "City", {{"CityID", "VARCHAR", 8}, {"City", "VARCHAR", 30}}, {{"CityIdx", "City", true}}},
        {"state", "State", {{"StateID", "VARCHAR", 8}, {"State", "VARCHAR", 30}}, {{"StateIdx", "State", true}}},
        {"postal",
         "Postal",
         {{"PostalID", "VARCHAR", 8}, {"PostalCode", "VARCHAR", 10}},
         {{"PostalCodeIdx", "PostalCode", true}}},
        {"category", "Category", {{"CategoryID", "VARCHAR", 8}, {"Category", "VARCHAR", 40}}, {}},
        {"note",
         "Note",
         {{"NoteID", "VARCHAR", 8},
          {"ContactID", "VARCHAR", 8},
          {"NoteDate", "DATE", 0},
          {"Description", "VARCHAR", 100},
          {"Note", "TEXT", 0}},
         {{"ContactIdx", "ContactID", false}}},
    };
    return tables;
}

namespace {

// The statements that make one table file. Names are the constants above.
QStringList tableStatements(const TableDef &t)
{
    QStringList cols;
    for (std::size_t i = 0; i < t.columns.size(); ++i) {
        const ColumnDef &c = t.columns[i];
        QString line = QStringLiteral("  %1 %2").arg(QLatin1String(c.name), QLatin1String(c.type));
        if (c.size > 0)
            line += QStringLiteral("(%1)").arg(c.size);
        // Only the first column becomes the primary key. For example, {"CityID", "VARCHAR", 8}
        // gives "CityID VARCHAR(8) PRIMARY KEY CHECK (length(CityID) <= 8)", while DATE and TEXT
        // columns (size 0) get neither a length nor a CHECK.
        if (i == 0)
            line += QStringLiteral(" PRIMARY KEY");
        if (c.size > 0)
            line += QStringLiteral(" CHECK (length(%1) <= %2)").arg(QLatin1String(c.name)).arg(c.size);
        cols.append(line);
    }
    QStringList sql{
        QStringLiteral("CREATE TABLE %1 (\n%2\n)").arg(QLatin1String(t.name), cols.join(QStringLiteral(",\n")))};
    // For example, {"CityIdx", "City", true} on City gives "CREATE INDEX CityIdx ON City (City
    // COLLATE NOCASE)".
    for (const IndexDef &x : t.indexes) {
        sql.append(QStringLiteral("CREATE INDEX %1 ON %2 (%3%4)")
                       .arg(QLatin1String(x.name), QLatin1String(t.name), QLatin1String(x.column),
                            x.nocase ? QStringLiteral(" COLLATE NOCASE") : QString()));
    }
    return sql;
}

void createTableFile(const QString &path, const QStringList &statements)
{
    sqlite3 *db = nullptr;
    const QByteArray file = QFile::encodeName(path);
    // On failure SQLite may still hand back a handle that carries the error message; db stays null
    // only when it could not allocate one.
    int rc = sqlite3_open_v2(file.constData(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr);
    QString error;
    if (rc == SQLITE_OK) {
        // All statements run between BEGIN and COMMIT. If one fails, the loop stops and closing
        // the handle rolls back the open transaction, so the schema is never committed in part.
        QStringList all{QStringLiteral("PRAGMA journal_mode = DELETE"), QStringLiteral("BEGIN")};
        all += statements;
        all.append(QStringLiteral("COMMIT"));
        for (const QString &s : std::as_const(all)) {
            const QByteArray utf8 = s.toUtf8();
            if (sqlite3_exec(db, utf8.constData(), nullptr, nullptr, nullptr) != SQLITE_OK) {
                rc = SQLITE_ERROR;
                break;
            }
        }
    }
    if (rc != SQLITE_OK)
        error = db ? QString::fromUtf8(sqlite3_errmsg(db)) : QStringLiteral("out of memory");
    // Closing a null handle does nothing. A close failure is reported only when there is no
    // earlier error, so the first cause is the one shown.
    if (sqlite3_close(db) != SQLITE_OK && error.isEmpty())
        error = QStringLiteral("cannot close the file");
    if (!error.isEmpty())
        throw EngineError(QStringLiteral("Cannot create %1: %2").arg(path, error));
}

} // namespace

void createDatabase(const QString &dir)
{
    if (dir.isEmpty())
        throw EngineError(QStringLiteral("No database directory given"));
    QDir d(dir);
    // This flag is kept so that the rollback below removes the directory only if this call created
    // it.
    const bool existed = d.exists();
    if (existed) {
        // Any *.dat file, hidden ones included, blocks creation, not only the six table names.
        const QStringList present = d.entryList({QStringLiteral("*.dat")}, QDir::Files | QDir::Hidden, QDir::Name);
        if (!present.isEmpty())
            throw EngineError(QStringLiteral("A database already exists in %1 (%2); nothing was changed")
                                  .arg(QDir::toNativeSeparators(d.absolutePath()), present.first()));
    } else if (QFileInfo::exists(dir)) {
        throw EngineError(QStringLiteral("%1 is not a directory").arg(QDir::toNativeSeparators(dir)));
    } else if (!QDir().mkpath(dir)) {
        throw EngineError(QStringLiteral("Cannot create directory %1").arg(QDir::toNativeSeparators(dir)));
    }
    QStringList made;
    try {
        for (const TableDef &t : schemaTables()) {
            const QString path = d.absoluteFilePath(QLatin1String(t.file) + QStringLiteral(".dat"));
            // The path is recorded before the file is made, so that a file left half made by a
            // failed createTableFile is removed too.
            made.append(path);
            createTableFile(path, tableStatements(t));
        }
    } catch (...) {
        // Leave the directory as it was.
        for (const QString &path : std::as_const(made)) {
            QFile::remove(path);
            QFile::remove(path + QStringLiteral("-journal"));
        }
        // The directory is removed only when this call made it; rmdir leaves it in place if
        // anything else is still inside.
        if (!existed)
            QDir().rmdir(dir);
        throw;
    }
}

void ensureTableFile(const QString &dir, const QString &table, const QStringList &statements)
{
    const QDir d(dir);
    // The file name is the lower-cased table name, the same form TableDef.file uses.
    const QString path = d.absoluteFilePath(table.toLower() + QStringLiteral(".dat"));
    if (QFileInfo::exists(path))
        return;
    // Not named *.dat while it is made: nothing takes it for a table file.
    const QString made = path + QStringLiteral(".new");
    // A .new file and its journal left by an earlier failed attempt are removed first, so the
    // statements run in a fresh file.
    QFile::remove(made);
    QFile::remove(made + QStringLiteral("-journal"));
    createTableFile(made, statements);
    // A rename never replaces a table file made meanwhile by another process.
    if (!QFile::rename(made, path) && !QFileInfo::exists(path)) {
        QFile::remove(made);
        throw EngineError(QStringLiteral("Cannot create %1").arg(QDir::toNativeSeparators(path)));
    }
    // After a successful rename this finds nothing. If another process put a table file in place
    // first, the rename fails and the unused copy is removed here.
    QFile::remove(made);
}

} // namespace store
