// Sync in the program: the password kept in the secret store or in memory,
// the Synchronization dialog, a run off the user-interface thread with its
// progress window, the busy rule both ways with the database commands and the
// import, the timer's runs, the summary, and the list reopened on the same
// contact.
#include "support/accessiblenames.h"
#include "support/fakefiledialogs.h"
#include "support/recordingmessages.h"
#include "support/fakemodaldialogs.h"
#include "radicale.h"
#include "app/appsettings.h"
#include "app/frmmain.h"
#include "app/frmprogress.h"
#include "app/frmsync.h"
#include "app/maintenance.h"
#include "app/passwordstore.h"
#include "app/startupregistration.h"
#include "app/syncrunner.h"
#include "store/engine.h"
#include "store/schema.h"
#include "sync/service.h"
#include "sync/sync.h"
#include "util/iniplus.h"
#include "util/messages.h"

#include <QAccessible>
#include <QCheckBox>
#include <QDirIterator>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QLoggingCategory>
#include <QMenu>
#include <QProgressBar>
#include <QPushButton>
#include <QSemaphore>
#include <QSpinBox>
#include <QTcpServer>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QThread>
#include <QtTest>

#include <atomic>
#include <memory>

namespace {

// Every TfrmMain and AppSettings here needs a StartupRegistration; this one answers false from
// isRegistered and drops each setRegistered call, so the tests never depend on the machine's own
// startup entries.
class FakeRegistration : public app::StartupRegistration {
public:
    void setRegistered(bool) override {}
    bool isRegistered() const override { return false; }
};

// An application folder: data/ with two contacts, and pellamy.ini.
struct AppFolder {
    // Owns the temporary folder; everything it holds is removed when the AppFolder is destroyed.
    QTemporaryDir dir;
    app::Paths paths;
    AppFolder()
    {
        // The paths are derived from an executable name placed inside the temporary folder.
        paths = app::pathsForExecutable(dir.filePath(QStringLiteral("pellamy")));
        // The schema is created first, then a second connection opens it to add the rows.
        store::createDatabase(paths.DataDir);
        store::Database db;
        db.setDirectory(paths.DataDir);
        db.connect();
        // Contact 'a' (Zeta, Adams) and contact 'b' (Alpha, Young) sort one way by business name
        // and the other way by last name. listReopenedOnSameContact relies on this: with 'b'
        // deleted, the only row left shows Adams.
        db.execute(
            QStringLiteral("INSERT INTO Contact (ContactID, BusinessName, LastName) VALUES ('a', 'Zeta', 'Adams')"));
        db.execute(
            QStringLiteral("INSERT INTO Contact (ContactID, BusinessName, LastName) VALUES ('b', 'Alpha', 'Young')"));
        // The settings file is written only if it opens. It has no sync section, so the interval
        // starts at its default.
        QFile ini(paths.IniFileName);
        if (ini.open(QIODevice::WriteOnly))
            ini.write("[General]\nRun=0\nMinimized=0\n");
    }
    // Returns an empty string when the settings file cannot be opened.
    QString iniText() const
    {
        QFile f(paths.IniFileName);
        return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
    }
    // Every file under the folder whose bytes hold `secret`.
    QStringList filesHolding(const QByteArray &secret) const
    {
        // Walks every subfolder and includes hidden files. The result lists full file names so
        // that a failed check names the file that leaked the secret.
        QStringList found;
        QDirIterator it(dir.path(), QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
        while (it.hasNext()) {
            QFile f(it.next());
            if (f.open(QIODevice::ReadOnly) && f.readAll().contains(secret))
                found << f.fileName();
        }
        return found;
    }
};

// Builds a complete account: server root, user alice, and the given address book. passwordKey
// ignores the book, so accounts that differ only in their book share a stored password.
cardsync::Account account(const QString &book = QStringLiteral("https://dav.example.org/alice/contacts/"))
{
    cardsync::Account a;
    a.url = QUrl(QStringLiteral("https://dav.example.org/"));
    a.user = QStringLiteral("alice");
    a.addressBook = QUrl(book);
    return a;
}

// A server that is never asked anything: the fake run below stands for the
// engine; cancel() is recorded.
class IdleServer : public cardsync::AddressBookServer {
public:
    // Points at FakeRun::serverCancelled, which lives as long as the FakeRun that hands out this
    // server.
    std::atomic<bool> *cancelled;
    explicit IdleServer(std::atomic<bool> *c) : cancelled(c) {}
    cardsync::Changes changesSince(const QString &) override { return {}; }
    cardsync::Fetched fetch(const QStringList &) override { return {}; }
    QString hrefForNewCard(const QString &uid) const override { return uid + QStringLiteral(".vcf"); }
    QString create(const QString &, const QByteArray &) override { return {}; }
    QString update(const QString &, const QByteArray &, const QString &) override { return {}; }
    void remove(const QString &, const QString &) override {}
    // The cancel tests and the exit test assert on this flag to show that a request under way was
    // cut short.
    void cancel() override { *cancelled = true; }
};

// A run in place of the engine: it tells one step, waits at the gate until
// the test opens it (or the run is cancelled), runs `work` on its own
// connection and returns `summary`.
struct FakeRun : cardsync::Service {
    // `gate` is released by the test to let a held run finish. `started` gets one permit per run,
    // so a test can wait until the run is inside run().
    QSemaphore gate;
    QSemaphore started;
    std::atomic<bool> serverCancelled{false};
    // Counts calls to run(). A failing open() throws before run() is reached, so it is not
    // counted.
    std::atomic<int> runs{0};
    std::atomic<bool> ranOnUiThread{false};
    // When false, run() skips the gate and returns at once, after `work`.
    bool hold = true;
    QString password; // as the run got it
    cardsync::SyncSummary summary;
    // When set, open() records the password and then throws this error, as a server would when it
    // refuses the account or cannot be reached.
    std::optional<cardsync::SyncError> openFails;
    std::function<void(store::Database &)> work;

    // Lists the address books in place of the server when set.
    std::function<QList<cardsync::AddressBookInfo>(const cardsync::Account &, const QString &)> books;

    // Without `books`, the base Service does the real lookup.
    QList<cardsync::AddressBookInfo> discover(const cardsync::Account &a, const QString &pw) override
    {
        return books ? books(a, pw) : cardsync::Service::discover(a, pw);
    }
    // The password is recorded before the throw, so refusedPasswordIsForgotten can check which
    // password was tried even when the open fails.
    std::unique_ptr<cardsync::AddressBookServer> open(const cardsync::Account &, const QString &pw) override
    {
        password = pw;
        if (openFails)
            throw *openFails;
        return std::make_unique<IdleServer>(&serverCancelled);
    }
    cardsync::SyncSummary run(store::Database &db, cardsync::AddressBookServer &,
                              const cardsync::SyncProgress &progress) override
    {
        // The counter and thread check come before `started` is released, so a test woken by
        // `started` already sees them set.
        ++runs;
        ranOnUiThread = QThread::currentThread() == qApp->thread();
        started.release();
        // The first report is step 1 of 4. A false answer from the progress callback means the
        // user cancelled, and the run ends by throwing Cancelled, just as the engine would.
        if (progress && !progress(QStringLiteral("Receiving cards"), 1, 4))
            throw cardsync::SyncError(cardsync::SyncError::Cancelled, QStringLiteral("cancelled"));
        if (hold) {
            // Polls the gate every 20 ms and reports step 2 of 4 at each poll. A cancel is
            // therefore noticed within about 20 ms, and the bar settles at 2 of 4, which
            // runHoldsCommandsAndOthersRefuseIt expects as 50.
            while (!gate.tryAcquire(1, 20)) {
                if (progress && !progress(QStringLiteral("Receiving cards"), 2, 4))
                    throw cardsync::SyncError(cardsync::SyncError::Cancelled, QStringLiteral("cancelled"));
            }
        }
        // `work` runs on the connection the run was given, so its changes show up in the main
        // window only if the list is reopened after the run.
        if (work)
            work(db);
        return summary;
    }
};

// Lists the address books in place of the server.
struct BookList : cardsync::Service {
    // discover calls `books` without a check, so each test sets it before the dialog searches.
    std::function<QList<cardsync::AddressBookInfo>(const cardsync::Account &, const QString &)> books;
    QList<cardsync::AddressBookInfo> discover(const cardsync::Account &a, const QString &pw) override
    {
        return books(a, pw);
    }
};

// Forwards every message to the sink installed before it, and answers the
// password question itself, counting it.
struct PasswordAnswers : MessageSink {
    // Bound when the object is built, to whatever sink is installed at that moment. In Window that
    // is the test's RecordingMessages set in init(), so every forwarded message still reaches
    // msgs_.
    MessageSink &next = messages();
    int asked = 0;
    // Reset this to nullopt to act as a user who cancels the password question.
    std::optional<QString> answer = QStringLiteral("typed");
    void error(const QString &text) override { next.error(text); }
    void warning(const QString &text) override { next.warning(text); }
    void information(const QString &text) override { next.information(text); }
    bool confirm(const QString &text) override { return next.confirm(text); }
    bool confirmWarning(const QString &text) override { return next.confirmWarning(text); }
    bool okCancel(const QString &text) override { return next.okCancel(text); }
    // Counts each time the password is asked and gives the same answer every time, whatever the
    // title and text.
    std::optional<QString> askPassword(const QString &, const QString &) override
    {
        ++asked;
        return answer;
    }
};

// What the Synchronization dialog works on: a data folder with its database,
// the settings and passwords kept in memory.
struct DialogSetup {
    // Members are built in declaration order: the registration comes before the settings that take
    // it, and the store before the SyncPasswords that wrap it.
    AppFolder f;
    FakeRegistration reg;
    app::AppSettings settings{reg};
    store::Database db;
    app::MemoryPasswordStore store;
    app::SyncPasswords passwords{store};
    // The dialog's database connection opens the same data folder that AppFolder filled.
    DialogSetup()
    {
        db.setDirectory(f.paths.DataDir);
        db.connect();
    }
};

// Declaration order sets the order of installation. The password store is installed first.
// `prompts` then captures the current sink before ScopedMessages installs it. FakeRun is installed
// as the service last. The main window is created in the body, after all of these.
struct Window {
    AppFolder folder;
    FakeRegistration registration;
    app::MemoryPasswordStore passwords;
    FakeRun run;
    app::ScopedPasswordStore passwordsInstalled{passwords};
    PasswordAnswers prompts;
    ScopedMessages promptsInstalled{prompts};
    // Held in an optional so that realService can uninstall FakeRun.
    std::optional<cardsync::ScopedService> runInstalled{std::in_place, run};
    std::unique_ptr<app::TfrmMain> w;
    Window() { w = std::make_unique<app::TfrmMain>(folder.paths, registration); }
    // The real client and sync run in place of the fake one.
    void realService() { runInstalled.reset(); }
    ~Window()
    {
        // A run may still be waiting at the gate. Turning off `hold` and releasing ten permits
        // lets it, or any run that starts during teardown, finish. The window is then destroyed
        // before the members it uses.
        run.hold = false;
        run.gate.release(10);
        w.reset();
    }
    // Writes the account into the window's own database, where the sync code looks for it.
    void storeAccount(const cardsync::Account &a = account()) { cardsync::storeAccount(w->PellyDB(), a); }
    // Polls every 10 ms with qWait, which processes events so that the runner's end is delivered
    // on the UI thread. It gives up after 10 s and returns whether the run has stopped.
    bool waitForEnd()
    {
        QElapsedTimer t;
        t.start();
        while (w->syncRunner().running() && t.elapsed() < 10000)
            QTest::qWait(10);
        return !w->syncRunner().running();
    }
};

} // namespace

class TestSyncUi : public QObject {
    Q_OBJECT
private slots:
    // Hides the connect warnings logged under qt.core.qobject.connect. The server is started once
    // for all tests, and its error text is shown if it fails to start.
    void initTestCase()
    {
        QLoggingCategory::setFilterRules(QStringLiteral("qt.core.qobject.connect=false"));
        QString error;
        QVERIFY2(radicale_.start(&error), qPrintable(error));
    }
    // Each test starts with a fresh FakeModalDialogs, which drops any `drive` left by an earlier
    // test. Messages are recorded from an empty list, and confirmations answer yes.
    void init()
    {
        modal_ = FakeModalDialogs();
        setModalDialogs(&modal_);
        setMessages(&msgs_);
        msgs_.entries.clear();
        msgs_.reply = true;
    }
    // Uninstalls both hooks so nothing points at them after the test.
    void cleanup()
    {
        setMessages(nullptr);
        setModalDialogs(nullptr);
    }

    void summaryText();
    void errorText_data();
    void errorText();
    void intervalFromSettings_data();
    void intervalFromSettings();

    void passwordFromStoreIsReadOnce();
    void withoutSecretStorePasswordStaysInMemory();
    void keychainWithoutSecretServiceWritesNothing();

    void dialogControlsNamedByLabels();
    void dialogSearchRunsOffUiThread();
    void dialogSearchErrorInWords();
    void dialogRefusesIncompleteAccount_data();
    void dialogRefusesIncompleteAccount();
    void dialogStoresAccountPasswordAndInterval();

    void menuItemsAfterExport();
    void firstSyncSetsUpAccountAndAsksPassword();
    void runHoldsCommandsAndOthersRefuseIt();
    void syncRefusedWhileDatabaseCommandRuns();
    void cancelFromProgressWindow();
    void exitStopsRun();
    void listReopenedOnSameContact_data();
    void listReopenedOnSameContact();
    void refusedPasswordIsForgotten();
    void timerTicks();

    // Through the program, against Radicale.
    void wholeFlowAgainstRadicale();
    void wrongPasswordAgainstRadicale();
    void serverDownSaysSo();

private:
    RecordingMessages msgs_;
    FakeModalDialogs modal_;
    RadicaleServer radicale_;
    // The cards an address book holds, by their addresses.
    QStringList cardsOn(const QUrl &book)
    {
        // A PROPFIND with Depth 1 asks for the collection and its direct members, each with an
        // etag.
        const RadicaleServer::Reply r = radicale_.http(
            "PROPFIND", book, "<?xml version=\"1.0\"?><propfind xmlns=\"DAV:\"><prop><getetag/></prop></propfind>",
            {{"Depth", "1"}, {"Content-Type", "application/xml"}});
        QStringList hrefs;
        // Matches an href element under any namespace prefix whose text ends in .vcf. The
        // collection's own href ends in a slash, so it is left out.
        static const QRegularExpression href(QStringLiteral("<[^>]*href>([^<]*\\.vcf)</"));
        for (auto it = href.globalMatch(QString::fromUtf8(r.body)); it.hasNext();)
            hrefs << it.next().captured(1);
        return hrefs;
    }
};

// syncSummaryText is given a limit of 2 while three cards are skipped. The first two are listed,
// and the third is counted as "... and 1 more". The last check shows that an empty summary, under
// the default limit, has no such line.
void TestSyncUi::summaryText()
{
    cardsync::SyncSummary s;
    s.receivedNew = 3;
    s.receivedChanged = 2;
    s.receivedDeleted = 1;
    s.sentNew = 4;
    s.sentChanged = 5;
    s.sentDeleted = 6;
    s.conflicts = 7;
    s.skipped = {{QStringLiteral("/dav/a.vcf"), QStringLiteral("the card is larger than 1 MB")},
                 {QStringLiteral("/dav/b.vcf"), QStringLiteral("not found")},
                 {QStringLiteral("/dav/c.vcf"), QStringLiteral("not found")}};
    QCOMPARE(app::syncSummaryText(s, 2).split(u'\n'),
             QStringList({"Synchronization finished.", "", "Received: 3 new, 2 changed, 1 deleted",
                          "Sent: 4 new, 5 changed, 6 deleted", "Conflicts kept as notes: 7", "Cards skipped: 3",
                          "    /dav/a.vcf: the card is larger than 1 MB", "    /dav/b.vcf: not found",
                          "    ... and 1 more"}));
    QVERIFY(!app::syncSummaryText(cardsync::SyncSummary()).contains("more"));
}

void TestSyncUi::errorText_data()
{
    // The kind is stored as an int and cast back in errorText.
    QTest::addColumn<int>("kind");
    QTest::addColumn<QString>("lead");
    QTest::newRow("auth") << int(cardsync::SyncError::Auth) << "The server refused the user name or password.";
    QTest::newRow("network") << int(cardsync::SyncError::Network) << "The server could not be reached.";
    QTest::newRow("tls") << int(cardsync::SyncError::Tls)
                         << "The server's certificate was not accepted, so nothing was sent to it.";
    QTest::newRow("malformed") << int(cardsync::SyncError::Malformed) << "The server's answer could not be read.";
    QTest::newRow("local") << int(cardsync::SyncError::Local) << "The address book here could not be updated.";
}

void TestSyncUi::errorText()
{
    QFETCH(int, kind);
    QFETCH(QString, lead);
    // Each call checks the same rule: a detail with text in it is shown as it is. An empty detail,
    // or one made only of spaces, is replaced by the lead sentence for its kind.
    const auto k = cardsync::SyncError::Kind(kind);
    // The error's own sentence, else what its kind means.
    QCOMPARE(app::syncErrorText(k, QStringLiteral("There is nothing at /dav/.")),
             QStringLiteral("There is nothing at /dav/."));
    QCOMPARE(app::syncErrorText(k, QString()), lead);
    QCOMPARE(app::syncErrorText(k, QStringLiteral(" ")), lead);
}

void TestSyncUi::intervalFromSettings_data()
{
    // `read` is what the settings file holds; `minutes` is what clampSyncInterval should return.
    // Values below 0 become 0 (off), and values above 1440 become 1440 (a day).
    QTest::addColumn<int>("read");
    QTest::addColumn<int>("minutes");
    QTest::newRow("off") << 0 << 0;
    QTest::newRow("negative") << -5 << 0;
    QTest::newRow("one") << 1 << 1;
    QTest::newRow("half hour") << 30 << 30;
    QTest::newRow("a day") << 1440 << 1440;
    QTest::newRow("beyond a day") << 100000 << 1440;
}

void TestSyncUi::intervalFromSettings()
{
    QFETCH(int, read);
    QFETCH(int, minutes);
    // The same value is then written to a settings file, and a main window is built from it.
    QCOMPARE(app::clampSyncInterval(read), minutes);
    // The window's timer follows the settings file.
    AppFolder f;
    {
        // The TIniPlus is closed in its own scope before the window reads the file.
        TIniPlus ini(f.paths.IniFileName);
        ini.WriteInteger(app::kSyncSection, QStringLiteral("Interval"), read);
    }
    FakeRegistration reg;
    app::TfrmMain w(f.paths, reg);
    QCOMPARE(w.settings().SyncInterval, minutes);
    // The timer runs only for an interval above zero. For 30 minutes its interval is 30 * 60 *
    // 1000 = 1,800,000 ms.
    QCOMPARE(w.syncTimer().isActive(), minutes > 0);
    if (minutes > 0)
        QCOMPARE(w.syncTimer().interval(), minutes * 60 * 1000);
}

// Shows that SyncPasswords reads the store once for each account and then answers from memory.
// Each user and server has its own key, the address book is not part of the key, and forget
// removes the password both in memory and in the store.
void TestSyncUi::passwordFromStoreIsReadOnce()
{
    app::MemoryPasswordStore store;
    app::SyncPasswords passwords(store);
    const cardsync::Account a = account();
    // The first lookup misses because the store is still empty.
    QVERIFY(!passwords.find(a));
    store.secrets.insert(app::passwordKey(a), QStringLiteral("s3cret"));
    QCOMPARE(passwords.find(a).value_or(QString()), QStringLiteral("s3cret"));
    const int reads = store.reads;
    QCOMPARE(passwords.find(a).value_or(QString()), QStringLiteral("s3cret"));
    QCOMPARE(store.reads, reads); // kept for the run
    // Another user or server has a key of its own.
    cardsync::Account other = a;
    other.user = QStringLiteral("bob");
    QVERIFY(!passwords.find(other));
    QVERIFY(app::passwordKey(other) != app::passwordKey(a));
    // The address book is no part of the key.
    QCOMPARE(app::passwordKey(account(QStringLiteral("https://dav.example.org/alice/office/"))), app::passwordKey(a));
    // Forgotten here and in the store.
    passwords.forget(a);
    QVERIFY(!store.secrets.contains(app::passwordKey(a)));
    QVERIFY(!passwords.find(a));
    // keep returns true when the store accepted the password.
    QVERIFY(passwords.keep(a, QStringLiteral("new")));
    QCOMPARE(store.secrets.value(app::passwordKey(a)), QStringLiteral("new"));
}

// With the store reported unavailable, nothing is written to it. keep returns false, yet the typed
// password is still kept in memory. After forget, the store is not read again.
void TestSyncUi::withoutSecretStorePasswordStaysInMemory()
{
    app::MemoryPasswordStore store;
    store.available = false;
    app::SyncPasswords passwords(store);
    const cardsync::Account a = account();
    QVERIFY(!passwords.find(a));
    // storeAnswers being false is what leads the program to warn that the password lasts only
    // while it runs.
    QVERIFY(!passwords.storeAnswers());
    QVERIFY(!passwords.keep(a, QStringLiteral("typed")));
    QVERIFY(store.secrets.isEmpty());
    QCOMPARE(passwords.find(a).value_or(QString()), QStringLiteral("typed"));
    // A store that did not answer is not waited for again.
    const int reads = store.reads;
    passwords.forget(a);
    QVERIFY(!passwords.find(a));
    QCOMPARE(store.reads, reads);
}

void TestSyncUi::keychainWithoutSecretServiceWritesNothing()
{
    // No session bus and no display to start one: no secret store answers.
    QTemporaryDir home;
    // Saves each variable so the scope guard can put it back afterwards.
    const QByteArray bus = qgetenv("DBUS_SESSION_BUS_ADDRESS"), display = qgetenv("DISPLAY"), homeVar = qgetenv("HOME"),
                     config = qgetenv("XDG_CONFIG_HOME"), data = qgetenv("XDG_DATA_HOME");
    // Removes the session bus and display and points HOME and the XDG folders at a temporary
    // folder, so any file written as a fallback would land in that folder.
    qunsetenv("DBUS_SESSION_BUS_ADDRESS");
    qunsetenv("DISPLAY");
    qputenv("HOME", home.path().toUtf8());
    qputenv("XDG_CONFIG_HOME", home.filePath("config").toUtf8());
    qputenv("XDG_DATA_HOME", home.filePath("data").toUtf8());
    auto restore = qScopeGuard([&] {
        for (auto [name, value] :
             {std::pair{"DBUS_SESSION_BUS_ADDRESS", bus}, std::pair{"DISPLAY", display}, std::pair{"HOME", homeVar},
              std::pair{"XDG_CONFIG_HOME", config}, std::pair{"XDG_DATA_HOME", data}}) {
            // A variable that was unset, or was set to an empty value, is unset again.
            if (value.isEmpty())
                qunsetenv(name);
            else
                qputenv(name, value);
        }
    });
    app::KeychainPasswordStore store(5000);
    QString error;
    // The write must fail and report why.
    QVERIFY(!store.write(QStringLiteral("alice@https://dav.example.org/"), QStringLiteral("pw-9f2c61"), &error));
    QVERIFY(!error.isEmpty());
    // A read under the same key must then report the store as Unavailable, not as a missing key.
    QCOMPARE(int(store.read(QStringLiteral("alice@https://dav.example.org/")).status),
             int(app::PasswordStore::Status::Unavailable));
    // No plain-text fallback anywhere under the home folder.
    QDirIterator it(home.path(), QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        QFile f(it.next());
        QVERIFY(f.open(QIODevice::ReadOnly));
        QVERIFY2(!f.readAll().contains("pw-9f2c61"), qPrintable(f.fileName()));
    }
}

void TestSyncUi::dialogControlsNamedByLabels()
{
    DialogSetup setup;
    // A structured binding gives short names to DialogSetup's members.
    auto &[f, reg, settings, db, store, passwords] = setup;
    app::TfrmSync dlg(db, passwords, settings, f.paths.IniFileName);
    QCOMPARE(dlg.windowTitle(), QStringLiteral("Synchronization"));
    // Every control must have an accessible name.
    QCOMPARE(controlsWithoutAccessibleName(&dlg), QStringList());
    const QList<QPair<QWidget *, QString>> named = {
        {dlg.edtServer, "Server address:"},  {dlg.edtUser, "User name:"},
        {dlg.edtPassword, "Password:"},      {dlg.edtCaFile, "Extra CA certificate:"},
        {dlg.spnMinutes, "Every:"},          {dlg.lstAddressBooks, "Address book"},
        {dlg.btnFind, "Find address books"}, {dlg.chkAutomatic, "Synchronize automatically"}};
    // For each control, the accessible name is the text of the label beside it.
    for (const auto &[w, name] : named)
        QCOMPARE(QAccessible::queryAccessibleInterface(w)->text(QAccessible::Name), name);
    QCOMPARE(dlg.edtPassword->echoMode(), QLineEdit::Password);
    // Off by default.
    QVERIFY(!dlg.chkAutomatic->isChecked());
    // The interval box is enabled only while automatic sync is checked.
    QVERIFY(!dlg.spnMinutes->isEnabled());
}

// Shows that the address-book search runs on a worker thread while the dialog stays responsive. It
// also covers how the found books are listed and how one becomes the account's book.
void TestSyncUi::dialogSearchRunsOffUiThread()
{
    DialogSetup setup;
    auto &[f, reg, settings, db, store, passwords] = setup;
    // `gate` holds the lookup on its thread until the test has checked the dialog's searching
    // state. The lookup waits at most 10 s.
    QSemaphore gate;
    std::atomic<bool> onUiThread{true};
    cardsync::Account asked;
    QString askedPassword;
    BookList books;
    cardsync::ScopedService booksInstalled(books);
    books.books = [&](const cardsync::Account &a, const QString &pw) {
        onUiThread = QThread::currentThread() == qApp->thread();
        asked = a;
        askedPassword = pw;
        gate.tryAcquire(1, 10000);
        return QList<cardsync::AddressBookInfo>{{QUrl("https://dav.example.org/alice/contacts/"),
                                                 QStringLiteral("Contacts")},
                                                {QUrl("https://dav.example.org/alice/office/"), QString()}};
    };
    app::TfrmSync dlg(db, passwords, settings, f.paths.IniFileName);
    // The address has spaces around it; the search later receives it trimmed.
    dlg.edtServer->setText(QStringLiteral(" https://dav.example.org/ "));
    dlg.edtUser->setText(QStringLiteral("alice"));
    // Without a password there is nothing to ask with.
    dlg.btnFind->click();
    QVERIFY(!dlg.searching());
    QCOMPARE(dlg.lblSearch->text(), QStringLiteral("Enter the password to look for address books."));
    dlg.edtPassword->setText(QStringLiteral("pw"));
    dlg.btnFind->click();
    // The dialog goes on while the server is asked.
    QVERIFY(dlg.searching());
    QVERIFY(!dlg.btnFind->isEnabled());
    QVERIFY(dlg.lblSearch->text().startsWith(QStringLiteral("Looking for address books on dav.example.org")));
    gate.release();
    // The spy waits up to 10 s for searchFinished.
    QSignalSpy done(&dlg, &app::TfrmSync::searchFinished);
    QVERIFY(done.wait(10000));
    QVERIFY(!onUiThread);
    QCOMPARE(asked.url, QUrl("https://dav.example.org/"));
    QCOMPARE(asked.user, QStringLiteral("alice"));
    QCOMPARE(askedPassword, QStringLiteral("pw"));
    QVERIFY(dlg.btnFind->isEnabled());
    QCOMPARE(dlg.lstAddressBooks->count(), 2);
    // A book with a display name is shown as "name (address)". The one without a display name is
    // shown by its address alone.
    QCOMPARE(dlg.lstAddressBooks->item(0)->text(),
             QStringLiteral("Contacts (https://dav.example.org/alice/contacts/)"));
    QCOMPARE(dlg.lstAddressBooks->item(1)->text(), QStringLiteral("https://dav.example.org/alice/office/"));
    QCOMPARE(dlg.lblSearch->text(), QStringLiteral("The server has 2 address books; choose one."));
    // With more than one book found, none is chosen until the user picks one.
    QVERIFY(dlg.account().addressBook.isEmpty()); // several: the user picks
    dlg.lstAddressBooks->setCurrentRow(1);
    QCOMPARE(dlg.account().addressBook, QUrl("https://dav.example.org/alice/office/"));
    // Selected without becoming the current item, as a screen reader does.
    dlg.lstAddressBooks->setCurrentItem(nullptr);
    dlg.lstAddressBooks->clearSelection();
    QVERIFY(dlg.account().addressBook.isEmpty());
    dlg.lstAddressBooks->item(0)->setSelected(true);
    QCOMPARE(dlg.account().addressBook, QUrl("https://dav.example.org/alice/contacts/"));
}

// Shows that search failures are reported in the dialog's label, not in a message box.
void TestSyncUi::dialogSearchErrorInWords()
{
    DialogSetup setup;
    auto &[f, reg, settings, db, store, passwords] = setup;
    BookList books;
    cardsync::ScopedService booksInstalled(books);
    // The lookup always throws Auth with an empty detail, so the lead sentence for Auth is used.
    books.books = [](const cardsync::Account &, const QString &) -> QList<cardsync::AddressBookInfo> {
        throw cardsync::SyncError(cardsync::SyncError::Auth, QString());
    };
    app::TfrmSync dlg(db, passwords, settings, f.paths.IniFileName);
    // An address the account cannot use is said before anything is asked.
    dlg.edtServer->setText(QStringLiteral("http://dav.example.org/"));
    dlg.edtPassword->setText(QStringLiteral("pw"));
    dlg.btnFind->click();
    QVERIFY(!dlg.searching());
    QCOMPARE(dlg.lblSearch->text(), cardsync::checkServerAddress(QUrl("http://dav.example.org/")));
    dlg.edtServer->setText(QStringLiteral("https://dav.example.org/"));
    dlg.btnFind->click();
    dlg.waitForSearch();
    // The label puts its own sentence in front of syncErrorText's lead for Auth.
    QCOMPARE(dlg.lblSearch->text(),
             QStringLiteral("No address books were found. The server refused the user name or password."));
    QCOMPARE(dlg.lstAddressBooks->count(), 0);
    // No message box was raised during any of this.
    QVERIFY(msgs_.entries.isEmpty());
}

void TestSyncUi::dialogRefusesIncompleteAccount_data()
{
    // `server` and `caFile` are typed in just before OK. `chooseBook` picks the first of the two
    // found books. `warning` is the single message expected.
    QTest::addColumn<QString>("server");
    QTest::addColumn<QString>("caFile");
    QTest::addColumn<bool>("chooseBook");
    QTest::addColumn<QString>("warning");
    QTest::newRow("plain http elsewhere")
        << "http://dav.example.org/"
        << "" << true << cardsync::checkServerAddress(QUrl("http://dav.example.org/"));
    QTest::newRow("no address") << ""
                                << "" << true << cardsync::checkServerAddress(QUrl());
    QTest::newRow("no address book")
        << "https://dav.example.org/"
        << "" << false << "Choose an address book: press \"Find address books\" and pick one from the list.";
    QTest::newRow("missing CA file") << "https://dav.example.org/"
                                     << "/nonexistent/ca.pem" << true
                                     << "The CA certificate file /nonexistent/ca.pem cannot be read.";
}

// Each row first runs a valid search, then puts the row's address and CA file into the dialog and
// presses OK. The dialog must stay Rejected, show exactly one warning, and store neither an
// account nor a password.
void TestSyncUi::dialogRefusesIncompleteAccount()
{
    QFETCH(QString, server);
    QFETCH(QString, caFile);
    QFETCH(bool, chooseBook);
    QFETCH(QString, warning);
    QVERIFY(!warning.isEmpty());
    DialogSetup setup;
    auto &[f, reg, settings, db, store, passwords] = setup;
    BookList books;
    cardsync::ScopedService booksInstalled(books);
    books.books = [](const cardsync::Account &, const QString &) {
        return QList<cardsync::AddressBookInfo>{{QUrl("https://dav.example.org/a/"), QString()},
                                                {QUrl("https://dav.example.org/b/"), QString()}};
    };
    app::TfrmSync dlg(db, passwords, settings, f.paths.IniFileName);
    dlg.edtServer->setText(QStringLiteral("https://dav.example.org/"));
    dlg.edtPassword->setText(QStringLiteral("pw"));
    dlg.btnFind->click();
    dlg.waitForSearch();
    if (chooseBook)
        dlg.lstAddressBooks->setCurrentRow(0);
    dlg.edtServer->setText(server);
    dlg.edtCaFile->setText(caFile);
    dlg.btnOkClick();
    QCOMPARE(dlg.result(), int(QDialog::Rejected));
    QCOMPARE(msgs_.entries.size(), 1);
    QCOMPARE(msgs_.entries[0].kind, QStringLiteral("warning"));
    QCOMPARE(msgs_.entries[0].text, warning);
    QVERIFY(!cardsync::storedAccount(db));
    QVERIFY(store.secrets.isEmpty());
}

// Runs the dialog three times on one database and password store. The first run sets up
// everything. The second keeps the password when the field is left empty and turns the timer off.
// The third changes the user, which moves the password to a new key.
void TestSyncUi::dialogStoresAccountPasswordAndInterval()
{
    DialogSetup setup;
    auto &[f, reg, settings, db, store, passwords] = setup;
    // -1 cannot be an interval, so it shows whether the callback was ever called.
    int applied = -1;
    settings.onSyncIntervalChanged = [&](int m) { applied = m; };
    BookList books;
    cardsync::ScopedService booksInstalled(books);
    books.books = [](const cardsync::Account &a, const QString &) {
        return QList<cardsync::AddressBookInfo>{{a.url.resolved(QUrl("alice/contacts/")), QStringLiteral("Contacts")}};
    };
    // A file with empty certificate markers: enough for the dialog's readability check, which this
    // test passes.
    const QString ca = f.dir.filePath(QStringLiteral("ca.pem"));
    {
        QFile file(ca);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("-----BEGIN CERTIFICATE-----\n-----END CERTIFICATE-----\n");
    }
    // The browse button gets `ca` from FakeFileDialogs, without a real file dialog.
    FakeFileDialogs files;
    files.path = ca;
    ScopedFileDialogs filesInstalled(files);
    // A string distinctive enough that filesHolding will not find it by chance.
    const QByteArray secret = "pw-5d0c2e71";
    {
        app::TfrmSync dlg(db, passwords, settings, f.paths.IniFileName);
        dlg.edtServer->setText(QStringLiteral("https://dav.example.org/"));
        dlg.edtUser->setText(QStringLiteral("alice"));
        dlg.edtPassword->setText(QString::fromLatin1(secret));
        dlg.btnBrowseCa->click();
        QCOMPARE(dlg.edtCaFile->text(), ca);
        dlg.btnFind->click();
        dlg.waitForSearch();
        // One address book is taken.
        QCOMPARE(dlg.lblSearch->text(), QStringLiteral("The server has one address book."));
        dlg.chkAutomatic->setChecked(true);
        QVERIFY(dlg.spnMinutes->isEnabled());
        dlg.spnMinutes->setValue(15);
        dlg.btnOk->click();
        QCOMPARE(dlg.result(), int(QDialog::Accepted));
    }
    // A failure shows the text of the first unexpected message.
    QVERIFY2(msgs_.entries.isEmpty(), qPrintable(msgs_.entries.value(0).text));
    cardsync::Account expected;
    expected.url = QUrl("https://dav.example.org/");
    expected.user = QStringLiteral("alice");
    expected.addressBook = QUrl("https://dav.example.org/alice/contacts/");
    expected.caFile = ca;
    QCOMPARE(cardsync::storedAccount(db).value_or(cardsync::Account()), expected);
    // The password is stored under the key for the stored account.
    QCOMPARE(store.secrets.value(app::passwordKey(expected)), QString::fromLatin1(secret));
    QCOMPARE(TIniPlus(f.paths.IniFileName).ReadInteger(app::kSyncSection, QStringLiteral("Interval"), -1), 15);
    QCOMPARE(settings.SyncInterval, 15);
    QCOMPARE(applied, 15);
    // The password is in no file of the program's.
    QCOMPARE(f.filesHolding(secret), QStringList());

    // Opened again: the account as stored; an empty password keeps the one
    // kept; turning the timer off writes 0.
    {
        app::TfrmSync dlg(db, passwords, settings, f.paths.IniFileName);
        QCOMPARE(dlg.edtServer->text(), QStringLiteral("https://dav.example.org/"));
        QCOMPARE(dlg.edtUser->text(), QStringLiteral("alice"));
        QVERIFY(dlg.edtPassword->text().isEmpty());
        // The empty field and its placeholder mean: keep the stored password.
        QCOMPARE(dlg.edtPassword->placeholderText(), QStringLiteral("unchanged when left empty"));
        QCOMPARE(dlg.lstAddressBooks->count(), 1);
        QCOMPARE(dlg.account(), expected);
        QVERIFY(dlg.chkAutomatic->isChecked());
        QCOMPARE(dlg.spnMinutes->value(), 15);
        dlg.chkAutomatic->setChecked(false);
        dlg.btnOk->click();
        QCOMPARE(dlg.result(), int(QDialog::Accepted));
    }
    // The stored password is unchanged, and the interval is now written as 0 and passed on to the
    // callback.
    QCOMPARE(store.secrets.value(app::passwordKey(expected)), QString::fromLatin1(secret));
    QCOMPARE(TIniPlus(f.paths.IniFileName).ReadInteger(app::kSyncSection, QStringLiteral("Interval"), -1), 0);
    QCOMPARE(applied, 0);

    // Another user: the old key's password goes.
    {
        app::TfrmSync dlg(db, passwords, settings, f.paths.IniFileName);
        // The server and book are kept from the stored account; only the user and password change.
        dlg.edtUser->setText(QStringLiteral("bob"));
        dlg.edtPassword->setText(QStringLiteral("bobs"));
        dlg.btnOk->click();
        QCOMPARE(dlg.result(), int(QDialog::Accepted));
    }
    // The old user's key is removed, and the new password is stored under bob's key and written to
    // no file.
    QVERIFY(!store.secrets.contains(app::passwordKey(expected)));
    expected.user = QStringLiteral("bob");
    QCOMPARE(store.secrets.value(app::passwordKey(expected)), QStringLiteral("bobs"));
    QCOMPARE(f.filesHolding("bobs"), QStringList());
}

void TestSyncUi::menuItemsAfterExport()
{
    AppFolder f;
    FakeRegistration reg;
    app::TfrmMain w(f.paths, reg);
    const QList<QAction *> items = w.mnuFile->actions();
    // Synchronize and Synchronization... must come right after Export in the File menu, in that
    // order.
    const qsizetype exportAt = items.indexOf(w.miExportContacts);
    QVERIFY(exportAt >= 0);
    QCOMPARE(items.value(exportAt + 1), w.miSynchronize);
    QCOMPARE(items.value(exportAt + 2), w.miSynchronization);
    QCOMPARE(w.miSynchronize->text(), QStringLiteral("S&ynchronize"));
    QCOMPARE(w.miSynchronization->text(), QStringLiteral("Synchro&nization..."));
    // Off by default.
    QVERIFY(!w.syncTimer().isActive());
}

// The first Synchronize with no account opens the dialog once. The password typed there serves the
// run without a second question. Later runs use it from memory.
void TestSyncUi::firstSyncSetsUpAccountAndAsksPassword()
{
    Window t;
    // The store is unavailable, so the password is never stored, and the program warns about it
    // before the summary.
    t.passwords.available = false; // no secret store: asked, kept in memory
    t.run.hold = false;
    t.run.summary.receivedNew = 2;
    t.run.summary.conflicts = 1;
    t.run.books = [](const cardsync::Account &a, const QString &) {
        return QList<cardsync::AddressBookInfo>{{a.url.resolved(QUrl("alice/contacts/")), QStringLiteral("Contacts")}};
    };
    int dialogs = 0;
    // Fills in the dialog, waits for the search and presses OK, in the way a user would.
    modal_.drive = [&](QDialog &d) {
        ++dialogs;
        auto &dlg = dynamic_cast<app::TfrmSync &>(d);
        dlg.edtServer->setText(QStringLiteral("https://dav.example.org/"));
        dlg.edtUser->setText(QStringLiteral("alice"));
        dlg.edtPassword->setText(QStringLiteral("first"));
        dlg.btnFind->click();
        dlg.waitForSearch();
        dlg.btnOk->click();
    };
    t.w->SynchronizeClick();
    QCOMPARE(dialogs, 1);
    QVERIFY(t.waitForEnd());
    QCOMPARE(t.run.password, QStringLiteral("first"));
    // The dialog's password is kept in memory, so the run does not ask for it again.
    QCOMPARE(t.prompts.asked, 0); // given in the dialog, kept for the run
    QVERIFY(!t.run.ranOnUiThread);
    QCOMPARE(msgs_.entries.size(), 2);
    QCOMPARE(msgs_.entries[0].text,
             QStringLiteral("No secret store answered: Pellamy keeps the password only until it ends."));
    QCOMPARE(msgs_.entries[1].kind, QStringLiteral("information"));
    QCOMPARE(msgs_.entries[1].text, app::syncSummaryText(t.run.summary));
    // Set up now: the next sync goes straight to the run, with the password
    // from memory.
    t.w->SynchronizeClick();
    QVERIFY(t.waitForEnd());
    QCOMPARE(dialogs, 1);
    QCOMPARE(t.prompts.asked, 0);
    QCOMPARE(t.run.runs.load(), 2);
    QVERIFY(t.passwords.secrets.isEmpty());
    QCOMPARE(t.folder.filesHolding("first"), QStringList());
}

// While a run is held at the gate, the commands that change or replace the database are disabled.
// Called directly, they refuse with kBusyWhileSyncing. Browsing, Synchronize and Exit stay
// available. Once the run ends, everything comes back.
void TestSyncUi::runHoldsCommandsAndOthersRefuseIt()
{
    Window t;
    t.storeAccount();
    t.passwords.secrets.insert(app::passwordKey(account()), QStringLiteral("pw"));
    t.w->show();
    t.w->SynchronizeClick();
    // `started` has a permit once the run is inside run(), so from here on the runner counts as
    // running.
    QVERIFY(t.run.started.tryAcquire(1, 10000));
    QVERIFY(t.w->syncRunner().running());
    const QList<QAction *> held = {t.w->actNewContact,     t.w->actEditContact,   t.w->actDeleteContact,
                                   t.w->miSettings,        t.w->miBackup,         t.w->miRestore,
                                   t.w->miRepair,          t.w->miImportContacts, t.w->miExportContacts,
                                   t.w->miSynchronization, t.w->btnPrintEnvelope, t.w->btnSortContacts};
    for (QAction *a : held)
        QVERIFY2(!a->isEnabled(), qPrintable(a->text()));
    // Browsing goes on; Synchronize shows the run's progress; Exit stops it.
    QVERIFY(t.w->edtSearch->isEnabled());
    QVERIFY(t.w->miSynchronize->isEnabled());
    QVERIFY(t.w->actExit->isEnabled());
    QVERIFY(t.w->syncProgressWindow());
    QVERIFY(t.w->syncProgressWindow()->isVisible());
    // Progress arrives from the worker thread, so the bar is polled until it shows step 2 of 4.
    QTRY_COMPARE(t.w->syncProgressWindow()->ProgressBar->value(), 50);
    QCOMPARE(t.w->syncProgressWindow()->lblStatus->text(), QStringLiteral("Receiving cards"));

    // The database commands and the import refuse, saying why; so does a
    // second sync and the dialog.
    const std::function<void()> commands[] = {[&] { t.w->BackupDatabase1Click(); },
                                              [&] { t.w->RestoreDatabase1Click(); },
                                              [&] { t.w->RepairDatabase1Click(); }, [&] { t.w->ImportContactsClick(); },
                                              [&] { t.w->SynchronizationClick(); }};
    // Counts modal dialogs and file dialogs together; none may open while the commands are
    // refused.
    int dialogs = 0;
    modal_.drive = [&](QDialog &) { ++dialogs; };
    FakeFileDialogs files;
    files.answer = [&](const FakeFileDialogs::Asked &, QString *) {
        ++dialogs;
        return QString();
    };
    ScopedFileDialogs filesInstalled(files);
    // Each command is called directly, as if its disabled action had been triggered anyway, and
    // must give exactly the busy message.
    for (const auto &command : commands) {
        msgs_.entries.clear();
        command();
        QCOMPARE(msgs_.entries.size(), 1);
        QCOMPARE(msgs_.entries[0].text, app::kBusyWhileSyncing);
    }
    QCOMPARE(dialogs, 0);
    // The refusals must not leave the maintenance state marked busy.
    QVERIFY(!t.w->maintenance().busy());
    msgs_.entries.clear();
    // A second Synchronize and a timer tick during the run do nothing and say nothing. The run
    // count staying at 1 below confirms that neither started a run.
    t.w->SynchronizeClick();
    t.w->syncTimerTick();
    QVERIFY(msgs_.entries.isEmpty());

    t.run.gate.release();
    QVERIFY(t.waitForEnd());
    QCOMPARE(t.run.runs.load(), 1);
    // The progress window is gone once the run has ended.
    QVERIFY(!t.w->syncProgressWindow());
    for (QAction *a : held)
        QVERIFY2(a->isEnabled(), qPrintable(a->text()));
    QCOMPARE(msgs_.entries.size(), 1);
    QCOMPARE(msgs_.entries[0].text, app::syncSummaryText(t.run.summary));
}

// A running database command is simulated by emitting busyChanged directly. Both sync menu items
// turn off, an explicit Synchronize says kSyncWhileBusy, a tick is skipped without a word, and no
// run starts. The items come back when busy ends.
void TestSyncUi::syncRefusedWhileDatabaseCommandRuns()
{
    Window t;
    t.storeAccount();
    t.passwords.secrets.insert(app::passwordKey(account()), QStringLiteral("pw"));
    emit t.w->maintenance().busyChanged(true);
    QVERIFY(!t.w->miSynchronize->isEnabled());
    QVERIFY(!t.w->miSynchronization->isEnabled());
    t.w->SynchronizeClick();
    QCOMPARE(msgs_.entries.size(), 1);
    QCOMPARE(msgs_.entries[0].text, app::kSyncWhileBusy);
    t.w->syncTimerTick(); // skipped without a word
    QCOMPARE(msgs_.entries.size(), 1);
    QVERIFY(!t.w->syncRunner().running());
    QCOMPARE(t.run.runs.load(), 0);
    emit t.w->maintenance().busyChanged(false);
    QVERIFY(t.w->miSynchronize->isEnabled());
}

// The Cancel button in the progress window shows "Cancelling..." and disables itself. The run then
// ends at its next progress report, and the open request's cancel() is called. The result is
// reported as information, not as an error.
void TestSyncUi::cancelFromProgressWindow()
{
    Window t;
    t.storeAccount();
    t.passwords.secrets.insert(app::passwordKey(account()), QStringLiteral("pw"));
    t.w->SynchronizeClick();
    QVERIFY(t.run.started.tryAcquire(1, 10000));
    app::TfrmProgress *progress = t.w->syncProgressWindow();
    QVERIFY(progress && progress->btnCancel);
    QCOMPARE(progress->btnCancel->text(), QStringLiteral("Cancel"));
    QCOMPARE(controlsWithoutAccessibleName(progress), QStringList());
    progress->btnCancel->click();
    // The status changes at once, before the worker has noticed the cancel.
    QCOMPARE(progress->lblStatus->text(), QStringLiteral("Cancelling..."));
    QVERIFY(!progress->btnCancel->isEnabled());
    QVERIFY(t.waitForEnd());
    QVERIFY(t.run.serverCancelled); // a request under way is cut short too
    QCOMPARE(msgs_.entries.size(), 1);
    QCOMPARE(msgs_.entries[0].kind, QStringLiteral("information"));
    QCOMPARE(msgs_.entries[0].text, QStringLiteral("The synchronization was cancelled; what it had done is kept."));
    // The commands held during the run are enabled again.
    QVERIFY(t.w->miBackup->isEnabled());
}

// Exit during a run stops the run before the window closes, with no message box, and still saves
// the window's settings.
void TestSyncUi::exitStopsRun()
{
    Window t;
    t.storeAccount();
    t.passwords.secrets.insert(app::passwordKey(account()), QStringLiteral("pw"));
    // Turns off the exit confirmation, so no message box is expected.
    t.w->settings().PromptOnExit = false;
    t.w->show();
    t.w->SynchronizeClick();
    QVERIFY(t.run.started.tryAcquire(1, 10000));
    // The run stops at its next step and the program ends, without a box.
    t.w->actExit->trigger();
    QVERIFY(!t.w->isVisible());
    // The run has already stopped by the time the trigger returns.
    QVERIFY(!t.w->syncRunner().running());
    QVERIFY(t.run.serverCancelled);
    QVERIFY(msgs_.entries.isEmpty());
    // A [Main Form] section in the settings file shows the window saved its state on the way out.
    QVERIFY(t.folder.iniText().contains("[Main Form]"));
}

void TestSyncUi::listReopenedOnSameContact_data()
{
    // `statement` is run by the sync on its own connection. `count` is the number of rows the list
    // should then show, and `shown` is the last name of the row it should rest on. Only deleting
    // 'b' moves the list, to 'a' (Adams), the only row left.
    QTest::addColumn<QString>("statement");
    QTest::addColumn<int>("count");
    QTest::addColumn<QString>("shown");
    QTest::newRow("contact added") << "INSERT INTO Contact (ContactID, LastName) VALUES ('c', 'Brown')" << 3 << "Young";
    QTest::newRow("contact changed") << "UPDATE Contact SET FirstName = 'Yara' WHERE ContactID = 'b'" << 2 << "Young";
    QTest::newRow("contact deleted") << "DELETE FROM Contact WHERE ContactID = 'b'" << 1 << "Adams";
}

void TestSyncUi::listReopenedOnSameContact()
{
    QFETCH(QString, statement);
    QFETCH(int, count);
    QFETCH(QString, shown);
    Window t;
    t.storeAccount();
    t.passwords.secrets.insert(app::passwordKey(account()), QStringLiteral("pw"));
    t.run.hold = false;
    // The statement is captured by value, because the run reads it on the worker thread.
    t.run.work = [statement](store::Database &db) { db.execute(statement); };
    // The list is placed on contact 'b' before the sync, so the test can check that it comes back
    // there.
    QVERIFY(t.w->qryContact().locate(QStringLiteral("ContactID"), QStringLiteral("b")));
    t.w->SynchronizeClick();
    QVERIFY(t.waitForEnd());
    QCOMPARE(t.w->qryContact().recordCount(), count);
    QCOMPARE(t.w->qryContact().fieldText(QStringLiteral("LastName")), shown);
    // For the update, the changed row is re-read, not only reselected.
    if (statement.startsWith("UPDATE"))
        QCOMPARE(t.w->qryContact().fieldText(QStringLiteral("FirstName")), QStringLiteral("Yara"));
}

// A password the server refuses is removed from the store, and the error's own text is shown. The
// next Synchronize asks for a password. Cancelling the question starts nothing, while answering
// starts a run whose password is then stored.
void TestSyncUi::refusedPasswordIsForgotten()
{
    Window t;
    t.storeAccount();
    t.passwords.secrets.insert(app::passwordKey(account()), QStringLiteral("old"));
    // Auth thrown from open() stands for the server refusing the stored password.
    t.run.openFails = cardsync::SyncError(cardsync::SyncError::Auth,
                                          QStringLiteral("The user name or password was refused."));
    t.w->SynchronizeClick();
    QVERIFY(t.waitForEnd());
    QCOMPARE(t.run.password, QStringLiteral("old"));
    QCOMPARE(msgs_.entries.size(), 1);
    QCOMPARE(msgs_.entries[0].kind, QStringLiteral("error"));
    QCOMPARE(msgs_.entries[0].text, QStringLiteral("The user name or password was refused."));
    QVERIFY(t.passwords.secrets.isEmpty());
    // The next sync asks; a cancelled question starts nothing.
    t.prompts.answer.reset();
    t.w->SynchronizeClick();
    QCOMPARE(t.prompts.asked, 1);
    QVERIFY(!t.w->syncRunner().running());
    t.prompts.answer = QStringLiteral("new");
    t.run.openFails.reset();
    // The run must not wait at the gate, since nothing will release it.
    t.run.hold = false;
    t.w->SynchronizeClick();
    QCOMPARE(t.prompts.asked, 2);
    QVERIFY(t.waitForEnd());
    QCOMPARE(t.run.password, QStringLiteral("new"));
    // The store is available here, so the answered password is stored as well as used.
    QCOMPARE(t.passwords.secrets.value(app::passwordKey(account())), QStringLiteral("new"));
}

// A timer tick runs only with an account and a known password, and it never asks for one. It shows
// no progress window. It speaks only when the summary has conflicts, and it reports a failure once
// across repeated ticks.
void TestSyncUi::timerTicks()
{
    Window t;
    t.run.hold = false;
    // Nothing set up: the tick does nothing.
    t.w->syncTimerTick();
    QVERIFY(!t.w->syncRunner().running());
    t.storeAccount();
    // No password known: a tick never asks.
    t.w->syncTimerTick();
    QVERIFY(!t.w->syncRunner().running());
    QCOMPARE(t.prompts.asked, 0);
    t.passwords.secrets.insert(app::passwordKey(account()), QStringLiteral("pw"));
    // A quiet run: no window, no message.
    t.w->syncTimerTick();
    QVERIFY(t.w->syncRunner().running());
    QVERIFY(!t.w->syncProgressWindow());
    QVERIFY(t.waitForEnd());
    QCOMPARE(t.run.runs.load(), 1);
    // With a summary that is all zeros, a timer run gives no message.
    QVERIFY(msgs_.entries.isEmpty());
    // A run with conflicts says so.
    t.run.summary.conflicts = 2;
    t.w->syncTimerTick();
    QVERIFY(t.waitForEnd());
    QCOMPARE(msgs_.entries.size(), 1);
    QCOMPARE(msgs_.entries[0].text, app::syncSummaryText(t.run.summary));
    // A failing server is said once, not at every tick.
    msgs_.entries.clear();
    // Network with an empty detail gives the lead sentence for that kind. Three failing ticks
    // produce a single message.
    t.run.openFails = cardsync::SyncError(cardsync::SyncError::Network, QString());
    for (int i = 0; i < 3; ++i) {
        t.w->syncTimerTick();
        QVERIFY(t.waitForEnd());
    }
    QCOMPARE(msgs_.entries.size(), 1);
    QCOMPARE(msgs_.entries[0].text, QStringLiteral("The server could not be reached."));
}

// Runs the real client against the local server. It sets up the account through the dialog with
// two address books on offer, syncs one card in and two local contacts out, checks that a second
// sync moves nothing, and checks that the password reached no file.
void TestSyncUi::wholeFlowAgainstRadicale()
{
    const QUrl book = radicale_.makeAddressBook(QStringLiteral("flow"), QStringLiteral("Flow Contacts"));
    QVERIFY(book.isValid());
    QVERIFY(radicale_.makeAddressBook(QStringLiteral("office"), QStringLiteral("Office")).isValid());
    // One card is put on the server in advance, so the first sync has something to receive.
    QVERIFY(!radicale_.putCard(book.resolved(QUrl("phone-1.vcf")), testCard("phone-1", "Paula Phone")).isEmpty());
    Window t;
    t.realService();
    // Set up through the dialog, the address books found on the server.
    QStringList listed;
    // Picks the book by the URL stored in each item's UserRole data, not by its position, since
    // the server may list them in any order.
    modal_.drive = [&](QDialog &d) {
        auto &dlg = dynamic_cast<app::TfrmSync &>(d);
        dlg.edtServer->setText(radicale_.baseUrl().toString());
        dlg.edtUser->setText(radicale_.user());
        dlg.edtPassword->setText(radicale_.password());
        dlg.btnFind->click();
        dlg.waitForSearch();
        for (int i = 0; i < dlg.lstAddressBooks->count(); ++i) {
            listed << dlg.lstAddressBooks->item(i)->text();
            if (dlg.lstAddressBooks->item(i)->data(Qt::UserRole).toUrl() == book)
                dlg.lstAddressBooks->setCurrentRow(i);
        }
        dlg.btnOk->click();
    };
    // The list is on contact 'b' (Young) before the sync, so the test can check that it stays
    // there.
    QVERIFY(t.w->qryContact().locate(QStringLiteral("ContactID"), QStringLiteral("b")));
    t.w->SynchronizeClick();
    QVERIFY2(listed.contains(QStringLiteral("Flow Contacts (%1)").arg(book.toString())), qPrintable(listed.join('|')));
    QVERIFY2(listed.contains(QStringLiteral("Office (%1)").arg(book.resolved(QUrl("../office/")).toString())),
             qPrintable(listed.join('|')));
    QVERIFY(t.waitForEnd());
    // The password was stored under the key of the account the dialog saved.
    QCOMPARE(t.passwords.secrets.value(app::passwordKey(*cardsync::storedAccount(t.w->PellyDB()))),
             radicale_.password());
    QCOMPARE(msgs_.entries.size(), 1);
    QCOMPARE(msgs_.entries[0].kind, QStringLiteral("information"));
    const QStringList summary = msgs_.entries[0].text.split(u'\n');
    // One card comes in from the server, and the two local contacts, 'a' and 'b', go out.
    QVERIFY2(summary.contains(QStringLiteral("Received: 1 new, 0 changed, 0 deleted")),
             qPrintable(msgs_.entries[0].text));
    QVERIFY2(summary.contains(QStringLiteral("Sent: 2 new, 0 changed, 0 deleted")), qPrintable(msgs_.entries[0].text));
    QVERIFY2(summary.contains(QStringLiteral("Cards skipped: 0")), qPrintable(msgs_.entries[0].text));
    // The list shows the card that came in, and stays on the contact it was on.
    QCOMPARE(t.w->qryContact().recordCount(), 3);
    QCOMPARE(t.w->qryContact().fieldText(QStringLiteral("LastName")), QStringLiteral("Young"));
    QCOMPARE(cardsOn(book).size(), 3);
    QCOMPARE(cardsOn(book.resolved(QUrl("../office/"))).size(), 0);

    // Nothing changed on either side: nothing moves.
    msgs_.entries.clear();
    t.w->SynchronizeClick();
    QVERIFY(t.waitForEnd());
    QCOMPARE(msgs_.entries.size(), 1);
    // Received and sent lines must appear next to each other, both all zeros.
    QVERIFY2(msgs_.entries[0].text.contains(
                 QStringLiteral("Received: 0 new, 0 changed, 0 deleted\nSent: 0 new, 0 changed, 0 deleted")),
             qPrintable(msgs_.entries[0].text));
    QCOMPARE(cardsOn(book).size(), 3);
    // The password is in no file of the program's.
    QCOMPARE(t.folder.filesHolding(radicale_.password().toUtf8()), QStringList());
}

// Against the real server, a wrong stored password gives the refusal message and removes the
// password. Neither the local list nor the server's book changes.
void TestSyncUi::wrongPasswordAgainstRadicale()
{
    const QUrl book = radicale_.makeAddressBook(QStringLiteral("refused"), QStringLiteral("Refused"));
    QVERIFY(book.isValid());
    Window t;
    t.realService();
    cardsync::Account a;
    a.url = radicale_.baseUrl();
    a.user = radicale_.user();
    a.addressBook = book;
    t.storeAccount(a);
    t.passwords.secrets.insert(app::passwordKey(a), QStringLiteral("wrong"));
    t.w->SynchronizeClick();
    QVERIFY(t.waitForEnd());
    QCOMPARE(msgs_.entries.size(), 1);
    QCOMPARE(msgs_.entries[0].kind, QStringLiteral("error"));
    QCOMPARE(msgs_.entries[0].text, QStringLiteral("The user name or password was refused."));
    // The store is empty again: the refused password is gone.
    QVERIFY(t.passwords.secrets.isEmpty());
    // Nothing changed on either side.
    QCOMPARE(t.w->qryContact().recordCount(), 2);
    QCOMPARE(cardsOn(book).size(), 0);
}

// With nothing listening on the port, the real client reports that it cannot reach the address,
// and the stored password is kept.
void TestSyncUi::serverDownSaysSo()
{
    // A port nothing listens on.
    int port = 0;
    {
        // Listening on port 0 gets a free local port. The probe closes at the end of the braces,
        // so nothing listens on that port afterwards.
        QTcpServer probe;
        QVERIFY(probe.listen(QHostAddress::LocalHost, 0));
        port = probe.serverPort();
    }
    Window t;
    t.realService();
    cardsync::Account a;
    a.url = QUrl(QStringLiteral("http://127.0.0.1:%1/").arg(port));
    a.user = QStringLiteral("alice");
    a.addressBook = QUrl(QStringLiteral("http://127.0.0.1:%1/alice/contacts/").arg(port));
    t.storeAccount(a);
    t.passwords.secrets.insert(app::passwordKey(a), QStringLiteral("pw"));
    t.w->SynchronizeClick();
    QVERIFY(t.waitForEnd());
    QCOMPARE(msgs_.entries.size(), 1);
    QCOMPARE(msgs_.entries[0].kind, QStringLiteral("error"));
    // The message starts with the unreachable address. What follows it is not checked.
    QVERIFY2(msgs_.entries[0].text.startsWith(QStringLiteral("Could not reach http://127.0.0.1:%1/").arg(port)),
             qPrintable(msgs_.entries[0].text));
    // Not a refused password: it stays.
    QCOMPARE(t.passwords.secrets.value(app::passwordKey(a)), QStringLiteral("pw"));
    // Only a refused password removes the stored one. The local list still has its two contacts.
    QCOMPARE(t.w->qryContact().recordCount(), 2);
}

// Builds the application object and runs every private slot of TestSyncUi, with init and cleanup
// around each test.
QTEST_MAIN(TestSyncUi)
#include "test_syncui.moc"
