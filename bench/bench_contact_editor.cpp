// The contact commands over 100,000 contacts, each beside a bare SQLite run
// in the same process:
//  - after OK in the editor, the contact list reopened and put on the saved
//    contact, against the bare C API stepping the same statement and looking
//    for the key among the rows;
//  - opening the editor on a contact: its four lookup tables, its row and its
//    note list, against the bare C API reading the same rows; and the whole
//    dialog (controls and drop-downs included), for information.
#include "benchsample.h"

#include "records/contactlist.h"
#include "editing/frmcontact.h"
#include "store/engine.h"
#include "store/schema.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QUrl>

#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <cstdio>
#include <map>
#include <string>

namespace {

constexpr int kContacts = 100000;

// Computed on the first call and reused by every benchmark, so the sample files are prepared
// outside the timed loops.
QString sampleDirectory()
{
    static const QString dir = benchsample::directory(kContacts);
    return dir;
}

// A contact with notes, late in the business-name order (the scan for its
// key walks most of the list).
struct Target {
    QString key;
    int row = -1;
    int notes = 0;
};
// Built once on first use: a grouped query collects every ContactID that has at least one note,
// then the contact list is opened and scanned from its last tenth for the first such contact. With
// 100,000 rows the scan starts at row 90,000. If no contact there has notes, row stays -1.
const Target &target()
{
    static const Target t = [] {
        store::Database db;
        db.setDirectory(sampleDirectory());
        db.connect();
        store::QueryDataset q(db);
        q.setSql(
            {QStringLiteral("SELECT Note.ContactID, COUNT(*) AS n FROM Note GROUP BY Note.ContactID ORDER BY n DESC")});
        q.open();
        QSet<QString> withNotes;
        // Only the ContactID column is kept; the counts and their descending order play no part in
        // the choice.
        for (int r = 0; r < q.recordCount(); ++r)
            withNotes.insert(q.text(r, 0));
        store::QueryDataset list(db);
        list.setSql(contacts::contactListSql());
        list.open();
        Target t;
        const int c = list.fieldIndex(QStringLiteral("ContactID"));
        // Integer arithmetic: recordCount() * 9 / 10 is the first row of the last tenth.
        for (int r = list.recordCount() * 9 / 10; r < list.recordCount(); ++r) {
            if (withNotes.contains(list.text(r, c))) {
                t.key = list.text(r, c);
                t.row = r;
                break;
            }
        }
        // The same dataset is reused for a second query that counts the chosen contact's notes;
        // the key is pasted into the SQL text.
        q.close();
        q.setSql({QStringLiteral("SELECT COUNT(*) FROM Note WHERE Note.ContactID = '%1'").arg(t.key)});
        q.open();
        t.notes = q.text(0, 0).toInt();
        return t;
    }();
    return t;
}

// Filled by Reporter from the median aggregates, keyed by function name; the figures are
// milliseconds because every benchmark here uses kMillisecond.
std::map<std::string, double> g_ms;  // median real milliseconds per benchmark
std::map<std::string, double> g_cpu; // median CPU milliseconds (the fairer figure on a busy machine)

// Aborts the whole process on any result other than OK, DONE or ROW, so a failed attach, prepare
// or step never yields a timing.
void check(sqlite3 *db, int rc)
{
    if (rc != SQLITE_OK && rc != SQLITE_DONE && rc != SQLITE_ROW) {
        std::fprintf(stderr, "sqlite: %s\n", sqlite3_errmsg(db));
        std::abort();
    }
}

// Attaches the table files as the adapter does (URI, mode=rw, rollback journal).
void attach(sqlite3 *db, const QString &dir, std::initializer_list<const char *> tables)
{
    // Each table lives in its own file named after it with a .dat suffix and is attached under
    // that same name. The path is percent-encoded with '/' left as is so it forms a file: URI, and
    // it is bound as a parameter rather than pasted into the ATTACH text. With mode=rw a missing
    // file fails the attach and check aborts.
    for (const char *t : tables) {
        const QByteArray uri = "file:" + QUrl::toPercentEncoding(dir + u'/' + QLatin1String(t) + ".dat", "/") +
                               "?mode=rw";
        sqlite3_stmt *st = nullptr;
        check(db, sqlite3_prepare_v2(db, (QByteArray("ATTACH DATABASE ?1 AS \"") + t + "\"").constData(), -1, &st,
                                     nullptr));
        sqlite3_bind_text(st, 1, uri.constData(), int(uri.size()), SQLITE_TRANSIENT);
        check(db, sqlite3_step(st));
        sqlite3_finalize(st);
        check(db, sqlite3_exec(db, (QByteArray("PRAGMA \"") + t + "\".journal_mode = DELETE").constData(), nullptr,
                               nullptr, nullptr));
    }
}

void detach(sqlite3 *db, std::initializer_list<const char *> tables)
{
    for (const char *t : tables)
        check(db,
              sqlite3_exec(db, (QByteArray("DETACH DATABASE \"") + t + "\"").constData(), nullptr, nullptr, nullptr));
}

// Steps a statement, reading every column's text; returns the row whose
// column `keyColumn` equals `key` (-1 when none, or no key asked for).
int readAll(sqlite3 *db, const QByteArray &sql, std::size_t &sink, const QByteArray &bind = {}, int keyColumn = -1,
            const QByteArray &key = {})
{
    sqlite3_stmt *st = nullptr;
    // Only the first statement in the text is compiled, since the tail pointer is not asked for.
    check(db, sqlite3_prepare_v2(db, sql.constData(), int(sql.size()), &st, nullptr));
    // A null bind means no parameter; otherwise parameter 1 gets its own copy of the bytes
    // (SQLITE_TRANSIENT).
    if (!bind.isNull())
        sqlite3_bind_text(st, 1, bind.constData(), int(bind.size()), SQLITE_TRANSIENT);
    const int n = sqlite3_column_count(st);
    int row = 0, found = -1;
    int rc;
    while ((rc = sqlite3_step(st)) == SQLITE_ROW) {
        for (int c = 0; c < n; ++c) {
            const unsigned char *p = sqlite3_column_text(st, c);
            // Adds each cell's byte length plus its first byte to sink so the reads cannot be
            // dropped as unused; a NULL cell adds 0.
            sink += std::size_t(sqlite3_column_bytes(st, c)) + (p ? p[0] : 0);
        }
        // Only the first matching row is recorded; later matches are still read but ignored. Rows
        // count from 0.
        if (keyColumn >= 0 && found < 0) {
            const auto *p = reinterpret_cast<const char *>(sqlite3_column_text(st, keyColumn));
            if (p && key == p)
                found = row;
        }
        ++row;
    }
    // rc is the step result that ended the loop: DONE passes, an error aborts.
    check(db, rc);
    sqlite3_finalize(st);
    return found;
}

// --- the list reopened and positioned -------------------------------------

void BM_ReopenAndPosition_Adapter(benchmark::State &state)
{
    // The connection and the list dataset are set up once; each iteration times only a close, a
    // reopen and a locate on the key.
    store::Database db;
    db.setDirectory(sampleDirectory());
    db.connect();
    store::QueryDataset q(db);
    q.setSql(contacts::contactListSql());
    q.open();
    const QString key = target().key;
    for (auto _ : state) {
        q.close();
        q.open();
        if (!q.locate(QStringLiteral("ContactID"), key))
            state.SkipWithError("contact not found");
    }
    state.counters["row"] = double(q.recNo());
}

void BM_ReopenAndPosition_BareSqlite(benchmark::State &state)
{
    sqlite3 *db = nullptr;
    // The in-memory main database only hosts the attachments; SQLITE_OPEN_URI lets ATTACH take the
    // file: URIs that attach builds.
    check(db, sqlite3_open_v2(":memory:", &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_URI, nullptr));
    // The list SQL is joined into one text and passed through store::translateSql before it is
    // used as UTF-8.
    const QByteArray sql = store::translateSql(contacts::contactListSql().join(u'\n')).toUtf8();
    // The position of ContactID among the result columns.
    int keyColumn = -1;
    {
        // Preparing needs the tables' schemas, so the files are attached just long enough to read
        // the result column names, then detached so every timed iteration starts with nothing
        // attached.
        attach(db, sampleDirectory(), {"category", "city", "contact", "postal", "state"});
        sqlite3_stmt *st = nullptr;
        check(db, sqlite3_prepare_v2(db, sql.constData(), int(sql.size()), &st, nullptr));
        for (int c = 0; c < sqlite3_column_count(st) && keyColumn < 0; ++c)
            if (qstrcmp(sqlite3_column_name(st, c), "ContactID") == 0)
                keyColumn = c;
        sqlite3_finalize(st);
        detach(db, {"category", "city", "contact", "postal", "state"});
    }
    const QByteArray key = target().key.toUtf8();
    std::size_t sink = 0;
    int found = -1;
    for (auto _ : state) {
        // Attach, prepare, stepping and detach all fall inside each timed iteration.
        attach(db, sampleDirectory(), {"category", "city", "contact", "postal", "state"});
        found = readAll(db, sql, sink, {}, keyColumn, key);
        detach(db, {"category", "city", "contact", "postal", "state"});
        benchmark::DoNotOptimize(sink);
    }
    sqlite3_close(db);
    // The 0-based row of the key in the last iteration, set beside the adapter's row counter.
    state.counters["row"] = double(found);
}

// --- opening the editor on a contact ----------------------------------------

const QStringList kNoteList{QStringLiteral("SELECT Note.NoteID,Note.NoteDate,Note.Description"),
                            QStringLiteral("FROM Note"), QStringLiteral("WHERE Note.ContactID = :ContactID"),
                            QStringLiteral("ORDER BY Note.NoteDate DESC")};

// The datasets the editor opens, as the edit command opens them.
void BM_OpenEditorData_Adapter(benchmark::State &state)
{
    store::Database db;
    db.setDirectory(sampleDirectory());
    db.connect();
    const QString key = target().key;
    int rows = 0;
    for (auto _ : state) {
        // All six datasets are built inside the loop, so their construction and destruction are
        // part of each timing.
        store::TableDataset city(db), st(db), postal(db), category(db), contact(db);
        store::QueryDataset notes(db);
        city.setTableName(QStringLiteral("city"));
        city.setIndexName(QStringLiteral("CityIdx"));
        st.setTableName(QStringLiteral("state"));
        st.setIndexName(QStringLiteral("StateIdx"));
        postal.setTableName(QStringLiteral("postal"));
        postal.setIndexName(QStringLiteral("PostalCodeIdx"));
        category.setTableName(QStringLiteral("category"));
        contact.setTableName(QStringLiteral("contact"));
        notes.setSql(kNoteList);
        // The note list is given contact as its master and is opened only after contact has been
        // ranged and located on the key.
        notes.setMaster(&contact);
        category.open();
        city.open();
        st.open();
        postal.open();
        // Ranged to the one key before opening; the bare run reads the same with WHERE ContactID =
        // ?1.
        contact.setRange(QStringLiteral("ContactID"), key);
        contact.open();
        contact.locate(QStringLiteral("ContactID"), key);
        notes.open();
        contact.edit();
        // Sum of the rows of the last iteration, reported as a check on what the adapter read.
        rows = city.recordCount() + st.recordCount() + postal.recordCount() + category.recordCount() +
               contact.recordCount() + notes.recordCount();
    }
    state.counters["rows"] = double(rows);
}

// The editor's reads in bare SQLite; with `withSchema` also the schema reads
// a table dataset makes when it opens (the table's name, its columns, its
// index's columns): where the adapter's time beyond the bare reads goes.
void openEditorDataBare(benchmark::State &state, bool withSchema)
{
    sqlite3 *db = nullptr;
    check(db, sqlite3_open_v2(":memory:", &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_URI, nullptr));
    const QByteArray key = target().key.toUtf8();
    // The named parameter :ContactID is replaced by ?1 so readAll can bind the key.
    const QByteArray notes = store::translateSql(kNoteList.join(u'\n')).toUtf8().replace(":ContactID", "?1");
    std::size_t sink = 0;
    auto open = [&](const char *file, const char *table, const char *index) {
        attach(db, sampleDirectory(), {file});
        if (!withSchema || !table)
            return;
        readAll(db,
                QByteArray("SELECT name FROM \"") + file +
                    "\".sqlite_master WHERE type = 'table' AND name = ?1 COLLATE NOCASE",
                sink, table);
        readAll(db,
                QByteArray("SELECT name, type, pk FROM pragma_table_info('") + table + "', '" + file +
                    "') ORDER BY cid",
                sink);
        // An empty index string skips both index reads, as for category and contact.
        if (*index) {
            readAll(db,
                    QByteArray("SELECT name FROM \"") + file +
                        "\".sqlite_master WHERE type = 'index' AND tbl_name = '" + table +
                        "' AND name = ?1 COLLATE NOCASE",
                    sink, index);
            readAll(db,
                    QByteArray("SELECT name, coll, \"desc\" FROM pragma_index_xinfo('") + index + "', '" + file +
                        "') WHERE key = 1 ORDER BY seqno",
                    sink);
        }
    };
    // Same order as the adapter benchmark: lookup tables, then the contact row, then its notes,
    // then all six files detached together.
    for (auto _ : state) {
        open("category", "Category", "");
        readAll(db, "SELECT CategoryID, Category FROM category.Category ORDER BY CategoryID", sink);
        open("city", "City", "CityIdx");
        readAll(db, "SELECT CityID, City FROM city.City ORDER BY City COLLATE NOCASE, CityID", sink);
        open("state", "State", "StateIdx");
        readAll(db, "SELECT StateID, State FROM state.State ORDER BY State COLLATE NOCASE, StateID", sink);
        open("postal", "Postal", "PostalCodeIdx");
        readAll(db, "SELECT PostalID, PostalCode FROM postal.Postal ORDER BY PostalCode COLLATE NOCASE, PostalID",
                sink);
        open("contact", "Contact", "");
        readAll(db, "SELECT * FROM contact.Contact WHERE ContactID = ?1 ORDER BY ContactID", sink, key);
        open("note", nullptr, ""); // the note list is a query: no schema reads
        readAll(db, notes, sink, key);
        detach(db, {"category", "city", "state", "postal", "contact", "note"});
        benchmark::DoNotOptimize(sink);
    }
    sqlite3_close(db);
}

void BM_OpenEditorData_BareSqlite(benchmark::State &state)
{
    openEditorDataBare(state, false);
}
void BM_OpenEditorData_BareWithSchema(benchmark::State &state)
{
    openEditorDataBare(state, true);
}

// The whole editor: the dialog with its controls, the category list it
// opens itself, and the tables the edit command opens.
void BM_OpenEditorDialog_Adapter(benchmark::State &state)
{
    store::Database db;
    db.setDirectory(sampleDirectory());
    db.connect();
    const QString key = target().key;
    for (auto _ : state) {
        editing::TfrmContact dlg(db, QString());
        dlg.tblCity().open();
        dlg.tblState().open();
        dlg.tblPostalCode().open();
        dlg.tblContact().setRange(QStringLiteral("ContactID"), key);
        dlg.tblContact().open();
        dlg.tblContact().locate(QStringLiteral("ContactID"), key);
        dlg.tblContact().edit();
        benchmark::DoNotOptimize(&dlg);
    }
}

// Each benchmark runs at least 0.5 s per repetition over five repetitions and only the aggregates
// are printed; Reporter picks the median out of them.
#define RUN(f) BENCHMARK(f)->Unit(benchmark::kMillisecond)->MinTime(0.5)->Repetitions(5)->ReportAggregatesOnly(true)
RUN(BM_ReopenAndPosition_Adapter);
RUN(BM_ReopenAndPosition_BareSqlite);
RUN(BM_OpenEditorData_Adapter);
RUN(BM_OpenEditorData_BareSqlite);
RUN(BM_OpenEditorData_BareWithSchema);
RUN(BM_OpenEditorDialog_Adapter);

class Reporter : public benchmark::ConsoleReporter {
public:
    // Records the median's real and CPU time, in milliseconds, before the usual console output;
    // other aggregates are only printed.
    void ReportRuns(const std::vector<Run> &runs) override
    {
        for (const Run &r : runs)
            if (r.run_type == Run::RT_Aggregate && r.aggregate_name == "median") {
                g_ms[r.run_name.function_name] = r.GetAdjustedRealTime();
                g_cpu[r.run_name.function_name] = r.GetAdjustedCPUTime();
            }
        ConsoleReporter::ReportRuns(runs);
    }
};

} // namespace

int main(int argc, char **argv)
{
    // Set before QApplication is built so the editor dialog can be created without a display.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    const Target &t = target(); // outside the timings
    std::fprintf(stderr, "Contact %s at row %d of the list, %d notes\n", qPrintable(t.key), t.row, t.notes);
    Reporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    // Prints a summary line only when both benchmarks ran (a --benchmark_filter can leave either
    // out) and the bare median is positive; the CPU ratio falls back to 0 when the bare CPU median
    // is 0. For example, 13 ms against 10 ms prints ratio 1.30.
    auto line = [](const char *label, const char *adapter, const char *bare, const char *target) {
        const auto a = g_ms.find(adapter), b = g_ms.find(bare);
        if (a == g_ms.end() || b == g_ms.end() || b->second <= 0)
            return;
        const double ca = g_cpu[adapter], cb = g_cpu[bare];
        std::printf("  %-30s adapter %9.3f ms, bare %9.3f ms, ratio %.2f; CPU %9.3f / %9.3f ms, ratio %.2f "
                    "(target <= %s)\n",
                    label, a->second, b->second, a->second / b->second, ca, cb, cb > 0 ? ca / cb : 0.0, target);
    };
    std::printf("\nMedians over %d contacts:\n", kContacts);
    line("list reopened and positioned", "BM_ReopenAndPosition_Adapter", "BM_ReopenAndPosition_BareSqlite", "1.30");
    line("editor's data opened", "BM_OpenEditorData_Adapter", "BM_OpenEditorData_BareSqlite", "1.50");
    line("bare reads + schema reads (info)", "BM_OpenEditorData_BareWithSchema", "BM_OpenEditorData_BareSqlite", "-");
    // The whole dialog is set against the bare data reads alone, so its ratio includes the widget
    // costs; it carries no target.
    line("whole editor dialog (info)", "BM_OpenEditorDialog_Adapter", "BM_OpenEditorData_BareSqlite", "-");
    return 0;
}
