#pragma once
#include <QString>

namespace app {

// Where the program keeps its database and its settings files.
//
// A program folder that holds a "data" folder or "pellamy.ini" (the build
// tree, a copy on a memory stick) keeps both beside the executable. Any other
// program folder is an installed copy: whoever runs it keeps the database in
// $XDG_DATA_HOME/pellamy/data and the settings files in
// $XDG_CONFIG_HOME/pellamy (by default ~/.local/share and ~/.config). Whether
// the program folder can be written tells nothing, since root writes anywhere.
struct Paths {
    QString AppDir;           // the executable's folder, ending with "/"
    QString DataDir;          // the database folder, ending with "/"
    QString IniFileName;      // the settings file "pellamy.ini"
    QString ConfigDir;        // the folder of the settings files, ending with "/"
    bool userFolders = false; // true: the user's own folders, not the program's
    QString problem;          // why no folder could be chosen; empty when all is well

    QString previewIniFileName() const { return ConfigDir + QStringLiteral("marrowfen.ini"); }
};

// What the folder decision looks at, gathered by currentSetting() for the
// running program and written out by the tests.
struct PathSetting {
    QString executableFile;
    bool hasDataFolder = false; // the program folder holds "data"
    bool hasIniFile = false;    // the program folder holds "pellamy.ini"
    QString home;               // $HOME, else the account's home folder
    QString xdgDataHome;        // $XDG_DATA_HOME as set (may be empty)
    QString xdgConfigHome;      // $XDG_CONFIG_HOME as set (may be empty)
};

// The folder decision. Relative or empty XDG values are ignored (the XDG
// rule); without an absolute home folder an installed copy has nowhere to
// keep its data, which `problem` then says.
Paths decidePaths(const PathSetting &setting);

// The setting of the running program with this executable file.
PathSetting currentSetting(const QString &executableFile);

// The paths beside the executable, whatever the folder holds.
Paths pathsForExecutable(const QString &executableFile);

// The running program's own file, found without the toolkit (before it
// starts), whatever the current directory is.
QString executableFile(const char *argv0);

// Readies the user's folders of an installed copy: makes the settings folder
// and, while the data folder is missing or empty, an empty database in it.
// The database is made in a folder of its own beside the data folder and
// moved into place whole, so a start that is killed half-way leaves no
// half-made database behind. Does nothing for a copy that keeps its files
// beside itself. Throws store::EngineError when a folder or the database
// cannot be made.
void prepareUserFolders(const Paths &paths);

} // namespace app
