// The notes: the rich-text edit and its links, the "Edit Rich Text" window
// and its printing, the note dialog, and the notes page's commands on a real
// database.
#include "support/accessiblenames.h"
#include "support/editingtesting.h"
#include "support/fakeclock.h"
#include "contacts/datagrid.h"
#include "editing/dbcontrols.h"
#include "editing/frmnote.h"
#include "editing/notespage.h"
#include "editing/richedit.h"
#include "editing/richeditor.h"
#include "richtext/rtf.h"
#include "support/notestesting.h"
#include "support/storetesting.h"
#include "store/engine.h"
#include "store/recordid.h"
#include "store/schema.h"
#include "util/fontvalue.h"
#include "util/iniplus.h"
#include "support/recordingmessages.h"
#include "util/messages.h"
#include "support/recordingshell.h"
#include "support/fakemodaldialogs.h"
#include "support/fakeprintdialogs.h"
#include "util/shellopen.h"

#include <QTextDocument>
#include <QAccessible>
#include <QColorDialog>
#include <QFontComboBox>
#include <QLabel>
#include <QLayout>
#include <QPushButton>
#include <QLineEdit>
#include <QPrinter>
#include <QTemporaryDir>
#include <QTextBlock>
#include <QToolBar>
#include <QToolButton>
#include <QtTest>

using namespace editing;

// Qt Test fixture whose private slots run as test functions; initTestCase installs the
// process-wide clock, message and shell hooks once, while init and cleanup rebuild a fresh
// database holding one posted contact before and after every test function and every data row.
class TestNotes : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    // Runs before each test function and before each of its data rows, so no row sees notes,
    // settings or dialog hooks left by another.
    void init();
    void cleanup();

    // the rich-text edit
    void typedAddressBecomesLink_data();
    void typedAddressBecomesLink();
    void controlClickOpensOnlyWebAndMail();
    // the full editor
    void fullEditorAppliesOnOk();
    void colourDialogOpensOnTheTextColour();
    void formatCommandsWithoutSelection_data();
    void formatCommandsWithoutSelection();
    void styleButtonsFollowTheCaretAndApply();
    void fullEditorBreaksLinesInNoteDialog();
    void printsWithInchMargins();
    // the note dialog
    void dialogLayout();
    void enterMovesOnAlsoInBody();
    void hintsReachTheMainWindow();
    void twoDigitYears_data();
    void twoDigitYears();
    // the notes page
    void pageCommands_data();
    void pageCommands();
    void linkSurvivesStorage();
    void bodyKeptUnlessChanged();
    void bodyReadOncePerOpening();
    void notesOfContactBeingCreated();
    void deleteQuotesTheKey();
    void pageLooksAndLayout();

private:
    // Holds both the database directory and the settings file for the whole run; QTemporaryDir
    // removes it when the fixture is destroyed.
    QTemporaryDir dir_;
    // Path of the settings file; init deletes it so a grid layout written by pageLooksAndLayout
    // never reaches another test.
    QString ini_;
    // Recreated in init; cleanup must release it after contact_, which holds a reference to it.
    std::unique_ptr<store::Database> db_;
    // The contact table, left by init in edit state on its single posted record, as a contact
    // editor holds it while its pages work.
    std::unique_ptr<store::TableDataset> contact_;
    // Installed with setMessages; entries records each message shown, and reply is the answer
    // given to confirmations such as the delete question.
    RecordingMessages messages_;
    // Records the URLs handed to the shell in opened instead of opening them, so link tests can
    // count what was let through.
    app::RecordingShell shell_;
    // Fixed at noon on kToday, so every new note and every NoteDateEdit starts on that date.
    FakeClock clock_;
    // The drive callback is given each dialog a command shows modally and decides how it closes;
    // shown records the class names of those dialogs.
    FakeModalDialogs modal_;
    // Key of the contact made in init, generated by the onNewRecord handler.
    QString contactId_;

    // The note table's file, read directly by storetesting::rawQuery rather than through any open
    // dataset.
    QString noteFile() const { return dir_.filePath(QStringLiteral("data/note.dat")); }
    // Sorted by date, then description, so the expected stored rows do not depend on the page's
    // own order, which lists the newest note first.
    QStringList storedNotes() const
    {
        return storetesting::rawQuery(
            noteFile(), QStringLiteral("SELECT NoteDate, Description FROM Note ORDER BY NoteDate, Description"));
    }
};

namespace {

// The fake clock's date: the date a new note gets, and the date a NoteDateEdit keeps when the
// typed text is not a whole valid date.
const QDate kToday(2026, 12, 13);

// Builds one "NoteDate|Description" entry per record by reading each row through its index, in the
// query's own order.
QStringList listRows(const store::QueryDataset &q)
{
    QStringList rows;
    for (int r = 0; r < q.recordCount(); ++r)
        rows << q.text(r, q.fieldIndex(QStringLiteral("NoteDate"))) + u'|' +
                    q.text(r, q.fieldIndex(QStringLiteral("Description")));
    return rows;
}

QString currentRow(const store::QueryDataset &q)
{
    if (q.recNo() < 0)
        return QStringLiteral("<none>");
    return q.fieldText(QStringLiteral("NoteDate")) + u'|' + q.fieldText(QStringLiteral("Description"));
}

// Walks every fragment of every block; since a fragment is a run of characters sharing one format,
// a link whose characters share one format gives one "text -> href" entry.
QStringList anchors(const QTextDocument &doc)
{
    QStringList out;
    for (QTextBlock b = doc.begin(); b.isValid(); b = b.next())
        for (auto it = b.begin(); !it.atEnd(); ++it)
            if (it.fragment().charFormat().isAnchor())
                out << it.fragment().text() + QStringLiteral(" -> ") + it.fragment().charFormat().anchorHref();
    return out;
}

} // namespace

void TestNotes::initTestCase()
{
    QVERIFY(dir_.isValid());
    // Noon keeps the fake moment well inside kToday, so the date taken from it is kToday.
    clock_.moment = QDateTime(kToday, QTime(12, 0));
    setLocalClock(&clock_);
    setMessages(&messages_);
    app::setShell(&shell_);
}

// Each test gets an empty database with one contact and fresh recorders, with a new modal-dialog
// fake installed.
void TestNotes::init()
{
    const QString data = dir_.filePath(QStringLiteral("data"));
    // Clearing the directory first lets createDatabase start from nothing instead of on the tables
    // of the previous test.
    QDir(data).removeRecursively();
    store::createDatabase(data);
    ini_ = dir_.filePath(QStringLiteral("pellamy.ini"));
    QFile::remove(ini_);
    db_ = std::make_unique<store::Database>();
    db_->setDirectory(data);
    db_->connect();
    // The dataset keeps a reference to *db_, which is why cleanup releases it first.
    contact_ = std::make_unique<store::TableDataset>(*db_);
    contact_->setTableName(QStringLiteral("contact"));
    // Gives every inserted contact a fresh key; notesOfContactBeingCreated relies on it for its
    // second insert.
    contact_->onNewRecord = [](store::TableDataset &t) {
        t.setFieldText(QStringLiteral("ContactID"), store::NewRecordId());
    };
    contact_->open();
    contact_->insert();
    contact_->setFieldText(QStringLiteral("LastName"), QStringLiteral("Smith"));
    contactId_ = contact_->fieldText(QStringLiteral("ContactID"));
    contact_->post();
    // Leaving the contact in edit state after posting mirrors a contact editor holding its record
    // while the notes page works on it.
    contact_->edit();
    messages_.entries.clear();
    // Confirmations answer yes unless a test says otherwise, so deleteQuotesTheKey deletes without
    // setting it.
    messages_.reply = true;
    shell_.opened.clear();
    // Assigning a fresh object drops any drive callback and shown list left from the previous test
    // before it is installed.
    modal_ = FakeModalDialogs();
    setModalDialogs(&modal_);
}

void TestNotes::cleanup()
{
    // Released in reverse order of creation, the contact table before the database it refers to,
    // and the modal fake is uninstalled so no dangling pointer stays registered.
    contact_.reset();
    db_.reset();
    setModalDialogs(nullptr);
}

// ---------------------------------------------------------------- rich-text edit

void TestNotes::typedAddressBecomesLink_data()
{
    // typed is sent as real key presses; links lists the expected anchors as "text -> href", in
    // document order.
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QStringList>("links");
    // An address that starts with www gets an http scheme in its target while the shown text stays
    // as typed.
    QTest::newRow("www address") << QStringLiteral("go to www.example.com now")
                                 << QStringList{QStringLiteral("www.example.com -> http://www.example.com")};
    // The comma after the query string ends the link and is not part of it.
    QTest::newRow("https with query, comma after")
        << QStringLiteral("see https://a.example/x?y=1, then")
        << QStringList{QStringLiteral("https://a.example/x?y=1 -> https://a.example/x?y=1")};
    // The full stop at the end of a sentence is left out of the link.
    QTest::newRow("sentence end") << QStringLiteral("at http://x.org. Then")
                                  << QStringList{QStringLiteral("http://x.org -> http://x.org")};
    // Two addresses in one text give two links; an upper-case scheme and the trailing slash are
    // kept in both text and target.
    QTest::newRow("two addresses") << QStringLiteral("www.a.com and HTTP://B.ORG/ ")
                                   << QStringList{QStringLiteral("www.a.com -> http://www.a.com"),
                                                  QStringLiteral("HTTP://B.ORG/ -> HTTP://B.ORG/")};
    // No link for a www lacking its dot, for an address inside an e-mail address, nor for an ftp
    // scheme.
    QTest::newRow("no address") << QStringLiteral("wwwexample.com me@www.example.com ftp://x.org ") << QStringList{};
    // Words typed after a finished link stay plain and do not extend it.
    QTest::newRow("typing after a link") << QStringLiteral("www.a.com more")
                                         << QStringList{QStringLiteral("www.a.com -> http://www.a.com")};
}

// Comparing the plain text as well shows that linking changes only formatting, never the
// characters typed.
void TestNotes::typedAddressBecomesLink()
{
    QFETCH(QString, typed);
    QFETCH(QStringList, links);
    RichEdit edit;
    edit.show();
    // Key events only reach the edit once its window is exposed.
    QVERIFY(QTest::qWaitForWindowExposed(&edit));
    QTest::keyClicks(&edit, typed);
    QCOMPARE(anchors(*edit.document()), links);
    QCOMPARE(edit.toPlainText(), typed);
}

void TestNotes::controlClickOpensOnlyWebAndMail()
{
    RichEdit edit;
    edit.resize(400, 200);
    // The field results read "web file script", so position 1 lies in "web", position 5 in "file"
    // and position 10 in "script".
    edit.setStoredText(
        QStringLiteral("{\\rtf1 {\\field{\\*\\fldinst HYPERLINK \"https://example.org/\"}{\\fldrslt web}} "
                       "{\\field{\\*\\fldinst HYPERLINK \"file:///etc/passwd\"}{\\fldrslt file}} "
                       "{\\field{\\*\\fldinst HYPERLINK \"javascript:alert(1)\"}{\\fldrslt script}}}"));
    edit.show();
    QVERIFY(QTest::qWaitForWindowExposed(&edit));
    // The caret rectangle for a position sits at the left edge of that character; moving 3 pixels
    // right lands the click on the character itself.
    auto pointOf = [&edit](int position) {
        QTextCursor c(edit.document());
        c.setPosition(position);
        return edit.cursorRect(c).center() + QPoint(3, 0);
    };
    // A plain click only places the cursor.
    QTest::mouseClick(edit.viewport(), Qt::LeftButton, Qt::NoModifier, pointOf(1));
    QVERIFY(shell_.opened.isEmpty());
    // With Control held, the click on "web" hands exactly its https target to the shell.
    QTest::mouseClick(edit.viewport(), Qt::LeftButton, Qt::ControlModifier, pointOf(1));
    QCOMPARE(shell_.opened, QList<QUrl>{QUrl(QStringLiteral("https://example.org/"))});
    // The file and javascript targets are refused, so the count stays at one.
    QTest::mouseClick(edit.viewport(), Qt::LeftButton, Qt::ControlModifier, pointOf(5));
    QTest::mouseClick(edit.viewport(), Qt::LeftButton, Qt::ControlModifier, pointOf(10));
    QCOMPARE(shell_.opened.size(), 1);
    // Hovering keeps the edit's own hint.
    edit.setToolTip(QStringLiteral("Note"));
    QTest::mouseMove(edit.viewport(), pointOf(1));
    QTest::mouseMove(edit.viewport(), QPoint(300, 150));
    QCOMPARE(edit.toolTip(), QStringLiteral("Note"));
    // openLink reports whether it accepted a target; the count reaching two shows that the
    // accepted mailto target went to the shell and the javascript one did not.
    QVERIFY(RichEdit::openLink(QStringLiteral("mailto:someone@example.org")));
    QVERIFY(!RichEdit::openLink(QStringLiteral("javascript:alert(1)")));
    QCOMPARE(shell_.opened.size(), 2);
}

// ---------------------------------------------------------------- full editor

// The colour dialog opens on the colour of the text at the cursor;
// cancelled, it changes nothing.
void TestNotes::colourDialogOpensOnTheTextColour()
{
    TfrmRichEdit editor;
    editor.edtText->setPlainText(QStringLiteral("blue words"));
    editor.edtText->selectAll();
    editor.edtText->setTextColor(QColor(0, 0, 200));
    QColor opened;
    // The drive only reads the dialog's starting colour and neither accepts nor rejects it, so no
    // colour is applied.
    modal_.drive = [&](QDialog &d) { opened = static_cast<QColorDialog &>(d).currentColor(); };
    editor.actColor->trigger();
    QCOMPARE(modal_.shown, QStringList{QStringLiteral("QColorDialog")});
    QCOMPARE(opened, QColor(0, 0, 200));
    // Colour 0,0,200 is written in hex as #0000c8, and is still on the text afterwards.
    QCOMPARE(notestesting::describe(*editor.edtText->document(), false),
             QStringList{QStringLiteral("left:[blue words| #0000c8]")});
}

void TestNotes::fullEditorAppliesOnOk()
{
    // Runs the same edits twice, closing the editor first with Cancel, then with OK.
    for (const bool ok : {false, true}) {
        RichEdit edit;
        edit.setStoredText(QStringLiteral("{\\rtf1 first line}"));
        QString title;
        QString colourTitle;
        // The same hook receives both the rich-text editor and the colour dialog it opens, so the
        // colour dialog is recognised first with qobject_cast.
        modal_.drive = [&](QDialog &d) {
            if (auto *colour = qobject_cast<QColorDialog *>(&d)) {
                colourTitle = colour->windowTitle();
                colour->setCurrentColor(QColor(200, 0, 0));
                colour->accept();
                return;
            }
            // Any dialog that is not a colour dialog is taken to be the rich-text editor.
            auto &editor = static_cast<TfrmRichEdit &>(d);
            title = editor.windowTitle();
            editor.edtText->selectAll();
            editor.actBold->trigger();
            editor.actColor->trigger();
            editor.actAlignCenter->trigger();
            editor.applyFontSize(14);
            (ok ? editor.btnOk : editor.btnCancel)->click();
        };
        edit.openFullEditor();
        QCOMPARE(title, QStringLiteral("Edit Rich Text"));
        QCOMPARE(colourTitle, QStringLiteral("Text Colour"));
        const QStringList d = notestesting::describe(*edit.document(), false);
        if (ok) {
            // 200,0,0 is #c80000; with OK, the bold, colour, centring and 14-point size are all
            // carried back to the note's edit.
            QCOMPARE(d, QStringList{QStringLiteral("centre:[first line|B #c80000]")});
            QVERIFY(edit.document()->isModified());
            QCOMPARE(edit.document()->firstBlock().begin().fragment().charFormat().fontPointSize(), 14.0);
            // One step back undoes the whole change.
            edit.undo();
            QCOMPARE(notestesting::describe(*edit.document(), false),
                     QStringList{QStringLiteral("left:[first line|]")});
        } else {
            // With Cancel, neither the text nor the modified flag changes.
            QCOMPARE(d, QStringList{QStringLiteral("left:[first line|]")});
            QVERIFY(!edit.document()->isModified());
        }
    }
}

// Without a selection a format command is the format of what is typed next;
// the text already there keeps its own. With a selection it formats the
// selection. Steps: "key" (the command's shortcut, or its button when it has
// none), "type=text", "home" (caret to the start), "select=n" (the first n
// characters).
void TestNotes::formatCommandsWithoutSelection_data()
{
    // command is the objectName of the action, looked up with findChild; shown is the expected
    // description of the document.
    QTest::addColumn<QString>("command");
    QTest::addColumn<QStringList>("steps");
    QTest::addColumn<QStringList>("shown");
    // The command turned on, a word typed, the command turned off, more text typed: only the first
    // word carries the style.
    const QStringList twice{"key", "type=word", "key", "type= plain"};
    QTest::newRow("bold twice") << "actBold" << twice << QStringList{"left:[word|B][ plain|]"};
    QTest::newRow("italic twice") << "actItalic" << twice << QStringList{"left:[word|I][ plain|]"};
    QTest::newRow("underline twice") << "actUnderline" << twice << QStringList{"left:[word|U][ plain|]"};
    QTest::newRow("strike-out twice") << "actStrikeOut" << twice << QStringList{"left:[word|S][ plain|]"};
    // Turning a style on after existing text leaves that text plain and styles only what follows.
    QTest::newRow("after a typed word") << "actBold" << QStringList{"type=one", "key", "type= two"}
                                        << QStringList{"left:[one|][ two|B]"};
    // With the caret at the start, the inserted "A" is bold while the word after it keeps its own
    // format.
    QTest::newRow("caret inside a word") << "actBold" << QStringList{"type=word", "home", "key", "type=A"}
                                         << QStringList{"left:[A|B][word|]"};
    // select=3 covers "one", so only those three characters become bold.
    QTest::newRow("selection") << "actBold" << QStringList{"type=one two", "select=3", "key"}
                               << QStringList{"left:[one|B][ two|]"};
}

void TestNotes::formatCommandsWithoutSelection()
{
    QFETCH(QString, command);
    QFETCH(QStringList, steps);
    QFETCH(QStringList, shown);
    TfrmRichEdit editor;
    editor.show();
    // An active window is needed for key sequences to reach the focused widget.
    QVERIFY(QTest::qWaitForWindowActive(&editor));
    editor.edtText->setFocus();
    auto *action = editor.findChild<QAction *>(command);
    QVERIFY(action);
    for (const QString &step : steps) {
        if (step == QLatin1String("key")) {
            // Commands without a shortcut are triggered directly, as a click on their button would
            // do.
            const QKeySequence key = action->shortcut();
            if (key.isEmpty())
                action->trigger();
            else
                QTest::keySequence(QApplication::focusWidget(), key);
        } else if (step.startsWith(QLatin1String("type="))) {
            QTest::keyClicks(QApplication::focusWidget(), step.mid(5));
        } else if (step == QLatin1String("home")) {
            editor.edtText->moveCursor(QTextCursor::Start);
        } else if (step.startsWith(QLatin1String("select="))) {
            QTextCursor c = editor.edtText->textCursor();
            c.setPosition(0);
            // The anchor stays at 0 while the position moves to n, selecting the first n
            // characters.
            c.setPosition(step.mid(7).toInt(), QTextCursor::KeepAnchor);
            editor.edtText->setTextCursor(c);
        }
    }
    // Focus must still be on the text after every command, or the typed steps would have gone
    // elsewhere.
    QCOMPARE(QApplication::focusWidget(), editor.edtText);
    QCOMPARE(notestesting::describe(*editor.edtText->document(), false), shown);
}

// The style buttons show the style at the caret, and a change of their
// state - also one made through the accessibility interface, as a screen
// reader does - applies the style.
void TestNotes::styleButtonsFollowTheCaretAndApply()
{
    TfrmRichEdit editor;
    editor.edtText->setStoredText(QStringLiteral("{\\rtf1 plain {\\b bold}}"));
    editor.show();
    QVERIFY(QTest::qWaitForWindowActive(&editor));
    // The toolbar creates its own button for actBold; its checked state is what the user sees.
    auto *bold = qobject_cast<QToolButton *>(editor.tbFormat->widgetForAction(editor.actBold));
    QVERIFY(bold);
    // At the end the caret follows "bold", and takes the format of the character before it, so the
    // button shows bold.
    editor.edtText->moveCursor(QTextCursor::End);
    QVERIFY(bold->isChecked());
    editor.edtText->moveCursor(QTextCursor::Start);
    // From the start, NextWord stops at position 6, after "plain ", whose last character is plain,
    // so the button is unchecked.
    editor.edtText->moveCursor(QTextCursor::NextWord);
    QVERIFY(!bold->isChecked());
    // Nothing moved the caret or typed: showing the state formatted nothing.
    QCOMPARE(notestesting::describe(*editor.edtText->document(), false),
             QStringList{QStringLiteral("left:[plain |][bold|B]")});
    QAccessibleInterface *button = QAccessible::queryAccessibleInterface(bold);
    QVERIFY(button && button->actionInterface());
    const QString toggle = QAccessibleActionInterface::toggleAction();
    QVERIFY(button->actionInterface()->actionNames().contains(toggle));
    // The toggle goes through the accessibility action interface rather than a click; with no
    // selection it sets bold for what is typed next at position 6.
    button->actionInterface()->doAction(toggle);
    QVERIFY(bold->isChecked());
    // The bold "x" joins the following bold run, giving one "xbold" fragment.
    QTest::keyClicks(editor.edtText, QStringLiteral("x"));
    QCOMPARE(notestesting::describe(*editor.edtText->document(), false),
             QStringList{QStringLiteral("left:[plain |][xbold|B]")});
}

// In the note dialog Enter moves on, but in its full editor Enter breaks the
// line, and the lines come back to the note.
void TestNotes::fullEditorBreaksLinesInNoteDialog()
{
    TfrmNote d(*db_, *contact_);
    d.tblNote->open();
    // The note row is put into insert state first so the dialog's controls are editable.
    d.tblNote->insert();
    // In the full editor Return starts a new paragraph instead of moving focus on.
    modal_.drive = [](QDialog &dialog) {
        auto &editor = static_cast<TfrmRichEdit &>(dialog);
        QTest::keyClicks(editor.edtText, QStringLiteral("one"));
        QTest::keyClick(editor.edtText, Qt::Key_Return);
        QTest::keyClicks(editor.edtText, QStringLiteral("two"));
        editor.btnOk->click();
    };
    d.edtNote->openFullEditor();
    // The two paragraphs come back to the note as two lines.
    QCOMPARE(d.edtNote->toPlainText(), QStringLiteral("one\ntwo"));
    d.btnOk->click();
    // Posting writes the body to the note table as RTF, in which the stored paragraph marks are
    // counted.
    d.tblNote->post();
    QCOMPARE(storetesting::rawQuery(noteFile(), QStringLiteral("SELECT Note FROM Note"))
                 .value(0)
                 .count(QLatin1String("\\par\r\n")),
             2);
}

void TestNotes::printsWithInchMargins()
{
    QTemporaryDir tmp;
    const QString file = tmp.filePath(QStringLiteral("note.pdf"));
    // The print-dialog fake directs output to a PDF file and returns answer as the dialog's
    // result.
    FakePrintDialogs printer;
    bool answer = false;
    printer.printer = [&](QPrinter &p) {
        FakePrintDialogs::pdfPrinter(p, file);
        return answer;
    };
    // Installed only for this scope.
    const ScopedPrintDialogs installed(printer);
    TfrmRichEdit editor;
    QString text;
    for (int i = 0; i < 120; ++i)
        text += QStringLiteral("Line %1 of a long note\n").arg(i);
    editor.edtText->setPlainText(text);
    // A refused print dialog is still counted as asked, and nothing is printed.
    answer = false;
    editor.actPrint->trigger();
    QCOMPARE(printer.asked, 1);
    QVERIFY(!QFile::exists(file));
    answer = true;
    editor.actPrint->trigger();
    // The print dialog is parented to the editor window.
    QCOMPARE(printer.parent, &editor);
    QFile pdf(file);
    QVERIFY(pdf.open(QIODevice::ReadOnly));
    const QByteArray bytes = pdf.readAll();
    QVERIFY(bytes.startsWith("%PDF"));
    // 120 lines at 9 points on 9 inches of letter paper take three pages.
    QCOMPARE(bytes.count("/Type /Page\n"), 3);

    // 600 dots per inch on a letter page printed full-page, so the frame can be checked in whole
    // dots.
    QPrinter p(QPrinter::HighResolution);
    p.setResolution(600);
    p.setPageSize(QPageSize(QPageSize::Letter));
    p.setFullPage(true);
    const PrintFrame f = printFrame(p);
    // A one-inch margin of 600 dots on each side leaves 8.5×600−1200 = 3900 dots of width and
    // 11×600−1200 = 5400 of height.
    QCOMPARE(f.body, QRectF(600, 600, 8.5 * 600 - 1200, 11 * 600 - 1200));
    // Header and footer sit half an inch (300 dots) from the top and bottom edges; the footer ends
    // at 6600−300 = 6300.
    QCOMPARE(f.headerTop, 300.0);
    QCOMPARE(f.footerBottom, 11 * 600 - 300.0);
}

// ---------------------------------------------------------------- note dialog

void TestNotes::dialogLayout()
{
    TfrmNote d(*db_, *contact_);
    QCOMPARE(d.size(), QSize(381, 311));
    QCOMPARE(d.edtNote->size(), QSize(370, 196));
    const Qt::WindowFlags f = d.windowFlags();
    // The dialog has no close, minimise, maximise or help button and no system menu.
    QVERIFY(!(f & (Qt::WindowCloseButtonHint | Qt::WindowMinimizeButtonHint | Qt::WindowMaximizeButtonHint |
                   Qt::WindowSystemMenuHint | Qt::WindowContextHelpButtonHint)));
    QVERIFY(d.edtDate->calendarPopup());
    // The & marks the mnemonic; the buddy is the control that receives focus when it is used.
    QCOMPARE(d.lblDate->text(), QStringLiteral("&Date"));
    QCOMPARE(d.lblDate->buddy(), d.edtDate);
    QCOMPARE(d.lblDescription->text(), QStringLiteral("&Description"));
    QCOMPARE(d.lblDescription->buddy(), d.edtDescription);
    QCOMPARE(d.btnOk->text(), QStringLiteral("&OK"));
    QCOMPARE(d.btnCancel->text(), QStringLiteral("&Cancel"));
    const QList<QPair<QWidget *, QString>> hints{{d.edtDate, QStringLiteral("Note Date")},
                                                 {d.edtDescription, QStringLiteral("Note Description")},
                                                 {d.edtNote, QStringLiteral("Note")},
                                                 {d.btnOk, QStringLiteral("OK")},
                                                 {d.btnCancel, QStringLiteral("Cancel")}};
    for (const auto &h : hints) {
        QCOMPARE(h.first->toolTip(), h.second);
        // Each status tip repeats the hint on both sides of a '|'.
        QCOMPARE(h.first->statusTip(), h.second + u'|' + h.second);
    }
    // Every control must have an accessible name.
    QCOMPARE(controlsWithoutAccessibleName(&d), QStringList{});
    QCOMPARE(d.font().family(), QStringLiteral("Tahoma"));
    QCOMPARE(d.font().pointSize(), 9);
    // Tab order.
    QWidget *w = d.edtDate;
    for (QWidget *next : QList<QWidget *>{d.edtDescription, d.edtNote, d.btnOk, d.btnCancel}) {
        do
            w = w->nextInFocusChain();
        while (!(w->focusPolicy() & Qt::TabFocus) || w->focusProxy());
        QCOMPARE(w, next);
    }
    // The gradient, top to bottom.
    const QImage shot = d.grab().toImage();
    QCOMPARE(QColor(shot.pixel(1, 0)), QColor(193, 198, 207));
    QCOMPARE(QColor(shot.pixel(1, shot.height() - 1)).red(), 180);
    // The description takes at most its column's size.
    d.tblNote->open();
    d.tblNote->insert();
    // maxLength is read after insert, when the edit is bound to the note row.
    QCOMPARE(d.edtDescription->maxLength(), 100);
    // A new note starts on the fake clock's date.
    QCOMPARE(d.edtDate->date(), kToday);
    d.tblNote->cancel();
}

void TestNotes::enterMovesOnAlsoInBody()
{
    TfrmNote d(*db_, *contact_);
    d.tblNote->open();
    d.tblNote->insert();
    d.show();
    QVERIFY(QTest::qWaitForWindowActive(&d));
    d.edtDate->setFocus();
    // Return in the date moves focus to the description, and from there to the body.
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
    QCOMPARE(QApplication::focusWidget(), d.edtDescription);
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
    QCOMPARE(QApplication::focusWidget(), d.edtNote);
    QTest::keyClicks(d.edtNote, QStringLiteral("one"));
    // Even in the body Return moves on to OK and adds no paragraph, so the document keeps one
    // block.
    QTest::keyClick(d.edtNote, Qt::Key_Return);
    QCOMPARE(QApplication::focusWidget(), d.btnOk);
    QCOMPARE(d.edtNote->document()->blockCount(), 1);
    // Keypad Enter on OK moves on to Cancel instead of pressing it: the dialog stays open with
    // result 0, not accepted.
    QTest::keyClick(d.btnOk, Qt::Key_Enter, Qt::KeypadModifier);
    QCOMPARE(QApplication::focusWidget(), d.btnCancel);
    QVERIFY(d.isVisible());
    QCOMPARE(d.result(), 0);
    // The inserted row is cancelled so nothing is stored.
    d.tblNote->cancel();
}

// The note dialog hands its controls' hints on to the contact editor, which
// hands them on to the main window.
void TestNotes::hintsReachTheMainWindow()
{
    // Three levels: the recorder as main window, a dialog standing for the contact editor that
    // forwards hints to its owner, and the note dialog owned by that editor.
    editingtesting::HintRecorder main;
    QDialog editor(&main);
    forwardHintsToOwner(&editor);
    TfrmNote d(*db_, *contact_, &editor);
    editingtesting::hover(d.edtDescription);
    editingtesting::hover(d.btnOk);
    // Each hover gives the control's status tip followed by an empty tip.
    QCOMPARE(main.tips, (QStringList{"Note Description|Note Description", "", "OK|OK", ""}));
}

void TestNotes::twoDigitYears_data()
{
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QDate>("date");
    // Two-digit years 00 to 49 fall in the 2000s, 50 to 99 in the 1900s.
    QTest::newRow("49 is 2049") << QStringLiteral("1/2/49") << QDate(2049, 1, 2);
    QTest::newRow("50 is 1950") << QStringLiteral("1/2/50") << QDate(1950, 1, 2);
    QTest::newRow("99 is 1999") << QStringLiteral("12/31/99") << QDate(1999, 12, 31);
    QTest::newRow("00 is 2000") << QStringLiteral("03/04/00") << QDate(2000, 3, 4);
    QTest::newRow("four digits as typed") << QStringLiteral("7/8/1949") << QDate(1949, 7, 8);
    // February has no 30th day, so the date set before typing is kept.
    QTest::newRow("no such day: date kept") << QStringLiteral("2/30/26") << kToday;
    QTest::newRow("unfinished: date kept") << QStringLiteral("5/6/") << kToday;
}

// A second control is needed so that moving focus to it ends the typing in the date edit.
void TestNotes::twoDigitYears()
{
    QFETCH(QString, typed);
    QFETCH(QDate, date);
    QWidget window;
    auto *edit = new NoteDateEdit(&window);
    auto *after = new QLineEdit(&window);
    edit->setDate(kToday);
    window.show();
    QVERIFY(QTest::qWaitForWindowActive(&window));
    edit->setFocus();
    // The date edit's inner line edit; selecting all of it lets the typed text replace the whole
    // date.
    auto *line = edit->findChild<QLineEdit *>();
    QVERIFY(line);
    line->selectAll();
    QTest::keyClicks(edit, typed);
    // Moving focus away is what turns the typed text into a date.
    after->setFocus();
    QCOMPARE(edit->date(), date);
    // The text is shown again in the C locale with a four-digit year, so a typed two-digit year is
    // expanded.
    QCOMPARE(edit->text(), QLocale::c().toString(date, QStringLiteral("M/d/yyyy")));
}

// ---------------------------------------------------------------- notes page

// A step: "new" or "edit" (the current row), then ";ok" or ";cancel", and
// what the user does in the dialog: "date=yyyy-MM-dd", "desc=text",
// "body=text"; or "delete;yes"/"delete;no"; or "select=n" (a row of the list).
void TestNotes::pageCommands_data()
{
    // list is the page's order, newest first; current is the query's current row; stored is the
    // table sorted by date; dialogs is the number of note dialogs opened.
    QTest::addColumn<QStringList>("steps");
    QTest::addColumn<QStringList>("list");
    QTest::addColumn<QString>("current");
    QTest::addColumn<QStringList>("stored");
    QTest::addColumn<int>("dialogs");
    const QStringList none;
    // With no notes, Edit and Delete open no dialog.
    QTest::newRow("no notes: edit and delete do nothing")
        << QStringList{"edit;ok;desc=x", "delete;yes"} << none << QStringLiteral("<none>") << none << 0;
    // A new note left entirely empty is not stored even when closed with OK.
    QTest::newRow("OK with nothing typed stores nothing")
        << QStringList{"new;ok"} << none << QStringLiteral("<none>") << none << 1;
    QTest::newRow("cancel stores nothing")
        << QStringList{"new;cancel;desc=Gone;body=text"} << none << QStringLiteral("<none>") << none << 1;
    // With only a description typed, the note takes kToday and becomes the current row.
    QTest::newRow("only a description: today, selected")
        << QStringList{"new;ok;desc=Called"} << QStringList{"2026-12-13|Called"} << QStringLiteral("2026-12-13|Called")
        << QStringList{"2026-12-13|Called"} << 1;
    QTest::newRow("later date listed first")
        << QStringList{"new;ok;date=2026-11-01;desc=Older", "new;ok;date=2026-12-01;desc=Newer"}
        << QStringList{"2026-12-01|Newer", "2026-11-01|Older"} << QStringLiteral("2026-12-01|Newer")
        << QStringList{"2026-11-01|Older", "2026-12-01|Newer"} << 2;
    // select=0 picks B, listed first as the newer note; giving it the oldest date moves it below A
    // while it stays current.
    QTest::newRow("older date moves the note down, still selected")
        << QStringList{"new;ok;date=2026-11-01;desc=A", "new;ok;date=2026-12-01;desc=B", "select=0",
                       "edit;ok;date=2026-10-01"}
        << QStringList{"2026-11-01|A", "2026-10-01|B"} << QStringLiteral("2026-10-01|B")
        << QStringList{"2026-10-01|B", "2026-11-01|A"} << 3;
    QTest::newRow("edit cancelled changes nothing")
        << QStringList{"new;ok;desc=Kept", "edit;cancel;desc=Changed"} << QStringList{"2026-12-13|Kept"}
        << QStringLiteral("2026-12-13|Kept") << QStringList{"2026-12-13|Kept"} << 2;
    QTest::newRow("delete answered No") << QStringList{"new;ok;desc=Stays", "delete;no"}
                                        << QStringList{"2026-12-13|Stays"} << QStringLiteral("2026-12-13|Stays")
                                        << QStringList{"2026-12-13|Stays"} << 1;
    // select=1 picks A; once it is deleted the remaining first row becomes current.
    QTest::newRow("delete answered Yes: first row shown")
        << QStringList{"new;ok;date=2026-11-01;desc=A", "new;ok;date=2026-12-01;desc=B", "select=1", "delete;yes"}
        << QStringList{"2026-12-01|B"} << QStringLiteral("2026-12-01|B") << QStringList{"2026-12-01|B"} << 2;
}

void TestNotes::pageCommands()
{
    QFETCH(QStringList, steps);
    QFETCH(QStringList, list);
    QFETCH(QString, current);
    QFETCH(QStringList, stored);
    QFETCH(int, dialogs);

    // The page is given a parent widget as it would have in the contact editor.
    QWidget editor;
    NotesPage page(*db_, *contact_, ini_, &editor);
    int shown = 0;
    QStringList titles;
    QStringList pending;
    // Applies the parts of the current step in order, then clicks OK only if one of them was "ok",
    // otherwise Cancel.
    modal_.drive = [&](QDialog &d) {
        auto &note = static_cast<TfrmNote &>(d);
        ++shown;
        titles << note.windowTitle();
        bool ok = false;
        for (const QString &part : pending) {
            if (part == QLatin1String("ok"))
                ok = true;
            else if (part.startsWith(QLatin1String("date=")))
                note.edtDate->setDate(QDate::fromString(part.mid(5), Qt::ISODate));
            else if (part.startsWith(QLatin1String("desc="))) {
                // Selecting first makes the typed description replace the text already in the
                // field when a note is edited.
                note.edtDescription->selectAll();
                QTest::keyClicks(note.edtDescription, part.mid(5));
            } else if (part.startsWith(QLatin1String("body=")))
                QTest::keyClicks(note.edtNote, part.mid(5));
        }
        (ok ? note.btnOk : note.btnCancel)->click();
    };
    for (const QString &step : steps) {
        // The first part names the command; the rest are read by the drive callback or as the
        // delete answer.
        pending = step.split(u';');
        const QString command = pending.takeFirst();
        if (command == QLatin1String("new")) {
            page.btnAddNote->click();
        } else if (command == QLatin1String("edit")) {
            page.btnEditNote->click();
        } else if (command == QLatin1String("delete")) {
            // The confirmation answer must be set before the delete command asks.
            messages_.reply = pending.value(0) == QLatin1String("yes");
            page.btnDeleteNote->click();
        } else if (command.startsWith(QLatin1String("select="))) {
            // Moves the query to the given row of the list, as a click in the grid would.
            page.qryNote->moveTo(command.mid(7).toInt());
        }
    }
    QCOMPARE(listRows(*page.qryNote), list);
    QCOMPARE(currentRow(*page.qryNote), current);
    QCOMPARE(storedNotes(), stored);
    QCOMPARE(shown, dialogs);
    for (const QString &t : titles)
        QVERIFY(t == QLatin1String("New Note") || t == QLatin1String("Edit Note"));
    // The grid shows the list's current row.
    QCOMPARE(page.gridNote->currentIndex().row(), page.qryNote->recNo());
    // Any message shown must be the delete confirmation.
    for (const auto &e : messages_.entries) {
        QCOMPARE(e.kind, QStringLiteral("confirmWarning"));
        QCOMPARE(e.text, QStringLiteral("Delete Note?"));
    }
}

void TestNotes::linkSurvivesStorage()
{
    QWidget editor;
    NotesPage page(*db_, *contact_, ini_, &editor);
    QStringList seen;
    modal_.drive = [&](QDialog &d) {
        auto &note = static_cast<TfrmNote &>(d);
        // Typed into the new note; the Return ends the address so it becomes a link.
        if (note.windowTitle() == QLatin1String("New Note")) {
            QTest::keyClicks(note.edtNote, QStringLiteral("details at www.example.com"));
            QTest::keyClick(note.edtNote, Qt::Key_Return); // moves on; the address ends
        } else {
            // When the note is opened again, the links read back from storage are collected.
            seen = anchors(*note.edtNote->document());
        }
        note.btnOk->click();
    };
    page.btnAddNote->click();
    const QStringList body = storetesting::rawQuery(noteFile(), QStringLiteral("SELECT Note, ContactID FROM Note"));
    QCOMPARE(body.size(), 1);
    // The stored RTF carries the link as a HYPERLINK field whose target has the http scheme added.
    QVERIFY2(body[0].contains(QLatin1String("HYPERLINK \"http://www.example.com\"")), qPrintable(body[0]));
    // The note belongs to the contact whose page created it.
    QVERIFY(body[0].endsWith(u'|' + contactId_));
    // Calls the handler directly rather than through the button.
    page.btnEditNoteClick();
    QCOMPARE(seen, QStringList{QStringLiteral("www.example.com -> http://www.example.com")});
}

void TestNotes::bodyKeptUnlessChanged()
{
    QFile f(QStringLiteral(NOTES_DATA_DIR "richedit_sample.rtf"));
    QVERIFY(f.open(QIODevice::ReadOnly));
    // Latin-1 maps each byte to one character, so the body can be compared exactly with what is
    // stored.
    const QString foreign = QString::fromLatin1(f.readAll());
    store::TableDataset notes(*db_);
    notes.setTableName(QStringLiteral("note"));
    notes.open();
    notes.insert();
    // The key is set by hand, since this dataset has no onNewRecord handler.
    notes.setFieldText(QStringLiteral("NoteID"), QStringLiteral("N0000001"));
    notes.setFieldText(QStringLiteral("ContactID"), contactId_);
    notes.setFieldDate(QStringLiteral("NoteDate"), QDate(2026, 1, 1));
    notes.setFieldText(QStringLiteral("Note"), foreign);
    notes.post();
    notes.close();

    QWidget editor;
    NotesPage page(*db_, *contact_, ini_, &editor);
    QString shownText;
    modal_.drive = [&](QDialog &d) {
        auto &note = static_cast<TfrmNote &>(d);
        shownText = note.edtNote->toPlainText();
        // Only the date is changed; the body is not touched.
        note.edtDate->setDate(QDate(2026, 2, 2));
        note.btnOk->click();
    };
    page.btnEditNoteClick();
    // The dialog shows the body decoded as text.
    QVERIFY(shownText.startsWith(QLatin1String("Meeting with Anna")));
    const QStringList rows = storetesting::rawQuery(noteFile(), QStringLiteral("SELECT NoteDate, Note FROM Note"));
    // The stored body is the original string byte for byte, not RTF written out again by the edit.
    QCOMPARE(rows, QStringList{QStringLiteral("2026-02-02|") + foreign});
}

// The body is read into the dialog when its row is put into edit state (or
// inserted), not while the table is opened and positioned, and not when the
// row is posted or cancelled after the dialog has closed: a large body is
// read once per opening.
void TestNotes::bodyReadOncePerOpening()
{
    store::TableDataset notes(*db_);
    notes.setTableName(QStringLiteral("note"));
    notes.open();
    // Two notes for the contact, so positioning on N2 passes over another row.
    for (const char *id : {"N1", "N2"}) {
        notes.insert();
        notes.setFieldText(QStringLiteral("NoteID"), QString::fromLatin1(id));
        notes.setFieldText(QStringLiteral("ContactID"), contactId_);
        notes.setFieldDate(QStringLiteral("NoteDate"), QDate(2026, 1, 1));
        notes.setFieldText(QStringLiteral("Note"), QStringLiteral("{\\rtf1 body of %1}").arg(QString::fromLatin1(id)));
        notes.post();
    }
    notes.close();
    for (const bool ok : {false, true}) {
        TfrmNote d(*db_, *contact_);
        d.tblNote->open();
        // Opening the table and moving onto N2 does not put its body into the dialog.
        QVERIFY(d.tblNote->locate(QStringLiteral("NoteID"), QStringLiteral("N2")));
        QCOMPARE(d.edtNote->toPlainText(), QString());
        // Entering edit state is what reads the body.
        d.tblNote->edit();
        QCOMPARE(d.edtNote->toPlainText(), QStringLiteral("body of N2"));
        d.edtDescription->setFocus();
        QTest::keyClicks(d.edtDescription, QStringLiteral("seen"));
        (ok ? d.btnOk : d.btnCancel)->click();
        // The dialog has closed; what its controls hold no longer changes.
        d.edtNote->setPlainText(QStringLiteral("left as it was"));
        // The first pass cancels and the second posts; either way the control keeps the text set
        // after closing.
        if (ok)
            d.tblNote->postIfEditing();
        else
            d.tblNote->cancel();
        QCOMPARE(d.edtNote->toPlainText(), QStringLiteral("left as it was"));
        QCOMPARE(d.tblNote->state(), store::Dataset::State::Browse);
    }
    // The description typed in the OK pass is stored, while both bodies stay as inserted.
    QCOMPARE(storetesting::rawQuery(noteFile(),
                                    QStringLiteral("SELECT NoteID, Description, Note FROM Note ORDER BY NoteID")),
             (QStringList{QStringLiteral("N1|<null>|{\\rtf1 body of N1}"),
                          QStringLiteral("N2|seen|{\\rtf1 body of N2}")}));
}

void TestNotes::notesOfContactBeingCreated()
{
    QWidget editor;
    // The page is made before the contact table opens, as the editor does.
    contact_->close();
    NotesPage page(*db_, *contact_, ini_, &editor);
    // While the contact table is closed, the notes query stays closed.
    QVERIFY(!page.qryNote->isOpen());
    contact_->open();
    // Inserting a new contact opens the query on that contact's fresh key, which has no notes yet.
    contact_->insert();
    const QString newId = contact_->fieldText(QStringLiteral("ContactID"));
    QVERIFY(page.qryNote->isOpen());
    QVERIFY(page.qryNote->isEmpty());
    modal_.drive = [](QDialog &d) {
        auto &note = static_cast<TfrmNote &>(d);
        QTest::keyClicks(note.edtDescription, QStringLiteral("First call"));
        note.btnOk->click();
    };
    // A note added before the contact is saved is stored with the new contact's key.
    page.btnAddNoteClick();
    QCOMPARE(listRows(*page.qryNote), QStringList{QStringLiteral("2026-12-13|First call")});
    // The contact is then cancelled: the note stays, with the new key.
    contact_->cancel();
    QCOMPARE(storetesting::rawQuery(noteFile(), QStringLiteral("SELECT ContactID FROM Note")), QStringList{newId});
    QVERIFY(page.qryNote->isEmpty());
}

void TestNotes::deleteQuotesTheKey()
{
    // The doubled quote in the SQL literal stores the key ab'cd; the other note's key, "ab", is
    // the part before that quote.
    db_->execute(QStringLiteral("INSERT INTO Note (NoteID, ContactID, NoteDate, Description) VALUES "
                                "('ab''cd', '%1', '2026-01-01', 'quoted')")
                     .arg(contactId_));
    db_->execute(QStringLiteral("INSERT INTO Note (NoteID, ContactID, NoteDate, Description) VALUES "
                                "('ab', '%1', '2025-01-01', 'other')")
                     .arg(contactId_));
    QWidget editor;
    NotesPage page(*db_, *contact_, ini_, &editor);
    // The quoted note is newer, so it heads the list and is the current row.
    QCOMPARE(currentRow(*page.qryNote), QStringLiteral("2026-01-01|quoted"));
    // The confirmation is answered yes by init's default; only the note with the quoted key goes.
    page.btnDeleteNoteClick();
    QCOMPARE(storedNotes(), QStringList{QStringLiteral("2025-01-01|other")});
    QCOMPARE(listRows(*page.qryNote), QStringList{QStringLiteral("2025-01-01|other")});
}

void TestNotes::pageLooksAndLayout()
{
    {
        TIniPlus ini(ini_);
        QFont cell(QStringLiteral("DejaVu Serif"));
        cell.setPointSize(11);
        // The grid font is stored with clRed as its colour, which the grid shows as text colour
        // 255,0,0.
        ini.WriteFont(QStringLiteral("General"), QStringLiteral("Grid Font"), cell, fontvalue::clRed);
        ini.WriteString(QStringLiteral("General"), QStringLiteral("Title Font"), QStringLiteral("not a font"));
        // Each value is "width;;title;;F"; the keys' order gives the column order, Description
        // before NoteDate.
        ini.WriteString(QStringLiteral("Note Grid"), QStringLiteral("Description"), QStringLiteral("40;;Subject;;F"));
        ini.WriteString(QStringLiteral("Note Grid"), QStringLiteral("NoteDate"), QStringLiteral("12;;Date;;F"));
    }
    {
        QWidget editor;
        // The factory builds the page as a child of the widget it is given.
        auto *page = static_cast<NotesPage *>(createNotesPage(*db_, *contact_, ini_, &editor));
        QCOMPARE(page->parentWidget(), &editor);
        QCOMPARE(page->gridNote->fieldNames(),
                 (QStringList{QStringLiteral("Description"), QStringLiteral("NoteDate")}));
        QCOMPARE(page->gridNote->cellFont().family(), QStringLiteral("DejaVu Serif"));
        QCOMPARE(page->gridNote->cellTextColor(), QColor(255, 0, 0));
        QCOMPARE(page->gridNote->titleFont().family(), QStringLiteral("Tahoma")); // unreadable: the built-in font
        QCOMPARE(page->gridNote->editTriggers(), QAbstractItemView::NoEditTriggers);
        QVERIFY(page->gridNote->wordWrap());
        const QList<QPair<QToolButton *, QString>> buttons{{page->btnAddNote, QStringLiteral("New Note")},
                                                           {page->btnEditNote, QStringLiteral("Edit Selected Note")},
                                                           {page->btnDeleteNote,
                                                            QStringLiteral("Delete Selected Note")}};
        // Starting at −1 lets the first button at x = 0 pass; each later button must lie right of
        // the one before.
        int x = -1;
        page->resize(400, 300);
        // The layouts are activated so the buttons get their geometry without the page being
        // shown.
        page->layout()->activate();
        page->btnAddNote->parentWidget()->layout()->activate();
        for (const auto &b : buttons) {
            QCOMPARE(b.first->toolTip(), b.second);
            QCOMPARE(b.first->statusTip(), b.second + u'|' + b.second);
            QVERIFY(b.first->x() > x);
            x = b.first->x();
        }
        QCOMPARE(page->btnAddNote->parentWidget()->height(), 45);
        // The selected row's colours.
        db_->execute(QStringLiteral("INSERT INTO Note (NoteID, ContactID, NoteDate, Description) VALUES "
                                    "('n1', '%1', '2026-01-01', 'one')")
                         .arg(contactId_));
        page->qryNote->close();
        page->qryNote->open();
        // The date as the note dialog shows it.
        const int dateColumn = int(page->gridNote->fieldNames().indexOf(QStringLiteral("NoteDate")));
        // The grid shows the date in the same M/d/yyyy form as the note dialog, not as stored.
        QCOMPARE(page->gridNote->model()->index(0, dateColumn).data().toString(), QStringLiteral("1/1/2026"));
        QColor background, text;
        QFont font;
        // Row 0 is the current row, so these are the selected row's colours.
        page->gridNote->cellColors(0, 0, background, text, font);
        QCOMPARE(background, QColor(255, 208, 145));
        QCOMPARE(text, QColor(Qt::black));
        // A double-click is the Edit command.
        int edits = 0;
        modal_.drive = [&](QDialog &d) {
            edits += d.windowTitle() == QLatin1String("Edit Note");
            static_cast<TfrmNote &>(d).btnCancel->click();
        };
        // Emitting the grid's double-click signal runs the Edit command; the drive cancels the
        // dialog.
        emit page->gridNote->rowDoubleClicked();
        QCOMPARE(edits, 1);
        // Narrows Description to 30 units, converted to pixels by the grid, so the width written
        // back can be checked.
        page->gridNote->setColumnWidth(0, page->gridNote->pixelWidth(30));
    }
    // The layout is written back when the page goes.
    const TIniPlus ini(ini_);
    QCOMPARE(ini.ReadSection(QStringLiteral("Note Grid")),
             (QStringList{QStringLiteral("Description"), QStringLiteral("NoteDate")}));
    // The width becomes 30 while the title and flag are kept.
    QCOMPARE(ini.ReadString(QStringLiteral("Note Grid"), QStringLiteral("Description"), QString()),
             QStringLiteral("30;;Subject;;F"));
}

// QTEST_MAIN supplies main and the application object; the moc include is needed because the
// Q_OBJECT class is declared in this file.
QTEST_MAIN(TestNotes)
#include "test_notes.moc"
