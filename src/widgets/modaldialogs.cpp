/*
 * Keeps the installed ModalDialogs behind a pointer that falls back to a static default. The
 * default's runWindow spins a local event loop until the window's destroyed signal quits it.
 */
#include "widgets/modaldialogs.h"

#include <QDialog>
#include <QEventLoop>
#include <QPointer>

namespace {
class ExecModalDialogs : public ModalDialogs {
public:
    void run(QDialog &dialog) override { dialog.exec(); }
    void runWindow(QWidget &window) override
    {
        QPointer<QWidget> watched(&window);
        QEventLoop loop;
        QObject::connect(&window, &QObject::destroyed, &loop, &QEventLoop::quit);
        // A window already gone sends no destroyed signal, so the loop is skipped rather than left
        // waiting.
        if (watched)
            loop.exec();
    }
};

ExecModalDialogs g_default;
ModalDialogs *g_dialogs = &g_default;
} // namespace

ModalDialogs &modalDialogs()
{
    return *g_dialogs;
}
void setModalDialogs(ModalDialogs *dialogs)
{
    g_dialogs = dialogs ? dialogs : &g_default;
}
