#pragma once
// Showing a dialog modally. A seam (see util/seam.h): by default a dialog
// runs its own modal loop (exec) and a window is waited on until it is
// gone; tests install an implementation that drives the dialog or window and
// returns, so that no test waits on a modal loop.
#include "util/seam.h"

class QDialog;
class QWidget;

class ModalDialogs {
public:
    virtual ~ModalDialogs() = default;
    // Shows `dialog` and returns when it is done; its result() tells how.
    virtual void run(QDialog &dialog) = 0;
    // Returns when `window`, shown already and deleted when it closes, is
    // gone (a window such as the print preview that the caller waits on as
    // on a dialog). The caller closes and deletes it if it is still there.
    virtual void runWindow(QWidget &window) = 0;
};

// The implementation installed.
ModalDialogs &modalDialogs();
// Installs one (not owned); nullptr restores the default.
void setModalDialogs(ModalDialogs *dialogs);

using ScopedModalDialogs = ScopedSeam<ModalDialogs, modalDialogs, setModalDialogs>;

// Shows `dialog` through the implementation installed.
inline void runModal(QDialog &dialog)
{
    modalDialogs().run(dialog);
}
