/*
 * Builds the settings dialog: one General tab of five check boxes above a band with OK and Cancel.
 * The constructor lays out the widgets and then calls FormShow. FormShow ticks the boxes from the
 * in-memory AppSettings and from the settings file. OK writes the file and updates the same
 * AppSettings object the caller passed in. Cancel only rejects. The dialog keeps a reference to
 * that object, so the object must outlive the dialog.
 */
#include "app/frmsettings.h"

#include "app/appsettings.h"
#include "app/startupregistration.h"
#include "widgets/dialogkeys.h"
#include "util/iniplus.h"
#include "widgets/windowgeometry.h"

#include <QCheckBox>
#include <QFrame>
#include <QHBoxLayout>
#include <QPushButton>
#include <QTabBar>
#include <QTabWidget>
#include <QVBoxLayout>

namespace app {

namespace {
constexpr QSize kClientSize(353, 222);
} // namespace

TfrmSettings::TfrmSettings(AppSettings &settings, const QString &iniFileName, QWidget *parent)
    : QDialog(parent, Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint |
                          Qt::CustomizeWindowHint),
      settings_(settings), iniFileName_(iniFileName)
{
    setObjectName(QStringLiteral("frmSettings"));
    setWindowTitle(QStringLiteral("Settings"));
    QFont f(QStringLiteral("Tahoma"));
    f.setPointSize(8);
    setFont(f);
    setFixedSize(kClientSize);

    pcSettings = new QTabWidget(this);
    pcSettings->setObjectName(QStringLiteral("pcSettings"));
    // The tab bar takes no focus, so Tab moves straight through the check boxes.
    pcSettings->tabBar()->setFocusPolicy(Qt::NoFocus);
    tsGeneral = new QWidget;
    tsGeneral->setObjectName(QStringLiteral("tsGeneral"));
    pcSettings->addTab(tsGeneral, QStringLiteral("General"));

    auto check = [this](const char *name, const QString &caption) {
        auto *c = new QCheckBox(caption, tsGeneral);
        c->setObjectName(QString::fromLatin1(name));
        return c;
    };
    AutoRunChk = check("AutoRunChk", kRunCheckCaption);
    MinimizedChk = check("MinimizedChk", QStringLiteral("Start Minimized"));
    NoPromptChk = check("NoPromptChk", QStringLiteral("No Prompt When Exiting"));
    Xchk = check("Xchk", QStringLiteral("\"X\" button minimizes program"));
    chkTitleSort = check("chkTitleSort", QStringLiteral("Title Click Sorting"));

    auto *page = new QVBoxLayout(tsGeneral);
    page->setContentsMargins(16, 14, 16, 10);
    page->setSpacing(9);
    for (QCheckBox *c : {AutoRunChk, MinimizedChk, NoPromptChk, Xchk, chkTitleSort})
        page->addWidget(c);
    page->addStretch(1);

    // The band below the page with the two buttons.
    auto *band = new QFrame(this);
    band->setObjectName(QStringLiteral("pnlButtons"));
    band->setFrameShape(QFrame::NoFrame);
    band->setFixedHeight(41);
    btnOk = new QPushButton(QStringLiteral("&OK"), band);
    btnOk->setObjectName(QStringLiteral("btnOk"));
    btnCancel = new QPushButton(QStringLiteral("&Cancel"), band);
    btnCancel->setObjectName(QStringLiteral("btnCancel"));
    for (QPushButton *b : {btnOk, btnCancel}) {
        b->setFixedSize(75, 25);
        b->setAutoDefault(false); // Enter moves on, it presses no button
        b->setDefault(false);
    }
    auto *buttons = new QHBoxLayout(band);
    buttons->setContentsMargins(8, 8, 8, 8);
    buttons->setSpacing(6);
    buttons->addStretch(1);
    buttons->addWidget(btnOk);
    buttons->addWidget(btnCancel);

    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(6, 6, 6, 0);
    outer->setSpacing(0);
    outer->addWidget(pcSettings, 1);
    outer->addWidget(band);

    // The tab order runs down the five boxes, then to OK, then to Cancel; focus starts on the
    // first box.
    setTabOrder(AutoRunChk, MinimizedChk);
    setTabOrder(MinimizedChk, NoPromptChk);
    setTabOrder(NoPromptChk, Xchk);
    setTabOrder(Xchk, chkTitleSort);
    setTabOrder(chkTitleSort, btnOk);
    setTabOrder(btnOk, btnCancel);
    AutoRunChk->setFocus();

    connect(btnOk, &QPushButton::clicked, this, &TfrmSettings::btnOkClick);
    connect(btnCancel, &QPushButton::clicked, this, &TfrmSettings::btnCancelClick);
    dialogkeys::InstallEnterAsTab(this);

    windowgeometry::CentreOnScreen(this, kClientSize);

    // Called from the constructor, so the boxes are already ticked when the caller shows the
    // dialog; the file is read again each time a dialog is made.
    FormShow();
}

void TfrmSettings::FormShow()
{
    const TIniPlus ini(iniFileName_);
    // The run-at-start-up tick comes from the in-memory settings, not from the file.
    AutoRunChk->setChecked(settings_.runAtStartup());
    MinimizedChk->setChecked(ini.ReadBool(kGeneralSection, QStringLiteral("Minimized"), false));
    NoPromptChk->setChecked(ini.ReadBool(kGeneralSection, QStringLiteral("NoPrompt"), false));
    // Ticked when CloseQuits is false, meaning the X button does not end the program.
    Xchk->setChecked(!settings_.CloseQuits);
    // TitleSort is ticked when the key is missing; the other file keys default to unticked.
    chkTitleSort->setChecked(ini.ReadBool(kGeneralSection, QStringLiteral("TitleSort"), true));
}

void TfrmSettings::btnOkClick()
{
    TIniPlus ini(iniFileName_);
    // The state before this dialog applies its own choice.
    ini.WriteBool(kGeneralSection, QStringLiteral("AutoRun"), settings_.runAtStartup());
    // If this call throws, nothing below it runs: the remaining keys keep their old values, accept
    // is not reached and the dialog stays open.
    settings_.setRunAtStartup(AutoRunChk->isChecked());
    ini.WriteBool(kGeneralSection, QStringLiteral("Minimized"), MinimizedChk->isChecked());
    ini.WriteBool(kGeneralSection, QStringLiteral("NoPrompt"), NoPromptChk->isChecked());
    // PromptOnExit is the opposite of the NoPrompt box. Minimized is only written to the file
    // here.
    settings_.PromptOnExit = !NoPromptChk->isChecked();
    settings_.CloseQuits = !Xchk->isChecked();
    // The Close key stores CloseQuits itself, so it holds the opposite of the Xchk box.
    ini.WriteBool(kGeneralSection, QStringLiteral("Close"), settings_.CloseQuits);
    ini.WriteBool(kGeneralSection, QStringLiteral("TitleSort"), chkTitleSort->isChecked());
    // The callback is optional; when it is unset, the choice only reaches the file.
    if (settings_.setTitleButtons)
        settings_.setTitleButtons(chkTitleSort->isChecked());
    // Reached only when every write and the registration above have succeeded.
    accept();
}

void TfrmSettings::btnCancelClick()
{
    reject();
}

} // namespace app
