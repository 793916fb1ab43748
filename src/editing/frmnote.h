#pragma once
// The note dialog: a date, a one-line description and a rich-text body,
// bound to the current row of its table tblNote - the "note" table on the
// index ContactIdx, following the contact editor's contact. The caller sets
// the caption, opens tblNote and inserts or edits a row, shows the dialog
// and posts or cancels the row by its result. The controls read the row when
// it is inserted or put into edit state, once per opening; once the dialog
// has closed they no longer follow the table.
#include <QDate>
#include <QDateEdit>
#include <QDialog>
#include <functional>
#include <memory>

class QLabel;
class QLineEdit;
class QPushButton;

namespace store {
class Database;
class TableDataset;
} // namespace store

namespace editing {

class RichEdit;

// The year a two-digit year stands for: the hundred years from 1950.
int windowedYear(int twoDigits);

// The date picker: month/day/year with a drop-down calendar. A typed year of
// two digits is read in the hundred years from 1950 ("49" is 2049, "50" is
// 1950); four digits are taken as they are.
class NoteDateEdit : public QDateEdit {
    Q_OBJECT
public:
    explicit NoteDateEdit(QWidget *parent = nullptr);
    // A date as typed, invalid when it is none.
    static QDate parse(const QString &text);

protected:
    QValidator::State validate(QString &input, int &pos) const override;
    void fixup(QString &input) const override;
    QDateTime dateTimeFromText(const QString &text) const override;
    QString textFromDateTime(const QDateTime &dateTime) const override;
    void keyPressEvent(QKeyEvent *e) override;
    bool focusNextPrevChild(bool next) override;
};

class TfrmNote : public QDialog {
    Q_OBJECT
public:
    TfrmNote(store::Database &db, store::TableDataset &tblContact, QWidget *parent = nullptr);
    ~TfrmNote() override;

    store::TableDataset *tblNote = nullptr;
    QLabel *lblDate = nullptr;
    QLabel *lblDescription = nullptr;
    NoteDateEdit *edtDate = nullptr;
    QLineEdit *edtDescription = nullptr;
    RichEdit *edtNote = nullptr;
    QPushButton *btnOk = nullptr;
    QPushButton *btnCancel = nullptr;

    void tblNoteNewRecord(store::TableDataset &table);
    void btnOkClick();
    void btnCancelClick();
    // Puts what the controls hold into tblNote's row being edited: the date
    // and description as they change, the body when it was changed.
    void updateRecord();

protected:
    void paintEvent(QPaintEvent *e) override;

private:
    std::unique_ptr<store::TableDataset> table_;
    bool loading_ = false;
    void loadRecord();
};

} // namespace editing
