#pragma once
// The lookup lists: the city, state, postal code and category list dialogs,
// one design described by a table of what differs between them, and the
// single-value entry dialog that their New and Edit commands share.
#include "widgets/modaldialogs.h"

#include <QDialog>
#include <QStringList>
#include <memory>

class QLabel;
class QLineEdit;
class QPushButton;
class QToolButton;

namespace store {
class Database;
class QueryDataset;
class TableDataset;
} // namespace store
namespace contacts {
class DataGrid;
}

namespace editing {

class DbEdit;

// What one lookup list is made of.
struct LookupListKind {
    QString objectName;                    // "frmCities"
    QString caption;                       // "Cities"
    QString gridName;                      // "gridCity"
    QString gridField;                     // "City"
    int gridWidth;                         // characters
    QString gridTitle;                     // "City"
    QString layoutSection;                 // "City Grid"
    QString queryName;                     // "qryCities"
    QStringList queryLines;                // the list query's three lines
    QString addName, editName, deleteName; // the toolbar buttons
    QString addHint, editHint, deleteHint; // each shown as "x|x"
    QString entryLabel;                    // "City"
    QString entryColumn;                   // "city"
    QString table;                         // "city"
    QString keyColumn;                     // "CityID"
    QString newCaption, editCaption;
    QString deleteQuestion;
    QString deleteLine, whereLine;
};

const LookupListKind &citiesKind();
const LookupListKind &statesKind();
const LookupListKind &postalCodesKind();
const LookupListKind &categoriesKind();

// A delete statement: the DELETE line and the WHERE line with the key in
// single quotes, a quote inside the key doubled.
QStringList deleteStatement(const QString &deleteLine, const QString &whereLine, const QString &key);

// The entry dialog: one label and one edit bound to a column of `tbl`, which
// the list dialog names along with the table before showing it.
class TfrmLookup : public QDialog {
    Q_OBJECT
public:
    explicit TfrmLookup(store::Database &db, QWidget *parent = nullptr);
    ~TfrmLookup() override;

    store::TableDataset &tbl() { return *tbl_; }
    // Binds edtDescription to a column of tbl (limited to the column's size
    // once tbl opens).
    void bindColumn(const QString &column);

    QLabel *lblDescription = nullptr;
    DbEdit *edtDescription = nullptr;
    QPushButton *btnOk = nullptr;
    QPushButton *btnCancel = nullptr;

public slots:
    void btnOkClick();
    void btnCancelClick();

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    std::unique_ptr<store::TableDataset> tbl_;
};

// A lookup list dialog: the list query in a one-column grid, New, Edit and
// Delete on the toolbar, and Close.
class TfrmLookupList : public QDialog {
    Q_OBJECT
public:
    TfrmLookupList(const LookupListKind &kind, store::Database &db, const QString &iniFileName,
                   QWidget *parent = nullptr);
    ~TfrmLookupList() override;

    const LookupListKind &kind() const { return kind_; }
    store::QueryDataset &qry() { return *qry_; }
    // Opens the list query (the caller does, before showing the dialog).
    void openList();

    contacts::DataGrid *grid = nullptr;
    QToolButton *btnAdd = nullptr;
    QToolButton *btnEdit = nullptr;
    QToolButton *btnDelete = nullptr;
    QPushButton *btnOk = nullptr;

    // New (when `source` is btnAdd) or edit of the selected entry (anything
    // else: the Edit button, a double-click).
    void addOrEdit(QObject *source);
    void deleteSelected();

public slots:
    void btnAddClick(); // serves New, Edit and the grid's double-click
    void btnDeleteClick();
    void btnOkClick();

private:
    const LookupListKind &kind_;
    store::Database &db_;
    std::unique_ptr<store::QueryDataset> qry_;
};

// The four members.
class TfrmCities : public TfrmLookupList {
    Q_OBJECT
public:
    TfrmCities(store::Database &db, const QString &iniFileName, QWidget *parent = nullptr)
        : TfrmLookupList(citiesKind(), db, iniFileName, parent)
    {
    }
};
class TfrmStates : public TfrmLookupList {
    Q_OBJECT
public:
    TfrmStates(store::Database &db, const QString &iniFileName, QWidget *parent = nullptr)
        : TfrmLookupList(statesKind(), db, iniFileName, parent)
    {
    }
};
class TfrmPostalCodes : public TfrmLookupList {
    Q_OBJECT
public:
    TfrmPostalCodes(store::Database &db, const QString &iniFileName, QWidget *parent = nullptr)
        : TfrmLookupList(postalCodesKind(), db, iniFileName, parent)
    {
    }
};
class TfrmCategories : public TfrmLookupList {
    Q_OBJECT
public:
    TfrmCategories(store::Database &db, const QString &iniFileName, QWidget *parent = nullptr)
        : TfrmLookupList(categoriesKind(), db, iniFileName, parent)
    {
    }
};

} // namespace editing
