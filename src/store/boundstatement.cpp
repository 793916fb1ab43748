// Statements with bound values, for table files of state that no dataset shows.
#include "store/engine.h"
#include "store/enginesupport.h"
#include "store/sqltext.h"

#include <sqlite3.h>

namespace store {

using namespace internal;

// db is not owned. pinned lists the tables this statement keeps pinned until it is destroyed.
struct BoundStatement::Private {
    Database *db = nullptr;
    QStringList pinned;
    std::unique_ptr<Statement> statement;
    QString text;
    bool checked = false; // a write was checked against the open transaction
};

// Attaches the table files that the translated SQL names and pins the attached ones whose names
// occur as words in it, then prepares. On failure it unpins what it pinned, then throws the
// table-file problem if one is found, else rethrows.
BoundStatement::BoundStatement(Database &db, const QString &sql) : d_(std::make_unique<Private>())
{
    Private &d = *d_;
    d.db = &db;
    if (!db.isConnected())
        throw EngineError(QStringLiteral("Database '%1' is not connected").arg(db.name()));
    d.text = translateSql(sql);
    ReleaseGuard guard{db};
    db.attachFor(d.text);
    const QSet<QString> words = sqltext::words(d.text);
    try {
        for (const QString &t : db.attachedTables()) {
            if (words.contains(t)) {
                db.pin(t);
                d.pinned.append(t);
            }
        }
        d.statement = std::make_unique<Statement>(db.handle(), d.text);
    } catch (...) {
        const QString problem = db.tableFileProblem(d.text);
        d.statement.reset();
        for (const QString &t : std::as_const(d.pinned))
            db.unpin(t);
        if (!problem.isEmpty())
            throw EngineError(problem);
        throw;
    }
}

BoundStatement::~BoundStatement()
{
    // The statement goes before the unpinning, since unpinning may detach the files it reads.
    d_->statement.reset();
    if (d_->db && d_->db->isConnected())
        for (const QString &t : std::as_const(d_->pinned))
            d_->db->unpin(t);
}

void BoundStatement::bindText(int i, const QString &value)
{
    // A null QString binds SQL NULL, while an empty one binds ''. SQLITE_TRANSIENT makes the
    // engine copy the bytes before utf8 goes out of scope.
    if (value.isNull()) {
        sqlite3_bind_null(d_->statement->get(), i);
        return;
    }
    const QByteArray utf8 = value.toUtf8();
    sqlite3_bind_text(d_->statement->get(), i, utf8.constData(), int(utf8.size()), SQLITE_TRANSIENT);
}

void BoundStatement::bindBlob(int i, const QByteArray &value)
{
    sqlite3_bind_blob(d_->statement->get(), i, value.constData(), int(value.size()), SQLITE_TRANSIENT);
}

void BoundStatement::bindInt(int i, qint64 value)
{
    sqlite3_bind_int64(d_->statement->get(), i, value);
}

bool BoundStatement::next()
{
    Private &d = *d_;
    // The first step of a statement that may write checks each pinned table against the tables
    // already written in the open transaction, once until reset().
    if (!d.checked && !sqlite3_stmt_readonly(d.statement->get())) {
        for (const QString &t : std::as_const(d.pinned))
            d.db->checkWrite(t);
        d.checked = true;
    }
    try {
        return d.statement->step();
    } catch (const EngineError &e) {
        const QString problem = d.db->tableFileProblem(d.text);
        d.db->settleTransaction();
        throw EngineError(problem.isEmpty() ? e.message() : problem);
    }
}

void BoundStatement::run()
{
    while (next()) {
    }
}

void BoundStatement::reset()
{
    sqlite3_reset(d_->statement->get());
    d_->checked = false; // the next run may be in another transaction
}

QString BoundStatement::text(int column) const
{
    return d_->statement->text(column);
}

QByteArray BoundStatement::blob(int column) const
{
    sqlite3_stmt *st = d_->statement->get();
    const void *p = sqlite3_column_blob(st, column);
    // A NULL value or a zero-length blob gives a null pointer and so an empty array; the length is
    // read after the pointer.
    return p ? QByteArray(static_cast<const char *>(p), sqlite3_column_bytes(st, column)) : QByteArray();
}

qint64 BoundStatement::integer(int column) const
{
    return sqlite3_column_int64(d_->statement->get(), column);
}

bool BoundStatement::isNull(int column) const
{
    return sqlite3_column_type(d_->statement->get(), column) == SQLITE_NULL;
}

} // namespace store
