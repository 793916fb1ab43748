// The contact list's query over 100,000 contacts: the adapter's QueryDataset
// (rows held ready for the grid), and the list re-sorted from a sort order
// text, each against the bare SQLite C API stepping the same statement over
// the same attached files in the same process.
#include "benchsample.h"

#include "records/contactlist.h"
#include "contacts/incrementalsearch.h"
#include "contacts/titlesort.h"

#include "store/engine.h"
#include "store/schema.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QUrl>

#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <cstdio>
#include <cstring>
#include <map>
#include <string>

namespace {

constexpr int kContacts = 100000;

const QStringList kContactList = contacts::contactListSql();
// The sort orders re-applied: the built-in one and a three-key one.
const QString kBuiltInSpec = QStringLiteral("\"Contact.BusinessName= ASC\"");
const QString kThreeKeySpec = QStringLiteral(
    "\"City.City= ASC\";\"Contact.LastName= ASC\";\"Contact.FirstName= DESC\"");

QString sampleDirectory()
{
    static const QString dir = benchsample::directory(kContacts);
    return dir;
}

std::map<std::string, double> g_ms; // median milliseconds per benchmark
std::size_t g_heldBytes = 0;
int g_rows = 0;

// The contact list's query over the sample database, not yet open.
struct SampleList {
    store::Database db;
    store::QueryDataset q{db};
    SampleList()
    {
        db.setDirectory(sampleDirectory());
        db.connect();
        q.setSql(kContactList);
    }
};

void BM_ContactList_Adapter(benchmark::State &state)
{
    SampleList list;
    store::QueryDataset &q = list.q;
    for (auto _ : state) {
        q.close();
        q.open();
        benchmark::DoNotOptimize(q.raw(q.recordCount() - 1, 0).data());
    }
    g_rows = q.recordCount();
    g_heldBytes = q.memoryUsage();
    state.counters["rows"] = double(g_rows);
    state.counters["held_bytes"] = double(g_heldBytes);
    state.counters["bytes_per_contact"] = double(g_heldBytes) / double(g_rows);
}

void check(sqlite3 *db, int rc)
{
    if (rc != SQLITE_OK && rc != SQLITE_DONE && rc != SQLITE_ROW) {
        std::fprintf(stderr, "sqlite: %s\n", sqlite3_errmsg(db));
        std::abort();
    }
}

// The same statement on the C API: attach each file as the adapter does
// (URI, mode=rw, rollback journal), step every row, read every column's text.
// With a key, the run alternates between orderLine and second (as clicks on
// one title do) and scans the rows for the key in the first column.
void bareRun(benchmark::State &state, const QString &orderLine, const QString &second = QString(),
             const QByteArray &key = QByteArray())
{
    const QString dir = sampleDirectory();
    sqlite3 *db = nullptr;
    check(db, sqlite3_open_v2(":memory:", &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_URI, nullptr));
    QStringList lines = kContactList;
    lines.last() = orderLine;
    const QByteArray sqlA = store::translateSql(lines.join(u'\n')).toUtf8();
    lines.last() = second.isEmpty() ? orderLine : second;
    const QByteArray sqlB = store::translateSql(lines.join(u'\n')).toUtf8();
    long iteration = 0;
    long found = -1;
    const char *tables[] = {"category", "city", "contact", "postal", "state"};
    std::size_t sink = 0;
    long rows = 0;
    for (auto _ : state) {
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
        const QByteArray &sql = (iteration++ % 2 == 0) ? sqlA : sqlB;
        sqlite3_stmt *st = nullptr;
        check(db, sqlite3_prepare_v2(db, sql.constData(), int(sql.size()), &st, nullptr));
        const int n = sqlite3_column_count(st);
        rows = 0;
        found = -1;
        int rc;
        while ((rc = sqlite3_step(st)) == SQLITE_ROW) {
            for (int c = 0; c < n; ++c) {
                const unsigned char *p = sqlite3_column_text(st, c);
                sink += std::size_t(sqlite3_column_bytes(st, c)) + (p ? p[0] : 0);
            }
            if (!key.isEmpty() && found < 0 && sqlite3_column_bytes(st, 0) == key.size() &&
                std::memcmp(sqlite3_column_text(st, 0), key.constData(), std::size_t(key.size())) == 0)
                found = rows;
            ++rows;
        }
        benchmark::DoNotOptimize(found);
        check(db, rc);
        sqlite3_finalize(st);
        for (const char *t : tables)
            check(db, sqlite3_exec(db, (QByteArray("DETACH DATABASE \"") + t + "\"").constData(), nullptr, nullptr,
                                   nullptr));
        benchmark::DoNotOptimize(sink);
    }
    sqlite3_close(db);
    state.counters["rows"] = double(rows);
}

void BM_ContactList_BareSqlite(benchmark::State &state)
{
    bareRun(state, kContactList.last());
}

// The list re-sorted through the sort order text, as the sort dialog and
// start-up do: close, rewrite the order line, reopen with rows held.
void BM_ApplySortSpec_Adapter(benchmark::State &state, const QString &spec)
{
    SampleList list;
    store::QueryDataset &q = list.q;
    for (auto _ : state) {
        contacts::ApplySortSpec(q, spec);
        benchmark::DoNotOptimize(q.raw(q.recordCount() - 1, 0).data());
    }
    state.counters["rows"] = double(q.recordCount());
    state.counters["bytes_per_contact"] = double(q.memoryUsage()) / double(q.recordCount());
}

void BM_ApplySortSpec_BareSqlite(benchmark::State &state, const QString &spec)
{
    bareRun(state, contacts::orderLineFor(spec));
}

// A click on the "Business Name" title, again and again (descending,
// ascending, ...): requery and reposition on the contact that was current.
// The remembered contact is the one in the middle of the list.
QByteArray middleKey()
{
    SampleList list;
    list.q.open();
    const std::string_view key = list.q.raw(list.q.recordCount() / 2, list.q.fieldIndex(QStringLiteral("ContactID")));
    return QByteArray(key.data(), qsizetype(key.size()));
}

void BM_TitleClick_Adapter(benchmark::State &state)
{
    SampleList list;
    store::QueryDataset &q = list.q;
    q.open();
    const QString key = QString::fromUtf8(middleKey());
    q.locate(QStringLiteral("ContactID"), key);
    QString spec;
    for (auto _ : state) {
        contacts::titleClick(q, spec, QStringLiteral("BusinessName"));
        if (q.fieldText(QStringLiteral("ContactID")) != key)
            state.SkipWithError("lost the current contact");
    }
    state.counters["rows"] = double(q.recordCount());
}

void BM_TitleClick_BareSqlite(benchmark::State &state)
{
    bareRun(state, QStringLiteral("ORDER BY Contact.BusinessName DESC"),
            QStringLiteral("ORDER BY Contact.BusinessName ASC"), middleKey());
}

// One incremental-search match on the rows the list holds, in the built-in
// order: a text no row begins with (a whole scan), the last row's value (a
// whole scan with many near misses) and the first letter of the middle row.
struct SearchCase {
    SampleList list;
    int column = -1;
    QString noMatch, lastRow, middle;
    SearchCase()
    {
        list.q.open();
        column = list.q.fieldIndex(QStringLiteral("BusinessName"));
        const int n = list.q.recordCount();
        lastRow = list.q.text(n - 1, column).toUpper();
        middle = list.q.text(n / 2, column).left(1).toLower();
        // The last row's value with its last letter changed: no row begins with it.
        noMatch = list.q.text(n - 1, column) + QStringLiteral("#");
    }
};

SearchCase &searchCase()
{
    static SearchCase c;
    return c;
}

void BM_Search_Adapter(benchmark::State &state, int which)
{
    SearchCase &c = searchCase();
    const QString &text = which == 0 ? c.noMatch : which == 1 ? c.lastRow : c.middle;
    int row = 0;
    for (auto _ : state) {
        row = contacts::findPrefixRow(c.list.q, c.column, text);
        benchmark::DoNotOptimize(row);
    }
    const int expect = which == 0 ? -1 : which == 1 ? c.list.q.recordCount() - 1 : -2;
    if (expect != -2 && row != expect && !(which == 1 && row >= 0))
        state.SkipWithError("wrong row");
    state.counters["row"] = row;
}

// The bare baseline: an exact-case prefix compare over the same cells.
void BM_Search_BareScan(benchmark::State &state)
{
    SearchCase &c = searchCase();
    const QByteArray text = c.noMatch.toUtf8();
    int row = -1;
    for (auto _ : state) {
        row = -1;
        const int n = c.list.q.recordCount();
        for (int r = 0; r < n; ++r) {
            const std::string_view v = c.list.q.raw(r, c.column);
            if (v.size() >= std::size_t(text.size()) &&
                std::memcmp(v.data(), text.constData(), std::size_t(text.size())) == 0) {
                row = r;
                break;
            }
        }
        benchmark::DoNotOptimize(row);
    }
}

BENCHMARK(BM_TitleClick_Adapter)
    ->Unit(benchmark::kMillisecond)
    ->MinTime(1.0)
    ->Repetitions(5)
    ->ReportAggregatesOnly(true);
BENCHMARK(BM_TitleClick_BareSqlite)
    ->Unit(benchmark::kMillisecond)
    ->MinTime(1.0)
    ->Repetitions(5)
    ->ReportAggregatesOnly(true);
BENCHMARK_CAPTURE(BM_Search_Adapter, no_match, 0)
    ->Unit(benchmark::kMicrosecond)
    ->Repetitions(5)
    ->ReportAggregatesOnly(true);
BENCHMARK_CAPTURE(BM_Search_Adapter, last_row, 1)
    ->Unit(benchmark::kMicrosecond)
    ->Repetitions(5)
    ->ReportAggregatesOnly(true);
BENCHMARK_CAPTURE(BM_Search_Adapter, first_letter, 2)
    ->Unit(benchmark::kMicrosecond)
    ->Repetitions(5)
    ->ReportAggregatesOnly(true);
BENCHMARK(BM_Search_BareScan)->Unit(benchmark::kMicrosecond)->Repetitions(5)->ReportAggregatesOnly(true);

BENCHMARK(BM_ContactList_Adapter)
    ->Unit(benchmark::kMillisecond)
    ->MinTime(1.0)
    ->Repetitions(5)
    ->ReportAggregatesOnly(true);
BENCHMARK(BM_ContactList_BareSqlite)
    ->Unit(benchmark::kMillisecond)
    ->MinTime(1.0)
    ->Repetitions(5)
    ->ReportAggregatesOnly(true);
BENCHMARK_CAPTURE(BM_ApplySortSpec_Adapter, builtin, kBuiltInSpec)
    ->Unit(benchmark::kMillisecond)
    ->MinTime(1.0)
    ->Repetitions(5)
    ->ReportAggregatesOnly(true);
BENCHMARK_CAPTURE(BM_ApplySortSpec_BareSqlite, builtin, kBuiltInSpec)
    ->Unit(benchmark::kMillisecond)
    ->MinTime(1.0)
    ->Repetitions(5)
    ->ReportAggregatesOnly(true);
BENCHMARK_CAPTURE(BM_ApplySortSpec_Adapter, three_keys, kThreeKeySpec)
    ->Unit(benchmark::kMillisecond)
    ->MinTime(1.0)
    ->Repetitions(5)
    ->ReportAggregatesOnly(true);
BENCHMARK_CAPTURE(BM_ApplySortSpec_BareSqlite, three_keys, kThreeKeySpec)
    ->Unit(benchmark::kMillisecond)
    ->MinTime(1.0)
    ->Repetitions(5)
    ->ReportAggregatesOnly(true);

// Console output as usual, plus the medians for the summary.
class Reporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run> &runs) override
    {
        for (const Run &r : runs) {
            if (r.run_type == Run::RT_Aggregate && r.aggregate_name == "median")
                g_ms[r.run_name.function_name + (r.run_name.args.empty() ? "" : "/" + r.run_name.args)] =
                    r.GetAdjustedRealTime() / benchmark::GetTimeUnitMultiplier(r.time_unit) * 1e3;
        }
        ConsoleReporter::ReportRuns(runs);
    }
};

} // namespace

int main(int argc, char **argv)
{
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    sampleDirectory(); // outside the timings
    Reporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();

    const auto a = g_ms.find("BM_ContactList_Adapter");
    const auto b = g_ms.find("BM_ContactList_BareSqlite");
    if (a != g_ms.end() && b != g_ms.end() && b->second > 0) {
        std::printf("\nContact list, %d contacts, 6-line contact join ordered by business name (medians):\n", g_rows);
        std::printf("  A adapter QueryDataset, rows held for the grid : %8.1f ms\n", a->second);
        std::printf("  B bare sqlite3 C API, every column read       : %8.1f ms\n", b->second);
        std::printf("  ratio A/B                                      : %8.2f (target <= 1.30)\n",
                    a->second / b->second);
        std::printf("  memory held by the result                      : %8.1f MB (%zu bytes, %.0f bytes per contact)\n",
                    double(g_heldBytes) / 1e6, g_heldBytes, g_rows ? double(g_heldBytes) / g_rows : 0.0);
    }
    const auto ratio = [](const char *label, const std::string &adapter, const std::string &bare) {
        const auto x = g_ms.find(adapter), y = g_ms.find(bare);
        if (x == g_ms.end() || y == g_ms.end() || y->second <= 0)
            return;
        std::printf("  %-30s adapter %8.1f ms, bare %8.1f ms, ratio %.2f (target <= 1.30)\n", label, x->second,
                    y->second, x->second / y->second);
    };
    std::printf("\nRe-sorting the list from a sort order text (medians):\n");
    ratio("built-in order", "BM_ApplySortSpec_Adapter/builtin", "BM_ApplySortSpec_BareSqlite/builtin");
    ratio("three-key order", "BM_ApplySortSpec_Adapter/three_keys", "BM_ApplySortSpec_BareSqlite/three_keys");
    std::printf("\nTitle click on \"Business Name\": requery and reposition on the current contact (medians):\n");
    ratio("title click", "BM_TitleClick_Adapter", "BM_TitleClick_BareSqlite");
    std::printf("\nIncremental search, one match over the rows held (medians, target <= 2 ms):\n");
    for (const char *name : {"no_match", "last_row", "first_letter"}) {
        const auto x = g_ms.find(std::string("BM_Search_Adapter/") + name);
        if (x != g_ms.end())
            std::printf("  %-30s %8.3f ms\n", name, x->second);
    }
    if (const auto y = g_ms.find("BM_Search_BareScan"); y != g_ms.end())
        std::printf("  %-30s %8.3f ms (exact-case memcmp over the same cells)\n", "bare scan, no match", y->second);
    return 0;
}
