/*
 * Provides the note dialog and its date picker. NoteDateEdit reads typed month/day/year text on
 * its own: two-digit years are windowed, whole dates are accepted and prefixes are allowed while
 * typing. TfrmNote owns tblNote, a detail table following the contact's ContactID, and fills new
 * rows with a key and today's date. The controls load when the row enters Insert or Edit state.
 * Date and description are written back as they change, and the body is written only on OK and
 * only if it was modified. Closing the dialog cuts its link to the table, so the caller's later
 * post or cancel does not reload the controls.
 */
#include "editing/frmnote.h"

#include "editing/dbcontrols.h"
#include "editing/richedit.h"
#include "store/engine.h"
#include "store/recordid.h"
#include "util/clock.h"
#include "widgets/dialogkeys.h"
#include "widgets/windowgeometry.h"

#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPushButton>
#include <QRegularExpression>

namespace editing {

namespace {

constexpr QSize kClientSize(381, 311);
const QColor kGradientTop(193, 198, 207);
const QColor kGradientBottom(180, 187, 197);

void setHint(QWidget *w, const QString &text)
{
    w->setToolTip(text);
    w->setStatusTip(text + u'|' + text);
}

const QRegularExpression &fullDate()
{
    // Matches a whole date: one or two digits for month and day, two or four for the year, with
    // surrounding blanks allowed. For example, "3/7/24" and " 12/31/1999 " both match.
    static const QRegularExpression re(QStringLiteral(R"(^\s*(\d{1,2})/(\d{1,2})/(\d{2}|\d{4})\s*$)"));
    return re;
}

const QRegularExpression &partialDate()
{
    // Accepts any prefix of that shape, such as "", "3", "3/" and "3/7/2". Every part is optional
    // and each is capped at its maximum digit count.
    static const QRegularExpression re(QStringLiteral(R"(^\s*(\d{0,2}(/(\d{0,2}(/\d{0,4})?)?)?)?\s*$)"));
    return re;
}

} // namespace

int windowedYear(int twoDigits)
{
    // Any integer is first brought into 0..99, so 149 gives 49 and −1 gives 99. Then 49 maps to
    // 2049, 50 to 1950 and 99 to 1999.
    const int y = ((twoDigits % 100) + 100) % 100;
    return y >= 50 ? 1900 + y : 2000 + y;
}

// ---------------------------------------------------------------- date picker

NoteDateEdit::NoteDateEdit(QWidget *parent) : QDateEdit(parent)
{
    setDisplayFormat(QStringLiteral("M/d/yyyy"));
    setCalendarPopup(true);
    QPalette p = palette();
    p.setColor(QPalette::Base, Qt::white);
    setPalette(p);
}

QDate NoteDateEdit::parse(const QString &text)
{
    const auto m = fullDate().match(text);
    if (!m.hasMatch())
        return {};
    int year = m.captured(3).toInt();
    if (m.captured(3).size() == 2)
        year = windowedYear(year);
    // QDate rejects impossible values, so "2/30/2020" or "13/1/2020" parse to an invalid date.
    return QDate(year, m.captured(1).toInt(), m.captured(2).toInt());
}

QValidator::State NoteDateEdit::validate(QString &input, int &) const
{
    const QDate d = parse(input);
    // A complete date outside the minimum and maximum still matches the partial pattern. For
    // example, "1/1/1500" becomes Intermediate, not Invalid, and then fixup restores the shown
    // date.
    if (d.isValid() && d >= minimumDate() && d <= maximumDate())
        return QValidator::Acceptable;
    return partialDate().match(input).hasMatch() ? QValidator::Intermediate : QValidator::Invalid;
}

void NoteDateEdit::fixup(QString &input) const
{
    // An unfinished date goes back to the date shown before.
    if (!parse(input).isValid())
        input = textFromDateTime(dateTime());
}

QDateTime NoteDateEdit::dateTimeFromText(const QString &text) const
{
    const QDate d = parse(text);
    // Text that does not parse leaves the current value unchanged instead of giving an invalid
    // date.
    return d.isValid() ? QDateTime(d, QTime(0, 0)) : dateTime();
}

QString NoteDateEdit::textFromDateTime(const QDateTime &dateTime) const
{
    // The C locale keeps the digits and the M/d/yyyy form the same on every system locale.
    return QLocale::c().toString(dateTime.date(), QStringLiteral("M/d/yyyy"));
}

void NoteDateEdit::keyPressEvent(QKeyEvent *e)
{
    // Typing edits the text as a whole; the arrow keys step the part under
    // the cursor, as usual.
    switch (e->key()) {
    case Qt::Key_Up:
    case Qt::Key_Down:
    case Qt::Key_PageUp:
    case Qt::Key_PageDown:
    case Qt::Key_F4:
    case Qt::Key_Return:
    case Qt::Key_Enter:
        // These keys keep QDateEdit's stepping, calendar pop-up and Enter handling.
        QDateEdit::keyPressEvent(e);
        return;
    default:
        // Other keys skip QDateEdit's part-by-part typing and go to the spin box base, which edits
        // the text freely under validate.
        QAbstractSpinBox::keyPressEvent(e);
    }
}

bool NoteDateEdit::focusNextPrevChild(bool next)
{
    // Tab leaves the picker instead of walking through its parts.
    return QWidget::focusNextPrevChild(next);
}

// ---------------------------------------------------------------- the dialog

TfrmNote::TfrmNote(store::Database &db, store::TableDataset &tblContact, QWidget *parent)
    : QDialog(parent, Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint | Qt::WindowTitleHint | Qt::CustomizeWindowHint),
      table_(std::make_unique<store::TableDataset>(db))
{
    setObjectName(QStringLiteral("frmNote"));
    setWindowTitle(QStringLiteral("Note"));
    QFont f(QStringLiteral("Tahoma"));
    f.setPointSize(9);
    setFont(f);
    setFixedSize(kClientSize);

    tblNote = table_.get();
    tblNote->setObjectName(QStringLiteral("tblNote"));
    tblNote->setTableName(QStringLiteral("note"));
    tblNote->setIndexName(QStringLiteral("ContactIdx"));
    // As a detail of tblContact on ContactID through ContactIdx, tblNote shows only the current
    // contact's notes.
    tblNote->setMaster(&tblContact, QStringLiteral("ContactID"));
    // This hook fills every inserted note, so a new row carries a key and a date before the
    // controls load it.
    tblNote->onNewRecord = [this](store::TableDataset &t) { tblNoteNewRecord(t); };

    lblDate = new QLabel(QStringLiteral("&Date"), this);
    lblDate->setObjectName(QStringLiteral("lblDate"));
    lblDate->setGeometry(8, 8, 100, 15);
    edtDate = new NoteDateEdit(this);
    edtDate->setObjectName(QStringLiteral("edtDate"));
    edtDate->setGeometry(8, 24, 105, 22);
    lblDescription = new QLabel(QStringLiteral("&Description"), this);
    lblDescription->setObjectName(QStringLiteral("lblDescription"));
    lblDescription->setGeometry(121, 8, 200, 15);
    edtDescription = new QLineEdit(this);
    edtDescription->setObjectName(QStringLiteral("edtDescription"));
    edtDescription->setGeometry(121, 24, 252, 22);
    edtNote = new RichEdit(this);
    edtNote->setObjectName(QStringLiteral("edtNote"));
    edtNote->setGeometry(5, 55, 370, 196);
    btnOk = new QPushButton(QStringLiteral("&OK"), this);
    btnOk->setObjectName(QStringLiteral("btnOk"));
    btnOk->setGeometry(218, 272, 75, 25);
    btnCancel = new QPushButton(QStringLiteral("&Cancel"), this);
    btnCancel->setObjectName(QStringLiteral("btnCancel"));
    btnCancel->setGeometry(298, 272, 75, 25);
    for (QPushButton *b : {btnOk, btnCancel}) {
        b->setAutoDefault(false); // Enter moves on, it presses no button
        b->setDefault(false);
    }

    lblDate->setBuddy(edtDate);
    lblDescription->setBuddy(edtDescription);
    for (QLabel *l : {lblDate, lblDescription})
        l->setAttribute(Qt::WA_TranslucentBackground);
    edtDate->setAccessibleName(QStringLiteral("Date"));
    edtDescription->setAccessibleName(QStringLiteral("Description"));
    edtNote->setAccessibleName(QStringLiteral("Note"));
    lblDate->setAccessibleName(QStringLiteral("Date"));
    lblDescription->setAccessibleName(QStringLiteral("Description"));
    btnOk->setAccessibleName(QStringLiteral("OK"));
    btnCancel->setAccessibleName(QStringLiteral("Cancel"));
    setHint(edtDate, QStringLiteral("Note Date"));
    setHint(edtDescription, QStringLiteral("Note Description"));
    setHint(edtNote, QStringLiteral("Note"));
    setHint(btnOk, QStringLiteral("OK"));
    setHint(btnCancel, QStringLiteral("Cancel"));

    setTabOrder(edtDate, edtDescription);
    setTabOrder(edtDescription, edtNote);
    setTabOrder(edtNote, btnOk);
    setTabOrder(btnOk, btnCancel);
    edtDate->setFocus();

    connect(btnOk, &QPushButton::clicked, this, &TfrmNote::btnOkClick);
    connect(btnCancel, &QPushButton::clicked, this, &TfrmNote::btnCancelClick);
    // The controls show the row once, when it is inserted or put into edit
    // state: the body may be large, and reading it costs. Positioning the
    // table before, and posting or cancelling the row after the dialog has
    // closed, read nothing.
    connect(tblNote, &store::Dataset::stateChanged, this, [this] {
        const auto state = tblNote->state();
        if (state == store::Dataset::State::Insert || state == store::Dataset::State::Edit)
            loadRecord();
    });
    // This removes every connection from tblNote to this dialog, not only the stateChanged one.
    connect(this, &QDialog::finished, this, [this] { disconnect(tblNote, nullptr, this, nullptr); });
    // Date and description go into the row as they change.
    connect(edtDate, &QDateEdit::dateChanged, this, [this](const QDate &d) {
        // The loading_ check stops setDate in loadRecord from writing back to the row. The state
        // check keeps writes out of a browsing row.
        if (!loading_ &&
            (tblNote->state() == store::Dataset::State::Edit || tblNote->state() == store::Dataset::State::Insert))
            tblNote->setFieldDate(QStringLiteral("NoteDate"), d);
    });
    // textEdited fires only for user typing, not for setText, so loading the row does not mark the
    // description as changed.
    connect(edtDescription, &QLineEdit::textEdited, this, [this](const QString &text) {
        if (!loading_ &&
            (tblNote->state() == store::Dataset::State::Edit || tblNote->state() == store::Dataset::State::Insert))
            tblNote->setFieldText(QStringLiteral("Description"), text);
    });

    dialogkeys::InstallEnterAsTab(this);
    forwardHintsToOwner(this);
    windowgeometry::CentreOnScreen(this, kClientSize);
}

TfrmNote::~TfrmNote()
{
    // The controls go first, so nothing writes into the table as it closes.
    disconnect(tblNote, nullptr, this, nullptr);
}

void TfrmNote::tblNoteNewRecord(store::TableDataset &table)
{
    // Every new note gets a fresh NoteID and today's local date.
    table.setFieldText(QStringLiteral("NoteID"), store::NewRecordId());
    table.setFieldDate(QStringLiteral("NoteDate"), localClock().today());
}

void TfrmNote::loadRecord()
{
    if (!tblNote->isOpen())
        return;
    loading_ = true;
    // A size of zero or less from the field means no limit is known, and the edit then allows
    // 32767 characters.
    const int size = tblNote->fieldSize(QStringLiteral("Description"));
    edtDescription->setMaxLength(size > 0 ? size : 32767);
    const QDate d = tblNote->fieldDate(QStringLiteral("NoteDate"));
    // A row with no valid stored date shows today instead.
    edtDate->setDate(d.isValid() ? d : localClock().today());
    edtDescription->setText(tblNote->fieldText(QStringLiteral("Description")));
    edtNote->setStoredText(tblNote->fieldText(QStringLiteral("Note")));
    // loading_ is cleared only after all three controls are set, so none of their change signals
    // write back.
    loading_ = false;
}

void TfrmNote::updateRecord()
{
    const auto state = tblNote->state();
    // Outside Insert and Edit there is no row to write, so nothing is done.
    if (state != store::Dataset::State::Edit && state != store::Dataset::State::Insert)
        return;
    // The body as stored stays byte for byte unless it was changed here.
    if (edtNote->document()->isModified())
        tblNote->setFieldText(QStringLiteral("Note"), edtNote->storedText());
}

void TfrmNote::btnOkClick()
{
    // An address typed last, with no blank behind it, becomes a link too.
    if (edtNote->document()->isModified())
        edtNote->linkify(0, edtNote->document()->characterCount());
    // updateRecord runs before accept, so the body is already in the row when the caller posts it
    // by the result.
    updateRecord();
    accept();
}

void TfrmNote::btnCancelClick()
{
    reject();
}

void TfrmNote::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    // The gradient uses the same two colours and vertical direction as the lookup dialogs.
    QLinearGradient g(QPointF(0, 0), QPointF(0, height()));
    g.setColorAt(0, kGradientTop);
    g.setColorAt(1, kGradientBottom);
    p.fillRect(rect(), g);
}

} // namespace editing
