/*
 * Keeps the rows of an open dataset in memory in a RowStore and moves a cursor over them. open()
 * has the subclass's doOpen() fill rows_ and names_, then takes a new result number and puts the
 * cursor on the first row; close() drops all of it. Each navigation call first checks that the
 * dataset is open and calls checkBrowseMode(), so any pending edit is settled before the cursor
 * moves. A bookmark pairs the result number with a RowStore record, so it stops matching once the
 * dataset is reopened. disableControls() and enableControls() nest a counter that holds back the
 * rowsChanged and currentChanged signals.
 */
#include "store/engine.h"
#include "store/enginesupport.h"
#include "store/rowstore.h"

namespace store {

using namespace internal;

// Registering lets Database::disconnect() close this dataset, and lets the database's destructor
// clear db_ if the database goes first.
Dataset::Dataset(Database &db, QObject *parent) : QObject(parent), db_(&db)
{
    db.registerDataset(this);
}

Dataset::~Dataset()
{
    // db_ is null when the database was destroyed before this dataset.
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
    // If doOpen() fails, the rows and names it may have filled are dropped, so the dataset stays
    // closed and empty.
    try {
        doOpen();
    } catch (...) {
        rows_.reset();
        names_.clear();
        throw;
    }
    // A subclass that read no rows still gets an empty store, with one column per field name.
    if (!rows_)
        rows_ = std::make_unique<RowStore>(int(names_.size()));
    // Each open takes a new result number, so rowOfBookmark() rejects any bookmark made before
    // this open.
    result_ = nextResult();
    state_ = State::Browse;
    // With 3 rows the cursor starts at 0 with bof true and eof false; with 0 rows it is -1 and
    // both flags are true.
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
    // The edit buffer is dropped before doClose(), so an unposted edit is discarded and never
    // written.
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
    // Moving to the same row sends no signal; a caller that needs the signal anyway first sets
    // current_ to a value that no row has.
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
    // With n = 3 and the cursor on row 2 the cursor stays put and only eof turns true.
    if (current_ + 1 < n) {
        setCurrent(current_ + 1);
        eof_ = false;
    } else {
        eof_ = true;
    }
    // bof stays true only when the set is empty.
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
    // On an empty set this gives -1, meaning no current row.
    setCurrent(n - 1);
    eof_ = bof_ = n == 0;
}

bool Dataset::eof() const
{
    return !isOpen() || eof_;
}
bool Dataset::bof() const
{
    return !isOpen() || bof_;
}
bool Dataset::isEmpty() const
{
    return recordCount() == 0;
}
int Dataset::recordCount() const
{
    // A closed dataset counts 0 rows even if rows_ still exists.
    return rows_ && isOpen() ? rows_->rowCount() : 0;
}

void Dataset::moveTo(int row)
{
    requireOpen();
    checkBrowseMode();
    if (row < 0 || row >= recordCount())
        throw EngineError(QStringLiteral("Row %1 not found").arg(row));
    setCurrent(row);
    eof_ = bof_ = false;
}

Bookmark Dataset::bookmark() const
{
    return current_ >= 0 ? bookmarkAt(current_) : Bookmark();
}

Bookmark Dataset::bookmarkAt(int row) const
{
    if (!isOpen() || row < 0 || row >= recordCount())
        return Bookmark();
    return makeBookmark(row);
}

bool Dataset::bookmarkValid(const Bookmark &bookmark) const
{
    return isOpen() && !bookmark.isNull() && rowOfBookmark(bookmark) >= 0;
}

void Dataset::gotoBookmark(const Bookmark &bookmark)
{
    requireOpen();
    checkBrowseMode();
    const int row = bookmark.isNull() ? -1 : rowOfBookmark(bookmark);
    if (row < 0)
        throw EngineError(QStringLiteral("The bookmarked row no longer exists"));
    setCurrent(row);
    eof_ = bof_ = false;
}

Bookmark Dataset::makeBookmark(int row) const
{
    Bookmark b;
    b.kind_ = Bookmark::Kind::Record;
    b.result_ = result_;
    b.record_ = rows_->recordOf(row);
    return b;
}

int Dataset::rowOfBookmark(const Bookmark &bookmark) const
{
    // A different result number means the bookmark comes from an earlier open.
    if (bookmark.kind_ != Bookmark::Kind::Record || bookmark.result_ != result_)
        return -1;
    const int n = recordCount();
    // Rows of a result are read in order: a record is usually its own row.
    const int guess = int(bookmark.record_);
    if (guess < n && rows_->recordOf(guess) == bookmark.record_)
        return guess;
    // Falls back to a full scan when rows have been inserted or moved, so record and row no longer
    // match.
    for (int r = 0; r < n; ++r) {
        if (rows_->recordOf(r) == bookmark.record_)
            return r;
    }
    return -1;
}

quint64 Dataset::nextResult()
{
    // The counter is shared by every dataset, so result numbers from different datasets never
    // coincide either.
    static quint64 counter = 0;
    return ++counter;
}

bool Dataset::locate(const QString &field, const QString &value)
{
    requireOpen();
    // The field is looked up before checkBrowseMode(), so an unknown name throws before a pending
    // edit is posted.
    const int c = columnOf(field);
    checkBrowseMode();
    // Cells are compared as raw UTF-8 bytes, so the match is exact and case-sensitive.
    const QByteArray v = value.toUtf8();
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

QStringList Dataset::fieldNames() const
{
    return names_;
}

int Dataset::fieldIndex(const QString &name) const
{
    return indexOfName(names_, name);
}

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
    // While an edit is open, reads come from the edit buffer and not from the stored row.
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
    // Only the first 10 characters are parsed, so ISO date-time text yields its date; empty text
    // gives a null QDate.
    return t.isEmpty() ? QDate() : QDate::fromString(t.left(10), Qt::ISODate);
}

bool Dataset::fieldIsNull(const QString &name) const
{
    requireOpen();
    const int c = columnOf(name);
    if (editing())
        return buffer_[std::size_t(c)].null;
    // Having no current row counts as null.
    return current_ < 0 || rows_->isNull(current_, c);
}

int Dataset::columnCount() const
{
    return int(names_.size());
}

namespace {
[[noreturn]] void cellOutOfRange(int row, int column)
{
    throw EngineError(QStringLiteral("No cell at row %1, column %2").arg(row).arg(column));
}
} // namespace

std::string_view Dataset::raw(int row, int column) const
{
    // Bounds are checked against the store only; the dataset's open state is not consulted.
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

std::size_t Dataset::memoryUsage() const
{
    return rows_ ? rows_->memoryUsage() : 0;
}

void Dataset::disableControls()
{
    ++disabled_;
}

void Dataset::enableControls()
{
    // Only the call that brings the counter back to zero emits; an enable call with no matching
    // disable is ignored.
    if (disabled_ > 0 && --disabled_ == 0)
        emit rowsChanged();
}

} // namespace store
