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
// Set once at start; read everywhere.
void setPaths(const Paths &paths);
const Paths &paths();

} // namespace app
