/*
 * Registers or unregisters the executable to start with the user's session. On Windows this uses a
 * value under the machine-wide Run key; elsewhere it writes or removes an XDG autostart desktop
 * entry. desktopExecArgument builds that entry's Exec value so the path survives both layers of
 * unescaping a reader applies. setRegistered and isRegistered work only from the executable and
 * folder fixed in the constructor.
 */
#include "app/startupregistration.h"

#include "app/appinfo.h"

#include <QDir>
#include <QFile>
#include <QSaveFile>

#ifdef Q_OS_WIN
#include <string>
#include <windows.h>
#endif

namespace app {

RegistrationError::RegistrationError()
    : std::runtime_error(std::string("Failed to set data for '") + kRegistrationName + "'")
{
}

// There are two passes, in this order: first the Exec quoting, then the key file's string escapes,
// which a reader undoes in reverse. For /opt/a$b the first pass gives "/opt/a\$b" and the second
// gives "/opt/a\\$b", both with the quotes.
QString desktopExecArgument(const QString &program)
{
    // Quoting rule: inside double quotes, ", `, $ and \ take a backslash.
    QString quoted = QStringLiteral("\"");
    for (const QChar c : program) {
        if (c == QLatin1Char('"') || c == QLatin1Char('`') || c == QLatin1Char('$') || c == QLatin1Char('\\'))
            quoted += QLatin1Char('\\');
        // A "%" is doubled because Exec reads %f, %u and the like as field codes.
        if (c == QLatin1Char('%')) // a literal percent sign, not a field code
            quoted += QLatin1Char('%');
        quoted += c;
    }
    quoted += QLatin1Char('"');
    // String escapes of the file format, which are undone before the quoting.
    QString out;
    for (const QChar c : quoted) {
        // Backslashes added by the first pass are doubled here as well.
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
    : executable_(executable), autostartDir_(autostartDir.isEmpty() ? defaultAutostartDir() : autostartDir)
{
}

QString SystemStartupRegistration::defaultAutostartDir()
{
    // An unset or relative value falls back to ~/.config, with the home folder taken from
    // QDir::homePath().
    QString config = qEnvironmentVariable("XDG_CONFIG_HOME");
    if (config.isEmpty() || QDir::isRelativePath(config))
        config = QDir::homePath() + QStringLiteral("/.config");
    return config + QStringLiteral("/autostart");
}

QString SystemStartupRegistration::entryFile() const
{
    // Derived on each call from autostartDir_, so it always matches the folder that setRegistered
    // writes into.
    return QDir(autostartDir_).filePath(QStringLiteral("pellamy.desktop"));
}

#ifdef Q_OS_WIN

namespace {
const wchar_t *const kRunKey = L"Software\\Microsoft\\Windows\\CurrentVersion\\Run";
const wchar_t *const kRunServicesKey = L"Software\\Microsoft\\Windows\\CurrentVersion\\RunServices";
const wchar_t *const kRunOnceKey = L"Software\\Microsoft\\Windows\\CurrentVersion\\RunOnce";

std::wstring registrationName()
{
    // The Latin-1 name is widened for the registry's wide-character calls.
    return QString::fromLatin1(kRegistrationName).toStdWString();
}
} // namespace

void SystemStartupRegistration::setRegistered(bool on)
{
    const std::wstring name = registrationName();
    if (on) {
        // The key is opened, never created: without it (or without the right
        // to write it) the registration fails.
        HKEY key = nullptr;
        if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, kRunKey, 0, KEY_SET_VALUE, &key) != ERROR_SUCCESS)
            throw RegistrationError();
        // Native separators and no quotes. The byte size counts the terminating null that REG_SZ
        // data carries, so a path of 10 characters gives 22 bytes.
        const std::wstring data = QDir::toNativeSeparators(executable_).toStdWString();
        const LONG rc = RegSetValueExW(key, name.c_str(), 0, REG_SZ, reinterpret_cast<const BYTE *>(data.c_str()),
                                       static_cast<DWORD>((data.size() + 1) * sizeof(wchar_t)));
        // The key is closed before the result is checked, so it is released on failure as well.
        RegCloseKey(key);
        if (rc != ERROR_SUCCESS)
            throw RegistrationError();
        return;
    }
    // A value or key that is not there is no failure.
    for (const wchar_t *sub : {kRunKey, kRunServicesKey, kRunOnceKey}) {
        HKEY key = nullptr;
        // A key that cannot be opened is skipped, and the result of the delete is ignored.
        if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, sub, 0, KEY_SET_VALUE, &key) == ERROR_SUCCESS) {
            RegDeleteValueW(key, name.c_str());
            RegCloseKey(key);
        }
    }
}

bool SystemStartupRegistration::isRegistered() const
{
    HKEY key = nullptr;
    // Only Run is checked, the key that registering writes. A key that cannot be opened reads as
    // not registered.
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, kRunKey, 0, KEY_QUERY_VALUE, &key) != ERROR_SUCCESS)
        return false;
    const bool found = RegQueryValueExW(key, registrationName().c_str(), nullptr, nullptr, nullptr, nullptr) ==
                       ERROR_SUCCESS;
    RegCloseKey(key);
    return found;
}

#else

void SystemStartupRegistration::setRegistered(bool on)
{
    const QString file = entryFile();
    if (!on) {
        // The result is ignored, so a missing entry is no failure.
        QFile::remove(file);
        return;
    }
    const QString text = QStringLiteral("[Desktop Entry]\n"
                                        "Type=Application\n"
                                        "Name=Pellamy\n"
                                        "Exec=") +
                         desktopExecArgument(executable_) + QStringLiteral("\nIcon=") + kAppId +
                         QStringLiteral("\nTerminal=false\n"
                                        "X-GNOME-Autostart-enabled=true\n");
    // The autostart folder may not exist yet, so it is made first; a failure throws before any
    // file is touched.
    if (!QDir().mkpath(autostartDir_))
        throw RegistrationError();
    // QSaveFile writes to a temporary file and replaces the entry only on commit, so a failed
    // write leaves the previous entry in place.
    QSaveFile f(file);
    if (!f.open(QIODevice::WriteOnly))
        throw RegistrationError();
    f.write(text.toUtf8());
    if (!f.commit())
        throw RegistrationError();
}

bool SystemStartupRegistration::isRegistered() const
{
    // Registered means only that the entry file exists, whatever it holds.
    return QFile::exists(entryFile());
}

#endif

} // namespace app
