// Not a test: shows the note dialog, the "Edit Rich Text" window or the notes
// page over a throw-away database, for looking at them.
//   notes_demo note|editor|page
#include "editing/frmnote.h"
#include "editing/notespage.h"
#include "editing/richedit.h"
#include "editing/richeditor.h"
#include "store/engine.h"
#include "store/recordid.h"
#include "store/schema.h"
#include "util/fontvalue.h"

#include <QApplication>
#include <QDateEdit>
#include <QLineEdit>
#include <QTemporaryDir>

// Readable RTF that exercises a font table, a colour table, bold, italic, an escaped accented
// letter, a coloured line, a centred paragraph and a hyperlink field, so each window has mixed
// formatting to show.
static const char kSample[] =
    "{\\rtf1\\ansi\\ansicpg1252\\deff0{\\fonttbl{\\f0\\fnil\\fcharset0 Tahoma;}}{\\colortbl ;\\red192\\green0\\blue0;}"
    "\\pard\\f0\\fs18 Met \\b Anna\\b0  at the caf\\'e9 about the \\i spring\\i0  order.\\par "
    "\\cf1 Call back on Monday.\\cf0\\par "
    "\\pard\\qc Prices: {\\field{\\*\\fldinst{HYPERLINK \"http://www.example.com/prices\"}}"
    "{\\fldrslt{\\ul\\cf1 www.example.com/prices}}}\\par}";

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    fontvalue::registerDesignFonts();
    // With no argument the note dialog is shown; any argument other than "editor" or "page" also
    // falls through to the note dialog at the end.
    const QString what = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QStringLiteral("note");
    // The temporary folder is removed only when main returns, after app.exec ends, so the database
    // outlives every window shown.
    QTemporaryDir dir;
    store::createDatabase(dir.filePath(QStringLiteral("data")));
    store::Database db;
    db.setDirectory(dir.filePath(QStringLiteral("data")));
    db.connect();
    store::TableDataset contact(db);
    contact.setTableName(QStringLiteral("contact"));
    // The key is set on each new record; insert, post and edit below leave one saved contact in
    // edit state, which gives the note dialog and the notes page a current contact.
    contact.onNewRecord = [](store::TableDataset &t) {
        t.setFieldText(QStringLiteral("ContactID"), store::NewRecordId());
    };
    contact.open();
    contact.insert();
    contact.post();
    contact.edit();
    const QString id = contact.fieldText(QStringLiteral("ContactID"));
    // Four notes for that contact; i fills the note id, the month and the day, so i = 2 gives
    // NoteID 'N2'.
    for (int i = 1; i <= 4; ++i)
        db.execute(QStringLiteral("INSERT INTO Note (NoteID, ContactID, NoteDate, Description) VALUES "
                                  "('N%1', '%2', '2026-0%1-1%1', 'Note number %1 about the spring order')")
                       .arg(i)
                       .arg(id));

    if (what == QLatin1String("editor")) {
        editing::TfrmRichEdit editor;
        editor.edtText->setStoredText(QString::fromLatin1(kSample));
        editor.show();
        return app.exec();
    }
    if (what == QLatin1String("page")) {
        QWidget window;
        window.resize(447, 250);
        // The page and its window share one size, so the page fills the window.
        auto *page = editing::createNotesPage(db, contact, dir.filePath(QStringLiteral("pellamy.ini")), &window);
        page->resize(447, 250);
        window.show();
        return app.exec();
    }
    editing::TfrmNote note(db, contact);
    note.setWindowTitle(QStringLiteral("Edit Note"));
    // The dialog's table is opened and put on a new record before the description and text are
    // filled in, as if the user had asked for a new note.
    note.tblNote->open();
    note.tblNote->insert();
    note.edtDescription->setText(QStringLiteral("Spring order"));
    note.edtNote->setStoredText(QString::fromLatin1(kSample));
    note.show();
    return app.exec();
}
