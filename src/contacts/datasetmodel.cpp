/*
 * Presents a store::Dataset as a flat Qt table whose columns follow a GridColumn list. mapColumns
 * turns each grid column's field name into a dataset column index in map_, and data() reads cell
 * text from the dataset on every call, passing it through a formatter looked up by lower-cased
 * field name. setDataset connects the dataset's signals: rowsChanged resets the model, opened and
 * closed only mark a reset as pending while controls are disabled, and currentChanged either runs
 * that pending reset or is passed on as currentRowChanged. rows_ holds the row count taken at the
 * last reset.
 */
#include "contacts/datasetmodel.h"

#include "store/engine.h"

namespace contacts {

DatasetModel::DatasetModel(QObject *parent) : QAbstractTableModel(parent) {}

DatasetModel::~DatasetModel() = default;

void DatasetModel::setDataset(store::Dataset *dataset)
{
    // Returning early on the same dataset keeps its signals from being connected twice and avoids
    // a needless reset.
    if (dataset == dataset_)
        return;
    // Drop the old dataset's connections first so its signals can no longer reach this model.
    for (const auto &c : connections_)
        disconnect(c);
    connections_.clear();
    dataset_ = dataset;
    if (dataset) {
        // Opening and closing are followed by rowsChanged, which reloads;
        // while controls are disabled that signal is held back, so remember
        // to reload once they are enabled again.
        auto onReload = [this] {
            if (dataset_ && dataset_->controlsDisabled())
                pending_ = true;
        };
        connections_ << connect(dataset, &store::Dataset::opened, this, onReload)
                     << connect(dataset, &store::Dataset::closed, this, onReload)
                     << connect(dataset, &store::Dataset::rowsChanged, this, [this] { reload(); })
                     << connect(dataset, &store::Dataset::currentChanged, this,
                                [this](int row) {
                                    // When a reset is pending, run it now instead of forwarding
                                    // the row; reload() itself emits currentRowChanged afterwards.
                                    if (pending_)
                                        reload();
                                    else
                                        emit currentRowChanged(row);
                                })
                     << connect(dataset, &QObject::destroyed, this, [this] { reload(); });
    }
    // Runs with a null dataset as well, leaving zero rows, every map entry -1 and
    // currentRowChanged(-1).
    reload();
}

void DatasetModel::setColumns(const QList<GridColumn> &columns)
{
    // The column count and titles change, so the whole model is reset rather than signalled cell
    // by cell.
    beginResetModel();
    columns_ = columns;
    mapColumns();
    endResetModel();
}

void DatasetModel::setColumnWidth(int column, int chars)
{
    // An out-of-range column is ignored, and the width is clamped to 1..kMaxColumnWidth, so a
    // request of 0 stores 1.
    if (column >= 0 && column < columns_.size())
        columns_[column].width = qBound(1, chars, kMaxColumnWidth);
}

int DatasetModel::datasetColumn(int column) const
{
    return column >= 0 && column < map_.size() ? map_.at(column) : -1;
}

QString DatasetModel::fieldAt(int column) const
{
    return column >= 0 && column < columns_.size() ? columns_.at(column).field : QString();
}

int DatasetModel::currentRow() const
{
    return readable() ? dataset_->recNo() : -1;
}

void DatasetModel::moveTo(int row)
{
    // These checks mean the dataset is never asked to move to a row that does not exist or that it
    // already holds.
    if (!readable() || row < 0 || row >= dataset_->recordCount() || row == dataset_->recNo())
        return;
    dataset_->moveTo(row);
}

int DatasetModel::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : rows_;
}

int DatasetModel::columnCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : int(columns_.size());
}

QVariant DatasetModel::data(const QModelIndex &index, int role) const
{
    // Other roles return an empty QVariant, so the view falls back to its defaults for them.
    if (role != Qt::DisplayRole || !index.isValid())
        return {};
    const int col = datasetColumn(index.column());
    // The view may ask for a row while the dataset is being reloaded with its
    // controls disabled; such cells read as empty until the reset arrives.
    if (col < 0 || !readable() || index.row() >= dataset_->recordCount() || col >= dataset_->columnCount())
        return {};
    // The isEmpty test avoids lower-casing the field name for every cell when no formatter is set;
    // lower-case keys let "Email" and "email" share one formatter.
    if (!formatters_.isEmpty()) {
        if (auto it = formatters_.constFind(fieldAt(index.column()).toLower()); it != formatters_.constEnd())
            return (*it)(dataset_->text(index.row(), col));
    }
    return dataset_->text(index.row(), col);
}

void DatasetModel::setFormatter(const QString &field, Formatter formatter)
{
    if (formatter)
        formatters_.insert(field.toLower(), std::move(formatter));
    else
        formatters_.remove(field.toLower());
    // Repaints every cell so a new or removed formatter shows at once; nothing is emitted while
    // there are no rows.
    if (rows_ > 0)
        emit dataChanged(index(0, 0), index(rows_ - 1, int(columns_.size()) - 1));
}

QVariant DatasetModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole || section < 0 || section >= columns_.size())
        return {};
    return columns_.at(section).title;
}

Qt::ItemFlags DatasetModel::flags(const QModelIndex &index) const
{
    if (!index.isValid())
        return Qt::NoItemFlags;
    // Cells can be selected but are never editable.
    return Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemNeverHasChildren;
}

void DatasetModel::reload()
{
    // Cleared first, because the reset that was waiting happens here.
    pending_ = false;
    beginResetModel();
    // rows_ is a snapshot; data() checks recordCount again because the dataset may shrink before
    // the next reset.
    rows_ = readable() ? dataset_->recordCount() : 0;
    mapColumns();
    endResetModel();
    // Emitted after endResetModel so listeners already see the new rows.
    emit currentRowChanged(currentRow());
}

void DatasetModel::mapColumns()
{
    // map_ always has one entry per column; while the dataset is closed, every entry is -1.
    map_.resize(columns_.size());
    const bool open = readable();
    for (qsizetype i = 0; i < columns_.size(); ++i)
        map_[i] = open ? dataset_->fieldIndex(columns_.at(i).field) : -1;
}

bool DatasetModel::readable() const
{
    return dataset_ && dataset_->isOpen();
}

} // namespace contacts
