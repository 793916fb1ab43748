/*
 * Builds the two-page update wizard and carries one check through it. The constructor checks the
 * configured address first. When the address is empty or refused, the ask page shows why and
 * becomes the final page, and no result page is built. Entering the result page starts a fetch
 * through the fetcher, and its finished or failed signal becomes an Outcome through showOutcome,
 * which also updates the page's widgets and tells the wizard whether Finish may be pressed.
 * Leaving the result page, closing the wizard or destroying it aborts a check still in the
 * Checking state, and replies that arrive when the outcome is not Checking are ignored.
 */
#include "app/frmupdate.h"
#include "widgets/modaldialogs.h"

#include "app/appicon.h"
#include "app/appinfo.h"
#include "app/appsettings.h"
#include "app/help.h"
#include "util/shellopen.h"
#include "util/iniplus.h"
#include "util/messages.h"

#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>
#include <memory>

namespace app {

// The result page is complete once the check has an outcome.
class UpdateResultPage : public QWizardPage {
public:
    // Holds the wizard by reference; setPage hands the page to the wizard, so the wizard outlives
    // it.
    explicit UpdateResultPage(TfrmUpdate &wizard) : wizard_(wizard) {}
    // Finish stays disabled while the outcome is None or Checking; Newer, Current and Failed all
    // complete the page.
    bool isComplete() const override
    {
        return wizard_.outcome_ != TfrmUpdate::Outcome::None && wizard_.outcome_ != TfrmUpdate::Outcome::Checking;
    }
    // Qt calls this each time the page is entered through Next, so every visit starts a fresh
    // check.
    void initializePage() override { wizard_.startCheck(); }
    // Called when the page is left backwards; it aborts a running check and resets the outcome to
    // None.
    void cleanupPage() override { wizard_.stopCheck(); }
    // showOutcome calls this after every change, so the wizard asks isComplete again.
    void changed() { emit completeChanged(); }

private:
    TfrmUpdate &wizard_;
};

namespace {

// Text is shown literally as plain text, so a description from the server is never read as markup;
// the user can still select and copy it.
QLabel *wrappedLabel(QWidget *parent, const char *name)
{
    auto *l = new QLabel(parent);
    l->setObjectName(QString::fromLatin1(name));
    l->setWordWrap(true);
    l->setTextFormat(Qt::PlainText);
    l->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    return l;
}

} // namespace

TfrmUpdate::TfrmUpdate(const QString &updateUrl, UpdateFetcher &fetcher, const QString &currentVersion, QWidget *parent)
    : QWizard(parent), fetcher_(fetcher), currentVersion_(currentVersion)
{
    setObjectName(QStringLiteral("frmUpdate"));
    setWindowTitle(QStringLiteral("Pellamy Update"));
    setAccessibleName(QStringLiteral("Pellamy Update"));
    setWindowIcon(appIcon());
    setWizardStyle(QWizard::ModernStyle);
    setPixmap(QWizard::LogoPixmap, appIconPixmap(48));
    setOptions(QWizard::NoBackButtonOnLastPage | QWizard::NoBackButtonOnStartPage);
    setHelpContext(this, kHelpUpdate);

    // An address of only spaces counts as missing. A non-empty return from checkHttpsAddress is
    // the reason, spliced into the sentence; url_ is handed over to be filled, and startCheck
    // later fetches it.
    if (updateUrl.trimmed().isEmpty())
        addressError_ = QStringLiteral("No update address is configured, so Pellamy does not look for a newer "
                                       "version and connects nowhere.\n\n"
                                       "The address of the update description is set by the key \"UpdateUrl\" in "
                                       "the section [General] of the settings file pellamy.ini.");
    else if (const QString error = checkHttpsAddress(updateUrl, url_); !error.isEmpty())
        addressError_ = QStringLiteral("The update address %1 Pellamy only connects to https addresses, so it "
                                       "does not look for a newer version.")
                            .arg(error);

    pgAsk = new QWizardPage;
    pgAsk->setObjectName(QStringLiteral("pgAsk"));
    pgAsk->setTitle(QStringLiteral("Check for a newer version"));
    pgAsk->setSubTitle(QStringLiteral("Pellamy asks before it connects anywhere."));
    lblAsk = wrappedLabel(pgAsk, "lblAsk");
    lblAsk->setAccessibleName(QStringLiteral("Before connecting"));
    // canConnect is true only when neither check above set addressError_.
    if (canConnect()) {
        lblAsk->setText(QStringLiteral("Pellamy can look on the server %1 for a newer version. It reads a short "
                                       "description of the newest version and nothing else: nothing is "
                                       "downloaded or installed.\n\n"
                                       "Click Next to connect now, or Cancel to leave without connecting.")
                            .arg(url_.host()));
    } else {
        lblAsk->setText(addressError_);
        // With no result page added, marking this page final gives it Finish instead of Next.
        pgAsk->setFinalPage(true);
    }
    auto *askLayout = new QVBoxLayout(pgAsk);
    askLayout->addWidget(lblAsk);
    askLayout->addStretch(1);

    setPage(AskPage, pgAsk);
    setStartId(AskPage);
    // The result page exists only for an accepted address; otherwise pgResult and lblResult stay
    // null, which showOutcome checks.
    if (canConnect())
        buildResultPage();

    // These stay connected for the wizard's whole life; the handlers themselves drop replies that
    // no longer belong to a check.
    connect(&fetcher_, &UpdateFetcher::finished, this, &TfrmUpdate::fetcherFinished);
    connect(&fetcher_, &UpdateFetcher::failed, this, &TfrmUpdate::fetcherFailed);
    const QList<QPair<WizardButton, QString>> names{{NextButton, QStringLiteral("Next")},
                                                    {BackButton, QStringLiteral("Back")},
                                                    {FinishButton, QStringLiteral("Finish")},
                                                    {CancelButton, QStringLiteral("Cancel")}};
    for (const auto &[which, name] : names)
        button(which)->setAccessibleName(name);
    // The header's icon, once the wizard has put it up.
    connect(this, &QWizard::currentIdChanged, this, [this] {
        // Only labels with a pixmap and no name yet are touched, so repeated page changes leave
        // named labels alone.
        for (QLabel *l : findChildren<QLabel *>())
            if (!l->pixmap().isNull() && l->accessibleName().isEmpty())
                l->setAccessibleName(QStringLiteral("Pellamy icon"));
    });
    resize(480, 320);
}

void TfrmUpdate::buildResultPage()
{
    auto *result = new UpdateResultPage(*this);
    pgResult = result;
    pgResult->setObjectName(QStringLiteral("pgResult"));
    pgResult->setTitle(QStringLiteral("Looking for a newer version"));
    pgResult->setSubTitle(QStringLiteral("What the update server says about the newest version."));
    lblResult = wrappedLabel(pgResult, "lblResult");
    lblResult->setAccessibleName(QStringLiteral("Result"));
    barChecking = new QProgressBar(pgResult);
    barChecking->setObjectName(QStringLiteral("barChecking"));
    barChecking->setAccessibleName(QStringLiteral("Checking"));
    // A range of 0 to 0 makes the bar a busy indicator with no percentage.
    barChecking->setRange(0, 0);
    barChecking->setTextVisible(false);
    lblNotes = wrappedLabel(pgResult, "lblNotes");
    lblNotes->setAccessibleName(QStringLiteral("What is new"));
    btnDownloadPage = new QPushButton(QStringLiteral("&Open the download page"), pgResult);
    btnDownloadPage->setObjectName(QStringLiteral("btnDownloadPage"));
    btnDownloadPage->setAccessibleName(QStringLiteral("Open the download page"));
    // Not auto-default, so Enter on the page reaches the wizard's own buttons instead of opening
    // the browser.
    btnDownloadPage->setAutoDefault(false);
    auto *resultLayout = new QVBoxLayout(pgResult);
    resultLayout->addWidget(lblResult);
    resultLayout->addWidget(barChecking);
    resultLayout->addWidget(lblNotes);
    resultLayout->addWidget(btnDownloadPage, 0, Qt::AlignLeft);
    resultLayout->addStretch(1);
    // Sets the starting look: busy bar, notes and button hidden. It needs pgResult assigned above,
    // because showOutcome casts it and signals it.
    showOutcome(Outcome::None, QString());

    setPage(ResultPage, pgResult);
    connect(btnDownloadPage, &QPushButton::clicked, this, &TfrmUpdate::btnDownloadPageClick);
}

TfrmUpdate::~TfrmUpdate()
{
    // Aborts a check in progress; the fetcher is not owned and outlives the wizard in
    // checkForUpdate.
    stopCheck();
}

void TfrmUpdate::done(int result)
{
    // Finish, Cancel and Escape all end here, so every way of closing aborts a check before the
    // base class closes.
    stopCheck();
    QWizard::done(result);
}

void TfrmUpdate::startCheck()
{
    // Nothing is fetched when the address was refused.
    if (!canConnect())
        return;
    // The state becomes Checking before the fetch starts, so the fetcher's reply passes the
    // filters in the handlers.
    showOutcome(Outcome::Checking, QStringLiteral("Connecting to %1...").arg(url_.host()));
    fetcher_.start(url_);
}

void TfrmUpdate::stopCheck()
{
    // Aborts only while a check is running. Setting None afterwards makes a reply that still
    // arrives be dropped.
    if (outcome_ == Outcome::Checking)
        fetcher_.abort();
    outcome_ = Outcome::None;
}

void TfrmUpdate::fetcherFinished(const QByteArray &data)
{
    // A reply after stopCheck, or a second reply, changes nothing.
    if (outcome_ != Outcome::Checking)
        return;
    QString error;
    UpdateDescription d;
    if (!parseUpdateDescription(data, d, error)) {
        showOutcome(Outcome::Failed,
                    QStringLiteral("The update description from %1 is not valid: %2").arg(url_.host(), error));
        return;
    }
    // The description is kept only when it parsed; showOutcome reads it only for Newer.
    description_ = d;
    // A comparison above zero means the server's version is ahead; equal or older versions give
    // Current.
    if (compareVersions(d.version, currentVersion_) > 0)
        showOutcome(Outcome::Newer, QStringLiteral("A newer version of Pellamy is available: version %1. "
                                                   "You have version %2.\n\n"
                                                   "Open the download page to read about it and to get it.")
                                        .arg(d.version, currentVersion_));
    else
        showOutcome(Outcome::Current,
                    QStringLiteral("You have the newest version of Pellamy (version %1).").arg(currentVersion_));
}

void TfrmUpdate::fetcherFailed(const QString &reason)
{
    if (outcome_ != Outcome::Checking)
        return;
    showOutcome(Outcome::Failed, QStringLiteral("The check for a newer version failed: %1").arg(reason));
}

void TfrmUpdate::showOutcome(Outcome outcome, const QString &text)
{
    // The outcome is recorded even when there is no result page to update.
    outcome_ = outcome;
    if (!lblResult)
        return;
    lblResult->setText(text);
    barChecking->setVisible(outcome == Outcome::Checking);
    const bool newer = outcome == Outcome::Newer;
    // The notes appear only for a newer version that has non-empty notes.
    lblNotes->setVisible(newer && !description_.notes.isEmpty());
    lblNotes->setText(newer && !description_.notes.isEmpty() ? QStringLiteral("What is new: ") + description_.notes
                                                             : QString());
    btnDownloadPage->setVisible(newer);
    // The download address is shown as a tooltip and accessible description, so the user can see
    // where the button leads.
    btnDownloadPage->setToolTip(newer ? description_.page.toString() : QString());
    btnDownloadPage->setAccessibleDescription(newer ? description_.page.toString() : QString());
    // The cast holds because pgResult and lblResult are both created in buildResultPage, and
    // lblResult was checked above.
    static_cast<UpdateResultPage *>(pgResult)->changed();
}

void TfrmUpdate::btnDownloadPageClick()
{
    // The button is visible only for Newer, but the slot is public, so it checks again.
    if (outcome_ != Outcome::Newer)
        return;
    if (!shell().open(description_.page))
        messages().warning(QStringLiteral("The address %1 could not be opened.").arg(description_.page.toString()));
}

void checkForUpdate(QWidget *parent, const QString &iniFileName)
{
    // A missing key yields an empty address, which the constructor reports as not configured.
    const QString address = TIniPlus(iniFileName).ReadString(kGeneralSection, kUpdateUrlKey, QString());
    // The fetcher is declared before the wizard, so it is destroyed after it and the wizard's
    // destructor can still abort it.
    NetworkUpdateFetcher fetcher;
    const auto wizard = std::make_unique<TfrmUpdate>(address, fetcher, kVersionText, parent);
    // The unique_ptr deletes the wizard once the modal run returns.
    runModal(*wizard);
}

} // namespace app
