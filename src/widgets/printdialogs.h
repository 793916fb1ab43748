#pragma once
// Choosing the printer before printing. A seam (see util/seam.h): by default
// the toolkit's print dialog, shown through the modal seam
// (widgets/modaldialogs.h); tests install one that sets up a PDF printer and
// answers without a window.
#include "util/seam.h"

class QPrinter;
class QWidget;

// What the preview's print dialog is given and gives back.
struct PrintDialogState {
    int fromPage = 1, toPage = 1, minPage = 1, maxPage = 1;
    int copies = 1;
    bool collate = false;
    // The user chose the paper size or orientation in the dialog himself;
    // otherwise the report's paper goes back on whatever printer he picked.
    bool paperChosen = false;
};

class PrintDialogs {
public:
    virtual ~PrintDialogs() = default;
    // The printer alone (the rich-text editor). false: the user cancelled,
    // nothing is printed.
    virtual bool choosePrinter(QPrinter &printer, QWidget *parent) = 0;
    // The printer, copies and collation (the print preview): `state` gives
    // the pages and takes back the copies, the collation and whether the user
    // chose the paper himself. false: cancelled.
    virtual bool choosePrint(QPrinter &printer, PrintDialogState &state, QWidget *parent) = 0;
};

// The dialogs installed; by default the toolkit's.
PrintDialogs &printDialogs();
// Installs print dialogs (not owned); nullptr restores the toolkit's.
void setPrintDialogs(PrintDialogs *dialogs);

using ScopedPrintDialogs = ScopedSeam<PrintDialogs, printDialogs, setPrintDialogs>;
