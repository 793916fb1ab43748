#pragma once
// The sort dialog: fields move from the available list into an ordered sort
// list, each with its direction; OK turns the sort list into the SortSpec,
// stores it in the settings file and applies it to the contact list.
#include <QDialog>
#include <QString>
#include <QStringList>
#include <functional>

class QListWidget;
class QPushButton;
class QRadioButton;
class QToolButton;

namespace contacts {

// The sixteen display labels and sort names the dialog converts between, in
// the order in which OK replaces labels.
struct SortLabel {
    const char *label;
    const char *sortName;
};
const QList<SortLabel> &sortLabels();

// Sort-order items as the dialog shows them, from a SortSpec: quotes
// dropped, cut at ";" (an empty piece before a ";" is kept, an empty rest
// after the last one is not), directions and sort names turned into words.
QStringList sortItemsFromSpec(const QString &sortSpec);
// One shown item in its stored form: words back into sort names and
// directions.
QString storedSortItem(const QString &item);
// The SortSpec made from the shown items: each item's words turned back into
// sort names and directions, quoted where needed, joined by ";"; the record-key
// form for no items.
QString specFromSortItems(const QStringList &items);
// One item as a SortSpec entry: enclosed in double quotes (inner quotes
// doubled) when it holds a blank, a control character, a quote or a comma.
QString quotedItem(const QString &item);

inline const QString kRecordKeySpec = QStringLiteral("Contact.ContactID= ASC");

class TfrmSort : public QDialog {
    Q_OBJECT
public:
    // `sortSpec` is the program's SortSpec (the opening may empty it, OK sets
    // it); `apply` applies a SortSpec to the list (ApplySortSpec).
    TfrmSort(QString &sortSpec, const QString &iniFileName, std::function<void(const QString &)> apply,
             QWidget *parent = nullptr);

    QListWidget *ListBox1 = nullptr; // available fields, alphabetical
    QListWidget *ListBox2 = nullptr; // the sort order
    QToolButton *ForwardBtn = nullptr;
    QToolButton *BackBtn = nullptr;
    QToolButton *UpBtn = nullptr;
    QToolButton *DownBtn = nullptr;
    QRadioButton *rbAscending = nullptr;
    QRadioButton *rbDescending = nullptr;
    QPushButton *btnOK = nullptr;
    QPushButton *BtnCancel = nullptr;

    QStringList availableItems() const;
    QStringList sortItems() const;

public slots:
    void ForwardBtnClick();
    void BackBtnClick();
    void UpBtnClick();
    void DownBtnClick();
    void btnOKClick();

private:
    void insertAvailable(const QString &label);
    QString &sortSpec_;
    QString iniFileName_;
    std::function<void(const QString &)> apply_;
};

} // namespace contacts
