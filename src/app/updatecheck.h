#pragma once
// The update check: reading the update description that the project's web
// server publishes and comparing its version with ours. Nothing is ever
// downloaded or run; the user only gets the address of the download page.
//
// The update description is a small UTF-8 text in the settings-file style:
//
//     ; comments start with ";" or "#"
//     [Update]
//     Version=1.10
//     Page=https://pellamy.example.org/download
//     Notes=One line about what is new (optional)
//
// Keys match without regard to case, other sections and unknown keys are
// ignored (for later additions), and a key given twice makes it invalid.
#include <QByteArray>
#include <QObject>
#include <QString>
#include <QUrl>

class QNetworkAccessManager;
class QNetworkReply;
class QTimer;

namespace app {

// The key of section "General" in the settings file holding the address of
// the update description; empty (the default) means no update check.
inline const QString kUpdateUrlKey = QStringLiteral("UpdateUrl");
// The most of a description that is read, and how long a fetch may take.
inline constexpr qint64 kMaxDescriptionSize = 64 * 1024;
inline constexpr int kFetchTimeoutMs = 20000;
// The longest notes shown; longer ones are cut.
inline constexpr int kMaxNotesLength = 1000;

struct UpdateDescription {
    QString version;
    QUrl page;
    QString notes;
};

// Reads a description. On failure returns false with a sentence saying what
// is wrong in `error`.
bool parseUpdateDescription(const QByteArray &text, UpdateDescription &out, QString &error);

// A version number: one to eight groups of decimal digits joined by ".".
bool isVersionNumber(const QString &text);
// Compares two version numbers group by group as whole numbers (1.01 < 1.10
// < 2.0; 1.1 equals 1.01 and 1.1.0); returns -1, 0 or 1.
int compareVersions(const QString &a, const QString &b);

// Checks an address for fetching or showing: it must be an absolute https
// address with a host. Returns an empty string when it is, else the reason.
QString checkHttpsAddress(const QString &text, QUrl &url);

// Fetches one description. start() returns at once; the answer comes as
// finished() or failed(), once per start. abort() ends a fetch without
// either signal.
class UpdateFetcher : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;
    virtual void start(const QUrl &url) = 0;
    virtual void abort() = 0;
signals:
    void finished(const QByteArray &data);
    void failed(const QString &reason);
};

// The fetcher over the network. It reads at most `maxBytes` (a longer answer
// fails), gives up after `timeoutMs`, follows only redirects that keep the
// scheme (never from https to http) and sends no stored cookies.
class NetworkUpdateFetcher : public UpdateFetcher {
    Q_OBJECT
public:
    explicit NetworkUpdateFetcher(qint64 maxBytes = kMaxDescriptionSize, int timeoutMs = kFetchTimeoutMs,
                                  QObject *parent = nullptr);
    ~NetworkUpdateFetcher() override;
    void start(const QUrl &url) override;
    void abort() override;

private:
    void readSome();
    void done();
    void fail(const QString &reason);

    qint64 maxBytes_;
    int timeoutMs_;
    QNetworkAccessManager *manager_;
    QNetworkReply *reply_ = nullptr;
    QTimer *deadline_;
    QUrl url_;
    QByteArray data_;
};

} // namespace app
