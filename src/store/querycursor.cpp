// A query stepped row by row, for exports.
#include "store/engine.h"
#include "store/enginesupport.h"
#include "store/sqltext.h"

#include <sqlite3.h>

namespace store {

using namespace internal;

// pinned lists the tables this cursor pinned, to be unpinned when it ends; text keeps the
// translated SQL so that a failure in next() can be traced to a table file.
struct QueryCursor::Private {
    Database *db = nullptr;
    QStringList pinned;
    std::unique_ptr<Statement> statement;
    QString text;
};

QueryCursor::QueryCursor(Database &db, const QStringList &lines) : d_(std::make_unique<Private>())
{
    Private &d = *d_;
    d.db = &db;
    if (!db.isConnected())
        throw EngineError(QStringLiteral("Database '%1' is not connected").arg(db.name()));
    const QString text = translateSql(lines.join(u'\n'));
    d.text = text;
    // On every exit from the constructor, including a throw, table files attached by attachFor
    // that nothing pins are detached again.
    ReleaseGuard guard{db};
    db.attachFor(text);
    // Pinned, so that datasets opened and closed meanwhile leave them attached.
    const QSet<QString> words = sqltext::words(text);
    try {
        // A table is pinned only when its name is among the words of the text, so files the query
        // never names are not kept attached.
        for (const QString &t : db.attachedTables()) {
            if (words.contains(t)) {
                db.pin(t);
                d.pinned.append(t);
            }
        }
        d.statement = std::make_unique<Statement>(db.handle(), text);
        // The cursor binds no values, so any parameter in the text is refused, naming the first.
        if (sqlite3_bind_parameter_count(d.statement->get()) > 0)
            throw EngineError(QStringLiteral("No value for parameter '%1'")
                                  .arg(QString::fromUtf8(sqlite3_bind_parameter_name(d.statement->get(), 1))));
    } catch (const EngineError &e) {
        // The table-file check runs before the cleanup below; a problem it finds replaces the
        // engine's message, otherwise the original error is rethrown.
        const QString problem = db.tableFileProblem(text);
        d.statement.reset();
        for (const QString &t : std::as_const(d.pinned))
            db.unpin(t);
        if (!problem.isEmpty())
            throw EngineError(problem);
        throw;
    } catch (...) {
        // A throwing constructor runs no destructor, so the statement and the pins must be
        // released here by hand.
        d.statement.reset();
        for (const QString &t : std::as_const(d.pinned))
            db.unpin(t);
        throw;
    }
}

QueryCursor::~QueryCursor()
{
    // The statement is finalized before the tables it reads are unpinned.
    d_->statement.reset();
    for (const QString &t : std::as_const(d_->pinned))
        d_->db->unpin(t);
}

int QueryCursor::fieldIndex(const QString &name) const
{
    // Names are compared without case; the first match wins, and -1 means absent.
    sqlite3_stmt *s = d_->statement->get();
    const int n = sqlite3_column_count(s);
    for (int c = 0; c < n; ++c) {
        if (QString::fromUtf8(sqlite3_column_name(s, c)).compare(name, Qt::CaseInsensitive) == 0)
            return c;
    }
    return -1;
}

bool QueryCursor::next()
{
    try {
        return d_->statement->step();
    } catch (const EngineError &) {
        // A table file found damaged part way is named.
        const QString problem = d_->db->tableFileProblem(d_->text);
        if (!problem.isEmpty())
            throw EngineError(problem);
        throw;
    }
}

QByteArrayView QueryCursor::utf8(int column) const
{
    sqlite3_stmt *s = d_->statement->get();
    // The view points into SQLite's own buffer and holds only until the next step; a NULL column
    // gives an empty view.
    const auto *p = reinterpret_cast<const char *>(sqlite3_column_text(s, column));
    return p ? QByteArrayView(p, sqlite3_column_bytes(s, column)) : QByteArrayView();
}

} // namespace store
