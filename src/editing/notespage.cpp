/*
 * Builds the notes page: a band of three tool buttons above a grid that lists the current
 * contact's notes through a parameterised query whose master is the contact table. The query is
 * reopened when the contact table opens, closed when it closes, and reopened after each add, edit
 * or delete so the grid shows the stored rows. Add and edit open a TfrmNote on the note table,
 * show it modally, then post or cancel. Delete runs an SQL DELETE after a confirmation. Every
 * button command runs through runCommand, which turns a thrown std::exception into an error
 * message.
 */
#include "editing/notespage.h"

#include "contacts/datagrid.h"
#include "editing/dbcontrols.h"
#include "editing/frmnote.h"
#include "widgets/modaldialogs.h"
#include "editing/richedit.h"
#include "store/engine.h"
#include "util/fontvalue.h"
#include "widgets/icons.h"
#include "util/iniplus.h"
#include "util/messages.h"

#include <QDate>
#include <QHBoxLayout>
#include <QLocale>
#include <QToolButton>
#include <QVBoxLayout>

namespace editing {

namespace {

// Fixed height in pixels of the button band; the 36-pixel buttons plus the band layout's 4-pixel
// top and bottom margins (44 in all) fit inside it.
constexpr int kBandHeight = 45;
// Key field used to find a note in the list query and in the dialog's table, and to delete it.
const QString kNoteIdField = QStringLiteral("NoteID");

} // namespace

QWidget *createNotesPage(store::Database &db, store::TableDataset &tblContact, const QString &iniFileName,
                         QWidget *parent)
{
    // The page is a child of parent, so Qt deletes it together with that widget.
    return new NotesPage(db, tblContact, iniFileName, parent);
}

NotesPage::NotesPage(store::Database &db, store::TableDataset &tblContact, const QString &iniFileName, QWidget *parent)
    : QWidget(parent), db_(db), tblContact_(tblContact), query_(std::make_unique<store::QueryDataset>(db))
{
    setObjectName(QStringLiteral("pnlNotes"));
    // qryNote is a non-owning alias of query_. query_ owns the dataset and frees it only after the
    // destructor body has run.
    qryNote = query_.get();
    qryNote->setObjectName(QStringLiteral("qryNote"));
    // The :ContactID parameter ties the list to tblContact. Ordering by NoteDate descending puts
    // the newest note first.
    qryNote->setSql({QStringLiteral("SELECT Note.NoteID,Note.NoteDate,Note.Description"), QStringLiteral("FROM Note"),
                     QStringLiteral("WHERE Note.ContactID = :ContactID"),
                     QStringLiteral("ORDER BY Note.NoteDate DESC")});
    qryNote->setMaster(&tblContact);

    auto *band = new GradientBand(this);
    band->setObjectName(QStringLiteral("pnlNoteButtons"));
    band->setFixedHeight(kBandHeight);
    // Each button is a 36×36 auto-raised tool button with a 24-pixel icon. Because it never takes
    // focus, clicking it leaves the keyboard focus where it was.
    auto button = [band](const char *name, icons::Picture picture, const QString &hint) {
        auto *b = new QToolButton(band);
        b->setObjectName(QString::fromLatin1(name));
        b->setIcon(icons::picture(picture));
        b->setIconSize(QSize(24, 24));
        b->setFixedSize(36, 36);
        b->setAutoRaise(true);
        b->setFocusPolicy(Qt::NoFocus);
        b->setToolTip(hint);
        b->setStatusTip(hint + u'|' + hint);
        b->setAccessibleName(hint);
        return b;
    };
    btnAddNote = button("btnAddNote", icons::Picture::NewRow, QStringLiteral("New Note"));
    btnEditNote = button("btnEditNote", icons::Picture::EditRow, QStringLiteral("Edit Selected Note"));
    btnDeleteNote = button("btnDeleteNote", icons::Picture::DeleteRow, QStringLiteral("Delete Selected Note"));
    auto *bandLayout = new QHBoxLayout(band);
    bandLayout->setContentsMargins(6, 4, 6, 4);
    bandLayout->setSpacing(2);
    bandLayout->addWidget(btnAddNote);
    bandLayout->addWidget(btnEditNote);
    bandLayout->addWidget(btnDeleteNote);
    bandLayout->addStretch(1);

    gridNote = new contacts::DataGrid(this);
    gridNote->setObjectName(QStringLiteral("gridNote"));
    gridNote->setAccessibleName(QStringLiteral("Notes"));
    // Three fields, including NoteID, get widths and titles, but the column list shows only date
    // and description. Each column entry is a tab-separated name, width and title followed by a
    // flag.
    gridNote->setFieldDisplays({{QStringLiteral("NoteDate"), 10, QStringLiteral("Date")},
                                {QStringLiteral("Description"), 50, QStringLiteral("Description")},
                                {kNoteIdField, 8, kNoteIdField}});
    gridNote->setColumnList(
        {QStringLiteral("NoteDate\t10\tDate\tF"), QStringLiteral("Description\t50\tDescription\tF")});
    gridNote->setWordWrap(true);
    gridNote->setTitleColor(palette().color(QPalette::Button));
    gridNote->setTitleAlignment(Qt::AlignHCenter);
    // gridNoteCalcCellColors: the grid paints the selected row in the
    // highlight colour with black text, other rows in its own colours.
    gridNote->setCellColorHandler([](const QString &, QColor &background, QColor &text, QFont &, bool highlighted) {
        // Only the highlighted row is recoloured; other rows keep the colours the handler was
        // called with.
        if (highlighted) {
            background = contacts::DataGrid::kHighlightColor;
            text = Qt::black;
        }
    });
    {
        // ReadFont is given the built-in grid font and colour as starting values, and the results
        // are applied separately to the cells and to the titles.
        const TIniPlus ini(iniFileName);
        QFont cellFont = fontvalue::BuiltInGridFont();
        QFont titleFont = fontvalue::BuiltInGridFont();
        quint32 cellColor = fontvalue::BuiltInGridFontColor;
        quint32 titleColor = fontvalue::BuiltInGridFontColor;
        ini.ReadFont(QStringLiteral("General"), QStringLiteral("Grid Font"), cellFont, cellColor);
        ini.ReadFont(QStringLiteral("General"), QStringLiteral("Title Font"), titleFont, titleColor);
        gridNote->setCellFont(cellFont);
        gridNote->setCellTextColor(fontvalue::ToQColor(cellColor));
        gridNote->setTitleFont(titleFont);
        gridNote->setTitleTextColor(fontvalue::ToQColor(titleColor));
    }
    gridNote->setDataset(qryNote);
    // Dates read as the note dialog writes them.
    gridNote->datasetModel()->setFormatter(QStringLiteral("NoteDate"), [](const QString &stored) {
        // The C locale keeps the month-first pattern the same for every user locale. The pattern
        // has no leading zeros, so month 3, day 5 shows as 3/5 before the year; a value that is
        // not an ISO date, such as an empty one, shows as stored.
        const QDate d = QDate::fromString(stored, Qt::ISODate);
        return d.isValid() ? QLocale::c().toString(d, QStringLiteral("M/d/yyyy")) : stored;
    });
    gridNote->setLayoutStore(iniFileName, QStringLiteral("Note Grid"));
    gridNote->loadLayout();

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(band);
    // Stretch 1 gives the grid all the height left below the fixed band.
    layout->addWidget(gridNote, 1);

    // Every command, including the double-click edit, goes through runCommand, so an exception
    // ends as a message instead of leaving the slot.
    connect(btnAddNote, &QToolButton::clicked, this, [this] { runCommand(&NotesPage::btnAddNoteClick); });
    connect(btnEditNote, &QToolButton::clicked, this, [this] { runCommand(&NotesPage::btnEditNoteClick); });
    connect(btnDeleteNote, &QToolButton::clicked, this, [this] { runCommand(&NotesPage::btnDeleteNoteClick); });
    connect(gridNote, &contacts::DataGrid::rowDoubleClicked, this,
            [this] { runCommand(&NotesPage::btnEditNoteClick); });

    // The list needs its contact's table open for its parameter; it opens
    // with it and closes with it.
    connect(&tblContact, &store::Dataset::opened, this, [this] { runCommand(&NotesPage::openList); });
    // The closing side connects straight to the query's close, not through runCommand; the
    // connection is dropped when either object is destroyed.
    connect(&tblContact, &store::Dataset::closed, qryNote, &store::Dataset::close);
    // If the contact table is already open, its opened signal has already passed, so the list
    // opens here. This call is not wrapped in runCommand, so an exception leaves the constructor.
    if (tblContact.isOpen())
        openList();
}

NotesPage::~NotesPage()
{
    // The grid saves its layout while the list is still there.
    delete gridNote;
    gridNote = nullptr;
}

void NotesPage::openList()
{
    // Close then open re-runs the query with the current ContactID even when it was already open.
    // The same refresh serves the contact opening and each change to a note.
    qryNote->close();
    qryNote->open();
}

// A command started by a button: a failure is shown, it does not pass through
// the toolkit's frames.
void NotesPage::runCommand(void (NotesPage::*command)())
{
    // Only std::exception is caught, and its what() text is read as UTF-8.
    try {
        (this->*command)();
    } catch (const std::exception &e) {
        messages().error(QString::fromUtf8(e.what()));
    }
}

void NotesPage::btnAddNoteClick()
{
    // The dialog is held in a unique_ptr, so it is freed even when open, insert or the dialog
    // throws. Its parent is the page's top-level window.
    auto dialog = std::make_unique<TfrmNote>(db_, tblContact_, window());
    dialog->setWindowTitle(QStringLiteral("New Note"));
    dialog->tblNote->open();
    // Inserting first lets the new row's NoteID be read before the dialog runs, so the list can be
    // moved onto that note after OK.
    dialog->tblNote->insert();
    runNoteDialog(*dialog, dialog->tblNote->fieldText(kNoteIdField));
}

void NotesPage::btnEditNoteClick()
{
    // With no open list or no rows there is no note to edit, and the command does nothing.
    if (!qryNote->isOpen() || qryNote->isEmpty())
        return;
    // The id is taken from the grid's current row before the dialog builds its own table.
    const QString noteId = qryNote->fieldText(kNoteIdField);
    auto dialog = std::make_unique<TfrmNote>(db_, tblContact_, window());
    dialog->setWindowTitle(QStringLiteral("Edit Note"));
    dialog->tblNote->open();
    // The dialog's own table is searched for the id. If the row has gone since the list was read,
    // the command fails with an EngineError, which runCommand shows.
    if (!dialog->tblNote->locate(kNoteIdField, noteId))
        throw store::EngineError(QStringLiteral("Record not found"));
    dialog->tblNote->edit();
    runNoteDialog(*dialog, noteId);
}

void NotesPage::runNoteDialog(TfrmNote &dialog, const QString &noteId)
{
    // OK stores the note if anything in it changed and shows the list again
    // on it; Cancel drops the edit and leaves the list as it was.
    runModal(dialog);
    if (dialog.result() == QDialog::Accepted) {
        dialog.tblNote->postIfEditing();
        // The list is reopened so it includes the stored row, then moved to that note by id; for a
        // new note, that id came from the inserted row.
        openList();
        qryNote->locate(kNoteIdField, noteId);
    } else {
        dialog.tblNote->cancel();
    }
}

void NotesPage::btnDeleteNoteClick()
{
    if (!qryNote->isOpen() || qryNote->isEmpty())
        return;
    // Declining the warning leaves the note in place.
    if (!messages().confirmWarning(QStringLiteral("Delete Note?")))
        return;
    QString key = qryNote->fieldText(kNoteIdField);
    // Each single quote in the id is doubled so the id stays one SQL string literal; for example
    // a'b becomes a''b.
    key.replace(QLatin1Char('\''), QLatin1String("''"));
    db_.execute(QStringList{QStringLiteral("DELETE FROM Note"), QStringLiteral("WHERE Note.NoteID = '") + key + u'\''});
    // Reopening removes the deleted row from the grid; the previous position is not restored.
    openList();
}

} // namespace editing
