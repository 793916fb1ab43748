/*
 * Builds the about dialog as a fixed-size window whose children sit at absolute positions computed
 * from kClientSize. The dialog does not open the web site link itself: linkActivated goes to
 * lblWebSiteLinkActivated, which checks the address and opens it through shell(), showing a
 * warning on failure. showAbout creates the dialog on the heap, runs it modally and destroys it,
 * with the search timer held by a util::TimerPause for that time.
 */
#include "app/frmabout.h"
#include "widgets/modaldialogs.h"

#include "app/appicon.h"
#include "app/appinfo.h"
#include "app/help.h"
#include "util/shellopen.h"
#include "widgets/dialogkeys.h"
#include "util/messages.h"
#include "util/timerpause.h"
#include "widgets/windowgeometry.h"

#include <QFontDatabase>
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTimer>
#include <QUrl>
#include <memory>

namespace app {

namespace {
// Every position below is derived from this size. For example, the text column is 440 - 84 - 16 =
// 340 wide, and the Close button sits at x = 440 - 75 - 12 = 353, y = 214 - 25 - 12 = 177.
constexpr QSize kClientSize(440, 214);
constexpr int kIconSize = 48;
} // namespace

// CustomizeWindowHint with WindowTitleHint as the only title-bar hint keeps the title bar but
// drops the other title-bar buttons, so btnClose is the visible way to close the box.
TfrmAbout::TfrmAbout(QWidget *parent, const Paths &paths)
    : QDialog(parent, Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint | Qt::CustomizeWindowHint | Qt::WindowTitleHint)
{
    setObjectName(QStringLiteral("frmAbout"));
    setWindowTitle(QStringLiteral("About"));
    setAccessibleName(QStringLiteral("About Pellamy"));
    QFont f(QStringLiteral("Tahoma"));
    f.setPointSize(8);
    setFont(f);
    setFixedSize(kClientSize);

    imgIcon = new QLabel(this);
    imgIcon->setObjectName(QStringLiteral("imgIcon"));
    imgIcon->setPixmap(appIconPixmap(kIconSize));
    imgIcon->setGeometry(16, 16, kIconSize, kIconSize);
    imgIcon->setAccessibleName(QStringLiteral("Pellamy icon"));

    // Plain text, so that the product name, version and notice are never read as markup. Each
    // label starts at x = 84, right of the 48-pixel icon at x = 16, and ends 16 pixels from the
    // right edge.
    auto label = [this](const char *name, const QString &text, int top, int height) {
        auto *l = new QLabel(text, this);
        l->setObjectName(QString::fromLatin1(name));
        l->setTextFormat(Qt::PlainText);
        l->setGeometry(84, top, kClientSize.width() - 84 - 16, height);
        l->setAccessibleName(text);
        return l;
    };
    // The rows stack at tops 16, 42 and 62, with the link below them at 86.
    lblProduct = label("lblProduct", kProductName, 16, 22);
    // The desktop's own face for the name: the free Tahoma lookalike draws
    // its bold face no heavier than the regular one.
    QFont bold = QFontDatabase::systemFont(QFontDatabase::GeneralFont);
    bold.setBold(true);
    bold.setPointSize(12);
    lblProduct->setFont(bold);
    lblVersion = label("lblVersion", QStringLiteral("Version ") + kVersionText, 42, 16);
    lblNotice = label("lblNotice", kNotice, 62, 16);

    lblWebSite = new QLabel(this);
    lblWebSite->setObjectName(QStringLiteral("lblWebSite"));
    lblWebSite->setTextFormat(Qt::RichText);
    // The href and the visible text are both HTML-escaped. Only the host part of the address is
    // shown; the full address goes to the tool tip and the accessible description.
    lblWebSite->setText(
        QStringLiteral("<a href=\"%1\">%2</a>").arg(kWebSite.toHtmlEscaped(), QUrl(kWebSite).host().toHtmlEscaped()));
    // Turned off so that every activation passes through lblWebSiteLinkActivated and its address
    // check.
    lblWebSite->setOpenExternalLinks(false);
    lblWebSite->setTextInteractionFlags(Qt::LinksAccessibleByMouse | Qt::LinksAccessibleByKeyboard);
    // TabFocus puts the link in the tab chain set below, so it can be reached and activated by
    // keyboard.
    lblWebSite->setFocusPolicy(Qt::TabFocus);
    lblWebSite->setGeometry(84, 86, kClientSize.width() - 84 - 16, 16);
    lblWebSite->setAccessibleName(QStringLiteral("Pellamy web site"));
    lblWebSite->setAccessibleDescription(kWebSite);
    lblWebSite->setToolTip(kWebSite);

    // Where the address book and the settings are: read-only fields, so a
    // long path can be scrolled through and copied.
    auto pathRow = [this](const char *labelName, const QString &caption, const char *editName, const QString &path,
                          int top, QLineEdit *&edit) {
        auto *l = new QLabel(caption, this);
        l->setObjectName(QString::fromLatin1(labelName));
        l->setGeometry(16, top + 3, 84, 16);
        // The cursor is set to 0 so that the start of a long path is visible; the tool tip holds
        // the whole path.
        edit = new QLineEdit(QDir::toNativeSeparators(path), this);
        edit->setObjectName(QString::fromLatin1(editName));
        edit->setReadOnly(true);
        edit->setCursorPosition(0);
        edit->setToolTip(edit->text());
        edit->setGeometry(104, top, kClientSize.width() - 104 - 16, 21);
        // The buddy makes the caption's mnemonic (Alt+D, Alt+S) move the focus to the field.
        l->setBuddy(edit);
        return l;
    };
    // The rows sit 28 pixels apart. Each caption is 3 pixels lower than its 21-pixel field so that
    // their texts line up.
    lblDataDir = pathRow("lblDataDir", QStringLiteral("&Data folder:"), "edtDataDir", paths.DataDir, 114, edtDataDir);
    lblIniFile = pathRow("lblIniFile", QStringLiteral("&Settings file:"), "edtIniFile", paths.IniFileName, 142,
                         edtIniFile);

    btnClose = new QPushButton(QStringLiteral("&Close"), this);
    btnClose->setObjectName(QStringLiteral("btnClose"));
    btnClose->setAccessibleName(QStringLiteral("Close"));
    btnClose->setGeometry(kClientSize.width() - 75 - 12, kClientSize.height() - 25 - 12, 75, 25);
    btnClose->setDefault(true);

    // Tab goes Close, link, data folder, settings file, and focus starts on Close.
    setTabOrder(btnClose, lblWebSite);
    setTabOrder(lblWebSite, edtDataDir);
    setTabOrder(edtDataDir, edtIniFile);
    btnClose->setFocus();

    connect(btnClose, &QPushButton::clicked, this, &TfrmAbout::btnCloseClick);
    connect(lblWebSite, &QLabel::linkActivated, this, &TfrmAbout::lblWebSiteLinkActivated);
    dialogkeys::InstallEnterAsTab(this);
    setHelpContext(this, kHelpAbout);

    windowgeometry::CentreOnScreen(this, kClientSize);
}

void TfrmAbout::btnCloseClick()
{
    accept();
}

void TfrmAbout::lblWebSiteLinkActivated(const QString &link)
{
    // The check comes first. If it fails, open is never called; if either step fails, the warning
    // quotes the link as it was received.
    const QUrl url(link);
    if (!isOpenableAddress(url) || !shell().open(url))
        messages().warning(QStringLiteral("The address %1 could not be opened.").arg(link));
}

void showAbout(QWidget *parent, const Paths &paths, QTimer *searchTimer)
{
    // Locals are destroyed in reverse order, so the box is destroyed before `paused`, also when
    // runModal throws.
    const util::TimerPause paused(searchTimer);
    const auto box = std::make_unique<TfrmAbout>(parent, paths);
    runModal(*box);
}

} // namespace app
