#pragma once
// Modal runs that never wait: each dialog or window shown is noted and
// handed to `drive` or `driveWindow`, which set its controls and press its
// buttons, and the run returns. One shown while its function is unset is left
// as it is: a dialog nobody closed reads as rejected.
#include "widgets/modaldialogs.h"

#include <QStringList>
#include <functional>

class FakeModalDialogs : public ModalDialogs {
public:
    // The class name of every dialog and window shown, in order.
    QStringList shown;
    std::function<void(QDialog &)> drive;
    std::function<void(QWidget &)> driveWindow;

    void run(QDialog &dialog) override;
    void runWindow(QWidget &window) override;
};
