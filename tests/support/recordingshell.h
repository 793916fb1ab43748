#pragma once
// A shell that records the addresses it is asked to open and opens none.
#include "util/shellopen.h"

#include <QList>
#include <QUrl>

namespace app {

class RecordingShell : public ShellOpener {
public:
    QList<QUrl> opened;
    // What open() answers (whether the desktop could open the address).
    bool reply = true;
    bool open(const QUrl &url) override;
};

} // namespace app
