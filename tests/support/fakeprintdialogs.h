#pragma once
// Print dialogs that answer at once through `printer` (the editor's
// question) and `print` (the preview's); an unset one answers Cancel.
// `pdfPrinter` sets a printer up to write a PDF file instead.
#include "widgets/printdialogs.h"

#include <QString>
#include <functional>

class FakePrintDialogs : public PrintDialogs {
public:
    int asked = 0;             // questions of either kind
    QWidget *parent = nullptr; // the last one's
    std::function<bool(QPrinter &)> printer;
    std::function<bool(QPrinter &, PrintDialogState &)> print;

    bool choosePrinter(QPrinter &printer, QWidget *parent) override;
    bool choosePrint(QPrinter &printer, PrintDialogState &state, QWidget *parent) override;

    // A letter-sized printer at 300 dpi writing a PDF file to `fileName`.
    static void pdfPrinter(QPrinter &printer, const QString &fileName);
};
