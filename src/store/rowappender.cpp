// Bulk appends to one table: one prepared statement, one re-read of the open
// datasets at the end.
#include "store/engine.h"
#include "store/enginesupport.h"
#include "store/recordid.h"
#include "store/sqltext.h"

#include <sqlite3.h>

#include <algorithm>
#include <memory>
#include <string>

namespace store {

using namespace internal;
using sqltext::quoteName;

struct RowAppender::Private {
    Database *db = nullptr;
    QString schema, sqlName;
    std::vector<ColumnInfo> columns;
    std::unique_ptr<Statement> insert;
    std::unique_ptr<Statement> probe;
    // The UTF-8 of each column's value; the buffers keep their storage from
    // row to row, so that an append allocates nothing for most values.
    std::vector<std::string> values;
    std::vector<char> nulls;
    QDate lastDate; // the last date set, and its text
    QString lastDateText;
    bool haveDate = false;
    bool pinned = false;
    bool wrote = false;
    bool finished = false;
};

RowAppender::RowAppender(Database &db, const QString &table) : d_(std::make_unique<Private>())
{
    Private &d = *d_;
    d.db = &db;
    d.schema = table.toLower();
    db.pin(d.schema);
    d.pinned = true;
    try {
        sqlite3 *h = db.handle();
        d.sqlName = sqlTableName(h, d.schema, db.directory());
        d.columns = tableColumns(h, d.schema, d.sqlName);
        if (d.columns.empty())
            throw EngineError(QStringLiteral("Table '%1' has no columns").arg(d.schema));
        QStringList names, marks;
        for (std::size_t c = 0; c < d.columns.size(); ++c) {
            names.append(quoteName(d.columns[c].name));
            marks.append(QStringLiteral("?%1").arg(c + 1));
        }
        // The first column is the key: a new row never replaces one. A taken
        // key fails the insert as a constraint; the probe tells it from others.
        const QString target = quoteName(d.schema) + u'.' + quoteName(d.sqlName);
        auto prepare = [&](std::unique_ptr<Statement> &st, const QString &sql) {
            try {
                st = std::make_unique<Statement>(h, sql);
            } catch (const EngineError &e) {
                throw EngineError(QStringLiteral("Cannot write to table '%1': %2").arg(d.schema, e.message()));
            }
        };
        prepare(d.insert,
                QStringLiteral("INSERT INTO %1 (%2) VALUES (%3)").arg(target, names.join(u','), marks.join(u',')));
        prepare(d.probe, QStringLiteral("SELECT 1 FROM %1 WHERE %2 = ?1").arg(target, names.first()));
        d.values.assign(d.columns.size(), std::string());
        d.nulls.assign(d.columns.size(), 1);
    } catch (...) {
        d.insert.reset();
        d.probe.reset();
        db.unpin(d.schema);
        throw;
    }
}

RowAppender::~RowAppender()
{
    try {
        finish();
    } catch (...) {
        // Going away during an unwind: the datasets re-read at the rollback.
    }
}

int RowAppender::fieldIndex(const QString &name) const
{
    for (std::size_t c = 0; c < d_->columns.size(); ++c) {
        if (d_->columns[c].name.compare(name, Qt::CaseInsensitive) == 0)
            return int(c);
    }
    throw EngineError(fieldNotFound(name));
}

int RowAppender::fieldSize(int column) const
{
    return d_->columns.at(std::size_t(column)).size;
}

namespace {

constexpr std::size_t kKeptBuffer = 64 * 1024;

// The UTF-8 of a text into `out`, whose storage is reused.
void toUtf8(QStringView text, std::string &out)
{
    const qsizetype n = text.size();
    out.resize(std::size_t(n));
    const char16_t *in = text.utf16();
    char *o = out.data();
    for (qsizetype i = 0; i < n; ++i) {
        if (in[i] >= 0x80) {
            // Anything past ASCII as Qt writes it, unpaired surrogates included.
            const QByteArray utf8 = text.toUtf8();
            out.assign(utf8.constData(), std::size_t(utf8.size()));
            return;
        }
        o[i] = char(in[i]);
    }
}

} // namespace

void RowAppender::setText(int column, QStringView value)
{
    Private &d = *d_;
    const ColumnInfo &col = d.columns.at(std::size_t(column));
    const QStringView v = storedView(col, value);
    checkSize(d.sqlName, col, v);
    d.nulls[std::size_t(column)] = v.isEmpty();
    toUtf8(v, d.values[std::size_t(column)]);
}

void RowAppender::setDate(int column, const QDate &value)
{
    Private &d = *d_;
    if (!d.haveDate || value != d.lastDate) {
        d.lastDate = value;
        d.lastDateText = value.isValid() ? value.toString(Qt::ISODate) : QString();
        d.haveDate = true;
    }
    setText(column, d.lastDateText);
}

bool RowAppender::append()
{
    Private &d = *d_;
    if (d.finished)
        throw EngineError(QStringLiteral("Cannot write to table '%1': the appends are finished").arg(d.schema));
    d.db->checkWrite(d.schema);
    sqlite3 *h = d.db->handle();
    sqlite3_stmt *insert = d.insert->get();
    for (std::size_t c = 0; c < d.columns.size(); ++c) {
        if (d.nulls[c])
            sqlite3_bind_null(insert, int(c) + 1);
        else
            sqlite3_bind_text(insert, int(c) + 1, d.values[c].data(), int(d.values[c].size()), SQLITE_STATIC);
    }
    const int rc = sqlite3_step(insert);
    const QString msg = rc == SQLITE_DONE ? QString() : engineMessage(h);
    sqlite3_reset(insert);
    sqlite3_clear_bindings(insert);
    if (rc == SQLITE_CONSTRAINT && !d.nulls[0]) {
        sqlite3_stmt *probe = d.probe->get();
        sqlite3_bind_text(probe, 1, d.values[0].data(), int(d.values[0].size()), SQLITE_STATIC);
        const bool taken = sqlite3_step(probe) == SQLITE_ROW;
        sqlite3_reset(probe);
        sqlite3_clear_bindings(probe);
        if (taken)
            return false;
    }
    std::fill(d.nulls.begin(), d.nulls.end(), 1);
    for (std::string &v : d.values) {
        if (v.capacity() > kKeptBuffer)
            std::string().swap(v); // a long note's bytes are not held on
    }
    if (rc != SQLITE_DONE) {
        // The engine may have rolled the whole transaction back by itself.
        if (d.wrote)
            d.db->tableChanged(d.schema);
        d.wrote = false;
        d.db->settleTransaction();
        throw EngineError(QStringLiteral("Cannot write to table '%1': %2").arg(d.schema, msg));
    }
    d.wrote = true;
    return true;
}

QString RowAppender::appendWithNewKey(int keyColumn)
{
    for (int attempt = 0;; ++attempt) {
        const QString id = NewRecordId();
        setText(keyColumn, id);
        if (append())
            return id;
        if (attempt == 100000)
            throw EngineError(QStringLiteral("No free key for a new row"));
    }
}

void RowAppender::finish()
{
    Private &d = *d_;
    if (d.finished)
        return;
    d.finished = true;
    d.insert.reset();
    d.probe.reset();
    Database &db = *d.db;
    if (d.pinned) {
        d.pinned = false;
        db.unpin(d.schema);
    }
    if (d.wrote && db.isConnected())
        db.tableChanged(d.schema);
}

} // namespace store
