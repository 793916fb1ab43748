/*
 * Builds the contact editor in code: a fixed-size dialog with a gradient header band, a three-page
 * tab widget and a gradient button band. Its five table datasets are owned here; every DbEdit is
 * bound to a column of the contact dataset, and each LookupCombo shows one lookup table while
 * writing that table's key into the contact column of the same name. When a combo's text matches
 * no entry, notInList adds a row to the lookup table, posts it and points the contact at the new
 * key. OK first commits any text still typed into the four combos and then accepts; neither OK nor
 * Cancel posts or cancels the contact row.
 */
#include "editing/frmcontact.h"

#include "editing/dbcontrols.h"
#include "editing/frmlookup.h"
#include "editing/notespage.h"
#include "editing/webaddress.h"
#include "store/engine.h"
#include "store/recordid.h"
#include "widgets/dialogkeys.h"
#include "widgets/icons.h"
#include "util/shellopen.h"
#include "widgets/windowgeometry.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QTabBar>
#include <QTabWidget>
#include <QToolButton>
#include <QVBoxLayout>

namespace editing {

namespace {

// The dialog's fixed client area: the header takes the top 82 pixels and the button band the
// bottom 45, which leaves 357 - 82 - 45 = 230 pixels for the pager.
constexpr QSize kClientSize(447, 357);
constexpr int kHeaderHeight = 82;
constexpr int kButtonBandHeight = 45;
constexpr int kRowHeight = 22;
constexpr int kLabelLeft = 8;
constexpr int kLabelWidth = 88;
constexpr int kFieldLeft = 100;

// The status tip takes the "short|long" form with the same text on both sides, so
// forwardHintsToOwner can show it in the main window's status bar while the tool tip carries the
// short text.
void setHint(QWidget *w, const QString &text)
{
    w->setToolTip(text);
    w->setStatusTip(text + u'|' + text);
}

// Gives each new row of a table its key.
std::function<void(store::TableDataset &)> keyed(const QString &keyField)
{
    // The field name is captured by value, so the handler stays valid after the caller's string is
    // gone. Each new row of the table receives a fresh id from NewRecordId in that column.
    return [keyField](store::TableDataset &t) { t.setFieldText(keyField, store::NewRecordId()); };
}

} // namespace

TfrmContact::TfrmContact(store::Database &db, const QString &iniFileName, QWidget *parent)
    : QDialog(parent, Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint | Qt::CustomizeWindowHint | Qt::WindowTitleHint),
      db_(db), iniFileName_(iniFileName), tblContact_(std::make_unique<store::TableDataset>(db)),
      tblCity_(std::make_unique<store::TableDataset>(db)), tblState_(std::make_unique<store::TableDataset>(db)),
      tblPostalCode_(std::make_unique<store::TableDataset>(db)), tblCategory_(std::make_unique<store::TableDataset>(db))
{
    setObjectName(QStringLiteral("frmContact"));
    setWindowTitle(QStringLiteral("Contact"));
    QFont f(QStringLiteral("Tahoma"));
    f.setPointSize(9);
    setFont(f);
    setFixedSize(kClientSize);

    // Datasets.
    struct TableSetup {
        store::TableDataset *table;
        const char *object, *name, *index, *key;
    };
    // Each dataset gets its object name, table name, index name and new-row key column; the
    // contact and category tables get an empty index name.
    for (const TableSetup &t :
         {TableSetup{tblContact_.get(), "tblContact", "contact", "", "ContactID"},
          TableSetup{tblCity_.get(), "tblCity", "city", "CityIdx", "CityID"},
          TableSetup{tblState_.get(), "tblState", "state", "StateIdx", "StateID"},
          TableSetup{tblPostalCode_.get(), "tblPostalCode", "postal", "PostalCodeIdx", "PostalID"},
          TableSetup{tblCategory_.get(), "tblCategory", "category", "", "CategoryID"}}) {
        t.table->setObjectName(QString::fromLatin1(t.object));
        t.table->setTableName(QString::fromLatin1(t.name));
        t.table->setIndexName(QString::fromLatin1(t.index));
        t.table->onNewRecord = keyed(QString::fromLatin1(t.key));
    }

    // The buddy makes the label's & mnemonic move focus to the control it names.
    auto label = [](QWidget *parent, const QString &text, QWidget *buddy, const QRect &r) {
        auto *l = new QLabel(text, parent);
        l->setBuddy(buddy);
        l->setGeometry(r);
        l->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
        return l;
    };
    // Every edit made here is bound to a column of the contact dataset, whatever page it sits on.
    auto edit = [this](QWidget *parent, const char *name, const QString &column, const QString &hint, const QRect &r) {
        auto *e = new DbEdit(parent);
        e->setObjectName(QString::fromLatin1(name));
        e->bind(tblContact_.get(), column);
        e->setGeometry(r);
        setHint(e, hint);
        return e;
    };
    auto combo = [this](QWidget *parent, const char *name, store::TableDataset *lookup, const QString &keyField,
                        const QString &textField, const QString &hint, const QRect &r) {
        auto *c = new LookupCombo(parent);
        c->setObjectName(QString::fromLatin1(name));
        // The key field is passed twice, so the contact's reference column has the lookup key's
        // name; cboPostalCode, for example, writes the PostalID of a postal row into the contact's
        // PostalID column.
        c->bind(lookup, keyField, textField, tblContact_.get(), keyField);
        c->setGeometry(r);
        // An empty hint sets no tips at all, which is how cboCategory ends up with none.
        if (!hint.isEmpty())
            setHint(c, hint);
        return c;
    };
    // The buttons show only an icon, so the hint also becomes their accessible name; each is 24 by
    // 24 pixels (kRowHeight + 2).
    auto imageButton = [](QWidget *parent, const char *name, icons::Picture picture, const QString &hint,
                          const QPoint &at) {
        auto *b = new QToolButton(parent);
        b->setObjectName(QString::fromLatin1(name));
        b->setIcon(icons::picture(picture));
        b->setIconSize(QSize(16, 16));
        b->setAutoRaise(true);
        b->setFocusPolicy(Qt::NoFocus); // image buttons are not tab stops
        b->setGeometry(QRect(at, QSize(kRowHeight + 2, kRowHeight + 2)));
        setHint(b, hint);
        b->setAccessibleName(hint);
        return b;
    };

    // Header band.
    auto *header = new GradientBand(this);
    header->setObjectName(QStringLiteral("pnlHeader"));
    header->setGeometry(0, 0, kClientSize.width(), kHeaderHeight);
    edtBusinessName = edit(header, "edtBusinessName", QStringLiteral("BusinessName"), QStringLiteral("Business Name"),
                           QRect(kFieldLeft, 6, 330, kRowHeight));
    label(header, QStringLiteral("&Business Name"), edtBusinessName, QRect(kLabelLeft, 6, kLabelWidth, kRowHeight));
    edtFirstName = edit(header, "edtFirstName", QStringLiteral("FirstName"), QStringLiteral("First Name"),
                        QRect(kFieldLeft, 31, 122, kRowHeight));
    label(header, QStringLiteral("&First Name"), edtFirstName, QRect(kLabelLeft, 31, kLabelWidth, kRowHeight));
    edtLastName = edit(header, "edtLastName", QStringLiteral("LastName"), QStringLiteral("Last Name"),
                       QRect(300, 31, 130, kRowHeight));
    label(header, QStringLiteral("&Last Name"), edtLastName, QRect(230, 31, 68, kRowHeight));
    cboCategory = combo(header, "cboCategory", tblCategory_.get(), QStringLiteral("CategoryID"),
                        QStringLiteral("Category"), QString(), QRect(kFieldLeft, 56, 200, kRowHeight));
    label(header, QStringLiteral("C&ategory"), cboCategory, QRect(kLabelLeft, 56, kLabelWidth, kRowHeight));
    // x = 100 + 204 = 304 puts the button 4 pixels to the right of the 200-pixel-wide category
    // combo.
    btnCategories = imageButton(header, "btnCategories", icons::Picture::LookupList,
                                QStringLiteral("Add or Edit Categories"), QPoint(kFieldLeft + 204, 55));

    // Pager.
    pcContact = new QTabWidget(this);
    pcContact->setObjectName(QStringLiteral("pcContact"));
    // The tab bar takes no focus, so Tab moves between the fields without stopping on the page
    // tabs.
    pcContact->tabBar()->setFocusPolicy(Qt::NoFocus);
    pcContact->setStyleSheet(QStringLiteral("QTabBar::tab { height: 24px; }")); // 30 pixels with the frame
    // The pager fills the band between header and button band: y from 82, height 230.
    pcContact->setGeometry(0, kHeaderHeight, kClientSize.width(),
                           kClientSize.height() - kHeaderHeight - kButtonBandHeight);
    tsAddress = new QWidget;
    tsAddress->setObjectName(QStringLiteral("tsAddress"));
    tsPhone = new QWidget;
    tsPhone->setObjectName(QStringLiteral("tsPhone"));
    tsNotes = new QWidget;
    tsNotes->setObjectName(QStringLiteral("tsNotes"));
    pcContact->addTab(tsAddress, QStringLiteral("&Address"));
    pcContact->addTab(tsPhone, QStringLiteral("&Phone"));
    pcContact->addTab(tsNotes, QStringLiteral("&Notes"));

    // Address page.
    auto row = [](int i) { return 8 + i * 25; };
    const int wide = 300;
    edtAddress1 = edit(tsAddress, "edtAddress1", QStringLiteral("Address1"), QStringLiteral("Address 1"),
                       QRect(kFieldLeft, row(0), wide, kRowHeight));
    label(tsAddress, QStringLiteral("&Address "), edtAddress1, QRect(kLabelLeft, row(0), kLabelWidth, kRowHeight));
    edtAddress2 = edit(tsAddress, "edtAddress2", QStringLiteral("Address2"), QStringLiteral("Address 2"),
                       QRect(kFieldLeft, row(1), wide, kRowHeight));
    // The "&Address " label is the buddy of edtAddress1 only, so the second address line gets its
    // accessible name here instead.
    edtAddress2->setAccessibleName(QStringLiteral("Address 2"));
    cboCity = combo(tsAddress, "cboCity", tblCity_.get(), QStringLiteral("CityID"), QStringLiteral("City"),
                    QStringLiteral("City"), QRect(kFieldLeft, row(2), 200, kRowHeight));
    label(tsAddress, QStringLiteral("&City"), cboCity, QRect(kLabelLeft, row(2), kLabelWidth, kRowHeight));
    // Placing the button at row - 1 centres the 24-pixel button on a 22-pixel row, overhanging it
    // by one pixel above and one below.
    btnCity = imageButton(tsAddress, "btnCity", icons::Picture::LookupList, QStringLiteral("Add or Edit Cities"),
                          QPoint(kFieldLeft + 204, row(2) - 1));
    cboState = combo(tsAddress, "cboState", tblState_.get(), QStringLiteral("StateID"), QStringLiteral("State"),
                     QStringLiteral("State"), QRect(kFieldLeft, row(3), 200, kRowHeight));
    label(tsAddress, QStringLiteral("&State"), cboState, QRect(kLabelLeft, row(3), kLabelWidth, kRowHeight));
    btnState = imageButton(tsAddress, "btnState", icons::Picture::LookupList, QStringLiteral("Add or Edit States"),
                           QPoint(kFieldLeft + 204, row(3) - 1));
    cboPostalCode = combo(tsAddress, "cboPostalCode", tblPostalCode_.get(), QStringLiteral("PostalID"),
                          QStringLiteral("PostalCode"), QStringLiteral("Postal Code"),
                          QRect(kFieldLeft, row(4), 120, kRowHeight));
    label(tsAddress, QStringLiteral("&Postal Code"), cboPostalCode, QRect(kLabelLeft, row(4), kLabelWidth, kRowHeight));
    btnPostalCode = imageButton(tsAddress, "btnPostalCode", icons::Picture::LookupList,
                                QStringLiteral("Add or Edit Postal Codes"), QPoint(kFieldLeft + 124, row(4) - 1));
    edtEmail = edit(tsAddress, "edtEmail", QStringLiteral("Email"), QStringLiteral("Email Address"),
                    QRect(kFieldLeft, row(5), wide, kRowHeight));
    label(tsAddress, QStringLiteral("&Email"), edtEmail, QRect(kLabelLeft, row(5), kLabelWidth, kRowHeight));
    // x = 100 + 300 + 4 = 404, so the 24-pixel button ends at 428, inside the 447-pixel width.
    btnEmail = imageButton(tsAddress, "btnEmail", icons::Picture::Email, QStringLiteral("Send Email"),
                           QPoint(kFieldLeft + wide + 4, row(5) - 1));
    edtWeb = edit(tsAddress, "edtWeb", QStringLiteral("Web"), QStringLiteral("Web Address"),
                  QRect(kFieldLeft, row(6), wide, kRowHeight));
    label(tsAddress, QStringLiteral("&Web"), edtWeb, QRect(kLabelLeft, row(6), kLabelWidth, kRowHeight));
    btnWebSite = imageButton(tsAddress, "btnWebSite", icons::Picture::WebSite, QStringLiteral("Visit Web Site"),
                             QPoint(kFieldLeft + wide + 4, row(6) - 1));

    // Phone page.
    struct Phone {
        DbEdit **edit;
        const char *name, *column, *caption, *hint;
    };
    int i = 0;
    // Each entry holds the address of a header member, so the loop fills wwDBEdit1 to wwDBEdit5; i
    // places them in rows 0 to 4.
    for (const Phone &p : {Phone{&wwDBEdit1, "wwDBEdit1", "Home", "&Home", "Home Phone"},
                           Phone{&wwDBEdit2, "wwDBEdit2", "Work", "&Work", "Work Phone"},
                           Phone{&wwDBEdit3, "wwDBEdit3", "Cell", "&Cell", "Cell Phone"},
                           Phone{&wwDBEdit4, "wwDBEdit4", "Pager", "&Pager", "Pager Number"},
                           Phone{&wwDBEdit5, "wwDBEdit5", "Fax", "&Fax", "Fax Number"}}) {
        *p.edit = edit(tsPhone, p.name, QString::fromLatin1(p.column), QString::fromLatin1(p.hint),
                       QRect(kFieldLeft, row(i), 130, kRowHeight));
        label(tsPhone, QString::fromLatin1(p.caption), *p.edit, QRect(kLabelLeft, row(i), kLabelWidth, kRowHeight));
        ++i;
    }

    // Notes page.
    notesPage = createNotesPage(db, *tblContact_, iniFileName, tsNotes);
    auto *notesLayout = new QVBoxLayout(tsNotes);
    notesLayout->setContentsMargins(0, 0, 0, 0);
    notesLayout->addWidget(notesPage);

    // Button band.
    auto *band = new GradientBand(this);
    band->setObjectName(QStringLiteral("pnlButtons"));
    band->setGeometry(0, kClientSize.height() - kButtonBandHeight, kClientSize.width(), kButtonBandHeight);
    btnOk = new QPushButton(QStringLiteral("&OK"), band);
    btnOk->setObjectName(QStringLiteral("btnOk"));
    btnCancel = new QPushButton(QStringLiteral("&Cancel"), band);
    btnCancel->setObjectName(QStringLiteral("btnCancel"));
    // OK starts at 447 - 150 - 6 - 10 = 281 and Cancel at 447 - 75 - 10 = 362, leaving 6 pixels
    // between them and 10 pixels at the right edge.
    btnOk->setGeometry(kClientSize.width() - 2 * 75 - 6 - 10, 10, 75, 25);
    btnCancel->setGeometry(kClientSize.width() - 75 - 10, 10, 75, 25);
    for (QPushButton *b : {btnOk, btnCancel}) {
        // InstallEnterAsTab turns Enter into Tab, so no button may react to Enter as a default.
        b->setAutoDefault(false); // Enter moves on; it presses no button
        b->setDefault(false);
    }

    // Tab order: the header, the address page, the phone page, the buttons.
    QList<QWidget *> order{edtBusinessName, edtFirstName, edtLastName,   cboCategory, edtAddress1, edtAddress2,
                           cboCity,         cboState,     cboPostalCode, edtEmail,    edtWeb,      wwDBEdit1,
                           wwDBEdit2,       wwDBEdit3,    wwDBEdit4,     wwDBEdit5,   btnOk,       btnCancel};
    // Each call links one control to the next, in list order. The image buttons and the tab bar
    // take no focus and are left out, and the notes page's controls are not in the chain.
    for (qsizetype k = 1; k < order.size(); ++k)
        setTabOrder(order[k - 1], order[k]);

    // The not-in-list handlers.
    cboCity->onNotInList = [this](const QString &t) { cboCityNotInList(t); };
    cboState->onNotInList = [this](const QString &t) { cboStateNotInList(t); };
    cboPostalCode->onNotInList = [this](const QString &t) { cboPostalCodeNotInList(t); };
    cboCategory->onNotInList = [this](const QString &t) { cboCategoryNotInList(t); };

    connect(btnOk, &QPushButton::clicked, this, &TfrmContact::btnOkClick);
    connect(btnCancel, &QPushButton::clicked, this, &TfrmContact::btnCancelClick);
    // With the dialog as context, the connections end when the dialog goes. Running the slot
    // inside guarded shows an error through the message seam instead of letting it pass through
    // the toolkit's event frames.
    auto guardedSlot = [this](QToolButton *b, void (TfrmContact::*slot)()) {
        connect(b, &QToolButton::clicked, this, [this, slot] { guarded([&] { (this->*slot)(); }); });
    };
    guardedSlot(btnCity, &TfrmContact::btnCityClick);
    guardedSlot(btnState, &TfrmContact::btnStateClick);
    guardedSlot(btnPostalCode, &TfrmContact::btnPostalCodeClick);
    guardedSlot(btnCategories, &TfrmContact::btnCategoriesClick);
    guardedSlot(btnEmail, &TfrmContact::btnEmailClick);
    guardedSlot(btnWebSite, &TfrmContact::btnWebSiteClick);
    dialogkeys::InstallEnterAsTab(this);
    forwardHintsToOwner(this);

    // The category list opens with the dialog; the caller opens the others.
    tblCategory_->open();

    pcContact->setCurrentIndex(0);
    edtBusinessName->setFocus();
    windowgeometry::CentreOnScreen(this, kClientSize);
}

// The datasets are unique_ptr members, which are destroyed after this body runs but before the
// QDialog base deletes its children. Deleting the direct children here therefore makes the bound
// controls go while their datasets still exist.
TfrmContact::~TfrmContact()
{
    // The controls go before the datasets they show.
    const auto children = findChildren<QWidget *>(Qt::FindDirectChildrenOnly);
    qDeleteAll(children);
}

// For each combo, text that matches an entry picks that entry, text that matches none adds it
// through notInList, and an empty text empties the reference.
void TfrmContact::commitCombos()
{
    // A text typed into a drop-down counts even when OK is reached without
    // leaving it (its shortcut).
    for (LookupCombo *c : {cboCategory, cboCity, cboState, cboPostalCode})
        c->commitText();
}

void TfrmContact::btnOkClick()
{
    // An error while committing is shown by guarded and stops the remaining commits, but accept()
    // runs either way.
    guarded([this] { commitCombos(); });
    accept();
}

void TfrmContact::btnCancelClick()
{
    reject();
}

// Calling insert() fires the lookup table's onNewRecord, so keyed writes a new id into keyField;
// the key is read after post. For example, typing "Springfield" in cboCity posts a City row with
// that text and a new CityID, then stores that CityID in the contact.
void TfrmContact::notInList(store::TableDataset &lookup, const QString &textField, const QString &keyField,
                            const QString &referenceField, LookupCombo *combo, const QString &text)
{
    lookup.insert();
    lookup.setFieldText(textField, text);
    lookup.post();
    const QString key = lookup.fieldText(keyField);
    store::TableDataset &contact = *tblContact_;
    // A contact already in insert or edit state keeps that state; only a browsing contact is
    // switched into edit.
    if (contact.state() == store::Dataset::State::Browse)
        contact.edit();
    contact.setFieldText(referenceField, key);
    // Redraws the combo from the reference just written, which now names the new row.
    combo->refreshDisplay();
}

void TfrmContact::cboCityNotInList(const QString &text)
{
    notInList(*tblCity_, QStringLiteral("City"), QStringLiteral("CityID"), QStringLiteral("CityID"), cboCity, text);
}

void TfrmContact::cboStateNotInList(const QString &text)
{
    notInList(*tblState_, QStringLiteral("State"), QStringLiteral("StateID"), QStringLiteral("StateID"), cboState,
              text);
}

void TfrmContact::cboPostalCodeNotInList(const QString &text)
{
    notInList(*tblPostalCode_, QStringLiteral("PostalCode"), QStringLiteral("PostalID"), QStringLiteral("PostalID"),
              cboPostalCode, text);
}

void TfrmContact::cboCategoryNotInList(const QString &text)
{
    notInList(*tblCategory_, QStringLiteral("Category"), QStringLiteral("CategoryID"), QStringLiteral("CategoryID"),
              cboCategory, text);
}

// The list dialog shares the editor's database and settings file. openList must run before the
// dialog is shown, and the dialog is shown through the modal seam runModal.
template <class List> void TfrmContact::showList()
{
    List dlg(db_, iniFileName_, this);
    dlg.openList();
    runModal(dlg);
}

void TfrmContact::btnCityClick()
{
    showList<TfrmCities>();
}
void TfrmContact::btnStateClick()
{
    showList<TfrmStates>();
}
void TfrmContact::btnPostalCodeClick()
{
    showList<TfrmPostalCodes>();
}
void TfrmContact::btnCategoriesClick()
{
    showList<TfrmCategories>();
}

void TfrmContact::btnEmailClick()
{
    // The address is built from the edit's current text; an invalid URL opens nothing.
    const QUrl url = mailAddressToOpen(edtEmail->text());
    if (url.isValid())
        app::openAddress(url);
}

void TfrmContact::btnWebSiteClick()
{
    // This works the same way as btnEmailClick, but uses webAddressToOpen on the web edit's text.
    const QUrl url = webAddressToOpen(edtWeb->text());
    if (url.isValid())
        app::openAddress(url);
}

} // namespace editing
