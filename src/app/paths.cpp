#include "app/paths.h"

#include <QDir>
#include <QFileInfo>

namespace app {

namespace {
QString withDelimiter(QString dir)
{
    if (!dir.endsWith(QLatin1Char('/')))
        dir += QLatin1Char('/');
    return dir;
}
} // namespace

Paths pathsForExecutable(const QString &executableFile)
{
    Paths p;
    p.AppDir = withDelimiter(QFileInfo(executableFile).absolutePath());
    p.DataDir = withDelimiter(p.AppDir + QStringLiteral("data"));
    p.IniFileName = p.AppDir + QStringLiteral("pellamy.ini");
    return p;
}

QString executableFile(const char *argv0)
{
    const QString self = QFileInfo(QStringLiteral("/proc/self/exe")).symLinkTarget();
    if (!self.isEmpty())
        return self;
    return QFileInfo(QString::fromLocal8Bit(argv0 ? argv0 : "")).absoluteFilePath();
}


} // namespace app
