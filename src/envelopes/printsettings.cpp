/*
 * Turns a report's printer settings into numbered device-mode fields and puts them on a QPrinter.
 * deviceModeFields is where a driver's own codes override the values derived from the enums, and
 * both apply functions read the settings only through it. applyPrinterSettings sets the paper
 * through applyPaper first, then the paper source and duplex.
 */
#include "envelopes/printsettings.h"

#include <QPageLayout>
#include <QPageSize>
#include <QPrinter>

namespace envelopes {

// First and Upper share code 1, and Cassette and Last share 14; a value outside the enum falls
// back to 7, the automatic bin.
int binCode(PaperBin bin)
{
    switch (bin) {
    case PaperBin::First:
    case PaperBin::Upper:
        return 1;
    case PaperBin::Lower:
        return 2;
    case PaperBin::Middle:
        return 3;
    case PaperBin::Manual:
        return 4;
    case PaperBin::Envelope:
        return 5;
    case PaperBin::EnvelopeManual:
        return 6;
    case PaperBin::Auto:
        return 7;
    case PaperBin::Tractor:
        return 8;
    case PaperBin::SmallFormat:
        return 9;
    case PaperBin::LargeFormat:
        return 10;
    case PaperBin::LargeCapacity:
        return 11;
    case PaperBin::Cassette:
    case PaperBin::Last:
        return 14;
    }
    return 7;
}

DeviceModeFields deviceModeFields(const PrinterSettings &s)
{
    DeviceModeFields f;
    // A nonzero extendedDuplex wins; otherwise duplex on gives 3 (horizontal) and off gives 1.
    f.duplex = s.extendedDuplex != 0 ? s.extendedDuplex : (s.duplex ? 3 : 1);
    f.orientation = s.landscape ? 2 : 1;
    // For example, customBin 0 with bin Lower gives 2.
    f.defaultSource = s.customBin != 0 ? s.customBin : binCode(s.bin);
    f.paperSize = s.customPaper != 0 ? s.customPaper : int(s.paperSize);
    return f;
}

namespace {
// Code 7 and every code not listed, including a driver's own bin codes, become QPrinter::Auto.
QPrinter::PaperSource sourceFor(int code)
{
    switch (code) {
    case 1:
        return QPrinter::Upper;
    case 2:
        return QPrinter::Lower;
    case 3:
        return QPrinter::Middle;
    case 4:
        return QPrinter::Manual;
    case 5:
        return QPrinter::Envelope;
    case 6:
        return QPrinter::EnvelopeManual;
    case 8:
        return QPrinter::Tractor;
    case 9:
        return QPrinter::SmallFormat;
    case 10:
        return QPrinter::LargeFormat;
    case 11:
        return QPrinter::LargeCapacity;
    case 14:
        return QPrinter::Cassette;
    default:
        return QPrinter::Auto;
    }
}
} // namespace

void applyPaper(const PrinterSettings &s, const QSizeF &pageSizeMm, QPrinter &printer)
{
    const DeviceModeFields f = deviceModeFields(s);
    QPageSize size;
    // Only the A4 (9) and Letter (1) codes get named sizes; Custom (256) and any other customPaper
    // code use pageSizeMm exactly.
    if (f.paperSize == int(PaperSize::A4))
        size = QPageSize(QPageSize::A4);
    else if (f.paperSize == int(PaperSize::Letter))
        size = QPageSize(QPageSize::Letter);
    else
        size = QPageSize(pageSizeMm, QPageSize::Millimeter, QString(), QPageSize::ExactMatch);
    printer.setPageSize(size);
    printer.setPageOrientation(f.orientation == 2 ? QPageLayout::Landscape : QPageLayout::Portrait);
    printer.setPageMargins(QMarginsF(0, 0, 0, 0), QPageLayout::Millimeter);
    printer.setFullPage(true);
}

void applyPrinterSettings(const PrinterSettings &s, const QSizeF &pageSizeMm, QPrinter &printer)
{
    const DeviceModeFields f = deviceModeFields(s);
    applyPaper(s, pageSizeMm, printer);
    printer.setPaperSource(sourceFor(f.defaultSource));
    // Any duplex value other than 2 or 3, such as an unlisted extendedDuplex, prints one-sided.
    printer.setDuplex(f.duplex == 2   ? QPrinter::DuplexLongSide
                      : f.duplex == 3 ? QPrinter::DuplexShortSide
                                      : QPrinter::DuplexNone);
}

} // namespace envelopes
