/*
 * Neither call shows anything: each records the class name of the dialog or window it was given,
 * then hands it to drive or driveWindow when set, and returns once that is done.
 */
#include "support/fakemodaldialogs.h"

#include <QDialog>

void FakeModalDialogs::run(QDialog &dialog)
{
    shown << QString::fromLatin1(dialog.metaObject()->className());
    if (drive)
        drive(dialog);
}

void FakeModalDialogs::runWindow(QWidget &window)
{
    shown << QString::fromLatin1(window.metaObject()->className());
    if (driveWindow)
        driveWindow(window);
}
