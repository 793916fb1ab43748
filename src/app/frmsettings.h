#pragma once
// The settings dialog: five options of section "General" and of the settings
// the main window keeps in memory. OK stores and applies everything itself;
// Cancel changes nothing.
#include <QDialog>
#include <QString>

class QCheckBox;
class QPushButton;
class QTabWidget;

namespace app {

class AppSettings;

class TfrmSettings : public QDialog {
    Q_OBJECT
public:
    // Reads the settings file and `settings` to tick the check boxes.
    TfrmSettings(AppSettings &settings, const QString &iniFileName, QWidget *parent = nullptr);

    QTabWidget *pcSettings = nullptr;
    QWidget *tsGeneral = nullptr;
    QCheckBox *AutoRunChk = nullptr;
    QCheckBox *MinimizedChk = nullptr;
    QCheckBox *NoPromptChk = nullptr;
    QCheckBox *Xchk = nullptr;
    QCheckBox *chkTitleSort = nullptr;
    QPushButton *btnOk = nullptr;
    QPushButton *btnCancel = nullptr;

public slots:
    // Writes and applies the choices, then closes with OK. A settings file that
    // cannot be written (IniWriteError) or a refused start-up registration
    // (RegistrationError) stops it at that step, the dialog staying open.
    void btnOkClick();
    void btnCancelClick();

private:
    void FormShow();

    AppSettings &settings_;
    QString iniFileName_;
};

} // namespace app
