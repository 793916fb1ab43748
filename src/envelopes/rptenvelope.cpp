/*
 * Builds the envelope report in its constructor. A query dataset derives five calculated fields,
 * A1 to A5, from each record through addressLines(), and five rotated text items bound to those
 * fields sit side by side across the page. The destructor removes the preview and the built pages
 * and detaches the dataset, so the unique_ptr destroys the query only once nothing refers to it.
 */
#include "envelopes/rptenvelope.h"

#include "envelopes/envelopetext.h"
#include "envelopes/preview.h"
#include "store/engine.h"

namespace envelopes {

namespace {
// Geometry in tenths of a millimetre.
constexpr double kPageWidth = 920.75;
constexpr double kPageHeight = 1841.5;
constexpr double kBandHeight = 1844.146;
constexpr double kItemWidth = 50.271;
constexpr double kItemHeight = 1137.708;
constexpr double kItemTop = 701.146;
constexpr double kItemLefts[5] = {542.396, 489.479, 436.562, 383.646, 330.729};
constexpr int kItemAngle = 2700;
} // namespace

TrptEnvelope::TrptEnvelope(store::Database &db, QObject *parent)
    : Report(parent), qry_(std::make_unique<store::QueryDataset>(db))
{
    setObjectName(QStringLiteral("rptEnvelope"));
    qry_->setObjectName(QStringLiteral("qry"));
    qry_->setSql(wizardBaseQuery());
    for (int i = 1; i <= 5; ++i)
        qry_->addCalcField(QStringLiteral("A%1").arg(i));
    qry_->onCalcFields = [](store::QueryDataset::CalcRow &row) {
        // addressLines() gives exactly five lines; lines[0] goes to A1 and lines[4] to A5.
        const std::array<QString, 5> lines = addressLines(row.field);
        for (int i = 0; i < 5; ++i)
            row.set(QStringLiteral("A%1").arg(i + 1), lines[size_t(i)]);
    };
    setDataset(qry_.get());
    setPageSize(QSizeF(kPageWidth, kPageHeight));
    setBandHeight(kBandHeight);
    setBandColor(Qt::white);
    QFont font(QStringLiteral("Tahoma"));
    font.setPointSize(10);
    font.setBold(true);
    for (int i = 0; i < 5; ++i) {
        TextItem item;
        item.rect = QRectF(kItemLefts[i], kItemTop, kItemWidth, kItemHeight);
        item.expression = QStringLiteral("qry.A%1").arg(i + 1);
        item.font = font;
        item.angle = kItemAngle;
        items().append(item);
    }
    printerSettings = PrinterSettings{};
    printerSettings.paperSize = PaperSize::Custom;
    printerSettings.bin = PaperBin::Auto;
}

TrptEnvelope::~TrptEnvelope()
{
    // The pages and the preview go before the query they were built from.
    delete previewWindow();
    clearPages();
    setDataset(nullptr);
}

} // namespace envelopes
