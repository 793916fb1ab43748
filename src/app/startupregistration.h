#pragma once
// Starting the program when the user's session starts.
#include <QString>
#include <stdexcept>

namespace app {

class StartupRegistration {
public:
    virtual ~StartupRegistration() = default;
    // Registers (on) or unregisters (off) at once. A registration that cannot
    // be written throws RegistrationError; unregistering never fails.
    virtual void setRegistered(bool on) = 0;
    virtual bool isRegistered() const = 0;
};

// "Failed to set data for 'My program'"
class RegistrationError : public std::runtime_error {
public:
    RegistrationError();
};

// The name the registration carries.
inline constexpr char kRegistrationName[] = "My program";

// How the menu item and the settings dialog name starting with the session:
// on Windows after the system's start, elsewhere after the user's log-in.
#ifdef Q_OS_WIN
inline const QString kRunMenuCaption = QStringLiteral("Run at &Windows Startup");
inline const QString kRunMenuHint = QStringLiteral("Run Pellamy at Windows Startup");
inline const QString kRunCheckCaption = QStringLiteral("Run Pellamy when Windows starts");
#else
inline const QString kRunMenuCaption = QStringLiteral("Run at &Log-in");
inline const QString kRunMenuHint = QStringLiteral("Run Pellamy when I log in");
inline const QString kRunCheckCaption = QStringLiteral("Run Pellamy when I log in");
#endif

// The system's registration. Windows: the string value "My program" under the
// machine-wide key Software\Microsoft\Windows\CurrentVersion\Run (opened, never
// created), holding the executable's full file name without quotes;
// unregistering deletes it from Run, RunServices and RunOnce, ignoring a value
// or key that is not there. Elsewhere: the XDG autostart entry "pellamy.desktop" in
// autostartDir (by default $XDG_CONFIG_HOME/autostart, or ~/.config/autostart),
// which starts the executable by its full file name (an installed copy's, such
// as /usr/bin/pellamy, or the build's) and shows the menu entry's icon.
class SystemStartupRegistration : public StartupRegistration {
public:
    explicit SystemStartupRegistration(const QString &executable, const QString &autostartDir = QString());
    void setRegistered(bool on) override;
    bool isRegistered() const override;

    QString entryFile() const; // the autostart entry (not used on Windows)
    static QString defaultAutostartDir();

private:
    QString executable_;
    QString autostartDir_;
};

// The executable as one argument of a desktop entry's Exec key: quoted, with
// the quoting and string escapes of the desktop entry format, so that blanks,
// quotes, "$", "%" or backslashes in the path cannot change the command.
QString desktopExecArgument(const QString &program);

} // namespace app
