/*
 * Decides where the database folder and the settings file live, either beside the executable or in
 * the user's XDG data and config folders, and makes the user folders on first use. currentSetting
 * reads the executable's folder and the environment into a PathSetting. decidePaths turns that
 * setting into a Paths without touching the disk, so a setting can be written out and decided
 * without a real home folder. prepareUserFolders then acts on the decided Paths, so it must run
 * after decidePaths.
 */
#include "app/paths.h"

#include "store/engine.h"
#include "store/schema.h"
#include "util/systemerror.h"

#include <QDir>
#include <QFileInfo>
#include <QTemporaryDir>

#include <cerrno>
#include <cstdio>

#ifdef Q_OS_UNIX
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace app {

namespace {

// Appends "/" only when it is missing, so "/opt/x" and "/opt/x/" both give "/opt/x/" and callers
// can append file names directly.
QString withDelimiter(QString dir)
{
    if (!dir.endsWith(QLatin1Char('/')))
        dir += QLatin1Char('/');
    return dir;
}

// An absolute folder from an environment value, or empty when the value is
// empty or relative.
QString absoluteFolder(const QString &value)
{
    if (value.isEmpty() || !QDir::isAbsolutePath(value))
        return QString();
    // cleanPath drops "." and ".." parts and doubled or trailing slashes, so "/home/u//x/" gives
    // "/home/u/x".
    return QDir::cleanPath(value);
}

// Looks up the current user's entry in the account database; gives empty when there is no entry or
// on a non-Unix platform.
QString accountHome()
{
#ifdef Q_OS_UNIX
    if (const passwd *pw = ::getpwuid(::getuid()); pw && pw->pw_dir)
        return QString::fromLocal8Bit(pw->pw_dir);
#endif
    return QString();
}

// Makes a folder and the missing folders above it, each readable by its
// owner only (what the XDG rule asks for the folders it makes).
void makePrivateFolder(const QString &dir)
{
    const QString clean = QDir::cleanPath(dir);
    // An existing folder is left as it is, permissions included.
    if (QFileInfo(clean).isDir())
        return;
#ifdef Q_OS_UNIX
    // The path is rebuilt from "/", so it must be absolute, as decidePaths makes it. For
    // "/home/u/.config/app" it tries "/home", "/home/u", "/home/u/.config" and then
    // "/home/u/.config/app", and only the missing ones are made with mode 0700.
    const QStringList parts = clean.split(QLatin1Char('/'), Qt::SkipEmptyParts);
    QString path;
    for (const QString &part : parts) {
        path += QLatin1Char('/') + part;
        if (QFileInfo(path).isDir())
            continue;
        // EEXIST is tolerated, so a folder made by another process between the check and mkdir is
        // no error. Any other failure throws with the system's reason.
        if (::mkdir(QFile::encodeName(path).constData(), 0700) != 0 && errno != EEXIST)
            throw store::EngineError(
                QStringLiteral("Cannot create the folder %1: %2").arg(path, util::systemError(errno)));
    }
#else
    QDir().mkpath(clean);
#endif
    // Catches what the loop lets through: a last part that exists as a file gives EEXIST above and
    // only fails here, as does a failed mkpath off Unix.
    if (!QFileInfo(clean).isDir())
        throw store::EngineError(QStringLiteral("Cannot create the folder %1").arg(QDir::toNativeSeparators(clean)));
}

} // namespace

Paths pathsForExecutable(const QString &executableFile)
{
    Paths p;
    // For "/opt/app/bin/prog": AppDir "/opt/app/bin/", DataDir "/opt/app/bin/data/", and the ini
    // file in AppDir, which is also ConfigDir.
    p.AppDir = withDelimiter(QFileInfo(executableFile).absolutePath());
    p.DataDir = withDelimiter(p.AppDir + QStringLiteral("data"));
    p.IniFileName = p.AppDir + QStringLiteral("pellamy.ini");
    p.ConfigDir = p.AppDir;
    return p;
}

Paths decidePaths(const PathSetting &s)
{
    Paths p = pathsForExecutable(s.executableFile);
    // Either marker keeps everything beside the executable and leaves userFolders false, so
    // prepareUserFolders will do nothing.
    if (s.hasDataFolder || s.hasIniFile)
        return p;

    p.userFolders = true;
    const QString home = absoluteFolder(s.home);
    QString dataHome = absoluteFolder(s.xdgDataHome);
    QString configHome = absoluteFolder(s.xdgConfigHome);
    // With HOME=/home/u and the XDG values unset or relative, this gives /home/u/.local/share and
    // /home/u/.config. An absolute XDG value wins over HOME.
    if (dataHome.isEmpty() && !home.isEmpty())
        dataHome = home + QStringLiteral("/.local/share");
    if (configHome.isEmpty() && !home.isEmpty())
        configHome = home + QStringLiteral("/.config");
    if (dataHome.isEmpty() || configHome.isEmpty()) {
        // Nowhere to put them: an empty folder name, so nothing is written
        // anywhere by chance, and the reason for the user.
        p.DataDir.clear();
        p.IniFileName.clear();
        p.ConfigDir.clear();
        // A non-empty problem is also what makes prepareUserFolders skip making anything.
        p.problem = QStringLiteral("Pellamy finds no home folder to keep your address book in: "
                                   "HOME is not set to an absolute folder.");
        return p;
    }
    // AppDir keeps the executable's folder; only the data and settings places move into the user's
    // folders.
    p.DataDir = withDelimiter(QDir::cleanPath(dataHome + QStringLiteral("/pellamy/data")));
    p.ConfigDir = withDelimiter(QDir::cleanPath(configHome + QStringLiteral("/pellamy")));
    p.IniFileName = p.ConfigDir + QStringLiteral("pellamy.ini");
    return p;
}

PathSetting currentSetting(const QString &executableFile)
{
    PathSetting s;
    s.executableFile = executableFile;
    const QDir appDir = QFileInfo(executableFile).absoluteDir();
    // The data marker must be a directory, while the ini marker only has to exist.
    s.hasDataFolder = QFileInfo(appDir.filePath(QStringLiteral("data"))).isDir();
    s.hasIniFile = QFileInfo::exists(appDir.filePath(QStringLiteral("pellamy.ini")));
    s.home = qEnvironmentVariable("HOME");
    // An empty or relative HOME falls back to the account's home folder, which may itself be
    // empty; decidePaths then reports the problem.
    if (s.home.isEmpty() || !QDir::isAbsolutePath(s.home))
        s.home = accountHome();
    // The raw values are kept here; decidePaths drops relative ones.
    s.xdgDataHome = qEnvironmentVariable("XDG_DATA_HOME");
    s.xdgConfigHome = qEnvironmentVariable("XDG_CONFIG_HOME");
    return s;
}

QString executableFile(const char *argv0)
{
    // On Linux, /proc/self/exe links to the running executable whatever the current directory is.
    // Where it is missing, the target is empty and argv0, with null read as empty, is made
    // absolute instead.
    const QString self = QFileInfo(QStringLiteral("/proc/self/exe")).symLinkTarget();
    if (!self.isEmpty())
        return self;
    return QFileInfo(QString::fromLocal8Bit(argv0 ? argv0 : "")).absoluteFilePath();
}

void prepareUserFolders(const Paths &paths)
{
    if (!paths.userFolders || !paths.problem.isEmpty())
        return;
    // The settings folder is made first and separately from the database.
    makePrivateFolder(paths.ConfigDir);

    const QString data = QDir::cleanPath(paths.DataDir);
    const QFileInfo info(data);
    // Any entry at all, hidden or system entries included, keeps the folder as it is. Only a
    // missing or empty folder gets a new database.
    if (info.isDir() && !QDir(data).isEmpty(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System))
        return; // the user's database (or whatever is there: the start reports it)

    // data has no trailing slash after cleanPath, so absolutePath is the folder that holds "data".
    const QString parent = info.absolutePath();
    makePrivateFolder(parent);
    // The temporary folder sits in the same parent, so the rename below never crosses file
    // systems. If anything throws before the rename, QTemporaryDir deletes the half-made folder.
    QTemporaryDir fresh(parent + QStringLiteral("/.data-new-XXXXXX"));
    if (!fresh.isValid())
        throw store::EngineError(QStringLiteral("Cannot create a folder in %1: %2")
                                     .arg(QDir::toNativeSeparators(parent), fresh.errorString()));
    store::createDatabase(fresh.path());
    // rename() puts the whole folder in place at once, also over an empty one.
    if (std::rename(QFile::encodeName(fresh.path()).constData(), QFile::encodeName(data).constData()) != 0)
        throw store::EngineError(QStringLiteral("Cannot put the new database in %1: %2")
                                     .arg(QDir::toNativeSeparators(data), util::systemError(errno)));
    // Auto-removal is turned off only after the rename succeeded, because the folder now lives
    // under the data name.
    fresh.setAutoRemove(false);
}

} // namespace app
