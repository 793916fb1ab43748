#pragma once
// The update wizard "Pellamy Update": the first page says where it would
// connect and waits for the user's Next; the second fetches the update
// description, compares its version with ours and, when a newer one exists,
// offers its download page. Nothing is downloaded or run.
#include "app/updatecheck.h"

#include <QWizard>
#include <QWizardPage>

class QLabel;
class QProgressBar;
class QPushButton;

namespace app {

class UpdateResultPage;

class TfrmUpdate : public QWizard {
    Q_OBJECT
public:
    enum PageId { AskPage, ResultPage };
    // What the result page shows.
    enum class Outcome { None, Checking, Newer, Current, Failed };

    // `updateUrl`: the address from the settings file (may be empty);
    // `currentVersion`: this program's version; `fetcher` is not owned.
    TfrmUpdate(const QString &updateUrl, UpdateFetcher &fetcher, const QString &currentVersion,
               QWidget *parent = nullptr);
    ~TfrmUpdate() override;

    // Whether the address may be fetched; when not, the first page says why
    // and the wizard ends there.
    bool canConnect() const { return addressError_.isEmpty(); }
    Outcome outcome() const { return outcome_; }
    const UpdateDescription &description() const { return description_; }

    QWizardPage *pgAsk = nullptr;
    QLabel *lblAsk = nullptr;
    QWizardPage *pgResult = nullptr;
    QLabel *lblResult = nullptr;
    QProgressBar *barChecking = nullptr;
    QLabel *lblNotes = nullptr;
    QPushButton *btnDownloadPage = nullptr;

    // Closing the wizard ends a check that is still running.
    void done(int result) override;

public slots:
    void btnDownloadPageClick();

private:
    friend class UpdateResultPage;
    void buildResultPage();
    void startCheck();
    void stopCheck();
    void fetcherFinished(const QByteArray &data);
    void fetcherFailed(const QString &reason);
    void showOutcome(Outcome outcome, const QString &text);

    UpdateFetcher &fetcher_;
    QString currentVersion_;
    QUrl url_;
    QString addressError_;
    Outcome outcome_ = Outcome::None;
    UpdateDescription description_;
};

// Runs the update wizard modally on the address found under "UpdateUrl" in
// section "General" of the settings file, fetching over the network.
void checkForUpdate(QWidget *parent, const QString &iniFileName);

} // namespace app
