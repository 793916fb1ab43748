#pragma once
// A table model over a store::Dataset and a column list. Cells are read
// straight from the dataset when the view asks for them; nothing is copied or
// cached per row. The model resets when the dataset opens, closes or reports
// changed rows, and holds still while the dataset's controls are disabled.
#include "records/gridcolumns.h"
#include "store/engine.h"

#include <QAbstractTableModel>
#include <QHash>
#include <QPointer>
#include <QVector>

#include <functional>

namespace contacts {

class DatasetModel : public QAbstractTableModel {
    Q_OBJECT
public:
    explicit DatasetModel(QObject *parent = nullptr);
    ~DatasetModel() override;

    void setDataset(store::Dataset *dataset);
    store::Dataset *dataset() const { return dataset_; }

    void setColumns(const QList<GridColumn> &columns);
    const QList<GridColumn> &columns() const { return columns_; }
    // Records a column's width (characters) without reloading anything.
    void setColumnWidth(int column, int chars);

    // How a field's stored text is shown (a date as the user reads dates);
    // fields without one show their text as stored.
    using Formatter = std::function<QString(const QString &)>;
    void setFormatter(const QString &field, Formatter formatter);

    // The dataset's column shown in grid column `column`, -1 when the dataset
    // has no such field (or is closed).
    int datasetColumn(int column) const;
    QString fieldAt(int column) const;

    // The dataset's current row, -1 when it has none.
    int currentRow() const;
    // Moves the dataset to `row` (a no-op when it is already there or the row
    // does not exist).
    void moveTo(int row);

    int rowCount(const QModelIndex &parent = {}) const override;
    int columnCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;
    Qt::ItemFlags flags(const QModelIndex &index) const override;

signals:
    // The dataset's current row moved (or the rows were reloaded).
    void currentRowChanged(int row);

private:
    void reload();
    void mapColumns();
    bool readable() const;

    QPointer<store::Dataset> dataset_;
    QList<GridColumn> columns_;
    QVector<int> map_;                     // grid column -> dataset column
    QHash<QString, Formatter> formatters_; // lower-case field name -> formatter
    int rows_ = 0;
    bool pending_ = false; // a reload waits for the dataset's controls
    QList<QMetaObject::Connection> connections_;
};

} // namespace contacts
