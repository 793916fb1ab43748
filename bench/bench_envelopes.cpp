// Envelopes for 1,000 picked contacts: the envelope report generated from its
// query and exported to PDF, against QPdfWriter drawing the same 5,000
// rotated address lines directly in the same process. Also how soon the
// preview shows its first page compared with the last one's arrival.
#include "sample.h"

#include "envelopes/envelopetext.h"
#include "envelopes/preview.h"
#include "envelopes/rptenvelope.h"
#include "store/engine.h"
#include "store/schema.h"
#include "support/fakemodaldialogs.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QPageLayout>
#include <QPageSize>
#include <QPainter>
#include <QPdfWriter>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <string>

namespace {

// One envelope page per row of the envelope query; main's summary reports g_lines.size() pages and
// five times that many address lines.
constexpr int kContacts = 1000;
// g_dir owns the directory that holds g_db's files, so main deletes g_db before g_dir.
QTemporaryDir *g_dir = nullptr;
store::Database *g_db = nullptr;
// The ContactID of every row the wizard's base query returns, passed to envelopeQuery by every
// benchmark and by the preview runs.
QStringList g_ids;
std::vector<std::array<QString, 5>> g_lines; // the address lines of the picked contacts, in report order
// Median real time in milliseconds per benchmark function name, filled by Reporter; only
// benchmarks run with repetitions and aggregates-only reporting get an entry.
std::map<std::string, double> g_ms;

// Must run after QApplication exists and before any benchmark, since they all read g_db, g_ids or
// g_lines.
void setUp()
{
    g_dir = new QTemporaryDir;
    store::createDatabase(g_dir->path());
    g_db = new store::Database;
    g_db->setDirectory(g_dir->path());
    g_db->connect();
    sample::fill(*g_db, kContacts);
    store::QueryDataset q(*g_db);
    q.setSql(envelopes::wizardBaseQuery());
    q.open();
    for (q.first(); !q.eof(); q.next())
        g_ids << q.fieldText(QStringLiteral("ContactID"));
    // Fields A1 to A5 of each row are captured once here, so BM_BareQPdfWriter draws the same
    // texts without querying.
    envelopes::TrptEnvelope r(*g_db);
    r.qry().setSql(envelopes::envelopeQuery(g_ids));
    r.qry().open();
    for (r.qry().first(); !r.qry().eof(); r.qry().next()) {
        std::array<QString, 5> a;
        for (int i = 0; i < 5; ++i)
            a[size_t(i)] = r.qry().fieldText(QStringLiteral("A%1").arg(i + 1));
        g_lines.push_back(a);
    }
}

void BM_EnvelopeReportToPdf(benchmark::State &state)
{
    const QString file = g_dir->filePath(QStringLiteral("report.pdf"));
    int pages = 0;
    // A fresh report each iteration, so opening the query, laying out the pages and the export are
    // all timed; the file is overwritten each time and the counters keep the last iteration's
    // values.
    for (auto _ : state) {
        envelopes::TrptEnvelope r(*g_db);
        r.qry().setSql(envelopes::envelopeQuery(g_ids));
        r.qry().open();
        r.setTitle(QStringLiteral("Envelopes"));
        r.generate();
        r.exportTo(envelopes::ExportKind::Pdf, file);
        pages = r.pageCount();
    }
    state.counters["pages"] = pages;
    state.counters["bytes"] = double(QFile(file).size());
}

// The parts of A: the query and the pages, without the export.
void BM_EnvelopeReportPagesOnly(benchmark::State &state)
{
    for (auto _ : state) {
        envelopes::TrptEnvelope r(*g_db);
        r.qry().setSql(envelopes::envelopeQuery(g_ids));
        r.qry().open();
        r.generate();
        benchmark::DoNotOptimize(r.pageCount());
    }
}

// The same texts, font, rotation and page size, drawn straight onto the writer.
void BM_BareQPdfWriter(benchmark::State &state)
{
    const QString file = g_dir->filePath(QStringLiteral("bare.pdf"));
    const double lefts[5] = {542.396, 489.479, 436.562, 383.646, 330.729};
    for (auto _ : state) {
        QPdfWriter writer(file);
        // With resolution 96, scale below is 96/254 ≈ 0.378, so drawing units are 1/254 inch and
        // the font's 10 × 254/96 ≈ 26.46 points come out at 10 points.
        writer.setResolution(96);
        writer.setPageLayout(
            QPageLayout(QPageSize(QSizeF(92.075, 184.15), QPageSize::Millimeter, QString(), QPageSize::ExactMatch),
                        QPageLayout::Portrait, QMarginsF()));
        QPainter p(&writer);
        const double scale = writer.resolution() / 254.0;
        QFont font(QStringLiteral("Tahoma"));
        font.setBold(true);
        font.setPointSizeF(10 * 254.0 / 96);
        // One page per captured row; newPage is called only between pages, since the writer begins
        // with its first page open.
        for (size_t page = 0; page < g_lines.size(); ++page) {
            if (page > 0)
                writer.newPage();
            // The save/restore pairs per page and per line keep the scale and each line's
            // translate and rotate from piling up.
            p.save();
            p.scale(scale, scale);
            p.setFont(font);
            for (int i = 0; i < 5; ++i) {
                // Empty address lines are skipped, so a row can give fewer than five drawn texts.
                if (g_lines[page][size_t(i)].isEmpty())
                    continue;
                p.save();
                p.translate(lefts[i] + 50.271, 701.146);
                // After rotate(90) the x axis points down the page, so the rectangle's width runs
                // downward from the translated point.
                p.rotate(90);
                p.drawText(QRectF(0, 0, 1137.708, 50.271), Qt::AlignLeft | Qt::AlignTop | Qt::TextSingleLine,
                           g_lines[page][size_t(i)]);
                p.restore();
            }
            p.restore();
        }
        p.end();
    }
    state.counters["bytes"] = double(QFile(file).size());
}

// Five repetitions with aggregates only give the median that Reporter records for main's ratio.
BENCHMARK(BM_EnvelopeReportToPdf)
    ->Unit(benchmark::kMillisecond)
    ->MinTime(2.0)
    ->Repetitions(5)
    ->ReportAggregatesOnly(true);
// No repetitions, so no median reaches g_ms; its times appear only in the console output.
BENCHMARK(BM_EnvelopeReportPagesOnly)->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK(BM_BareQPdfWriter)->Unit(benchmark::kMillisecond)->MinTime(2.0)->Repetitions(5)->ReportAggregatesOnly(true);

class Reporter : public benchmark::ConsoleReporter {
public:
    // Records medians, then passes the runs on to the console output unchanged.
    void ReportRuns(const std::vector<Run> &runs) override
    {
        for (const Run &r : runs)
            if (r.run_type == Run::RT_Aggregate && r.aggregate_name == "median")
                g_ms[r.run_name.function_name] = r.GetAdjustedRealTime();
        ConsoleReporter::ReportRuns(runs);
    }
};

// The preview over the same report: when page 1 shows, when the last page
// arrives (medians of five runs).
void previewTimes(double &firstMs, double &lastMs)
{
    std::vector<double> firsts, lasts;
    // Five runs; after sorting, the element at index 5 / 2 = 2 is the median.
    for (int run = 0; run < 5; ++run) {
        envelopes::TrptEnvelope r(*g_db);
        r.qry().setSql(envelopes::envelopeQuery(g_ids));
        r.qry().open();
        r.setTitle(QStringLiteral("Envelopes"));
        QElapsedTimer t;
        double first = -1, last = -1;
        FakeModalDialogs modal;
        const ScopedModalDialogs installed(modal);
        // The window is the context of both connections, so they end with it; the loop pumps
        // events until generation has stopped and finished has set last.
        modal.driveWindow = [&](QWidget &window) {
            auto &w = static_cast<envelopes::TQRStandardPreview &>(window);
            QObject::connect(&r, &envelopes::Report::pageAdded, &w, [&] {
                // Only the first pageAdded seen while the preview is on page 1 sets first.
                if (first < 0 && w.pageNumber() == 1)
                    first = t.nsecsElapsed() / 1e6;
            });
            QObject::connect(&r, &envelopes::Report::finished, &w, [&] { last = t.nsecsElapsed() / 1e6; });
            while (r.generating() || last < 0)
                QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
        };
        // Started just before preview(), so both times include building the preview window.
        t.start();
        r.preview();
        firsts.push_back(first);
        lasts.push_back(last);
    }
    std::sort(firsts.begin(), firsts.end());
    std::sort(lasts.begin(), lasts.end());
    firstMs = firsts[firsts.size() / 2];
    lastMs = lasts[lasts.size() / 2];
}

} // namespace

int main(int argc, char **argv)
{
    // An existing QT_QPA_PLATFORM is kept; otherwise the offscreen platform lets the widgets and
    // the preview run without a display.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    // Exit code 1 for arguments that neither Qt nor the benchmark library consumed.
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    setUp();
    Reporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    const auto a = g_ms.find("BM_EnvelopeReportToPdf"), b = g_ms.find("BM_BareQPdfWriter");
    // The ratio prints only when both medians exist, for example when a benchmark filter left both
    // benchmarks in, and the divisor is positive.
    if (a != g_ms.end() && b != g_ms.end() && b->second > 0) {
        std::printf("\nEnvelopes for %d picked contacts (%zu pages, %zu address lines), medians:\n", kContacts,
                    g_lines.size(), g_lines.size() * 5);
        std::printf("  A report: query, pages recorded, PDF export : %8.1f ms\n", a->second);
        std::printf("  B bare QPdfWriter, the same rotated texts   : %8.1f ms\n", b->second);
        std::printf("  ratio A/B                                   : %8.2f (target <= 1.50)\n", a->second / b->second);
    }
    double first = 0, last = 0;
    // The preview timing runs after all benchmarks, whatever filter was given.
    previewTimes(first, last);
    std::printf("\nPreview of the same report, from the start of the preview (medians of 5):\n");
    std::printf("  page 1 shown   : %8.1f ms\n", first);
    std::printf("  last page there: %8.1f ms\n", last);
    // The database goes before the directory that holds its files.
    delete g_db;
    delete g_dir;
    return 0;
}
