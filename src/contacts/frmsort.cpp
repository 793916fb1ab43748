/*
 * Converts between the stored sort spec and the sort dialog's display items, and runs that dialog.
 * A stored spec is a list of ';'-joined entries such as "Contact.LastName= ASC", each quoted when
 * needed; on display, the sort names become labels and ASC/DESC become Ascending/Descending, as in
 * "Last Name= Ascending". The dialog fills Available Fields with the labels that are not already
 * in the order, moves items between the two lists, and reorders the order list. On OK, it rewrites
 * the items in stored form, saves the spec to setting "General"/"Sort" and then hands it to the
 * apply callback.
 */
#include "contacts/frmsort.h"

#include "widgets/dialogkeys.h"
#include "widgets/icons.h"
#include "util/iniplus.h"
#include "util/messages.h"
#include "util/stringlib.h"

#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QRadioButton>
#include <QToolButton>

using namespace stringlib;

namespace contacts {

// Same order as fieldRows(). Labels and sort names are matched as substrings in both directions,
// so each must be told apart from the others by that test.
const QList<SortLabel> &sortLabels()
{
    static const QList<SortLabel> labels = {
        {"Business Name", "Contact.BusinessName"},
        {"First Name", "Contact.FirstName"},
        {"Last Name", "Contact.LastName"},
        {"Address 1", "Contact.Address1"},
        {"Address 2", "Contact.Address2"},
        {"City", "City.City"},
        {"State", "State.State"},
        {"Postal Code", "Postal.PostalCode"},
        {"Email", "Contact.Email"},
        {"Web", "Contact.Web"},
        {"Home", "Contact.Home"},
        {"Work", "Contact.Work"},
        {"Cell", "Contact.Cell"},
        {"Fax", "Contact.Fax"},
        {"Pager", "Contact.Pager"},
        {"Category", "Category.Category"},
    };
    return labels;
}

QStringList sortItemsFromSpec(const QString &sortSpec)
{
    // Every double quote is removed before splitting, which undoes the quoting that quotedItem
    // adds.
    const QString text = ReplaceAll(sortSpec, QStringLiteral("\""), QString());
    QStringList items;
    qsizetype from = 0;
    // Splits at every ';'. An empty spec gives no items, and a trailing ';' adds no empty item,
    // but ";;" yields an empty one between the two.
    for (qsizetype at; (at = text.indexOf(QLatin1Char(';'), from)) >= 0; from = at + 1)
        items << text.mid(from, at - from);
    if (from < text.size())
        items << text.mid(from);
    for (QString &item : items) {
        // Example: "Contact.LastName= ASC" becomes "Contact.LastName= Ascending", then the label
        // loop turns it into "Last Name= Ascending".
        item = ReplaceAll(item, QStringLiteral("ASC"), QStringLiteral("Ascending"));
        item = ReplaceAll(item, QStringLiteral("DESC"), QStringLiteral("Descending"));
        for (const SortLabel &l : sortLabels())
            if (item.contains(QLatin1String(l.sortName)))
                item = ReplaceAll(item, QLatin1String(l.sortName), QLatin1String(l.label));
    }
    return items;
}

QString quotedItem(const QString &item)
{
    bool quote = false;
    for (QChar c : item)
        if (c.unicode() <= 32 || c == QLatin1Char('"') || c == QLatin1Char(','))
            quote = true;
    if (!quote)
        return item;
    QString out = item;
    out.replace(QLatin1Char('"'), QStringLiteral("\"\""));
    return QLatin1Char('"') + out + QLatin1Char('"');
}

QString storedSortItem(const QString &item)
{
    // The reverse of sortItemsFromSpec: "Last Name= Descending" becomes "Last Name= DESC", then
    // "Contact.LastName= DESC".
    QString s = ReplaceAll(item, QStringLiteral("Ascending"), QStringLiteral("ASC"));
    s = ReplaceAll(s, QStringLiteral("Descending"), QStringLiteral("DESC"));
    for (const SortLabel &l : sortLabels())
        if (s.contains(QLatin1String(l.label)))
            s = ReplaceAll(s, QLatin1String(l.label), QLatin1String(l.sortName));
    return s;
}

QString specFromSortItems(const QStringList &items)
{
    // An empty order is stored as kRecordKeySpec, which the dialog reads back as no order at all.
    if (items.isEmpty())
        return kRecordKeySpec;
    QStringList entries;
    for (const QString &item : items)
        entries << quotedItem(storedSortItem(item));
    return entries.join(QLatin1Char(';'));
}

namespace {
// Both parts of a hint carry the same text.
void setHint(QWidget *w, const QString &text)
{
    w->setToolTip(text);
    // The status tip repeats the text on both sides of '|'.
    w->setStatusTip(text + QLatin1Char('|') + text);
    w->setAccessibleName(text);
}
} // namespace

TfrmSort::TfrmSort(QString &sortSpec, const QString &iniFileName, std::function<void(const QString &)> apply,
                   QWidget *parent)
    : QDialog(parent), sortSpec_(sortSpec), iniFileName_(iniFileName), apply_(std::move(apply))
{
    setObjectName(QStringLiteral("frmSort"));
    setWindowTitle(QStringLiteral("Sort"));
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint);
    QFont f(QStringLiteral("Tahoma"));
    f.setPointSize(8);
    setFont(f);
    setFixedSize(404, 355);

    auto *lblAvailable = new QLabel(QStringLiteral("Available Fields"), this);
    lblAvailable->setGeometry(12, 10, 160, 16);
    auto *lblOrder = new QLabel(QStringLiteral("Sort Order"), this);
    lblOrder->setGeometry(224, 10, 168, 16);

    ListBox1 = new QListWidget(this);
    ListBox1->setObjectName(QStringLiteral("ListBox1"));
    ListBox1->setGeometry(12, 28, 160, 260);
    setHint(ListBox1, QStringLiteral("Available Fields"));
    lblAvailable->setBuddy(ListBox1);
    ListBox2 = new QListWidget(this);
    ListBox2->setObjectName(QStringLiteral("ListBox2"));
    ListBox2->setGeometry(224, 28, 168, 260);
    setHint(ListBox2, QStringLiteral("Sort Order"));
    lblOrder->setBuddy(ListBox2);
    // An item may also be dragged to its place in the sort order.
    ListBox2->setDragDropMode(QAbstractItemView::InternalMove);
    ListBox2->setDefaultDropAction(Qt::MoveAction);

    // All four arrow buttons sit in the column between the lists (x 182), differing only in
    // height.
    auto button = [this](const char *name, icons::Picture picture, int y, const QString &hint) {
        auto *b = new QToolButton(this);
        b->setObjectName(QString::fromLatin1(name));
        b->setIcon(icons::picture(picture));
        b->setGeometry(182, y, 32, 28);
        setHint(b, hint);
        return b;
    };
    ForwardBtn = button("ForwardBtn", icons::Picture::MoveForward, 60, QStringLiteral("Add Field to Sort Order"));
    BackBtn = button("BackBtn", icons::Picture::MoveBack, 96, QStringLiteral("Remove Field from Sort Order"));
    UpBtn = button("UpBtn", icons::Picture::MoveUp, 160, QStringLiteral("Move Field Up in Sort Order List"));
    DownBtn = button("DownBtn", icons::Picture::MoveDown, 196, QStringLiteral("Move Field Down in Sort Order List"));

    rbAscending = new QRadioButton(QStringLiteral("Ascending"), this);
    rbAscending->setObjectName(QStringLiteral("rbAscending"));
    rbAscending->setGeometry(12, 296, 100, 20);
    rbAscending->setChecked(true);
    rbDescending = new QRadioButton(QStringLiteral("Descending"), this);
    rbDescending->setObjectName(QStringLiteral("rbDescending"));
    rbDescending->setGeometry(12, 318, 100, 20);

    btnOK = new QPushButton(QStringLiteral("&Ok"), this);
    btnOK->setObjectName(QStringLiteral("btnOK"));
    btnOK->setGeometry(228, 318, 78, 26);
    btnOK->setAutoDefault(false);
    BtnCancel = new QPushButton(QStringLiteral("&Cancel"), this);
    BtnCancel->setObjectName(QStringLiteral("BtnCancel"));
    BtnCancel->setGeometry(314, 318, 78, 26);
    BtnCancel->setAutoDefault(false);

    connect(ForwardBtn, &QToolButton::clicked, this, &TfrmSort::ForwardBtnClick);
    connect(BackBtn, &QToolButton::clicked, this, &TfrmSort::BackBtnClick);
    connect(UpBtn, &QToolButton::clicked, this, &TfrmSort::UpBtnClick);
    connect(DownBtn, &QToolButton::clicked, this, &TfrmSort::DownBtnClick);
    connect(ListBox1, &QListWidget::itemDoubleClicked, this, &TfrmSort::ForwardBtnClick);
    connect(ListBox2, &QListWidget::itemDoubleClicked, this, &TfrmSort::BackBtnClick);
    connect(btnOK, &QPushButton::clicked, this, &TfrmSort::btnOKClick);
    connect(BtnCancel, &QPushButton::clicked, this, &QDialog::reject); // Esc rejects as well
    dialogkeys::InstallEnterAsTab(this);

    // Opening: the record-key form counts as no sort order at all.
    if (sortSpec_ == kRecordKeySpec)
        sortSpec_.clear();
    // insertAvailable keeps the sixteen labels in case-insensitive order; the loop below then
    // removes the labels already in the order.
    for (const SortLabel &l : sortLabels())
        insertAvailable(QLatin1String(l.label));
    const QStringList items = sortItemsFromSpec(sortSpec_);
    ListBox2->addItems(items);
    for (const QString &item : items) {
        const QString label = GetToken(item, QStringLiteral("="), 1);
        // The label must match exactly, including case; an item whose label matches none of the
        // sixteen removes nothing.
        const QList<QListWidgetItem *> found = ListBox1->findItems(label, Qt::MatchExactly | Qt::MatchCaseSensitive);
        if (!found.isEmpty())
            delete ListBox1->takeItem(ListBox1->row(found.first()));
    }
}

QStringList TfrmSort::availableItems() const
{
    QStringList out;
    for (int i = 0; i < ListBox1->count(); ++i)
        out << ListBox1->item(i)->text();
    return out;
}

QStringList TfrmSort::sortItems() const
{
    QStringList out;
    for (int i = 0; i < ListBox2->count(); ++i)
        out << ListBox2->item(i)->text();
    return out;
}

void TfrmSort::insertAvailable(const QString &label)
{
    int at = 0;
    // The new label goes after every entry that compares less or equal, ignoring case; for
    // example, "City" goes into ["Address 1", "Email"] at index 1.
    while (at < ListBox1->count() && QString::compare(ListBox1->item(at)->text(), label, Qt::CaseInsensitive) <= 0)
        ++at;
    ListBox1->insertItem(at, label);
}

void TfrmSort::ForwardBtnClick()
{
    QListWidgetItem *item = ListBox1->currentItem();
    // An item that is current but not selected is ignored.
    if (!item || !item->isSelected())
        return;
    const QString label = item->text();
    // The direction comes from the radio buttons at the moment of the move, as in "Email=
    // Descending".
    ListBox2->addItem(label +
                      (rbAscending->isChecked() ? QStringLiteral("= Ascending") : QStringLiteral("= Descending")));
    delete ListBox1->takeItem(ListBox1->row(item));
    // With no current item left, a second click moves nothing until the user picks another item.
    ListBox1->clearSelection();
    ListBox1->setCurrentItem(nullptr);
}

void TfrmSort::BackBtnClick()
{
    QListWidgetItem *item = ListBox2->currentItem();
    if (!item || !item->isSelected())
        return;
    const QString text = item->text();
    const QString ascending = QStringLiteral("= Ascending");
    // Takes off whichever direction suffix the item carries, then trims, so "Email= Descending"
    // returns as "Email".
    const QString label = text.contains(ascending) ? DeleteN(text, ascending, 1).trimmed()
                                                   : DeleteN(text, QStringLiteral("= Descending"), 1).trimmed();
    insertAvailable(label);
    delete ListBox2->takeItem(ListBox2->row(item));
    ListBox2->clearSelection();
    ListBox2->setCurrentItem(nullptr);
}

void TfrmSort::UpBtnClick()
{
    QListWidgetItem *item = ListBox2->currentItem();
    const int row = item && item->isSelected() ? ListBox2->row(item) : -1;
    // Returns when there is no selected item or the item is already at the top (row 0).
    if (row < 1)
        return;
    ListBox2->insertItem(row - 1, ListBox2->takeItem(row));
    // The moved item becomes current again, so repeated clicks keep moving it.
    ListBox2->setCurrentRow(row - 1);
}

void TfrmSort::DownBtnClick()
{
    QListWidgetItem *item = ListBox2->currentItem();
    const int row = item && item->isSelected() ? ListBox2->row(item) : -1;
    // Returns when there is no selected item or the item is already in the last row.
    if (row < 0 || row >= ListBox2->count() - 1)
        return;
    ListBox2->insertItem(row + 1, ListBox2->takeItem(row));
    ListBox2->setCurrentRow(row + 1);
}

void TfrmSort::btnOKClick()
{
    // The items are rewritten into their stored form, then joined.
    for (int i = 0; i < ListBox2->count(); ++i)
        ListBox2->item(i)->setText(storedSortItem(ListBox2->item(i)->text()));
    QStringList entries;
    for (const QString &item : sortItems())
        entries << quotedItem(item);
    // Builds the same string that specFromSortItems would, but from items that are already in
    // stored form.
    const QString spec = entries.isEmpty() ? kRecordKeySpec : entries.join(QLatin1Char(';'));
    sortSpec_ = spec;
    try {
        TIniPlus ini(iniFileName_);
        // The spec is stored before apply runs, so the setting holds the order even if apply
        // fails.
        ini.WriteString(QStringLiteral("General"), QStringLiteral("Sort"), sortSpec_);
    } catch (const std::exception &e) {
        // The order is not stored: the dialog stays open.
        messages().error(QString::fromUtf8(e.what()));
        return;
    }
    try {
        // A failure in apply is only reported; the dialog is still accepted, because the order is
        // already stored.
        if (apply_)
            apply_(sortSpec_);
    } catch (const std::exception &e) {
        messages().error(QString::fromUtf8(e.what()));
    }
    accept();
}

} // namespace contacts
