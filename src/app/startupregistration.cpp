#include "app/startupregistration.h"

#include <QDir>
#include <QFile>
#include <QSaveFile>
#include <QSettings>

namespace app {

RegistrationError::RegistrationError()
    : std::runtime_error(std::string("Failed to set data for '") + kRegistrationName + "'")
{
}

QString desktopExecArgument(const QString &program)
{
    // Quoting rule: inside double quotes, ", `, $ and \ take a backslash.
    QString quoted = QStringLiteral("\"");
    for (const QChar c : program) {
        if (c == QLatin1Char('"') || c == QLatin1Char('`') || c == QLatin1Char('$') || c == QLatin1Char('\\'))
            quoted += QLatin1Char('\\');
        if (c == QLatin1Char('%')) // a literal percent sign, not a field code
            quoted += QLatin1Char('%');
        quoted += c;
    }
    quoted += QLatin1Char('"');
    // String escapes of the file format, which are undone before the quoting.
    QString out;
    for (const QChar c : quoted) {
        if (c == QLatin1Char('\\'))
            out += QLatin1String("\\\\");
        else if (c == QLatin1Char('\n'))
            out += QLatin1String("\\n");
        else if (c == QLatin1Char('\t'))
            out += QLatin1String("\\t");
        else if (c == QLatin1Char('\r'))
            out += QLatin1String("\\r");
        else
            out += c;
    }
    return out;
}

SystemStartupRegistration::SystemStartupRegistration(const QString &executable, const QString &autostartDir)
    : executable_(executable)
    , autostartDir_(autostartDir.isEmpty() ? defaultAutostartDir() : autostartDir)
{
}

QString SystemStartupRegistration::defaultAutostartDir()
{
    QString config = qEnvironmentVariable("XDG_CONFIG_HOME");
    if (config.isEmpty() || QDir::isRelativePath(config))
        config = QDir::homePath() + QStringLiteral("/.config");
    return config + QStringLiteral("/autostart");
}

QString SystemStartupRegistration::entryFile() const
{
    return QDir(autostartDir_).filePath(QStringLiteral("pellamy.desktop"));
}

#ifdef Q_OS_WIN

namespace {
const QString kRunKeys = QStringLiteral("HKEY_LOCAL_MACHINE\\Software\\Microsoft\\Windows\\CurrentVersion\\");
}

void SystemStartupRegistration::setRegistered(bool on)
{
    const QString name = QString::fromLatin1(kRegistrationName);
    if (on) {
        QSettings run(kRunKeys + QStringLiteral("Run"), QSettings::NativeFormat);
        run.setValue(name, QDir::toNativeSeparators(executable_));
        run.sync();
        if (run.status() != QSettings::NoError)
            throw RegistrationError();
        return;
    }
    for (const char *key : {"Run", "RunServices", "RunOnce"}) {
        QSettings s(kRunKeys + QString::fromLatin1(key), QSettings::NativeFormat);
        s.remove(name);
        s.sync();
    }
}

bool SystemStartupRegistration::isRegistered() const
{
    const QSettings run(kRunKeys + QStringLiteral("Run"), QSettings::NativeFormat);
    return run.contains(QString::fromLatin1(kRegistrationName));
}

#else

void SystemStartupRegistration::setRegistered(bool on)
{
    const QString file = entryFile();
    if (!on) {
        QFile::remove(file);
        return;
    }
    const QString text = QStringLiteral("[Desktop Entry]\n"
                                        "Type=Application\n"
                                        "Name=Pellamy\n"
                                        "Exec=")
                         + desktopExecArgument(executable_)
                         + QStringLiteral("\nTerminal=false\n"
                                          "X-GNOME-Autostart-enabled=true\n");
    if (!QDir().mkpath(autostartDir_))
        throw RegistrationError();
    QSaveFile f(file);
    if (!f.open(QIODevice::WriteOnly))
        throw RegistrationError();
    f.write(text.toUtf8());
    if (!f.commit())
        throw RegistrationError();
}

bool SystemStartupRegistration::isRegistered() const
{
    return QFile::exists(entryFile());
}

#endif

} // namespace app
