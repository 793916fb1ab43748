/*
 * Implements the city, state, postal code and category list dialogs, plus the one-field entry
 * dialog they share. makeKind turns a few nouns and names into a LookupListKind, and
 * TfrmLookupList builds its toolbar, grid and query from that one record. New and Edit open a
 * TfrmLookup on its own table dataset and bind its edit to the kind's column. The list then posts
 * or cancels that row by the dialog's result, and reopens its query to show the change. Delete
 * removes the selected row with a statement from deleteStatement and reopens the query the same
 * way.
 */
#include "editing/frmlookup.h"

#include "contacts/datagrid.h"
#include "editing/dbcontrols.h"
#include "store/engine.h"
#include "store/recordid.h"
#include "widgets/dialogkeys.h"
#include "widgets/icons.h"
#include "util/messages.h"
#include "widgets/windowgeometry.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QToolBar>
#include <QToolButton>
#include <QVBoxLayout>

namespace editing {

using namespace Qt::StringLiterals;

namespace {

constexpr QSize kListClientSize(264, 296);
constexpr QSize kEntryClientSize(377, 143);

void setHint(QWidget *w, const QString &text)
{
    w->setToolTip(text);
    // The status tip carries the text twice, joined by '|'.
    w->setStatusTip(text + u'|' + text);
    w->setAccessibleName(text);
}

QFont designFont(const char *face, int points)
{
    // QFont is built from the face name, and only the point size is set on top of it.
    QFont f{QString::fromLatin1(face)};
    f.setPointSize(points);
    return f;
}

Qt::WindowFlags dialogFlags()
{
    // CustomizeWindowHint turns off the default decorations, so only the hints listed here show: a
    // title and a close button on a dialog that cannot be resized.
    return Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint |
           Qt::CustomizeWindowHint;
}

// The members differ only in their nouns and names.
LookupListKind makeKind(const QString &noun, const QString &plural, const QString &suffix, const QString &field,
                        int width, const QString &section, const QString &query, const QStringList &lines,
                        const QString &entryColumn, const QString &table, const QString &key, const QString &sqlTable)
{
    LookupListKind k;
    // A copy is made because remove() changes the string in place. For example, "Postal Codes"
    // becomes "frmPostalCodes", and the noun "Postal Code" gives "gridPostalCode" two lines below.
    k.objectName = QStringLiteral("frm") + QString(plural).remove(u' ');
    k.caption = plural;
    k.gridName = QStringLiteral("grid") + QString(noun).remove(u' ');
    k.gridField = field;
    k.gridWidth = width;
    k.gridTitle = noun;
    k.layoutSection = section;
    k.queryName = query;
    k.queryLines = lines;
    // The suffix can differ from the noun: the postal kind passes "Postal", so its buttons are
    // btnAddPostal, btnEditPostal and btnDeletePostal.
    k.addName = QStringLiteral("btnAdd") + suffix;
    k.editName = QStringLiteral("btnEdit") + suffix;
    k.deleteName = QStringLiteral("btnDelete") + suffix;
    k.addHint = QStringLiteral("New ") + noun;
    k.editHint = QStringLiteral("Edit Selected ") + noun;
    k.deleteHint = QStringLiteral("Delete Selected ") + noun;
    k.entryLabel = noun;
    k.entryColumn = entryColumn;
    k.table = table;
    k.keyColumn = key;
    k.newCaption = QStringLiteral("New ") + noun;
    k.editCaption = QStringLiteral("Edit ") + noun;
    k.deleteQuestion = QStringLiteral("Delete ") + noun + u'?';
    k.deleteLine = QStringLiteral("DELETE FROM ") + sqlTable;
    // For cities this yields "WHERE City.CityID = ", and deleteStatement appends the quoted key to
    // it.
    k.whereLine = QStringLiteral("WHERE %1.%2 = ").arg(sqlTable, key);
    return k;
}

} // namespace

const LookupListKind &citiesKind()
{
    // The kind is a function-local static, built once on first call and kept for the life of the
    // program. TfrmLookupList stores only a reference to its kind, so it relies on this.
    static const LookupListKind k =
        makeKind(u"City"_s, u"Cities"_s, u"City"_s, u"City"_s, 30, u"City Grid"_s, u"qryCities"_s,
                 {u"SELECT c.CityID, c.City"_s, u"FROM City c"_s, u"ORDER BY c.City NOCASE"_s}, u"city"_s, u"city"_s,
                 u"CityID"_s, u"City"_s);
    return k;
}

const LookupListKind &statesKind()
{
    static const LookupListKind k =
        makeKind(u"State"_s, u"States"_s, u"State"_s, u"State"_s, 30, u"State Grid"_s, u"qryStates"_s,
                 {u"SELECT s.StateID, s.State"_s, u"FROM State s"_s, u"ORDER BY s.State NOCASE"_s}, u"state"_s,
                 u"state"_s, u"StateID"_s, u"State"_s);
    return k;
}

const LookupListKind &postalCodesKind()
{
    // The postal kind uses a grid width of 10 where the others use 30, and the table name "postal"
    // where the entry column is "postalcode".
    static const LookupListKind k = makeKind(
        u"Postal Code"_s, u"Postal Codes"_s, u"Postal"_s, u"PostalCode"_s, 10, u"Postal Grid"_s, u"qryPostals"_s,
        {u"SELECT p.PostalID, p.PostalCode"_s, u"FROM Postal p"_s, u"ORDER BY p.PostalCode NOCASE"_s}, u"postalcode"_s,
        u"postal"_s, u"PostalID"_s, u"Postal"_s);
    return k;
}

const LookupListKind &categoriesKind()
{
    static const LookupListKind k = makeKind(
        u"Category"_s, u"Categories"_s, u"Category"_s, u"Category"_s, 30, u"Category Grid"_s, u"qryCategories"_s,
        {u"SELECT ca.CategoryID, ca.Category"_s, u"FROM Category ca"_s, u"ORDER BY ca.Category NOCASE"_s},
        u"category"_s, u"category"_s, u"CategoryID"_s, u"Category"_s);
    return k;
}

QStringList deleteStatement(const QString &deleteLine, const QString &whereLine, const QString &key)
{
    // Single quotes are doubled, then the key is wrapped in quotes. For example, the key O'Brien
    // gives the line "WHERE City.CityID = 'O''Brien'".
    QString quoted = key;
    quoted.replace(u'\'', QStringLiteral("''"));
    return {deleteLine, whereLine + u'\'' + quoted + u'\''};
}

// --- TfrmLookup -------------------------------------------------------------

TfrmLookup::TfrmLookup(store::Database &db, QWidget *parent)
    : QDialog(parent, dialogFlags()), tbl_(std::make_unique<store::TableDataset>(db))
{
    setObjectName(QStringLiteral("frmLookup"));
    tbl_->setObjectName(QStringLiteral("tbl"));
    setFont(designFont("MS Sans Serif", 8));
    // The dialog is fixed to the entry size, and the child widgets below are placed by absolute
    // geometry rather than a layout.
    setFixedSize(kEntryClientSize);

    lblDescription = new QLabel(this);
    lblDescription->setObjectName(QStringLiteral("lblDescription"));
    lblDescription->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    lblDescription->setGeometry(16, 40, 100, 21);
    edtDescription = new DbEdit(this);
    edtDescription->setObjectName(QStringLiteral("edtDescription"));
    edtDescription->setGeometry(124, 40, 225, 21);
    // The label text is empty here; the list dialog sets it from entryLabel before showing the
    // dialog.
    lblDescription->setBuddy(edtDescription);

    btnOk = new QPushButton(QStringLiteral("&OK"), this);
    btnOk->setObjectName(QStringLiteral("btnOk"));
    btnCancel = new QPushButton(QStringLiteral("&Cancel"), this);
    btnCancel->setObjectName(QStringLiteral("btnCancel"));
    // Both buttons sit 12 pixels from the right and bottom edges, 6 pixels apart. With 377×143, OK
    // lands at x=209 (377−150−6−12) and Cancel at x=290, both at y=106.
    btnOk->setGeometry(kEntryClientSize.width() - 2 * 75 - 6 - 12, kEntryClientSize.height() - 25 - 12, 75, 25);
    btnCancel->setGeometry(kEntryClientSize.width() - 75 - 12, kEntryClientSize.height() - 25 - 12, 75, 25);
    for (QPushButton *b : {btnOk, btnCancel}) {
        // No button is default or auto-default, so pressing Enter does not press OK or Cancel.
        b->setAutoDefault(false);
        b->setDefault(false);
    }
    btnOk->setToolTip(QStringLiteral("OK"));
    btnOk->setStatusTip(QStringLiteral("OK|OK"));
    btnCancel->setToolTip(QStringLiteral("Cancel"));
    btnCancel->setStatusTip(QStringLiteral("Cancel|Cancel"));

    setTabOrder(edtDescription, btnOk);
    setTabOrder(btnOk, btnCancel);
    // Focus starts in the edit, so the user can type the value at once.
    edtDescription->setFocus();

    connect(btnOk, &QPushButton::clicked, this, &TfrmLookup::btnOkClick);
    connect(btnCancel, &QPushButton::clicked, this, &TfrmLookup::btnCancelClick);
    dialogkeys::InstallEnterAsTab(this);
    forwardHintsToOwner(this);
    // The dialog is centred using the design size, which matches the fixed size set above.
    windowgeometry::CentreOnScreen(this, kEntryClientSize);
}

TfrmLookup::~TfrmLookup()
{
    // The edit lets go of the table before it goes.
    edtDescription->bind(nullptr, QString());
}

void TfrmLookup::bindColumn(const QString &column)
{
    // addOrEdit calls this before tbl.open(), so the column size can be applied when the table
    // opens.
    edtDescription->bind(tbl_.get(), column);
}

void TfrmLookup::btnOkClick()
{
    accept();
}
void TfrmLookup::btnCancelClick()
{
    reject();
}

void TfrmLookup::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    // The gradient runs vertically over the full height, from the top colour to the slightly
    // darker bottom colour.
    QLinearGradient g(0, 0, 0, height());
    g.setColorAt(0, QColor(193, 198, 207));
    g.setColorAt(1, QColor(180, 187, 197));
    p.fillRect(rect(), g);
}

// --- TfrmLookupList ---------------------------------------------------------

TfrmLookupList::TfrmLookupList(const LookupListKind &kind, store::Database &db, const QString &iniFileName,
                               QWidget *parent)
    : QDialog(parent, dialogFlags()), kind_(kind), db_(db), qry_(std::make_unique<store::QueryDataset>(db))
{
    setObjectName(kind.objectName);
    setWindowTitle(kind.caption);
    setFont(designFont("MS Sans Serif", 8));
    setFixedSize(kListClientSize);
    qry_->setObjectName(kind.queryName);
    // Only the SQL text is set here; the query stays closed until openList is called.
    qry_->setSql(kind.queryLines);

    auto *toolbar = new QToolBar(this);
    toolbar->setObjectName(QStringLiteral("tbList"));
    toolbar->setFixedHeight(45);
    toolbar->setIconSize(QSize(20, 20));
    toolbar->setMovable(false);
    // Each toolbar button is a 36×36 auto-raised QToolButton showing its picture, with the hint as
    // tool tip, status tip and accessible name.
    auto button = [&](const QString &name, const QString &hintText, icons::Picture picture) {
        auto *b = new QToolButton(toolbar);
        b->setObjectName(name);
        b->setIcon(icons::picture(picture));
        b->setAutoRaise(true);
        b->setFixedSize(36, 36);
        setHint(b, hintText);
        toolbar->addWidget(b);
        return b;
    };
    btnAdd = button(kind.addName, kind.addHint, icons::Picture::NewRow);
    btnEdit = button(kind.editName, kind.editHint, icons::Picture::EditRow);
    btnDelete = button(kind.deleteName, kind.deleteHint, icons::Picture::DeleteRow);
    toolbar->addSeparator();

    grid = new contacts::DataGrid(this);
    grid->setObjectName(kind.gridName);
    grid->setAccessibleName(kind.caption);
    grid->setFieldDisplays({{kind.gridField, kind.gridWidth, kind.gridTitle}});
    // The column entry is tab-separated; for cities it reads "City\t30\tCity\tT".
    grid->setColumnList({QStringLiteral("%1\t%2\t%3\tT").arg(kind.gridField).arg(kind.gridWidth).arg(kind.gridTitle)});
    grid->setCellFont(designFont("Tahoma", 8));
    grid->setTitleFont(designFont("MS Sans Serif", 8));
    grid->setTitleColor(palette().color(QPalette::Button));
    grid->setWordWrap(true);
    grid->setDataset(qry_.get());
    // A saved layout is read only when an ini file name is given. Otherwise the grid keeps the
    // field display set above.
    if (!iniFileName.isEmpty()) {
        grid->setLayoutStore(iniFileName, kind.layoutSection);
        grid->loadLayout();
    }

    auto *band = new GradientBand(this);
    band->setObjectName(QStringLiteral("pnlButtons"));
    band->setFixedHeight(48);
    // The button reads "&Close" but keeps the object name btnOk and the OK hints, and it accepts
    // the dialog.
    btnOk = new QPushButton(QStringLiteral("&Close"), band);
    btnOk->setObjectName(QStringLiteral("btnOk"));
    btnOk->setToolTip(QStringLiteral("OK"));
    btnOk->setStatusTip(QStringLiteral("OK|OK"));
    btnOk->setAutoDefault(false);
    btnOk->setFixedSize(75, 25);
    auto *buttons = new QHBoxLayout(band);
    buttons->setContentsMargins(8, 8, 8, 8);
    buttons->addStretch(1);
    buttons->addWidget(btnOk);

    // Margins and spacing are zero and only the grid stretches. At 296 pixels high, the grid gets
    // 296−45−48 = 203 pixels between the toolbar and the button band.
    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(0);
    outer->addWidget(toolbar);
    outer->addWidget(grid, 1);
    outer->addWidget(band);

    setTabOrder(grid, btnOk);
    grid->setFocus();
    // The toolbar's extension button and the grid's corner button.
    for (QToolButton *b : toolbar->findChildren<QToolButton *>())
        if (b->accessibleName().isEmpty() && b->text().isEmpty())
            b->setAccessibleName(QStringLiteral("More commands"));
    for (QAbstractButton *b : grid->findChildren<QAbstractButton *>())
        if (b->accessibleName().isEmpty() && b->text().isEmpty())
            b->setAccessibleName(QStringLiteral("Grid corner"));

    connect(btnAdd, &QToolButton::clicked, this, &TfrmLookupList::btnAddClick);
    // Edit, double-click and New all reach the same slot; addOrEdit tells them apart by the
    // sender.
    connect(btnEdit, &QToolButton::clicked, this, &TfrmLookupList::btnAddClick);
    connect(grid, &contacts::DataGrid::rowDoubleClicked, this, &TfrmLookupList::btnAddClick);
    connect(btnDelete, &QToolButton::clicked, this, &TfrmLookupList::btnDeleteClick);
    connect(btnOk, &QPushButton::clicked, this, &TfrmLookupList::btnOkClick);
    dialogkeys::InstallEnterAsTab(this);
    forwardHintsToOwner(this);
    windowgeometry::CentreOnScreen(this, kListClientSize);
}

TfrmLookupList::~TfrmLookupList()
{
    // The grid writes its layout and lets go of the query before the query goes.
    delete grid;
    // Deleting a child removes it from its parent, so nulling the pointer here avoids a second
    // delete.
    grid = nullptr;
}

void TfrmLookupList::openList()
{
    qry_->open();
}

void TfrmLookupList::addOrEdit(QObject *source)
{
    const bool isNew = source == btnAdd;
    // New works even on an empty or closed list. Edit needs an open query with a current row to
    // take the key from.
    if (!isNew && (!qry_->isOpen() || qry_->isEmpty()))
        return;
    const QString &keyColumn = kind_.keyColumn;
    // The entry dialog has this as its parent but is owned by the unique_ptr, so it is deleted
    // when this method returns.
    const auto dlg = std::make_unique<TfrmLookup>(db_, this);
    dlg->lblDescription->setText(kind_.entryLabel);
    dlg->bindColumn(kind_.entryColumn);
    store::TableDataset &tbl = dlg->tbl();
    tbl.setTableName(kind_.table);
    tbl.open();
    QString key;
    if (isNew) {
        dlg->setWindowTitle(kind_.newCaption);
        tbl.insert();
        key = store::NewRecordId();
        tbl.setFieldText(keyColumn, key); // set after the insert: the new row counts as changed
    } else {
        dlg->setWindowTitle(kind_.editCaption);
        key = qry_->fieldText(keyColumn);
        if (!tbl.locate(keyColumn, key))
            return; // the entry is gone: nothing to edit
        // The row is put into edit state only after locate has found it, so the entry dialog
        // always works on the selected key.
        tbl.edit();
    }
    runModal(*dlg);
    if (dlg->result() == QDialog::Accepted) {
        // The post happens only on Accepted. The query is then reopened so the list shows the
        // change, and locate selects the new or edited row by its key.
        tbl.postIfEditing();
        qry_->close();
        qry_->open();
        qry_->locate(keyColumn, key);
    } else {
        // Cancelling drops the inserted row or the edits, leaving the table as it was.
        tbl.cancel();
    }
}

void TfrmLookupList::deleteSelected()
{
    if (!qry_->isOpen() || qry_->isEmpty())
        return;
    // Nothing is deleted unless the user confirms the warning.
    if (!messages().confirmWarning(kind_.deleteQuestion))
        return;
    const QString key = qry_->fieldText(kind_.keyColumn);
    // The key is read from the current row before the query is closed, and the row is deleted
    // straight through the database, not through the dataset.
    db_.execute(deleteStatement(kind_.deleteLine, kind_.whereLine, key));
    qry_->close();
    qry_->open();
}

void TfrmLookupList::btnAddClick()
{
    // sender() is read here in the slot and passed on, so addOrEdit can compare it with btnAdd.
    QObject *source = sender();
    guarded([&] { addOrEdit(source); });
}

void TfrmLookupList::btnDeleteClick()
{
    guarded([&] { deleteSelected(); });
}

void TfrmLookupList::btnOkClick()
{
    accept();
}

} // namespace editing
