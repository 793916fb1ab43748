/*
 * Builds a fixed-size two-page dialog for choosing contacts to print envelopes for. The first page
 * holds four lists, each filled from its table with "All" put on top. Next turns the picks into a
 * Criteria, runs wizardQuery on it through qryEnvelope_, and shows the result in the multi-select
 * grid on the second page. Finish reads the ContactID of each selected grid row, keeps
 * envelopeQuery of those ids in envelopeSql_ and accepts the dialog. The dialog owns the query and
 * the grid only borrows it, so the grid is detached from it in the destructor.
 */
#include "envelopes/frmenvelopewizard.h"

#include "contacts/datagrid.h"
#include "envelopes/envelopetext.h"
#include "store/engine.h"
#include "util/messages.h"
#include "widgets/windowgeometry.h"

#include <QComboBox>
#include <QFrame>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPalette>
#include <QPushButton>
#include <QScopeGuard>
#include <QStackedWidget>
#include <QVBoxLayout>

namespace envelopes {

namespace {
// One criteria list: the combo box object name, its label, and the table and column its values are
// read from.
struct ListDef {
    const char *name;
    const char *label;
    const char *table;
    const char *column;
};
// The order must match the boxes array in the constructor, which pairs kLists[i] with the i-th
// combo box: category, city, state, postal code.
constexpr ListDef kLists[4] = {
    {"cboCategory", "Contact Category", "category", "Category"},
    {"cboCity", "Contact City", "city", "City"},
    {"cboState", "Contact State", "state", "State"},
    {"cboPostalCode", "Contact Postal Code", "postal", "PostalCode"},
};

// Field, width in characters, title.
struct GridDef {
    const char *field;
    int width;
    const char *title;
};
// Each entry becomes one tab-separated column spec for the grid, in this order, so ContactID is
// the last column.
constexpr GridDef kGridColumns[17] = {
    {"BusinessName", 16, "Business Name"},
    {"LastName", 19, "Last Name"},
    {"FirstName", 11, "First Name"},
    {"Address1", 16, "Address 1"},
    {"Address2", 17, "Address 2"},
    {"Home", 13, "Home"},
    {"Work", 13, "Work"},
    {"Cell", 13, "Cell"},
    {"Pager", 13, "Pager"},
    {"Fax", 13, "Fax"},
    {"Email", 50, "Email"},
    {"Web", 100, "Web"},
    {"City", 30, "City"},
    {"State", 30, "State"},
    {"PostalCode", 10, "Postal Code"},
    {"Category", 40, "Category"},
    {"ContactID", 8, "ContactID"},
};

QFont tahoma(int points, bool bold = false)
{
    QFont f(QStringLiteral("Tahoma"));
    f.setPointSize(points);
    f.setBold(bold);
    return f;
}
} // namespace

// Page 0 is the criteria page; any other index gets the wizard title.
QString TfrmEnvelopeWizard::headerTitle(int page)
{
    return page == 0 ? QStringLiteral("Welcome") : QStringLiteral("Envelope Wizard");
}

QString TfrmEnvelopeWizard::headerSubtitle(int page)
{
    return page == 0 ? QStringLiteral("Select Your Criteria.")
                     : QStringLiteral("Select envelopes to print.  Hold Control and click using your mouse.  "
                                      "You can also use your mouse and Shift for a range selection.");
}

// The header has no layout: the labels sit at fixed pixel spots and adjustSize sizes each to its
// text, which must fit in the fixed 50-pixel height.
QWidget *TfrmEnvelopeWizard::makeHeader(int page, QWidget *parent)
{
    auto *header = new QWidget(parent);
    header->setObjectName(QStringLiteral("header"));
    header->setFixedHeight(50);
    header->setAutoFillBackground(true);
    // The header's window colour is set to the palette's Base colour so it stands apart from the
    // page below it.
    QPalette pal = header->palette();
    pal.setColor(QPalette::Window, pal.color(QPalette::Base));
    header->setPalette(pal);
    auto *title = new QLabel(headerTitle(page), header);
    title->setObjectName(QStringLiteral("lblTitle"));
    title->setFont(tahoma(12, true));
    title->move(12, 6);
    title->adjustSize();
    auto *subtitle = new QLabel(headerSubtitle(page), header);
    subtitle->setObjectName(QStringLiteral("lblSubtitle"));
    subtitle->setFont(tahoma(8));
    subtitle->move(28, 28);
    subtitle->adjustSize();
    return header;
}

// With CustomizeWindowHint, Qt shows only the hints listed, here the title, so the title bar comes
// without the usual close button and the dialog is closed through its own buttons.
TfrmEnvelopeWizard::TfrmEnvelopeWizard(store::Database &db, QWidget *parent)
    : QDialog(parent, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint),
      qryEnvelope_(std::make_unique<store::QueryDataset>(db))
{
    setObjectName(QStringLiteral("frmEnvelopeWizard"));
    setWindowTitle(QStringLiteral("Envelope Wizard"));
    setFont(tahoma(8));
    setFixedSize(710, 453);
    // On the middle of the screen, not over the main window.
    windowgeometry::CentreOnScreen(this, QSize(710, 453));
    qryEnvelope_->setObjectName(QStringLiteral("qryEnvelope"));

    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(0);
    pages = new QStackedWidget(this);
    outer->addWidget(pages, 1);

    // Builds a page with its header and a sunken rule and appends it to the stack. The index only
    // picks the header text, so calls must come in stack order, 0 then 1, for showPage's indexes
    // to match the headers.
    auto pageWithHeader = [this](int index, const char *name) {
        auto *page = new QWidget(pages);
        page->setObjectName(QLatin1String(name));
        auto *v = new QVBoxLayout(page);
        v->setContentsMargins(0, 0, 0, 0);
        v->setSpacing(0);
        v->addWidget(makeHeader(index, page));
        auto *line = new QFrame(page);
        line->setFrameShape(QFrame::HLine);
        line->setFrameShadow(QFrame::Sunken);
        v->addWidget(line);
        pages->addWidget(page);
        return std::pair{page, v};
    };

    // First page: the four criteria lists.
    auto [start, startLayout] = pageWithHeader(0, "pageStart");
    pageStart = start;
    auto *criteria = new QWidget(pageStart);
    auto *grid = new QGridLayout(criteria);
    grid->setContentsMargins(40, 24, 40, 12);
    grid->setVerticalSpacing(10);
    // Pointers to the members, so the loop can store each new box in the field that kLists[i]
    // belongs to.
    QComboBox **boxes[4] = {&cboCategory, &cboCity, &cboState, &cboPostalCode};
    for (int i = 0; i < 4; ++i) {
        auto *label = new QLabel(QLatin1String(kLists[i].label), criteria);
        auto *box = new QComboBox(criteria);
        box->setObjectName(QLatin1String(kLists[i].name));
        box->setEditable(false);
        box->setMinimumWidth(260);
        box->setMaxVisibleItems(16);
        label->setBuddy(box);
        grid->addWidget(label, i, 0);
        grid->addWidget(box, i, 1, Qt::AlignLeft);
        *boxes[i] = box;
        // The list's table in key order; "All" on top, also when the table
        // could not be read.
        try {
            // Values go into a local list and are added only after the whole table is read, so a
            // read that fails halfway leaves the box with just "All".
            store::TableDataset table(db);
            table.setTableName(QLatin1String(kLists[i].table));
            table.open();
            const QString column = QLatin1String(kLists[i].column);
            QStringList values;
            for (table.first(); !table.eof(); table.next())
                values << table.fieldText(column);
            box->addItems(values);
        } catch (const store::EngineError &e) {
            messages().error(e.message());
        }
        // "All" is inserted after the values, at index 0, and NextClick treats index 0 as no
        // filter; e.g. with table values Boston and Denver the box reads All, Boston, Denver.
        box->insertItem(0, QStringLiteral("All"));
        box->setCurrentIndex(0);
    }
    // Column 2 and row 4 hold nothing; stretching them keeps the labels and boxes packed at the
    // top left.
    grid->setColumnStretch(2, 1);
    grid->setRowStretch(4, 1);
    startLayout->addWidget(criteria, 1);

    // Last page: the matching contacts.
    auto [last, lastLayout] = pageWithHeader(1, "pageLast");
    pageLast = last;
    gridEnvelope = new contacts::DataGrid(pageLast);
    gridEnvelope->setObjectName(QStringLiteral("gridEnvelope"));
    gridEnvelope->setCellFont(tahoma(8));
    gridEnvelope->setTitleFont(tahoma(8));
    gridEnvelope->setTitleColor(palette().color(QPalette::Button));
    gridEnvelope->setTitleAlignment(Qt::AlignLeft);
    gridEnvelope->setTitleButtons(false);
    gridEnvelope->setMultiSelect(true);
    QStringList columns;
    for (const GridDef &c : kGridColumns)
        columns << QStringLiteral("%1\t%2\t%3\tF").arg(QLatin1String(c.field)).arg(c.width).arg(QLatin1String(c.title));
    gridEnvelope->setColumnList(columns);
    // The grid reads rows from the query the dialog owns; it shows nothing until NextClick opens
    // the query.
    gridEnvelope->setDataset(qryEnvelope_.get());
    lastLayout->addWidget(gridEnvelope, 1);

    // The buttons under the pages.
    auto *divider = new QFrame(this);
    divider->setFrameShape(QFrame::HLine);
    divider->setFrameShadow(QFrame::Sunken);
    outer->addWidget(divider);
    auto *buttons = new QHBoxLayout;
    buttons->setContentsMargins(8, 8, 8, 8);
    buttons->addStretch(1);
    btnBack = new QPushButton(QStringLiteral("< &Back"), this);
    btnBack->setObjectName(QStringLiteral("btnBack"));
    btnNext = new QPushButton(QStringLiteral("&Next >"), this);
    btnNext->setObjectName(QStringLiteral("btnNext"));
    btnFinish = new QPushButton(QStringLiteral("&Finish"), this);
    btnFinish->setObjectName(QStringLiteral("btnFinish"));
    btnCancel = new QPushButton(QStringLiteral("Cancel"), this);
    btnCancel->setObjectName(QStringLiteral("btnCancel"));
    for (QPushButton *b : {btnBack, btnNext, btnFinish})
        buttons->addWidget(b);
    buttons->addSpacing(8);
    buttons->addWidget(btnCancel);
    outer->addLayout(buttons);
    connect(btnBack, &QPushButton::clicked, this, &TfrmEnvelopeWizard::BackClick);
    connect(btnNext, &QPushButton::clicked, this, &TfrmEnvelopeWizard::NextClick);
    connect(btnFinish, &QPushButton::clicked, this, &TfrmEnvelopeWizard::FinishClick);
    // Cancel only rejects, so envelopeSql_ keeps whatever it held.
    connect(btnCancel, &QPushButton::clicked, this, &QDialog::reject);

    // Sets the button states for page 0 before the dialog is first shown.
    showPage(0);
    cboCategory->setFocus();
}

// Members are destroyed after this body but before QDialog deletes its child widgets, so without
// the detach the grid would still point at a freed query while it is torn down.
TfrmEnvelopeWizard::~TfrmEnvelopeWizard()
{
    // The grid lets go of the query before the query goes.
    gridEnvelope->setDataset(nullptr);
}

// Back is shown on both pages but only enabled on the second; Next belongs to the first page and
// Finish to the second.
void TfrmEnvelopeWizard::showPage(int index)
{
    pages->setCurrentIndex(index);
    const bool first = index == 0;
    btnBack->setVisible(true);
    btnBack->setEnabled(!first);
    btnNext->setVisible(first);
    btnFinish->setVisible(!first);
    // The default button is the one Enter presses.
    btnNext->setDefault(first);
    btnFinish->setDefault(!first);
    // With autoDefault off on every button, a button that gets focus does not take Enter away from
    // the default one.
    btnNext->setAutoDefault(false);
    btnFinish->setAutoDefault(false);
    btnBack->setAutoDefault(false);
    btnCancel->setAutoDefault(false);
}

void TfrmEnvelopeWizard::NextClick()
{
    if (pages->currentIndex() != 0)
        return;
    // Index 0 ("All") or -1 (an empty box) gives a null string; a picked row gives its text,
    // turned into an empty but non-null string if null, so a pick never reads as "All".
    auto choice = [](QComboBox *box) {
        if (box->currentIndex() <= 0)
            return QString();
        const QString text = box->currentText();
        return text.isNull() ? QStringLiteral("") : text;
    };
    Criteria c;
    c.category = choice(cboCategory);
    c.city = choice(cboCity);
    c.state = choice(cboState);
    c.postalCode = choice(cboPostalCode);
    try {
        // The query is closed before its SQL changes; if opening fails the error is shown and the
        // wizard stays on the first page.
        qryEnvelope_->close();
        qryEnvelope_->setSql(wizardQuery(c));
        qryEnvelope_->open();
    } catch (const store::EngineError &e) {
        messages().error(e.message());
        return;
    }
    showPage(1);
    // Any selection from an earlier visit is cleared so Finish only sees rows picked against the
    // new result.
    gridEnvelope->clearSelection();
    gridEnvelope->setFocus();
}

void TfrmEnvelopeWizard::BackClick()
{
    if (pages->currentIndex() == 0)
        return;
    showPage(0);
    cboCategory->setFocus();
}

void TfrmEnvelopeWizard::FinishClick()
{
    if (pages->currentIndex() != 1)
        return;
    // Bookmarks are the selected rows' positions in the query; with none selected, Finish does
    // nothing and the dialog stays open.
    const QList<int> rows = gridEnvelope->selectedBookmarks();
    if (rows.isEmpty())
        return;
    // If moving the query, reading a field or building the query throws, the guard still clears
    // the selection as the exception leaves; on success it is dismissed and the selection cleared
    // just before accept.
    auto clearPicks = qScopeGuard([this] { gridEnvelope->clearSelection(); });
    QStringList ids;
    for (int row : rows) {
        // The ids follow the selection order, e.g. bookmarks {4, 9} give the ContactIDs of rows 4
        // and 9; the query is left on the last selected row.
        qryEnvelope_->moveTo(row);
        ids << qryEnvelope_->fieldText(QStringLiteral("ContactID"));
    }
    envelopeSql_ = envelopeQuery(ids);
    clearPicks.dismiss();
    gridEnvelope->clearSelection();
    accept();
}

} // namespace envelopes
