// The data grid over 100,000 rows against a bare QTableView over a minimal
// table model of the same rows, in the same process: painting the visible
// rows, jumping to rows far apart (scroll and paint), and a reload of all
// rows (model reset). The grid should cost about what the bare view costs
// however many rows there are. Run with QT_QPA_PLATFORM=offscreen.
#include "contacts/datagrid.h"
#include "store/engine.h"
#include "store/rowstore.h"

#include <QAbstractTableModel>
#include <QApplication>
#include <QHeaderView>
#include <QPixmap>
#include <QTableView>

#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <string>

namespace {

// Grid and bare model both use these sizes: 100,000 rows of six columns, 600,000 cells on each
// side.
constexpr int kRows = 100000;
constexpr int kColumns = 6;

// Every cell's text is distinct, built from column then row, so both sides paint the same texts at
// any row.
QByteArray cellText(int row, int column)
{
    return QStringLiteral("Cell %1 of row %2").arg(column).arg(row).toUtf8();
}

// Rows held in memory like a query's, without a database.
class MemoryDataset : public store::Dataset {
public:
    MemoryDataset(store::Database &db, int rows) : store::Dataset(db), count_(rows) {}
    // Signals a row change without touching the stored rows, so a reload times only the grid's
    // reaction.
    void reload() { emitRowsChanged(); }

protected:
    // Fills the column names F0 to F5 and a fresh RowStore, record by record, one cell per column
    // in order.
    void doOpen() override
    {
        for (int c = 0; c < kColumns; ++c)
            names_ << QStringLiteral("F%1").arg(c);
        rows_ = std::make_unique<store::RowStore>(kColumns);
        for (int r = 0; r < count_; ++r) {
            rows_->beginRecord();
            for (int c = 0; c < kColumns; ++c) {
                const QByteArray b = cellText(r, c);
                rows_->addCell(b.constData(), std::size_t(b.size()));
            }
            rows_->endRecord();
        }
    }

private:
    int count_;
};

// The baseline: the same texts from a vector, through the plainest model.
class BareModel : public QAbstractTableModel {
public:
    // All cells are built up front into one flat row-major vector: cell (r, c) sits at r * 6 + c,
    // so row 2, column 3 is at 15.
    explicit BareModel(int rows)
    {
        cells_.reserve(std::size_t(rows) * kColumns);
        for (int r = 0; r < rows; ++r)
            for (int c = 0; c < kColumns; ++c)
                cells_.push_back(cellText(r, c));
        rows_ = rows;
    }
    // An empty reset: the cells stay, but the view drops and requeries everything, the counterpart
    // of MemoryDataset::reload.
    void reload()
    {
        beginResetModel();
        endResetModel();
    }
    // A valid parent asks for children, which a flat table answers with 0.
    int rowCount(const QModelIndex &p = {}) const override { return p.isValid() ? 0 : rows_; }
    int columnCount(const QModelIndex &p = {}) const override { return p.isValid() ? 0 : kColumns; }
    QVariant data(const QModelIndex &i, int role) const override
    {
        if (role != Qt::DisplayRole)
            return {};
        // The text is converted to a QString on every call; nothing is cached.
        const QByteArray &b = cells_[std::size_t(i.row()) * kColumns + std::size_t(i.column())];
        return QString::fromUtf8(b);
    }

private:
    std::vector<QByteArray> cells_;
    int rows_ = 0;
};

// ds is declared after db and grid after ds, so grid is destroyed first while the dataset it shows
// still exists.
struct GridSetup {
    store::Database db;
    MemoryDataset ds{db, kRows};
    contacts::DataGrid grid;
    GridSetup()
    {
        QStringList list;
        for (int c = 0; c < kColumns; ++c)
            list << QStringLiteral("F%1\t16\tField %1\tF").arg(c);
        grid.setColumnList(list);
        grid.setDataset(&ds);
        ds.open();
        grid.resize(1000, 600);
        grid.show();
    }
};

struct BareSetup {
    BareModel model{kRows};
    QTableView view;
    BareSetup()
    {
        view.setModel(&model);
        view.setSelectionBehavior(QAbstractItemView::SelectRows);
        // Fixed row heights spare the view from sizing rows by their contents.
        view.verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
        view.resize(1000, 600);
        view.show();
    }
};

GridSetup *g_grid = nullptr;
BareSetup *g_bare = nullptr;
std::map<std::string, double> g_ms;

// Renders the viewport into an offscreen pixmap of its own size; the cacheKey is passed on only so
// the render is not dropped.
void paint(QWidget *viewport)
{
    QPixmap pm(viewport->size());
    viewport->render(&pm);
    benchmark::DoNotOptimize(pm.cacheKey());
}

void BM_Paint_Grid(benchmark::State &state)
{
    for (auto _ : state)
        paint(g_grid->grid.viewport());
}
void BM_Paint_Bare(benchmark::State &state)
{
    for (auto _ : state)
        paint(g_bare->view.viewport());
}

// Jumps through rows far apart: current row, scroll, paint.
void BM_Jump_Grid(benchmark::State &state)
{
    int row = 0;
    for (auto _ : state) {
        // 37813 shares no factor with 100,000, so the steps visit every row before repeating:
        // 37813, 75626, 13439, 51252, and so on.
        row = (row + 37813) % kRows;
        g_grid->ds.moveTo(row);
        paint(g_grid->grid.viewport());
    }
}
void BM_Jump_Bare(benchmark::State &state)
{
    int row = 0;
    for (auto _ : state) {
        row = (row + 37813) % kRows;
        g_bare->view.selectRow(row);
        paint(g_bare->view.viewport());
    }
}

void BM_Reload_Grid(benchmark::State &state)
{
    for (auto _ : state) {
        g_grid->ds.reload();
        paint(g_grid->grid.viewport());
    }
}
void BM_Reload_Bare(benchmark::State &state)
{
    for (auto _ : state) {
        g_bare->model.reload();
        paint(g_bare->view.viewport());
    }
}

BENCHMARK(BM_Paint_Grid)->Unit(benchmark::kMicrosecond)->Repetitions(5)->ReportAggregatesOnly(true);
BENCHMARK(BM_Paint_Bare)->Unit(benchmark::kMicrosecond)->Repetitions(5)->ReportAggregatesOnly(true);
BENCHMARK(BM_Jump_Grid)->Unit(benchmark::kMicrosecond)->Repetitions(5)->ReportAggregatesOnly(true);
BENCHMARK(BM_Jump_Bare)->Unit(benchmark::kMicrosecond)->Repetitions(5)->ReportAggregatesOnly(true);
BENCHMARK(BM_Reload_Grid)->Unit(benchmark::kMicrosecond)->Repetitions(5)->ReportAggregatesOnly(true);
BENCHMARK(BM_Reload_Bare)->Unit(benchmark::kMicrosecond)->Repetitions(5)->ReportAggregatesOnly(true);

class Reporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run> &runs) override
    {
        for (const Run &r : runs) {
            // Values are microseconds under the kMicrosecond unit; dividing by 1000 gives the
            // milliseconds printed in the summary.
            if (r.aggregate_name == "median")
                g_ms[r.run_name.function_name] = r.GetAdjustedRealTime() / 1000.0;
        }
        ConsoleReporter::ReportRuns(runs);
    }
};

} // namespace

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    // Both setups live on main's stack and are published through the globals; the benchmarks
    // dereference them, so they must exist before the runs start.
    GridSetup grid;
    BareSetup bare;
    g_grid = &grid;
    g_bare = &bare;
    // Lets the pending show and layout events run so the first timed paint does not pay for them.
    app.processEvents();

    Reporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();

    std::printf("\nData grid against a bare QTableView, %d rows x %d columns (medians, ms):\n", kRows, kColumns);
    for (const char *what : {"Paint", "Jump", "Reload"}) {
        const auto a = g_ms.find(std::string("BM_") + what + "_Grid");
        const auto b = g_ms.find(std::string("BM_") + what + "_Bare");
        // A pair is skipped when either was filtered out or the bare median is not positive.
        if (a == g_ms.end() || b == g_ms.end() || b->second <= 0)
            continue;
        std::printf("  %-7s grid %8.3f  bare %8.3f  ratio %5.2f\n", what, a->second, b->second, a->second / b->second);
    }
    return 0;
}
