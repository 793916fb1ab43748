/*
 * Checks how the startup registration writes, reads back and removes a desktop entry in an
 * autostart folder, and how desktopExecArgument quotes a program path for the entry's Exec line.
 * Each test passes its own folder to the constructor, so the real session is never touched.
 * defaultAutostartDir is checked on its own against the XDG_CONFIG_HOME variable.
 */
#include "app/appinfo.h"
#include "app/startupregistration.h"

#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

using app::SystemStartupRegistration;

class TestStartupRegistration : public QObject {
    Q_OBJECT
private slots:
    void execArgument_data();
    void execArgument();
    void defaultFolderFollowsXdgConfigHome();
    void registersAndUnregisters();
    void refusedWriteFails();
};

void TestStartupRegistration::execArgument_data()
{
    QTest::addColumn<QString>("program");
    QTest::addColumn<QString>("exec");
    QTest::newRow("plain") << "/opt/pellamy/pellamy"
                           << "\"/opt/pellamy/pellamy\"";
    QTest::newRow("blank") << "/opt/my apps/pellamy"
                           << "\"/opt/my apps/pellamy\"";
    // A quote first gets a backslash for the quoted Exec argument, and the file's own string
    // escaping then doubles that backslash, so the file holds two backslashes before the quote.
    QTest::newRow("quote") << "/opt/a\"b/pellamy"
                           << "\"/opt/a\\\\\"b/pellamy\"";
    // Dollar signs and backticks are escaped like the quote: one backslash for the argument,
    // doubled to two by the string escaping.
    QTest::newRow("dollar and backtick") << "/opt/$HOME`id`/p"
                                         << "\"/opt/\\\\$HOME\\\\`id\\\\`/p\"";
    // A backslash becomes two under the argument quoting, and each of those is doubled again, so
    // one backslash ends up as four.
    QTest::newRow("backslash") << "/opt/a\\b/p"
                               << "\"/opt/a\\\\\\\\b/p\"";
    // Percent signs are doubled so they are not read as field codes such as %f.
    QTest::newRow("percent") << "/opt/%f/p"
                             << "\"/opt/%%f/p\"";
    // Inside the quotes, semicolons and pipes need no escaping and pass through unchanged.
    QTest::newRow("semicolon and pipe") << "/opt/a;b|c/p"
                                        << "\"/opt/a;b|c/p\"";
    // A line break is written as the two characters backslash and n.
    QTest::newRow("line break") << "/opt/a\nb/p"
                                << "\"/opt/a\\nb/p\"";
}

void TestStartupRegistration::execArgument()
{
    QFETCH(QString, program);
    QFETCH(QString, exec);
    QCOMPARE(app::desktopExecArgument(program), exec);
}

void TestStartupRegistration::defaultFolderFollowsXdgConfigHome()
{
    // The variable is restored before any comparison, because a failing QCOMPARE returns at once
    // and would leave it changed for later tests.
    const QByteArray saved = qgetenv("XDG_CONFIG_HOME");
    qputenv("XDG_CONFIG_HOME", "/tmp/cfg");
    const QString set = SystemStartupRegistration::defaultAutostartDir();
    qputenv("XDG_CONFIG_HOME", "relative/cfg"); // not absolute: ignored
    const QString relative = SystemStartupRegistration::defaultAutostartDir();
    qputenv("XDG_CONFIG_HOME", saved);
    QCOMPARE(set, QStringLiteral("/tmp/cfg/autostart"));
    QCOMPARE(relative, QDir::homePath() + QStringLiteral("/.config/autostart"));
}

void TestStartupRegistration::registersAndUnregisters()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    // The autostart folder does not exist yet inside the fresh temporary folder, so registering
    // has to create it.
    SystemStartupRegistration reg(QStringLiteral("/opt/my apps/pellamy"), dir.filePath("config/autostart"));
    QCOMPARE(reg.entryFile(), dir.filePath("config/autostart/pellamy.desktop"));
    reg.setRegistered(false); // nothing there: no failure
    QVERIFY(!reg.isRegistered());
    reg.setRegistered(true);
    QVERIFY(reg.isRegistered());
    QFile f(reg.entryFile());
    QVERIFY(f.open(QIODevice::ReadOnly));
    const QByteArray text = f.readAll();
    QVERIFY(text.startsWith("[Desktop Entry]\n"));
    QVERIFY(text.contains("\nType=Application\n"));
    QVERIFY(text.contains("\nExec=\"/opt/my apps/pellamy\"\n"));
    // The menu entry's icon, so the session's start-up list shows Pellamy's.
    QVERIFY(text.contains("\nIcon=" + app::kAppId.toUtf8() + "\n"));
    reg.setRegistered(false);
    QVERIFY(!reg.isRegistered());
    QVERIFY(!QFile::exists(reg.entryFile()));
}

void TestStartupRegistration::refusedWriteFails()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    QFile blocker(dir.filePath("autostart"));
    QVERIFY(blocker.open(QIODevice::WriteOnly)); // a file where the folder should be
    blocker.close();
    // A plain file sits where the autostart folder should be, so the folder cannot be made and
    // registering must throw RegistrationError; returning normally fails the test.
    SystemStartupRegistration reg(QStringLiteral("/opt/pellamy"), dir.filePath("autostart"));
    try {
        reg.setRegistered(true);
        QFAIL("the registration did not fail");
    } catch (const app::RegistrationError &e) {
        QCOMPARE(QString::fromUtf8(e.what()), QStringLiteral("Failed to set data for 'My program'"));
    }
    // A failed registration leaves no entry behind.
    QVERIFY(!reg.isRegistered());
    reg.setRegistered(false); // unregistering never fails
}

QTEST_APPLESS_MAIN(TestStartupRegistration)
#include "test_startupregistration.moc"
