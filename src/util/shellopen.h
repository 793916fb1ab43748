#pragma once
// Opening an address (a web page, a mail address) in the desktop's own
// program goes through this seam (see util/seam.h), so that tests record what
// would open instead of starting a browser. The default opener asks the
// desktop.
#include "util/seam.h"

#include <QUrl>

namespace app {

class ShellOpener {
public:
    virtual ~ShellOpener() = default;
    // Returns false when the desktop could not open the address.
    virtual bool open(const QUrl &url) = 0;
};

ShellOpener &shell();
// Installs an opener (not owned); nullptr restores the desktop's.
void setShell(ShellOpener *opener);

// Whether an address is one the program hands to the desktop: an absolute
// http, https or mailto address. Anything else (files, programs, custom
// schemes) is never opened from a link.
bool isOpenableAddress(const QUrl &url);

// Hands `url` to the shell when it is an openable address; false when it was
// not opened (not such an address, or the desktop could not).
bool openAddress(const QUrl &url);

using ScopedShell = ScopedSeam<ShellOpener, shell, setShell>;

} // namespace app
