#pragma once
// The File menu's database commands: backup, restore and repair. The main
// window owns one DatabaseMaintenance and calls one method per menu item.
//
// While a command runs (each lets pending events run while it works) busy()
// is true: a second command is refused, and the main window must refuse or
// disable every other command that writes the database or opens a dialog
// (busyChanged tells it when), so a backup is a consistent copy of all table
// files. Browsing and searching the list stay possible.
#include "util/filedialogs.h"

#include <QDateTime>
#include <QObject>
#include <QString>
#include <memory>

class QWidget;

namespace archive {
class TBackupFile;
}
namespace store {
class Database;
class QueryDataset;
} // namespace store

namespace app {

// The progress window as a command sees it.
class ProgressDisplay {
public:
    virtual ~ProgressDisplay() = default;
    virtual void setPosition(int position) = 0;
    virtual void setStatus(const QString &text) = 0;
};

// What the commands ask of the system beyond the program's seams (the clock,
// the file dialogs and the messages of util/), replaceable by tests. The
// defaults are the real ones.
class MaintenanceSystem {
public:
    virtual ~MaintenanceSystem() = default;
    // Bytes free on the volume that holds path (which need not exist yet);
    // 0 when unknown. Default: volumeFreeSpace().
    virtual qint64 freeSpace(const QString &path);
    // Creates and shows the progress window; destroying it destroys the
    // window. Default: a TfrmProgress.
    virtual std::unique_ptr<ProgressDisplay> showProgress(QWidget *parent);
    // The tables to repair, in order. Default: Database::tableNames().
    virtual QStringList tableNames(store::Database &db);
};

// The free space, in bytes, of the volume that holds path, found from its
// nearest existing folder; 0 when it cannot be found.
qint64 volumeFreeSpace(const QString &path);

// Default backup name: the local time as yyyymmddhhmmss and ".bak".
QString defaultBackupName(const QDateTime &now);

// The repair's bar positions after each of n tables.
QList<int> repairPositions(int tables);

inline const QString kRestoreQuestion = QStringLiteral(
    "Restoring will overwrite your entire database with your backup Database.  Continue?");

class DatabaseMaintenance : public QObject {
    Q_OBJECT
public:
    // window: parent of the dialogs; the others are the main window's and
    // outlive this object. `system` (not owned) replaces the real one.
    DatabaseMaintenance(QWidget *window, store::Database &db, store::QueryDataset &qryContact,
                        archive::TBackupFile &backupFile, MaintenanceSystem *system = nullptr);
    ~DatabaseMaintenance() override;

    bool busy() const { return busy_; }
    // Why no command may start now (another task of the window uses the
    // database), or empty when one may; a command refused says so.
    void setBusyElsewhere(std::function<QString()> why) { busyElsewhere_ = std::move(why); }

    // The three commands. Failures leave by an exception for the
    // application's handler, after the clean-up; the archive component shows
    // its own errors.
    void backup();
    void restore();
    void repair();

    // The file dialogs' settings.
    static FileDialogRequest backupDialog(const QDateTime &now);
    static FileDialogRequest restoreDialog();

signals:
    void busyChanged(bool busy);

private:
    class BusyScope;
    QWidget *window_;
    store::Database &db_;
    store::QueryDataset &qryContact_;
    archive::TBackupFile &backupFile_;
    MaintenanceSystem ownSystem_;
    MaintenanceSystem &system_;
    bool busy_ = false;
    std::function<QString()> busyElsewhere_;
    bool refusedElsewhere() const;
    void reopenContacts();
};

} // namespace app
