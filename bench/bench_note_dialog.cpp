// Opening a note with a large body in the note dialog, shown and then
// cancelled, through the notes page's Edit command, beside a bare baseline
// run in the same process: the same text put into a shown text edit as plain
// text. The ratio stays flat as the body grows when the body is read once per
// opening and nothing is read after the dialog has closed.
#include "editing/frmnote.h"
#include "editing/notespage.h"
#include "editing/richedit.h"
#include "richtext/rtf.h"
#include "store/engine.h"
#include "store/recordid.h"
#include "store/schema.h"
#include "support/fakemodaldialogs.h"

#include <QApplication>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextEdit>

#include <benchmark/benchmark.h>

namespace {

// A body of n short paragraphs, as rich text and as plain text.
QString body(int n, QString *plain)
{
    QTextDocument doc;
    QTextCursor c(&doc);
    for (int i = 0; i < n; ++i) {
        if (i)
            c.insertBlock();
        c.insertText(QStringLiteral("line"));
    }
    *plain = doc.toPlainText();
    return editing::toRtf(doc);
}

// Lets the event loop run until nothing more is pending.
void settle()
{
    for (int i = 0; i < 20; ++i)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
}

void BM_PlainTextEditBaseline(benchmark::State &state)
{
    QString plain;
    body(int(state.range(0)), &plain);
    for (auto _ : state) {
        QTextEdit edit;
        edit.resize(370, 196);
        edit.setPlainText(plain);
        edit.show();
        settle();
        edit.hide();
        benchmark::DoNotOptimize(edit.document()->blockCount());
    }
}

void BM_OpenAndCancelNote(benchmark::State &state)
{
    QString plain;
    const QString rtf = body(int(state.range(0)), &plain);
    QTemporaryDir dir;
    const QString data = dir.filePath(QStringLiteral("data"));
    store::createDatabase(data);
    store::Database db;
    db.setDirectory(data);
    db.connect();
    store::TableDataset contact(db);
    contact.setTableName(QStringLiteral("contact"));
    contact.onNewRecord = [](store::TableDataset &t) {
        t.setFieldText(QStringLiteral("ContactID"), store::NewRecordId());
    };
    contact.open();
    contact.insert();
    contact.post();
    store::TableDataset notes(db);
    notes.setTableName(QStringLiteral("note"));
    notes.open();
    notes.insert();
    notes.setFieldText(QStringLiteral("NoteID"), QStringLiteral("N1"));
    notes.setFieldText(QStringLiteral("ContactID"), contact.fieldText(QStringLiteral("ContactID")));
    notes.setFieldDate(QStringLiteral("NoteDate"), QDate(2026, 1, 1));
    notes.setFieldText(QStringLiteral("Note"), rtf);
    notes.post();
    notes.close();
    contact.edit();

    QWidget editor;
    editing::NotesPage page(db, contact, dir.filePath(QStringLiteral("pellamy.ini")), &editor);
    int blocks = 0;
    FakeModalDialogs modal;
    const ScopedModalDialogs installed(modal);
    modal.drive = [&](QDialog &d) {
        auto &note = static_cast<editing::TfrmNote &>(d);
        note.show();
        settle();
        blocks = note.edtNote->document()->blockCount();
        note.btnCancel->click();
    };
    for (auto _ : state) {
        page.btnEditNoteClick();
        settle();
    }
    if (blocks != state.range(0))
        state.SkipWithError("the body was not read whole");
}

} // namespace

BENCHMARK(BM_PlainTextEditBaseline)
    ->Arg(10000)
    ->Arg(100000)
    ->Arg(1000000)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);
BENCHMARK(BM_OpenAndCancelNote)->Arg(10000)->Arg(100000)->Arg(1000000)->Unit(benchmark::kMillisecond)->Iterations(1);

int main(int argc, char **argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
