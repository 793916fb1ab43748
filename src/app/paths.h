#pragma once
#include <QString>

namespace app {

// The executable's directory (ending with "/"), its "data/" folder and the
// settings file beside it. Computed once from the executable's own path.
struct Paths {
    QString AppDir;
    QString DataDir;
    QString IniFileName;
};

Paths pathsForExecutable(const QString &executableFile);
// The running program's own file, found without the toolkit (before it
// starts), whatever the current directory is.
QString executableFile(const char *argv0);

} // namespace app
