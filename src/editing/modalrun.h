#pragma once
// How the editing dialogs show their modal dialogs. The program runs each
// dialog's own modal loop; tests pass functions that drive the dialog, so no
// test waits on a modal loop.
#include <QDialog>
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

} // namespace editing
