#pragma once
// The settings the main window keeps in memory for the whole run. They start
// from the settings file at start-up and change through the run-at-start-up
// menu item, the settings dialog and the Exit command.
#include <QString>
#include <functional>

namespace app {

// Sections of the settings file.
inline const QString kGeneralSection = QStringLiteral("General");
inline const QString kMainFormSection = QStringLiteral("Main Form");
inline const QString kContactGridSection = QStringLiteral("Contact Grid");
// "Interval": minutes between automatic syncs, 0 or absent for none.
inline const QString kSyncSection = QStringLiteral("Synchronization");

class StartupRegistration;

class AppSettings {
public:
    explicit AppSettings(StartupRegistration &registration);

    // The run-at-start-up state; false until start-up applies "Run".
    bool runAtStartup() const { return runAtStartup_; }
    // Makes the start-up registration follow `on` at once, then takes `on` as
    // the state and shows it through onRunAtStartupChanged (the menu item's
    // check mark). A refused registration throws RegistrationError and leaves
    // the state and the check mark as they were.
    void setRunAtStartup(bool on);
    // Whether a registration has gone through this run, so that the state is
    // the user's rather than the built-in one.
    bool runAtStartupApplied() const { return runAtStartupApplied_; }

    bool CloseQuits = true;   // closing the main window ends the program
    bool PromptOnExit = true; // the Exit command asks first
    bool ShuttingDown = false;
    int SyncInterval = 0; // minutes between automatic syncs; 0: none

    std::function<void(bool)> onRunAtStartupChanged; // the menu item's check mark
    std::function<void(bool)> setTitleButtons;       // gridContact's title buttons on or off
    std::function<void(int)> onSyncIntervalChanged;  // the main window's sync timer

private:
    StartupRegistration &registration_;
    bool runAtStartup_ = false;
    bool runAtStartupApplied_ = false;
};

} // namespace app
