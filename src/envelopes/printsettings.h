#pragma once
// A report's printer settings and how they map onto the printer: the
// device-mode fields a printer driver takes (numbered as Windows numbers
// them), and the same settings given to a QPrinter.
#include <QSizeF>

class QPrinter;

namespace envelopes {

// Paper bins in the report engine's order.
enum class PaperBin {
    First,
    Upper,
    Lower,
    Middle,
    Manual,
    Envelope,
    EnvelopeManual,
    Auto,
    Tractor,
    SmallFormat,
    LargeFormat,
    LargeCapacity,
    Cassette,
    Last
};

// Paper sizes numbered as the Windows paper-size codes; Custom is a size of
// the report's own.
enum class PaperSize : int { Letter = 1, A4 = 9, Custom = 256 };

struct PrinterSettings {
    bool landscape = false;
    bool duplex = false;
    int extendedDuplex = 0; // a driver's own duplex value; 0 = none
    PaperBin bin = PaperBin::Auto;
    int customBin = 0; // a driver's own bin code; 0 = none
    PaperSize paperSize = PaperSize::Custom;
    int customPaper = 0; // a driver's own paper code; 0 = none
};

// The four device-mode fields the settings give.
struct DeviceModeFields {
    int duplex = 1;        // 1 simplex, 2 vertical, 3 horizontal
    int orientation = 1;   // 1 portrait, 2 landscape
    int defaultSource = 7; // paper bin code
    int paperSize = 256;   // paper code, 256 = user-defined
    bool operator==(const DeviceModeFields &) const = default;
};

int binCode(PaperBin bin);
DeviceModeFields deviceModeFields(const PrinterSettings &settings);

// Gives the printer the settings: page size (a custom size of pageSizeMm in
// millimetres), orientation, paper source and duplex.
void applyPrinterSettings(const PrinterSettings &settings, const QSizeF &pageSizeMm, QPrinter &printer);
// Gives the printer only the paper: its size and orientation, no margins, the
// whole sheet to draw on. A print dialog puts the paper of the printer picked
// in it on the printer; this puts the report's back.
void applyPaper(const PrinterSettings &settings, const QSizeF &pageSizeMm, QPrinter &printer);

} // namespace envelopes
