// The contact list's query over 100,000 contacts: the adapter's QueryDataset
// (rows held ready for the grid) against the bare SQLite C API stepping the
// same statement over the same attached files in the same process.
#include "sample.h"

#include "store/engine.h"
#include "store/schema.h"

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

const QStringList kContactList = {
    QStringLiteral("SELECT *"),
    QStringLiteral("FROM Contact LEFT OUTER JOIN City ON Contact.CityID = City.CityID"),
    QStringLiteral("LEFT OUTER JOIN State ON Contact.StateID = State.StateID"),
    QStringLiteral("LEFT OUTER JOIN Postal ON Contact.PostalID = Postal.PostalID"),
    QStringLiteral("LEFT OUTER JOIN Category ON Contact.CategoryID = Category.CategoryID"),
    QStringLiteral("ORDER BY Contact.BusinessName ASC")};

// The sample database, made once and kept in the temporary directory for
// later runs (the sample is deterministic; a marker file says it is whole).
QString sampleDirectory()
{
    static const QString dir = [] {
        const QString d = QDir::tempPath() + QStringLiteral("/pellamy-bench-%1-v1").arg(kContacts);
        const QString marker = d + QStringLiteral("/complete");
        if (QFileInfo::exists(marker))
            return d;
        QDir(d).removeRecursively();
        std::fprintf(stderr, "Creating a %d-contact sample database in %s ...\n", kContacts, qPrintable(d));
        store::createDatabase(d);
        {
            store::Database db;
            db.setDirectory(d);
            db.connect();
            sample::fill(db, kContacts);
        }
        QFile f(marker);
        if (!f.open(QIODevice::WriteOnly))
            std::fprintf(stderr, "cannot write %s\n", qPrintable(marker));
        return d;
    }();
    return dir;
}

std::map<std::string, double> g_ms; // median milliseconds per benchmark
std::size_t g_heldBytes = 0;
int g_rows = 0;

void BM_ContactList_Adapter(benchmark::State &state)
{
    store::Database db;
    db.setDirectory(sampleDirectory());
    db.connect();
    store::QueryDataset q(db);
    q.setSql(kContactList);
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
void BM_ContactList_BareSqlite(benchmark::State &state)
{
    const QString dir = sampleDirectory();
    sqlite3 *db = nullptr;
    check(db, sqlite3_open_v2(":memory:", &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_URI, nullptr));
    const QByteArray sql = store::translateSql(kContactList.join(u'\n')).toUtf8();
    const char *tables[] = {"category", "city", "contact", "postal", "state"};
    std::size_t sink = 0;
    long rows = 0;
    for (auto _ : state) {
        for (const char *t : tables) {
            const QByteArray uri = "file:" + QUrl::toPercentEncoding(dir + u'/' + QLatin1String(t) + ".dat", "/")
                + "?mode=rw";
            sqlite3_stmt *st = nullptr;
            check(db, sqlite3_prepare_v2(db, (QByteArray("ATTACH DATABASE ?1 AS \"") + t + "\"").constData(), -1,
                                         &st, nullptr));
            sqlite3_bind_text(st, 1, uri.constData(), int(uri.size()), SQLITE_TRANSIENT);
            check(db, sqlite3_step(st));
            sqlite3_finalize(st);
            check(db, sqlite3_exec(db, (QByteArray("PRAGMA \"") + t + "\".journal_mode = DELETE").constData(),
                                   nullptr, nullptr, nullptr));
        }
        sqlite3_stmt *st = nullptr;
        check(db, sqlite3_prepare_v2(db, sql.constData(), int(sql.size()), &st, nullptr));
        const int n = sqlite3_column_count(st);
        rows = 0;
        int rc;
        while ((rc = sqlite3_step(st)) == SQLITE_ROW) {
            for (int c = 0; c < n; ++c) {
                const unsigned char *p = sqlite3_column_text(st, c);
                sink += std::size_t(sqlite3_column_bytes(st, c)) + (p ? p[0] : 0);
            }
            ++rows;
        }
        check(db, rc);
        sqlite3_finalize(st);
        for (const char *t : tables)
            check(db, sqlite3_exec(db, (QByteArray("DETACH DATABASE \"") + t + "\"").constData(), nullptr,
                                   nullptr, nullptr));
        benchmark::DoNotOptimize(sink);
    }
    sqlite3_close(db);
    state.counters["rows"] = double(rows);
}

BENCHMARK(BM_ContactList_Adapter)->Unit(benchmark::kMillisecond)->MinTime(1.0)->Repetitions(5)->ReportAggregatesOnly(true);
BENCHMARK(BM_ContactList_BareSqlite)->Unit(benchmark::kMillisecond)->MinTime(1.0)->Repetitions(5)->ReportAggregatesOnly(true);

// Console output as usual, plus the medians for the summary.
class Reporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run> &runs) override
    {
        for (const Run &r : runs) {
            if (r.run_type == Run::RT_Aggregate && r.aggregate_name == "median")
                g_ms[r.run_name.function_name] = r.GetAdjustedRealTime();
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
        std::printf("\nContact list, %d contacts, 6-line contact join ordered by business name (medians):\n",
                    g_rows);
        std::printf("  A adapter QueryDataset, rows held for the grid : %8.1f ms\n", a->second);
        std::printf("  B bare sqlite3 C API, every column read       : %8.1f ms\n", b->second);
        std::printf("  ratio A/B                                      : %8.2f (target <= 1.30)\n",
                    a->second / b->second);
        std::printf("  memory held by the result                      : %8.1f MB (%zu bytes, %.0f bytes per contact)\n",
                    double(g_heldBytes) / 1e6, g_heldBytes, g_rows ? double(g_heldBytes) / g_rows : 0.0);
    }
    return 0;
}
