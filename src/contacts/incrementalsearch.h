#pragma once
// The search box of the contact list: after typing pauses, the list moves to
// the first row, in its current order, whose value in the search field begins
// with the typed text, without regard to letter case.
#include <QObject>
#include <QPointer>
#include <QString>
#include <QTimer>
#include <string_view>

class QLineEdit;

namespace store {
class Dataset;
}

namespace contacts {

// The search field a SortSpec gives: the text after its first "." up to, not
// including, its first "=". Empty when either is missing or "=" comes first.
QString searchFieldFor(const QString &sortSpec);

// The search field of the order the list is in: the column of the first key
// of an order line ("ORDER BY Contact.BusinessName ASC" gives "BusinessName").
// Empty for a text that is no order line. Used while the SortSpec is empty,
// so that the search follows the order the user sees.
QString searchFieldForOrderLine(const QString &orderLine);

// Whether `value` (UTF-8) begins with `prefix` without regard to letter case
// (Unicode simple case folding, one UTF-16 unit against one).
bool startsWithNoCase(std::string_view value, const QString &prefix);

// The first row, from the top, whose cell in `column` begins with `text`
// without regard to case; -1 when none does. An empty text gives row 0 of a
// list with rows. Reads the rows the dataset holds; runs no query.
int findPrefixRow(const store::Dataset &dataset, int column, const QString &text);

class IncrementalSearch : public QObject {
    Q_OBJECT
public:
    static constexpr int kPauseMs = 200;

    // Follows the text of `edit`: a change by a key stroke starts (or
    // restarts) the pause, and the search runs when it ends.
    IncrementalSearch(QLineEdit *edit, store::Dataset *dataset, QObject *parent = nullptr);

    void setSearchField(const QString &field) { field_ = field; }
    QString searchField() const { return field_; }
    QTimer &pause() { return pause_; }

    // Searches for the edit's text now. Moves the list as the rule says and
    // returns the row it moved to, -1 when it stayed. A list that is closed,
    // or a search field the list does not have, leaves the list alone.
    int search();

private:
    QPointer<QLineEdit> edit_;
    QPointer<store::Dataset> dataset_;
    QString field_ = QStringLiteral("BusinessName");
    QTimer pause_;
};

} // namespace contacts
