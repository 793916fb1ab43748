/*
 * Each question adds one to asked and keeps its owner in parent, then hands the printer to the
 * matching function the test set; the preview's question also passes its dialog state.
 */
#include "support/fakeprintdialogs.h"

#include <QPageSize>
#include <QPrinter>

bool FakePrintDialogs::choosePrinter(QPrinter &target, QWidget *owner)
{
    ++asked;
    parent = owner;
    // The && keeps an empty std::function from being called, which would throw
    // std::bad_function_call.
    return printer && printer(target);
}

bool FakePrintDialogs::choosePrint(QPrinter &target, PrintDialogState &state, QWidget *owner)
{
    ++asked;
    parent = owner;
    return print && print(target, state);
}

void FakePrintDialogs::pdfPrinter(QPrinter &printer, const QString &fileName)
{
    printer.setOutputFormat(QPrinter::PdfFormat);
    printer.setOutputFileName(fileName);
    printer.setResolution(300);
    printer.setPageSize(QPageSize(QPageSize::Letter));
}
