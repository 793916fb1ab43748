#pragma once
// How the editing dialogs show their modal dialogs and hand addresses to the
// desktop. The program runs each dialog's own modal loop and opens addresses
// through its shell; tests pass functions that drive the dialog and record
// the address, so no test waits on a modal loop or starts a browser.
#include <QDialog>
#include <QUrl>
#include <functional>

namespace editing {

using ModalRunner = std::function<void(QDialog &)>;

inline void runModal(QDialog &dialog, const ModalRunner &run)
{
    if (run)
        run(dialog);
    else
        dialog.exec();
}

// Opens an address (an http, https or mailto URL) in the desktop's program.
// Without one nothing is opened.
using AddressOpener = std::function<void(const QUrl &)>;

} // namespace editing
