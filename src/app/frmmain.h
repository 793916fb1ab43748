#pragma once
// The main window: the contact grid under the toolbar area, the status bar,
// and the start-up sequence that connects the database, opens the contact
// list and applies the saved settings.
#include "app/paths.h"
#include "store/engine.h"

#include <QFont>
#include <QMainWindow>
#include <QTimer>

class QLabel;
class QToolBar;
class DataGrid;

namespace app {

class StartupRegistration;

class TfrmMain : public QMainWindow {
    Q_OBJECT
public:
    // `registration` stands for the start-with-the-system entry; not owned.
    TfrmMain(const Paths &paths, StartupRegistration &registration, QWidget *parent = nullptr);
    ~TfrmMain() override;

    // Settings held in memory for the whole run.
    bool runAtStartup() const { return runAtStartup_; }
    // Registers or unregisters at once and updates the menu check mark.
    void setRunAtStartup(bool on);
    bool CloseQuits = true;
    bool PromptOnExit = true;
    QString SortSpec;
    bool ShuttingDown = false;
    bool startMinimized() const { return startMinimized_; }

    store::Database &PellyDB() { return *db_; }
    store::QueryDataset &qryContact() { return *qryContact_; }
    DataGrid &gridContact() { return *gridContact_; }
    QTimer &TmrSearch() { return searchTimer_; }
    QToolBar *toolBar() const { return toolBar_; }
    QLabel *statusPanel(int index) const;

    // Writes what a real end of the program keeps: the window geometry,
    // the erased grid section, "Run" and "Sort".
    void saveSettingsOnExit();

protected:
    bool event(QEvent *e) override;
    void closeEvent(QCloseEvent *e) override;

private:
    void FormCreate();
    void readGeneralSettings(class TIniPlus &ini);
    void buildWindow();
    void updateClock();

    Paths paths_;
    StartupRegistration &registration_;
    std::unique_ptr<store::Database> db_;
    store::QueryDataset *qryContact_ = nullptr;
    DataGrid *gridContact_ = nullptr;
    QToolBar *toolBar_ = nullptr;
    QList<QLabel *> panels_;
    QTimer searchTimer_;
    QTimer clockTimer_;
    bool runAtStartup_ = false;
    bool startMinimized_ = false;
};

} // namespace app
