#pragma once
// The File menu's database commands: backup, restore and repair. The main
// window owns one DatabaseMaintenance and calls one method per menu item.
//
// While a command runs (each lets pending events run while it works) busy()
// is true: a second command is refused, and the main window must refuse or
// disable every other command that writes the database or opens a dialog
// (busyChanged tells it when), so a backup is a consistent copy of all table
// files. Browsing and searching the list stay possible.
#include <QDateTime>
#include <QFileDialog>
#include <QObject>
#include <QString>
#include <functional>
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

// What a command asks of its file dialog.
struct FileDialogRequest {
    enum Kind { Save, Open };
    Kind kind = Save;
    QString title;
    QString defaultSuffix; // without the dot
    QString filter;        // the toolkit's form: "Backup files (*.bak)"
    QString fileName;      // the name the dialog starts with
    bool confirmOverwrite = false;
    bool showHelp = false;
    bool fileMustExist = false;
    bool folderMustExist = false;
};

// Why the dialog must not take path, or empty when it may: the folder the
// request needs does not exist. (A file that must exist is the toolkit's
// own check.)
QString fileDialogRefusal(const FileDialogRequest &request, const QString &path);

// The toolkit's file dialog set up from a request, with a Help button when
// asked; a chosen path that fileDialogRefusal refuses is said so and the
// dialog stays open.
class MaintenanceFileDialog : public QFileDialog {
    Q_OBJECT
public:
    MaintenanceFileDialog(QWidget *parent, const FileDialogRequest &request);
    void accept() override;

private:
    FileDialogRequest request_;
};

// The progress window as a command sees it.
class ProgressDisplay {
public:
    virtual ~ProgressDisplay() = default;
    virtual void setPosition(int position) = 0;
    virtual void setStatus(const QString &text) = 0;
};

// Everything the commands ask of the user or the system, replaceable by tests.
// Questions and errors go through the message sink of util/messages.h.
struct MaintenanceSeams {
    // Shows the file dialog; the chosen path, or empty when cancelled.
    // Default: the toolkit's file dialog.
    std::function<QString(QWidget *parent, const FileDialogRequest &)> chooseFile;
    // Default: the current local date and time.
    std::function<QDateTime()> now;
    // Bytes free on the volume that holds path (which need not exist yet);
    // 0 when unknown. Default: volumeFreeSpace().
    std::function<qint64(const QString &path)> freeSpace;
    // Creates and shows the progress window; destroying it destroys the
    // window. Default: a TfrmProgress.
    std::function<std::unique_ptr<ProgressDisplay>(QWidget *parent)> showProgress;
    // The tables to repair, in order. Default: Database::tableNames().
    std::function<QStringList(store::Database &)> tableNames;
};

// The free space, in bytes, of the volume that holds path, found from its
// nearest existing folder; 0 when it cannot be found.
qint64 volumeFreeSpace(const QString &path);

// Default backup name: the local time as yyyymmddhhmmss and ".bak".
QString defaultBackupName(const QDateTime &now);

// The repair's bar positions after each of n tables.
QList<int> repairPositions(int tables);

inline const QString kRestoreQuestion =
    QStringLiteral("Restoring will overwrite your entire database with your backup Database.  Continue?");

class DatabaseMaintenance : public QObject {
    Q_OBJECT
public:
    // window: parent of the dialogs; the others are the main window's and
    // outlive this object.
    DatabaseMaintenance(QWidget *window, store::Database &db, store::QueryDataset &qryContact,
                        archive::TBackupFile &backupFile, MaintenanceSeams seams = {});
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
    MaintenanceSeams seams_;
    bool busy_ = false;
    std::function<QString()> busyElsewhere_;
    bool refusedElsewhere() const;
    void reopenContacts();
};

} // namespace app
