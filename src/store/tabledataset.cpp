#include "store/engine.h"
#include "store/enginesupport.h"
#include "store/rowstore.h"
#include "store/sqltext.h"

#include <sqlite3.h>

#include <algorithm>
#include <memory>

namespace store {

using namespace internal;
using sqltext::quoteName;

namespace {
struct OrderKey {
    int column;
    bool nocase;
    bool desc;
};

// The key column: the first column of every table.
constexpr int kKeyColumn = 0;
} // namespace

struct TableDataset::Private {
    QString schema;  // lower-case table name, the attached file's name
    QString sqlName; // the table's name in SQL
    std::vector<ColumnInfo> columns;
    std::vector<OrderKey> order;
    bool pinned = false;
    const quint64 id = nextResult(); // names this dataset in its key bookmarks

    // How the rows are read (kept for re-reading when the table changes).
    QString selectSql;
    QStringList selectBinds; // null = NULL

    // The edited row as it was read: its key finds it, its values show that
    // nobody changed it meanwhile.
    std::vector<QByteArray> readValues;
    std::vector<bool> readNulls;

    QPointer<Dataset> master;
    QString masterField;
    QString masterValue; // the value the rows were read for (null = NULL)

    bool hasRange = false;
    QString rangeField, rangeValue;

    // Prepared on the first write that needs them, kept while the table is open.
    std::unique_ptr<Statement> insertSt;
    std::unique_ptr<Statement> updateSt;
    std::unique_ptr<Statement> existsSt;

    // The values being posted, in the store's form.
    std::vector<QByteArray> postValues;
    std::vector<bool> postNulls;

    void finalize()
    {
        insertSt.reset();
        updateSt.reset();
        existsSt.reset();
    }
};

TableDataset::TableDataset(Database &db, QObject *parent) : Dataset(db, parent), d_(std::make_unique<Private>()) {}

TableDataset::~TableDataset()
{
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
        auto follow = [this] { masterChanged(); };
        QObject::connect(master, &Dataset::currentChanged, this, follow);
        QObject::connect(master, &Dataset::rowsChanged, this, follow);
        QObject::connect(master, &Dataset::stateChanged, this, follow);
    }
    reopen();
}

void TableDataset::masterChanged()
{
    if (!isOpen())
        return;
    if (!d_->master || !d_->master->isOpen()) {
        // The master closed or went away (also while it is being destroyed):
        // an unconfirmed row is dropped, never posted, and no rows follow a
        // master that has none. Nothing here reaches the engine.
        cancel();
        if (recordCount() > 0 || !d_->masterValue.isNull()) {
            rows_ = std::make_unique<RowStore>(int(names_.size()));
            result_ = nextResult();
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
    if (v == d_->masterValue && v.isNull() == d_->masterValue.isNull())
        return;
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
    db.pin(d.schema);
    d.pinned = true;
    try {
        sqlite3 *h = db.handle();
        d.sqlName = sqlTableName(h, d.schema, db.directory());
        d.columns.clear();
        d.columns = tableColumns(h, d.schema, d.sqlName);
        std::vector<std::pair<int, int>> pk; // (position in key, column)
        for (std::size_t c = 0; c < d.columns.size(); ++c) {
            if (d.columns[c].keyPosition > 0)
                pk.emplace_back(d.columns[c].keyPosition, int(c));
        }
        if (d.columns.empty())
            throw EngineError(QStringLiteral("Table '%1' has no columns").arg(d.schema));
        names_.clear();
        for (const ColumnInfo &c : d.columns)
            names_.append(c.name);

        // The index's columns, then the declared key, then the first column:
        // every row has its one place.
        d.order.clear();
        auto addOrder = [&d](int column, bool nocase, bool desc) {
            const bool present = std::any_of(d.order.begin(), d.order.end(),
                                             [column](const OrderKey &k) { return k.column == column; });
            if (!present)
                d.order.push_back({column, nocase, desc});
        };
        if (!index_.isEmpty()) {
            for (const IndexColumn &c : indexColumns(h, d.schema, d.sqlName, index_))
                addOrder(indexOfName(names_, c.name),
                         c.collation.compare(QLatin1String("NOCASE"), Qt::CaseInsensitive) == 0, c.descending);
        }
        std::sort(pk.begin(), pk.end());
        for (const auto &[pos, col] : pk) {
            Q_UNUSED(pos);
            addOrder(col, false, false);
        }
        addOrder(kKeyColumn, false, false);

        QStringList cols;
        for (const ColumnInfo &c : d.columns)
            cols.append(quoteName(c.name));
        QString sql =
            QStringLiteral("SELECT %1 FROM %2.%3").arg(cols.join(u','), quoteName(d.schema), quoteName(d.sqlName));
        QStringList where;
        d.selectBinds.clear();
        if (d.master) {
            where.append(quoteName(names_[columnOf(d.masterField)]) + QStringLiteral(" = ?"));
            d.masterValue = valueOfMaster(d.master, d.masterField);
            d.selectBinds.append(d.masterValue);
        }
        if (d.hasRange) {
            where.append(quoteName(names_[columnOf(d.rangeField)]) + QStringLiteral(" = ?"));
            d.selectBinds.append(d.rangeValue.isEmpty() ? QString() : d.rangeValue);
        }
        if (!where.isEmpty())
            sql += QStringLiteral(" WHERE ") + where.join(QStringLiteral(" AND "));
        QStringList orderBy;
        for (const OrderKey &k : d.order) {
            QString term = quoteName(names_[k.column]);
            if (k.nocase)
                term += QStringLiteral(" COLLATE NOCASE");
            if (k.desc)
                term += QStringLiteral(" DESC");
            orderBy.append(term);
        }
        d.selectSql = sql + QStringLiteral(" ORDER BY ") + orderBy.join(u',');
        rows_ = readRows();
    } catch (...) {
        d.finalize();
        d.pinned = false;
        names_.clear();
        db.unpin(d.schema);
        throw;
    }
}

std::unique_ptr<RowStore> TableDataset::readRows() const
{
    const Private &d = *d_;
    Statement st(db_->handle(), d.selectSql);
    for (qsizetype i = 0; i < d.selectBinds.size(); ++i) {
        if (d.selectBinds[i].isNull())
            sqlite3_bind_null(st.get(), int(i) + 1);
        else
            st.bind(int(i) + 1, d.selectBinds[i]);
    }
    const int n = int(d.columns.size());
    auto rows = std::make_unique<RowStore>(n);
    sqlite3_stmt *s = st.get();
    while (st.step()) {
        rows->beginRecord();
        for (int c = 0; c < n; ++c) {
            const auto *p = reinterpret_cast<const char *>(sqlite3_column_text(s, c));
            if (p)
                rows->addCell(p, std::size_t(sqlite3_column_bytes(s, c)));
            else
                rows->addNull();
        }
        rows->endRecord();
    }
    rows->shrinkToFit();
    return rows;
}

void TableDataset::tableChanged(const QString &table)
{
    if (!isOpen() || !db_ || table != d_->schema || !db_->isConnected())
        return;
    // Where the cursor is: the current row's key, and its values for finding
    // its place should it be gone.
    const int n = int(d_->columns.size());
    std::vector<QByteArray> values;
    std::vector<bool> nulls;
    const bool had = current_ >= 0 && current_ < rows_->rowCount();
    if (had) {
        for (int c = 0; c < n; ++c) {
            const std::string_view v = rows_->cell(current_, c);
            values.emplace_back(v.data(), qsizetype(v.size()));
            nulls.push_back(rows_->isNull(current_, c));
        }
    }
    std::unique_ptr<RowStore> fresh;
    try {
        fresh = readRows();
    } catch (const EngineError &) {
        // The change itself succeeded; a table that cannot be read now keeps
        // showing its rows and reports the fault on its next open.
        return;
    }
    rows_ = std::move(fresh);
    result_ = nextResult();
    const int count = rows_->rowCount();
    int row = -1;
    if (had && !nulls[kKeyColumn])
        row = rowOfKey(std::string_view(values[kKeyColumn].constData(), std::size_t(values[kKeyColumn].size())));
    const bool sameRow = row >= 0 || (!had && count == 0);
    if (row < 0 && count > 0)
        row = had ? std::min(positionFor(values, nulls, -1), count - 1) : 0;
    if (count == 0)
        eof_ = bof_ = true;
    else if (row != current_)
        eof_ = bof_ = false;
    // The row is current before views hear of the new rows, so that they
    // show it at once; then followers hear that it moved (or is another row
    // at the same number).
    const bool moved = !sameRow || row != current_;
    current_ = row;
    emitRowsChanged();
    if (moved && !disabled_)
        emit currentChanged(row);
}

// The edited row in memory: the one with its key, or for a row without a key
// the first with all its values.
int TableDataset::rowAsRead() const
{
    const Private &d = *d_;
    const int n = rows_->rowCount();
    const int columns = int(d.columns.size());
    if (!d.readNulls[kKeyColumn])
        return rowOfKey(
            std::string_view(d.readValues[kKeyColumn].constData(), std::size_t(d.readValues[kKeyColumn].size())));
    for (int r = 0; r < n; ++r) {
        bool same = true;
        for (int c = 0; c < columns && same; ++c) {
            const QByteArray &v = d.readValues[std::size_t(c)];
            same = rows_->isNull(r, c) == d.readNulls[std::size_t(c)] &&
                   rows_->cell(r, c) == std::string_view(v.constData(), std::size_t(v.size()));
        }
        if (same)
            return r;
    }
    return -1;
}

int TableDataset::rowOfKey(std::string_view key) const
{
    const int n = rows_->rowCount();
    for (int r = 0; r < n; ++r) {
        if (!rows_->isNull(r, kKeyColumn) && rows_->cell(r, kKeyColumn) == key)
            return r;
    }
    return -1;
}

Bookmark TableDataset::makeBookmark(int row) const
{
    if (rows_->isNull(row, kKeyColumn))
        return Dataset::makeBookmark(row); // a row without a key is named by its place
    Bookmark b;
    b.kind_ = Bookmark::Kind::Key;
    const std::string_view key = rows_->cell(row, kKeyColumn);
    b.key_ = QByteArray(key.data(), qsizetype(key.size()));
    b.result_ = d_->id; // a key names a row of this dataset only
    return b;
}

int TableDataset::rowOfBookmark(const Bookmark &bookmark) const
{
    if (bookmark.kind_ != Bookmark::Kind::Key)
        return Dataset::rowOfBookmark(bookmark);
    if (bookmark.result_ != d_->id)
        return -1;
    return rowOfKey(std::string_view(bookmark.key_.constData(), std::size_t(bookmark.key_.size())));
}

void TableDataset::doClose()
{
    d_->finalize();
    d_->readValues.clear();
    d_->readNulls.clear();
    modified_ = false;
    if (d_->pinned) {
        d_->pinned = false;
        if (db_)
            db_->unpin(d_->schema);
    }
}

void TableDataset::checkBrowseMode()
{
    if (editing())
        postIfEditing();
}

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
    buffer_.assign(d_->columns.size(), Value{});
    state_ = State::Insert;
    try {
        if (d_->master) {
            const QString v = valueOfMaster(d_->master, d_->masterField);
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
    if (isEmpty()) {
        insert();
        return;
    }
    const int n = int(d_->columns.size());
    buffer_.assign(std::size_t(n), Value{});
    d_->readValues.assign(std::size_t(n), QByteArray());
    d_->readNulls.assign(std::size_t(n), true);
    for (int c = 0; c < n; ++c) {
        if (!rows_->isNull(current_, c)) {
            const std::string_view s = rows_->cell(current_, c);
            buffer_[std::size_t(c)] = Value{QString::fromUtf8(s.data(), qsizetype(s.size())), false};
            d_->readValues[std::size_t(c)] = QByteArray(s.data(), qsizetype(s.size()));
            d_->readNulls[std::size_t(c)] = false;
        }
    }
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
    QString v = storedText(col, value);
    checkSize(d_->sqlName, col, v);
    const bool null = v.isEmpty();
    setBuffer(c, std::move(v), null);
}

void TableDataset::setFieldDate(const QString &name, const QDate &value)
{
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
    return d_->columns[std::size_t(columnOf(name))].size;
}

// Where a row with these values belongs in the order: behind every row that
// sorts before or equal to it. `skipRow` is left out (the row being moved).
int TableDataset::positionFor(const std::vector<QByteArray> &values, const std::vector<bool> &nulls, int skipRow) const
{
    const Private &d = *d_;
    auto compareTo = [&](int row) {
        for (const OrderKey &k : d.order) {
            int r;
            const bool aNull = nulls[std::size_t(k.column)];
            const bool bNull = rows_->isNull(row, k.column);
            if (aNull || bNull) {
                r = aNull == bNull ? 0 : (aNull ? -1 : 1);
            } else {
                const QByteArray &a = values[std::size_t(k.column)];
                const std::string_view av(a.constData(), std::size_t(a.size()));
                const std::string_view bv = rows_->cell(row, k.column);
                r = k.nocase ? compareNoCase(av, bv) : compareBinary(av, bv);
            }
            if (k.desc)
                r = -r;
            if (r != 0)
                return r;
        }
        return 0;
    };
    const int n = rows_->rowCount() - (skipRow >= 0 ? 1 : 0);
    auto rowAt = [skipRow](int i) { return skipRow >= 0 && i >= skipRow ? i + 1 : i; };
    // Rows are usually appended in order: look at the end first.
    if (n == 0 || compareTo(rowAt(n - 1)) >= 0)
        return n;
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

namespace {

QString keyText(const QByteArray &key)
{
    return QString::fromUtf8(key);
}

} // namespace

// Writes the buffer (in d.postValues) to the table: a new row only when its
// key is free, an edited row only where the key and every value are as read.
// Throws, having written nothing, when that is not so.
void TableDataset::writeRow()
{
    Private &d = *d_;
    db_->checkWrite(d.schema);
    sqlite3 *h = db_->handle();
    const int n = int(d.columns.size());
    const bool inserting = state_ == State::Insert;
    const QString target = quoteName(d.schema) + u'.' + quoteName(d.sqlName);
    const QString key = quoteName(d.columns[kKeyColumn].name);
    auto fail = [&](const QString &why) {
        return EngineError(QStringLiteral("Cannot write to table '%1': %2").arg(d.schema, why));
    };
    auto prepare = [&](std::unique_ptr<Statement> &st, const QString &sql) {
        if (st)
            return;
        try {
            st = std::make_unique<Statement>(h, sql);
        } catch (const EngineError &e) {
            throw fail(e.message());
        }
    };
    auto run = [&](sqlite3_stmt *st) {
        const int rc = sqlite3_step(st);
        const QString msg = rc == SQLITE_DONE ? QString() : engineMessage(h);
        sqlite3_reset(st);
        sqlite3_clear_bindings(st);
        if (rc != SQLITE_DONE)
            throw fail(msg);
        return sqlite3_changes(h);
    };

    QStringList names;
    for (int c = 0; c < n; ++c)
        names.append(quoteName(d.columns[std::size_t(c)].name));
    if (inserting) {
        QStringList marks;
        for (int c = 0; c < n; ++c)
            marks.append(QStringLiteral("?%1").arg(c + 1));
        prepare(d.insertSt, QStringLiteral("INSERT INTO %1 (%2) SELECT %3 WHERE NOT EXISTS "
                                           "(SELECT 1 FROM %1 WHERE %4 = ?1)")
                                .arg(target, names.join(u','), marks.join(u','), key));
        for (int c = 0; c < n; ++c)
            bindValue(d.insertSt->get(), c + 1, d.postValues[std::size_t(c)], d.postNulls[std::size_t(c)]);
        if (run(d.insertSt->get()) == 0)
            throw fail(QStringLiteral("a row with %1 '%2' already exists")
                           .arg(d.columns[kKeyColumn].name, keyText(d.postValues[kKeyColumn])));
        return;
    }

    QStringList sets, same;
    for (int c = 0; c < n; ++c) {
        sets.append(QStringLiteral("%1 = ?%2").arg(names[c]).arg(c + 1));
        same.append(QStringLiteral("%1 IS ?%2").arg(names[c]).arg(n + c + 1));
    }
    const QString match = same.join(QStringLiteral(" AND "));
    // A row without a key (none is made here, but a file may hold some) is
    // found by its values; of several equal ones only one is changed.
    const bool keyless = d.readNulls[kKeyColumn];
    std::unique_ptr<Statement> keylessSt;
    if (keyless) {
        prepare(keylessSt, QStringLiteral("UPDATE %1 SET %2 WHERE rowid = (SELECT rowid FROM %1 WHERE %3 LIMIT 1)")
                               .arg(target, sets.join(u','), match));
    } else {
        prepare(d.updateSt, QStringLiteral("UPDATE %1 SET %2 WHERE %3").arg(target, sets.join(u','), match));
    }
    sqlite3_stmt *st = keyless ? keylessSt->get() : d.updateSt->get();
    for (int c = 0; c < n; ++c) {
        bindValue(st, c + 1, d.postValues[std::size_t(c)], d.postNulls[std::size_t(c)]);
        bindValue(st, n + c + 1, d.readValues[std::size_t(c)], d.readNulls[std::size_t(c)]);
    }
    if (run(st) > 0)
        return;
    if (keyless)
        throw fail(
            QStringLiteral("the row without %1 no longer exists as it was read").arg(d.columns[kKeyColumn].name));
    // Nothing matched: say whether the row went or changed.
    prepare(d.existsSt, QStringLiteral("SELECT 1 FROM %1 WHERE %2 = ?1").arg(target, key));
    sqlite3_stmt *exists = d.existsSt->get();
    bindValue(exists, 1, d.readValues[kKeyColumn], false);
    const int rc = sqlite3_step(exists);
    sqlite3_reset(exists);
    sqlite3_clear_bindings(exists);
    const QString row =
        QStringLiteral("the row with %1 '%2'").arg(d.columns[kKeyColumn].name, keyText(d.readValues[kKeyColumn]));
    if (rc == SQLITE_ROW)
        throw fail(row + QStringLiteral(" was changed since it was read"));
    throw fail(row + QStringLiteral(" no longer exists"));
}

void TableDataset::post()
{
    requireOpen();
    if (!editing())
        throw EngineError(QStringLiteral("Dataset not in edit or insert mode"));
    Private &d = *d_;
    const int n = int(d.columns.size());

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
    try {
        writeRow();
    } catch (const EngineError &) {
        if (db_)
            db_->settleTransaction();
        throw;
    }

    // Place the row in memory where a fresh read would put it.
    const bool inserting = state_ == State::Insert;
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
    const int oldRow = inserting ? -1 : rowAsRead();
    int row;
    if (oldRow < 0) {
        row = positionFor(d.postValues, d.postNulls, -1);
        fill();
        rows_->endRecordAt(row);
    } else {
        fill();
        rows_->endRecordReplacing(oldRow);
        row = positionFor(d.postValues, d.postNulls, oldRow);
        rows_->moveRow(oldRow, row);
    }
    buffer_.clear();
    d.readValues.clear();
    d.readNulls.clear();
    state_ = State::Browse;
    modified_ = false;
    eof_ = bof_ = false;
    emit stateChanged();
    emitRowsChanged();
    current_ = -2; // make setCurrent() report the row even when the number is unchanged
    setCurrent(row);
    // The other open datasets of this table show the row too.
    if (db_)
        db_->tableChanged(d.schema, this);
}

void TableDataset::cancel()
{
    if (!editing())
        return;
    buffer_.clear();
    d_->readValues.clear();
    d_->readNulls.clear();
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

} // namespace store
