// The update check: the description format, version comparison, the wizard
// over a fake fetcher, and the network fetcher's limits against a local
// server on the loopback address.
#include "support/accessiblenames.h"
#include "app/frmupdate.h"
#include "support/recordingshell.h"
#include "support/fakemodaldialogs.h"
#include "util/shellopen.h"
#include "app/updatecheck.h"
#include "util/messages.h"

#include <QLabel>
#include <QNetworkProxy>
#include <QProgressBar>
#include <QPushButton>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QtTest>

using namespace app;

namespace {

// Tests the update check: version comparison and validation, the https address check and the
// update description parser are driven through data tables, then the TfrmUpdate wizard is driven
// through a FakeFetcher, and NetworkUpdateFetcher is run against a LocalServer on 127.0.0.1.
// FakeFetcher stands between the wizard and the network, recording each start and abort and
// emitting finished or failed only when a test calls answer or fail. This lets each test fix the
// exact moment a result arrives. The wizard tests show the wizard and call next() before
// answering, because fetching begins only at that step. outcomes installs a RecordingShell through
// setShell and removes it at the end, so the shell it sets is shared global state.
class FakeFetcher : public UpdateFetcher {
public:
    // Every URL passed to start is kept, so tests can prove both that nothing was fetched before
    // the user went on and that exactly one fetch followed.
    QList<QUrl> starts;
    // Counts abort calls; the cancel test expects exactly one after the Cancel button is pressed
    // mid-check.
    int aborts = 0;
    void start(const QUrl &url) override { starts << url; }
    void abort() override { ++aborts; }
    // The signal is emitted synchronously, so the wizard has already reacted when answer returns
    // and the test can check its state on the next line.
    void answer(const QByteArray &data) { emit finished(data); }
    void fail(const QString &reason) { emit failed(reason); }
};

// Passes checkHttpsAddress, and its host is the text the ask page is expected to show.
const QString kAddress = QStringLiteral("https://updates.example.org/pellamy.txt");

// Builds a well-formed description with an https Page. Anything in extra goes after the Page line,
// such as a Notes key or a padded comment line that pushes the size past a limit.
QByteArray description(const QString &version, const QString &extra = QString())
{
    return QStringLiteral("[Update]\nVersion=%1\nPage=https://pellamy.example.org/download\n%2")
        .arg(version, extra)
        .toUtf8();
}

// A one-shot HTTP server on 127.0.0.1 that answers each request with
// `response` (nothing at all when it is empty).
class LocalServer : public QTcpServer {
public:
    // An empty response keeps the server silent, which the "no answer" row uses to make the
    // fetcher give up on its own.
    QByteArray response;
    // Accepted sockets are kept here. Each one is returned by nextPendingConnection as a child of
    // the server and goes away with it.
    QList<QTcpSocket *> clients;
    LocalServer()
    {
        // Listening on LocalHost without a port takes any free one, so url() has to read
        // serverPort() afterwards.
        listen(QHostAddress::LocalHost);
        connect(this, &QTcpServer::newConnection, this, [this] {
            // One newConnection signal can stand for several waiting connections, so the loop
            // drains them all.
            while (QTcpSocket *s = nextPendingConnection()) {
                clients << s;
                connect(s, &QTcpSocket::readyRead, s, [this, s] {
                    // The reply waits for a read that holds the blank line ending the request
                    // headers. After writing, the server disconnects, and that close is what ends
                    // a body sent without Content-Length, as in the "too large, no length" row.
                    if (!s->readAll().contains("\r\n\r\n") || response.isEmpty())
                        return;
                    s->write(response);
                    s->disconnectFromHost();
                });
            }
        });
    }
    // Plain http on loopback: the fetcher accepts it, since the "answer" row expects success. The
    // https rule belongs to checkHttpsAddress.
    QUrl url() const { return QUrl(QStringLiteral("http://127.0.0.1:%1/update.txt").arg(serverPort())); }
};

} // namespace

class TestUpdate : public QObject {
    Q_OBJECT
private slots:
    void initTestCase() { QNetworkProxy::setApplicationProxy(QNetworkProxy::NoProxy); }
    void versionsCompareAsNumbers_data();
    void versionsCompareAsNumbers();
    void versionNumbers_data();
    void versionNumbers();
    void addressesMustBeHttps_data();
    void addressesMustBeHttps();
    void descriptionIsRead_data();
    void descriptionIsRead();
    void malformedDescriptionsAreRefused_data();
    void malformedDescriptionsAreRefused();
    void nothingIsFetchedBeforeTheUserSaysSo();
    void outcomes_data();
    void outcomes();
    void withoutAUsableAddressItConnectsNowhere_data();
    void withoutAUsableAddressItConnectsNowhere();
    void cancelEndsTheFetchAndLateAnswersAreIgnored();
    void addressComesFromTheSettingsFile();
    void networkFetcherLimits_data();
    void networkFetcherLimits();
};

// Groups are compared as numbers, one by one, so 1.9 < 1.10 because 9 < 10, even though text order
// would put it after. A missing group counts as zero, so 1.01 equals 1.01.0, and leading zeros
// drop out, so 0001.0002 equals 1.2.
void TestUpdate::versionsCompareAsNumbers_data()
{
    QTest::addColumn<QString>("a");
    QTest::addColumn<QString>("b");
    QTest::addColumn<int>("result");
    QTest::newRow("1.01 < 1.10") << "1.01"
                                 << "1.10" << -1;
    QTest::newRow("1.10 < 2.0") << "1.10"
                                << "2.0" << -1;
    QTest::newRow("1.9 < 1.10") << "1.9"
                                << "1.10" << -1;
    QTest::newRow("2.0 > 1.10") << "2.0"
                                << "1.10" << 1;
    QTest::newRow("1.1 = 1.01") << "1.1"
                                << "1.01" << 0;
    QTest::newRow("1.01 = 1.01.0") << "1.01"
                                   << "1.01.0" << 0;
    QTest::newRow("1.01 < 1.01.1") << "1.01"
                                   << "1.01.1" << -1;
    QTest::newRow("10 > 9.99") << "10"
                               << "9.99" << 1;
    // The second group of 1.1000000000 has ten digits, which isVersionNumber refuses, yet the
    // comparison must still order 999999999 below 1000000000.
    QTest::newRow("large groups") << "1.999999999"
                                  << "1.1000000000" << -1;
    QTest::newRow("leading zeros") << "0001.0002"
                                   << "1.2" << 0;
}

void TestUpdate::versionsCompareAsNumbers()
{
    QFETCH(QString, a);
    QFETCH(QString, b);
    QFETCH(int, result);
    // Each row is checked in both orders, so comparing is antisymmetric and rows giving 0 are
    // symmetric.
    QCOMPARE(compareVersions(a, b), result);
    QCOMPARE(compareVersions(b, a), -result);
}

// Valid text is one to eight dot-separated groups of ASCII digits, each at most nine digits long.
// Empty groups, signs, letters, suffixes and non-ASCII digits are refused.
void TestUpdate::versionNumbers_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("valid");
    QTest::newRow("1.01") << "1.01" << true;
    QTest::newRow("2") << "2" << true;
    QTest::newRow("eight groups") << "1.2.3.4.5.6.7.8" << true;
    QTest::newRow("nine groups") << "1.2.3.4.5.6.7.8.9" << false;
    QTest::newRow("ten digits") << "1234567890" << false;
    QTest::newRow("empty") << "" << false;
    QTest::newRow("trailing dot") << "1." << false;
    QTest::newRow("leading dot") << ".1" << false;
    QTest::newRow("two dots") << "1..2" << false;
    QTest::newRow("letter") << "v1.0" << false;
    QTest::newRow("suffix") << "1.0-beta" << false;
    QTest::newRow("sign") << "-1" << false;
    QTest::newRow("other digits") << QString::fromUtf8("\u0661.0") << false;
}

void TestUpdate::versionNumbers()
{
    QFETCH(QString, text);
    QFETCH(bool, valid);
    QCOMPARE(isVersionNumber(text), valid);
}

// Rows: the scheme is matched without regard to case, blanks around the text are trimmed, a host
// is required, and every scheme other than https is refused.
void TestUpdate::addressesMustBeHttps_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("ok");
    QTest::newRow("https") << kAddress << true;
    QTest::newRow("upper case scheme") << "HTTPS://updates.example.org/x" << true;
    QTest::newRow("blanks around") << "  https://updates.example.org/x " << true;
    QTest::newRow("http") << "http://updates.example.org/x" << false;
    QTest::newRow("ftp") << "ftp://updates.example.org/x" << false;
    QTest::newRow("file") << "file:///etc/passwd" << false;
    QTest::newRow("no host") << "https:///x" << false;
    QTest::newRow("relative") << "updates.example.org/x" << false;
    QTest::newRow("empty") << "" << false;
    QTest::newRow("javascript") << "javascript:alert(1)" << false;
}

void TestUpdate::addressesMustBeHttps()
{
    QFETCH(QString, text);
    QFETCH(bool, ok);
    QUrl url;
    // The returned error text is empty on success, and only then is url expected to hold the
    // parsed https address.
    const QString error = checkHttpsAddress(text, url);
    QCOMPARE(error.isEmpty(), ok);
    if (ok)
        QCOMPARE(url.scheme().toLower(), QStringLiteral("https"));
}

// The third row tests the format's tolerance. It ignores a BOM, CRLF line ends, ';' and '#'
// comment lines, and unknown keys. It also skips other sections, even one that holds a Version.
// Section and key names match in any case, and blanks around keys and values are trimmed.
void TestUpdate::descriptionIsRead_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<QString>("version");
    QTest::addColumn<QString>("notes");
    QTest::newRow("plain") << description(QStringLiteral("1.10")) << "1.10"
                           << "";
    QTest::newRow("with notes") << description(QStringLiteral("2.0"), QStringLiteral("Notes=Faster envelopes")) << "2.0"
                                << "Faster envelopes";
    QTest::newRow("BOM, CRLF, comments, other sections, any case")
        << QByteArray("\xEF\xBB\xBF; Pellamy\r\n[Other]\r\nVersion=9.9\r\n\r\n[update]\r\n# the newest\r\n"
                      "  VERSION = 1.20 \r\npage=https://pellamy.example.org/d\r\nColour=blue\r\n")
        << "1.20"
        << "";
    QTest::newRow("notes in UTF-8") << description(QStringLiteral("1.5"), QStringLiteral("Notes=Größer")) << "1.5"
                                    << QString::fromUtf8("Größer");
    // 1500 x's are cut to kMaxNotesLength x's followed by "...".
    QTest::newRow("long notes are cut") << description(QStringLiteral("1.5"),
                                                       QStringLiteral("Notes=") + QString(1500, QLatin1Char('x')))
                                        << "1.5" << QString(kMaxNotesLength, QLatin1Char('x')) + QStringLiteral("...");
}

void TestUpdate::descriptionIsRead()
{
    QFETCH(QByteArray, text);
    QFETCH(QString, version);
    QFETCH(QString, notes);
    UpdateDescription d;
    QString error;
    // On failure the parser's error text becomes the failure message, so a broken row shows why it
    // was refused.
    QVERIFY2(parseUpdateDescription(text, d, error), qPrintable(error));
    QCOMPARE(d.version, version);
    QCOMPARE(d.notes, notes);
    QCOMPARE(d.page.scheme(), QStringLiteral("https"));
    QCOMPARE(d.page.host(), QStringLiteral("pellamy.example.org"));
}

void TestUpdate::malformedDescriptionsAreRefused_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<QString>("says");
    QTest::newRow("empty") << QByteArray() << "no [Update] section";
    QTest::newRow("an HTML page") << QByteArray("<html><body>Not found</body></html>") << "Line 1";
    QTest::newRow("no section") << QByteArray("Version=2.0\nPage=https://a.example/\n") << "no [Update]";
    QTest::newRow("other section only") << QByteArray("[News]\nVersion=2.0\n") << "no [Update]";
    QTest::newRow("no version") << QByteArray("[Update]\nPage=https://a.example/\n") << "no Version";
    QTest::newRow("bad version") << description(QStringLiteral("2.0 beta")) << "not a version number";
    QTest::newRow("no page") << QByteArray("[Update]\nVersion=2.0\n") << "no Page";
    QTest::newRow("http page") << QByteArray("[Update]\nVersion=2.0\nPage=http://a.example/\n") << "https";
    QTest::newRow("file page") << QByteArray("[Update]\nVersion=2.0\nPage=file:///bin/sh\n") << "https";
    QTest::newRow("page without host") << QByteArray("[Update]\nVersion=2.0\nPage=https://\n") << "download page";
    QTest::newRow("version twice") << QByteArray("[Update]\nVersion=2.0\nVersion=1.0\nPage=https://a.example/\n")
                                   << "second time";
    QTest::newRow("section twice") << QByteArray(
                                          "[Update]\nVersion=2.0\nPage=https://a.example/\n[Update]\nVersion=3.0\n")
                                   << "second time";
    QTest::newRow("unclosed section") << QByteArray("[Update\nVersion=2.0\n") << "Line 1";
    QTest::newRow("line without =") << QByteArray("[Update]\nVersion 2.0\n") << "Line 2";
    QTest::newRow("not UTF-8") << QByteArray("[Update]\nVersion=2.0\nNotes=\xff\xfe\n") << "UTF-8";
    // The explicit length of 22 keeps the zero byte and the final newline: 9 bytes for
    // "[Update]\n", 11 for "Version=2.0", then the zero and '\n'. The char-pointer constructor
    // alone would stop at the zero.
    QTest::newRow("zero byte") << QByteArray("[Update]\nVersion=2.0\0\n", 22) << "not a text";
    // kMaxDescriptionSize x's on one comment line, plus the rest of the description, push the
    // input past the size limit.
    QTest::newRow("too large") << description(QStringLiteral("2.0"),
                                              QStringLiteral(";") + QString(kMaxDescriptionSize, QLatin1Char('x')))
                               << "larger than 64 KiB";
}

void TestUpdate::malformedDescriptionsAreRefused()
{
    QFETCH(QByteArray, text);
    QFETCH(QString, says);
    UpdateDescription d;
    QString error;
    QVERIFY(!parseUpdateDescription(text, d, error));
    QVERIFY2(error.contains(says), qPrintable(error));
    // A refused description leaves version empty, so no partial result survives a failure.
    QVERIFY(d.version.isEmpty());
}

// Before next(), the wizard sits on AskPage, names the host, fetches nothing and has an accessible
// name on every control. After next(), it has made one fetch of kAddress and is Checking, with the
// result page incomplete and the progress bar shown.
void TestUpdate::nothingIsFetchedBeforeTheUserSaysSo()
{
    FakeFetcher fetcher;
    TfrmUpdate wizard(kAddress, fetcher, QStringLiteral("1.01"));
    QCOMPARE(wizard.windowTitle(), QStringLiteral("Pellamy Update"));
    wizard.show();
    QVERIFY(QTest::qWaitForWindowExposed(&wizard));
    QCOMPARE(wizard.currentId(), int(TfrmUpdate::AskPage));
    QVERIFY(wizard.lblAsk->text().contains(QStringLiteral("updates.example.org")));
    QVERIFY(fetcher.starts.isEmpty());
    QCOMPARE(controlsWithoutAccessibleName(&wizard).join(QLatin1Char(',')), QString());

    wizard.next();
    QCOMPARE(fetcher.starts, QList<QUrl>{QUrl(kAddress)});
    QCOMPARE(wizard.outcome(), TfrmUpdate::Outcome::Checking);
    QVERIFY(!wizard.pgResult->isComplete());
    QVERIFY(wizard.barChecking->isVisible());
}

// For the "fetch failed" row, data is the failure reason, and it must reach the result label word
// for word. 1.1.0 equals the running 1.01 and 0.9 is older, so both end as Current, not Newer.
void TestUpdate::outcomes_data()
{
    QTest::addColumn<bool>("fetched");
    QTest::addColumn<QByteArray>("data");
    QTest::addColumn<int>("outcome");
    QTest::addColumn<QString>("says");
    QTest::newRow("newer") << true << description(QStringLiteral("1.10"), QStringLiteral("Notes=New look"))
                           << int(TfrmUpdate::Outcome::Newer) << "version 1.10";
    QTest::newRow("same") << true << description(QStringLiteral("1.01")) << int(TfrmUpdate::Outcome::Current)
                          << "newest version";
    QTest::newRow("same, written otherwise")
        << true << description(QStringLiteral("1.1.0")) << int(TfrmUpdate::Outcome::Current) << "newest version";
    QTest::newRow("older") << true << description(QStringLiteral("0.9")) << int(TfrmUpdate::Outcome::Current)
                           << "newest version";
    QTest::newRow("malformed") << true << QByteArray("<html>Moved</html>") << int(TfrmUpdate::Outcome::Failed)
                               << "is not valid";
    QTest::newRow("fetch failed") << false << QByteArray("Host updates.example.org not found")
                                  << int(TfrmUpdate::Outcome::Failed) << "Host updates.example.org not found";
}

void TestUpdate::outcomes()
{
    QFETCH(bool, fetched);
    QFETCH(QByteArray, data);
    QFETCH(int, outcome);
    QFETCH(QString, says);
    // The recording shell catches opened URLs instead of launching a browser. It is removed at the
    // end so later tests do not see it.
    RecordingShell shell;
    setShell(&shell);
    FakeFetcher fetcher;
    TfrmUpdate wizard(kAddress, fetcher, QStringLiteral("1.01"));
    wizard.show();
    wizard.next();
    if (fetched)
        fetcher.answer(data);
    else
        fetcher.fail(QString::fromUtf8(data));

    QCOMPARE(int(wizard.outcome()), outcome);
    QVERIFY2(wizard.lblResult->text().contains(says), qPrintable(wizard.lblResult->text()));
    QVERIFY(wizard.pgResult->isComplete());
    QVERIFY(!wizard.barChecking->isVisible());
    const bool newer = outcome == int(TfrmUpdate::Outcome::Newer);
    QCOMPARE(wizard.btnDownloadPage->isVisible(), newer);
    QCOMPARE(wizard.lblNotes->isVisible(), newer);
    if (newer) {
        QVERIFY(wizard.lblNotes->text().contains(QStringLiteral("New look")));
        wizard.btnDownloadPage->click();
        QCOMPARE(shell.opened, QList<QUrl>{QUrl(QStringLiteral("https://pellamy.example.org/download"))});
    }
    // Calling the slot directly opens nothing unless a newer version was found. For Newer it opens
    // the page a second time, giving two entries.
    wizard.btnDownloadPageClick(); // only a newer version has a page to open
    QCOMPARE(shell.opened.size(), newer ? 2 : 0);
    // Handling the answer must not start another fetch.
    QCOMPARE(fetcher.starts.size(), 1);
    setShell(nullptr);
}

// Empty or blank addresses count as not configured, http as not secure, and text that does not
// parse as not a valid address.
void TestUpdate::withoutAUsableAddressItConnectsNowhere_data()
{
    QTest::addColumn<QString>("address");
    QTest::addColumn<QString>("says");
    QTest::newRow("none") << ""
                          << "No update address is configured";
    QTest::newRow("blank") << "   "
                           << "No update address is configured";
    QTest::newRow("http") << "http://updates.example.org/x"
                          << "not a secure (https) address";
    QTest::newRow("garbage") << "::not an address"
                             << "not a valid web address";
}

// With no usable address, the ask page is final: Next is hidden, Finish is shown, and next() stays
// on AskPage without fetching.
void TestUpdate::withoutAUsableAddressItConnectsNowhere()
{
    QFETCH(QString, address);
    QFETCH(QString, says);
    FakeFetcher fetcher;
    TfrmUpdate wizard(address, fetcher, QStringLiteral("1.01"));
    wizard.show();
    QVERIFY(!wizard.canConnect());
    QVERIFY2(wizard.lblAsk->text().contains(says), qPrintable(wizard.lblAsk->text()));
    QVERIFY(wizard.pgAsk->isFinalPage());
    wizard.next();
    QCOMPARE(wizard.currentId(), int(TfrmUpdate::AskPage));
    QVERIFY(fetcher.starts.isEmpty());
    QVERIFY(!wizard.button(QWizard::NextButton)->isVisible());
    QVERIFY(wizard.button(QWizard::FinishButton)->isVisible());
}

// Cancel during Checking aborts the fetch once and closes the wizard. A late answer afterwards
// leaves the outcome at None and the download button hidden.
void TestUpdate::cancelEndsTheFetchAndLateAnswersAreIgnored()
{
    FakeFetcher fetcher;
    TfrmUpdate wizard(kAddress, fetcher, QStringLiteral("1.01"));
    wizard.show();
    wizard.next();
    QCOMPARE(fetcher.aborts, 0);
    wizard.button(QWizard::CancelButton)->click();
    QVERIFY(!wizard.isVisible());
    QCOMPARE(fetcher.aborts, 1);
    fetcher.answer(description(QStringLiteral("9.0")));
    QCOMPARE(wizard.outcome(), TfrmUpdate::Outcome::None);
    QVERIFY(!wizard.btnDownloadPage->isVisible());
}

void TestUpdate::addressComesFromTheSettingsFile()
{
    QTemporaryDir dir;
    const QString ini = dir.filePath(QStringLiteral("pellamy.ini"));
    QString seen;
    bool connects = true;
    // FakeModalDialogs runs drive in place of waiting for the user. drive captures the ask text
    // and canConnect, while ScopedModalDialogs keeps it installed for this test only.
    FakeModalDialogs modal;
    const ScopedModalDialogs installed(modal);
    modal.drive = [&](QDialog &d) {
        auto &w = static_cast<TfrmUpdate &>(d);
        seen = w.lblAsk->text();
        connects = w.canConnect();
    };
    // The temporary directory is empty, so the settings file does not exist yet and no address is
    // found.
    checkForUpdate(nullptr, ini); // no settings file
    QVERIFY(!connects);
    QVERIFY(seen.contains(QStringLiteral("No update address is configured")));

    QFile f(ini);
    QVERIFY(f.open(QIODevice::WriteOnly));
    // The address is read from UpdateUrl in the [General] section.
    f.write("[General]\nUpdateUrl=https://updates.example.org/pellamy.txt\n");
    f.close();
    checkForUpdate(nullptr, ini); // shows the first page only: no fetch
    QVERIFY(connects);
    QVERIFY(seen.contains(QStringLiteral("updates.example.org")));
}

// Rows: a body over the 1 KiB limit is refused whether Content-Length announces it or the body
// ends only when the server disconnects. A 404 fails with any message, because an empty fragment
// matches all text. A silent server ends in "did not answer".
void TestUpdate::networkFetcherLimits_data()
{
    QTest::addColumn<QByteArray>("response");
    QTest::addColumn<bool>("ok");
    QTest::addColumn<QString>("says");
    const QByteArray body = description(QStringLiteral("2.0"));
    QTest::newRow("answer") << QByteArray("HTTP/1.0 200 OK\r\nContent-Length: " + QByteArray::number(body.size()) +
                                          "\r\n\r\n" + body)
                            << true << "";
    QTest::newRow("too large, length given")
        << QByteArray("HTTP/1.0 200 OK\r\nContent-Length: 5000\r\n\r\n" + QByteArray(5000, 'x')) << false
        << "larger than 1 KiB";
    QTest::newRow("too large, no length")
        << QByteArray("HTTP/1.0 200 OK\r\n\r\n" + QByteArray(5000, 'x')) << false << "larger than 1 KiB";
    QTest::newRow("not found") << QByteArray("HTTP/1.0 404 Not Found\r\nContent-Length: 0\r\n\r\n") << false << "";
    QTest::newRow("no answer") << QByteArray() << false << "did not answer";
}

void TestUpdate::networkFetcherLimits()
{
    QFETCH(QByteArray, response);
    QFETCH(bool, ok);
    QFETCH(QString, says);
    LocalServer server;
    QVERIFY(server.isListening());
    server.response = response;
    // The first argument is the byte limit that the "larger than 1 KiB" rows test.
    NetworkUpdateFetcher fetcher(1024, 500);
    QSignalSpy finished(&fetcher, &UpdateFetcher::finished);
    QSignalSpy failed(&fetcher, &UpdateFetcher::failed);
    fetcher.start(server.url());
    // Waits up to ten seconds for either signal, so a slow machine does not fail the silent-server
    // row.
    QTRY_VERIFY_WITH_TIMEOUT(finished.size() + failed.size() > 0, 10000);
    // The short wait gives a second signal time to arrive, so the next check proves each fetch
    // ends exactly once.
    QTest::qWait(50); // nothing more arrives
    QCOMPARE(finished.size() + failed.size(), 1);
    QCOMPARE(finished.size(), ok ? 1 : 0);
    if (ok)
        QCOMPARE(finished[0][0].toByteArray(), description(QStringLiteral("2.0")));
    else
        QVERIFY2(failed[0][0].toString().contains(says), qPrintable(failed[0][0].toString()));
}

// QTEST_MAIN creates the application object. The moc include is needed because the Q_OBJECT test
// class is declared in this .cpp file.
QTEST_MAIN(TestUpdate)
#include "test_update.moc"
