/*
 * Reads table files with the bare SQLite C API, around the store engine, and turns the engine's
 * errors into text. rawQuery flattens a result set into strings so that a whole result compares as
 * a list. errorOf catches only store::EngineError; any other exception reaches the test.
 */
#include "support/storetesting.h"

#include "store/engine.h"

#include <QFile>

#include <sqlite3.h>

namespace storetesting {

QStringList rawQuery(const QString &file, const QString &sql, const QString &arg)
{
    sqlite3 *db = nullptr;
    QStringList rows;
    // SQLite can hand back a handle even when opening fails, so it is closed here; the failure
    // comes back as one marker row.
    if (sqlite3_open_v2(QFile::encodeName(file).constData(), &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
        sqlite3_close(db);
        return {QStringLiteral("<cannot open %1>").arg(file)};
    }
    sqlite3_stmt *st = nullptr;
    if (sqlite3_prepare_v2(db, sql.toUtf8().constData(), -1, &st, nullptr) != SQLITE_OK) {
        rows.append(QStringLiteral("<error> ") + QString::fromUtf8(sqlite3_errmsg(db)));
    } else {
        const QByteArray a = arg.toUtf8();
        // A null argument binds nothing, so ?1 reads as SQL NULL, while an empty but non-null one
        // binds an empty text.
        if (!arg.isNull())
            sqlite3_bind_text(st, 1, a.constData(), int(a.size()), SQLITE_TRANSIENT);
        while (sqlite3_step(st) == SQLITE_ROW) {
            QStringList cols;
            for (int c = 0; c < sqlite3_column_count(st); ++c) {
                const auto *p = reinterpret_cast<const char *>(sqlite3_column_text(st, c));
                cols.append(p ? QString::fromUtf8(p) : QStringLiteral("<null>"));
            }
            rows.append(cols.join(u'|'));
        }
    }
    sqlite3_finalize(st);
    sqlite3_close(db);
    return rows;
}

QString errorOf(const std::function<void()> &f)
{
    try {
        f();
    } catch (const store::EngineError &e) {
        return e.message();
    }
    return QStringLiteral("<no error>");
}

} // namespace storetesting
