// Reading and writing note bodies as rich text beside a bare baseline: the
// same text put into a document as plain text. The ratio stays flat as the
// text grows when reading and writing take one pass.
#include "richtext/rtf.h"

#include <QGuiApplication>
#include <QTextDocument>

#include <benchmark/benchmark.h>

namespace {

// n runs that alternate between bold and plain, a paragraph every 100 runs.
QString sample(int n, QString *plain)
{
    QString rtf = QStringLiteral("{\\rtf1\\ansi\\deff0{\\fonttbl{\\f0 Tahoma;}}\\f0\\fs18 ");
    for (int i = 0; i < n; ++i) {
        rtf += i % 2 ? QStringLiteral("\\b0 word ") : QStringLiteral("\\b word ");
        *plain += QStringLiteral("word ");
        if (i % 100 == 99) {
            rtf += QStringLiteral("\\par ");
            *plain += u'\n';
        }
    }
    return rtf + u'}';
}

void BM_PlainTextBaseline(benchmark::State &state)
{
    QString plain;
    sample(int(state.range(0)), &plain);
    for (auto _ : state) {
        QTextDocument doc;
        doc.setPlainText(plain);
        benchmark::DoNotOptimize(doc.characterCount());
    }
}

void BM_ReadRtf(benchmark::State &state)
{
    QString plain;
    const QString rtf = sample(int(state.range(0)), &plain);
    for (auto _ : state) {
        QTextDocument doc;
        editing::fromRtf(rtf, &doc);
        benchmark::DoNotOptimize(doc.characterCount());
    }
}

void BM_WriteRtf(benchmark::State &state)
{
    QString plain;
    QTextDocument doc;
    editing::fromRtf(sample(int(state.range(0)), &plain), &doc);
    for (auto _ : state)
        benchmark::DoNotOptimize(editing::toRtf(doc).size());
}

} // namespace

BENCHMARK(BM_PlainTextBaseline)->Arg(1000)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReadRtf)->Arg(1000)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_WriteRtf)->Arg(1000)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);

int main(int argc, char **argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
