#pragma once
// The main window: the contact grid under the toolbar band, the status bar,
// and the start-up sequence that connects the database, opens the contact
// list and applies the saved settings.
#include "app/appsettings.h"
#include "app/paths.h"
#include "util/fontvalue.h"

#include <QFont>
#include <QMainWindow>
#include <QTimer>
#include <memory>

class QLabel;
class QMenuBar;
class QToolBar;
class TIniPlus;

namespace store {
class Database;
class QueryDataset;
} // namespace store
namespace contacts {
class DataGrid;
}

namespace app {

class StartupRegistration;

class TfrmMain : public QMainWindow {
    Q_OBJECT
public:
    // `registration` stands for the start-with-the-system entry; not owned.
    TfrmMain(const Paths &paths, StartupRegistration &registration, QWidget *parent = nullptr);
    ~TfrmMain() override;

    // Settings held in memory for the whole run.
    AppSettings &settings() { return settings_; }
    QString SortSpec;
    // "Minimized" as read at start-up: show the window minimised.
    bool startMinimized() const { return startMinimized_; }
    QString helpFile() const { return helpFile_; }

    store::Database &PellyDB() { return *db_; }
    store::QueryDataset &qryContact() { return *qryContact_; }
    contacts::DataGrid &gridContact() { return *gridContact_; }
    QTimer &TmrSearch() { return searchTimer_; }
    QLabel *statusPanel(int index) const { return panels_.value(index); }
    QMenuBar *mainMenu() const { return menuBar_; }
    QToolBar *buttonBar() const { return buttonBar_; }

    // The grid fonts and their colours, as last read or chosen.
    QFont gridFont, titleFont;
    fontvalue::Color gridFontColor = fontvalue::BuiltInGridFontColor;
    fontvalue::Color titleFontColor = fontvalue::BuiltInGridFontColor;
    void applyGridFonts();

    // Shows the window as the settings say (minimised or normal).
    void showAsConfigured();

public slots:
    void Exit();
    void Settings();

protected:
    bool event(QEvent *e) override;
    void closeEvent(QCloseEvent *e) override;

private:
    void FormCreate();
    void readGeneralSettings(TIniPlus &ini);
    void buildWindow();
    void updateClock();
    void saveOnRealClose();

    Paths paths_;
    AppSettings settings_;
    std::unique_ptr<store::Database> db_;
    std::unique_ptr<store::QueryDataset> qryContact_; // goes before the database
    contacts::DataGrid *gridContact_ = nullptr;
    QMenuBar *menuBar_ = nullptr;
    QToolBar *menuBand_ = nullptr;
    QToolBar *buttonBar_ = nullptr;
    QList<QLabel *> panels_;
    QTimer searchTimer_;
    QTimer clockTimer_;
    QString helpFile_;
    bool hintsRouted_ = false;
    bool startMinimized_ = false;
    bool closing_ = false;
    bool sortRead_ = false; // "Sort" was read from the settings file
    bool geometryRestored_ = false; // the window took its geometry from the settings file
    void saveGeometry(TIniPlus &ini);
};

} // namespace app
