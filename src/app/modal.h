#pragma once
// How a command shows its modal dialog. The program runs the dialog's own
// modal loop; tests pass a runner that drives the dialog and returns, so
// that no test waits on a real modal loop.
#include <QDialog>
#include <functional>

namespace app {

using ModalRunner = std::function<void(QDialog &)>;

inline void runModal(QDialog &dialog, const ModalRunner &run)
{
    if (run)
        run(dialog);
    else
        dialog.exec();
}

} // namespace app
