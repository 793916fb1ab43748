// The help topics shipped beside the program, the help window and F1.
#include "support/accessiblenames.h"
#include "support/recordingsinks.h"
#include "app/help.h"
#include "util/shellopen.h"
#include "util/messages.h"

#include <QDialog>
#include <QDir>
#include <QLineEdit>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTextBlock>
#include <QTextBrowser>
#include <QToolButton>
#include <QtTest>

using namespace app;

namespace {

const QString kShipped = QStringLiteral(PELLAMY_HELP_DIR);

// The help folder goes back to the shipped one as well.
struct Sinks : RecordingSinks {
    ~Sinks() { setHelpDirectory(QString()); }
};

QString readText(const QString &file)
{
    QFile f(file);
    return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
}

void writeTopic(const QString &dir, const QString &name, const QString &body)
{
    QFile f(QDir(dir).filePath(name));
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write(QStringLiteral("<html><head><title>%1</title></head><body>%2</body></html>").arg(name, body).toUtf8());
}

// Where in the browser's viewport the link to `target` is shown.
QPoint linkPosition(QTextBrowser *browser, const QString &target)
{
    for (QTextBlock b = browser->document()->begin(); b.isValid(); b = b.next())
        for (auto it = b.begin(); !it.atEnd(); ++it)
            if (it.fragment().charFormat().anchorHref() == target) {
                QTextCursor c(browser->document());
                c.setPosition(it.fragment().position() + 1);
                return browser->cursorRect(c).center();
            }
    return QPoint();
}

} // namespace

class TestHelp : public QObject {
    Q_OBJECT
private slots:
    void contextsMapToShippedTopics_data();
    void contextsMapToShippedTopics();
    void everyLinkOfTheShippedTopicsLeadsSomewhere();
    void windowFollowsLinksBetweenTopics();
    void linksLeavingTheHelpAreRefusedOrHandedToTheShell_data();
    void linksLeavingTheHelpAreRefusedOrHandedToTheShell();
    void missingHelpGivesAMessageAndNoWindow();
    void helpFolderBesideTheProgramOrInstalled();
    void f1OpensTheTopicOfItsWindow();
};

void TestHelp::contextsMapToShippedTopics_data()
{
    QTest::addColumn<int>("context");
    QTest::addColumn<QString>("topic");
    QTest::newRow("contents") << int(kHelpContents) << "contents.html";
    QTest::newRow("about box") << 10 << "about.html";
    QTest::newRow("sort dialog") << 6 << "sortdialog.html";
    QTest::newRow("contact editor") << 2 << "contacteditor.html";
    QTest::newRow("envelope wizard") << 25 << "envelopes.html";
    QTest::newRow("unknown") << 9999 << "";
}

void TestHelp::contextsMapToShippedTopics()
{
    QFETCH(int, context);
    QFETCH(QString, topic);
    QCOMPARE(helpTopicFile(context), topic);
    for (int c : helpContexts())
        QVERIFY2(QFileInfo(kShipped + helpTopicFile(c)).isFile(), qPrintable(helpTopicFile(c)));
}

void TestHelp::everyLinkOfTheShippedTopicsLeadsSomewhere()
{
    const QStringList topics = QDir(kShipped).entryList({QStringLiteral("*.html")}, QDir::Files);
    QVERIFY(topics.size() >= helpContexts().size());
    static const QRegularExpression href(QStringLiteral("href=\"([^\"]*)\""));
    int links = 0;
    for (const QString &topic : topics) {
        const QString text = readText(kShipped + topic);
        QVERIFY2(text.contains(QStringLiteral("<title>")), qPrintable(topic));
        for (auto m = href.globalMatch(text); m.hasNext();) {
            const QString link = m.next().captured(1);
            ++links;
            const QUrl url(link);
            if (isOpenableAddress(url))
                continue;
            const QString file = url.path().isEmpty() ? topic : url.path();
            const QString where = topic + QStringLiteral(" -> ") + link;
            QVERIFY2(url.isRelative() && QFileInfo(kShipped + file).isFile(), qPrintable(where));
            if (url.hasFragment())
                QVERIFY2(readText(kShipped + file).contains(QStringLiteral("name=\"%1\"").arg(url.fragment())),
                         qPrintable(where));
        }
    }
    QVERIFY(links > topics.size());
    // The contents reaches every topic.
    const QString contents = readText(kShipped + helpTopicFile(kHelpContents));
    for (const QString &topic : topics)
        if (topic != helpTopicFile(kHelpContents))
            QVERIFY2(contents.contains(QStringLiteral("href=\"%1\"").arg(topic)), qPrintable(topic));
}

void TestHelp::windowFollowsLinksBetweenTopics()
{
    Sinks sinks;
    setHelpDirectory(kShipped);
    QWidget owner;
    TfrmHelp *help = showHelp(&owner, kHelpContents);
    QVERIFY(help);
    QCOMPARE(help->parentWidget(), &owner);
    QCOMPARE(help->currentTopic(), QStringLiteral("contents.html"));
    QVERIFY(help->windowTitle().contains(QStringLiteral("Pellamy Help")));
    QVERIFY(help->txtTopic->toPlainText().contains(QStringLiteral("address book")));
    QCOMPARE(controlsWithoutAccessibleName(help), QStringList());

    // As the browser reports a click: relative, or made absolute.
    help->txtTopicAnchorClicked(QUrl(QStringLiteral("sortdialog.html")));
    QCOMPARE(help->currentTopic(), QStringLiteral("sortdialog.html"));
    QUrl absolute = QUrl::fromLocalFile(kShipped + QStringLiteral("mainwindow.html"));
    absolute.setFragment(QStringLiteral("search"));
    help->txtTopicAnchorClicked(absolute);
    QCOMPARE(help->currentTopic(), QStringLiteral("mainwindow.html"));
    QCOMPARE(help->txtTopic->source().fragment(), QStringLiteral("search"));
    QVERIFY(help->btnBack->isEnabled());
    help->btnBack->click();
    QCOMPARE(help->currentTopic(), QStringLiteral("sortdialog.html"));
    QVERIFY(help->btnForward->isEnabled());
    help->btnContents->click();
    QCOMPARE(help->currentTopic(), QStringLiteral("contents.html"));

    // A real click on a link of the contents.
    help->show();
    QVERIFY(QTest::qWaitForWindowExposed(help));
    const QPoint at = linkPosition(help->txtTopic, QStringLiteral("envelopes.html"));
    QVERIFY(!at.isNull());
    QTest::mouseClick(help->txtTopic->viewport(), Qt::LeftButton, {}, at);
    QCOMPARE(help->currentTopic(), QStringLiteral("envelopes.html"));

    // A second request reuses the window of the same owner.
    QCOMPARE(showHelp(&owner, kHelpAbout), help);
    QCOMPARE(help->currentTopic(), QStringLiteral("about.html"));
    QCOMPARE(owner.findChildren<TfrmHelp *>().size(), 1);
    QVERIFY(sinks.messages.entries.isEmpty());
}

void TestHelp::linksLeavingTheHelpAreRefusedOrHandedToTheShell_data()
{
    QTest::addColumn<QString>("link");
    QTest::addColumn<bool>("toShell");
    QTest::newRow("web") << "https://pellamy.example.org/" << true;
    QTest::newRow("mail") << "mailto:someone@example.org" << true;
    QTest::newRow("file elsewhere") << "file:///etc/passwd" << false;
    QTest::newRow("absolute parent") << "file:%1/../secret.html" << false;
    QTest::newRow("absolute sub folder") << "file:%1/sub/topic.html" << false;
    QTest::newRow("parent folder") << "../secret.html" << false;
    QTest::newRow("sub folder") << "sub/topic.html" << false;
    QTest::newRow("not a topic") << "pellamy.ini" << false;
    QTest::newRow("program") << "file:///bin/sh" << false;
    QTest::newRow("other scheme") << "javascript:alert(1)" << false;
}

void TestHelp::linksLeavingTheHelpAreRefusedOrHandedToTheShell()
{
    QFETCH(QString, link);
    QFETCH(bool, toShell);
    Sinks sinks;
    // Topics in outer/help, another page beside that folder and one below it.
    QTemporaryDir outer;
    const QString dir = outer.filePath(QStringLiteral("help"));
    QVERIFY(QDir().mkpath(dir + QStringLiteral("/sub")));
    writeTopic(dir, QStringLiteral("contents.html"), QStringLiteral("<p>Contents</p>"));
    writeTopic(outer.path(), QStringLiteral("secret.html"), QStringLiteral("<p>no</p>"));
    writeTopic(dir + QStringLiteral("/sub"), QStringLiteral("topic.html"), QStringLiteral("<p>no</p>"));
    setHelpDirectory(dir);
    TfrmHelp help;
    QVERIFY(help.showTopic(QStringLiteral("contents.html")));

    help.txtTopicAnchorClicked(QUrl(link.contains(QStringLiteral("%1")) ? link.arg(dir) : link));
    QCOMPARE(help.currentTopic(), QStringLiteral("contents.html"));
    QCOMPARE(sinks.shell.opened.size(), toShell ? 1 : 0);
    QCOMPARE(sinks.messages.entries.size(), toShell ? 0 : 1);
}

// A build or a copy has its topics in help/ beside the program; an installed
// program in PREFIX/bin finds them in PREFIX/share/pellamy/help.
void TestHelp::helpFolderBesideTheProgramOrInstalled()
{
    QTemporaryDir prefix;
    QVERIFY(prefix.isValid());
    const QString bin = prefix.filePath(QStringLiteral("bin"));
    const QString installed = prefix.filePath(QStringLiteral("share/pellamy/help/"));
    QVERIFY(QDir().mkpath(bin));
    // Neither: the folder beside the program, which the message then names.
    QCOMPARE(helpDirectoryFor(bin), bin + QStringLiteral("/help/"));
    QVERIFY(QDir().mkpath(installed));
    QCOMPARE(helpDirectoryFor(bin), installed);
    QCOMPARE(helpDirectoryFor(bin + QLatin1Char('/')), installed);
    // Topics beside the program win.
    QVERIFY(QDir().mkpath(bin + QStringLiteral("/help")));
    QCOMPARE(helpDirectoryFor(bin), bin + QStringLiteral("/help/"));
}

void TestHelp::missingHelpGivesAMessageAndNoWindow()
{
    Sinks sinks;
    QTemporaryDir empty;
    setHelpDirectory(empty.path());
    QWidget owner;
    QCOMPARE(showHelp(&owner, kHelpSortDialog), nullptr);
    QCOMPARE(sinks.messages.entries.size(), 1);
    QCOMPARE(sinks.messages.entries[0].kind, QStringLiteral("warning"));
    QVERIFY(sinks.messages.entries[0].text.contains(QStringLiteral("sortdialog.html")));
    QVERIFY(sinks.messages.entries[0].text.contains(QDir::toNativeSeparators(empty.path())));
    QVERIFY(owner.findChildren<TfrmHelp *>().isEmpty());

    // A number without a topic.
    QCOMPARE(showHelp(&owner, 12345), nullptr);
    QCOMPARE(sinks.messages.entries.size(), 2);

    // A window already open keeps its topic when the next one is missing.
    writeTopic(empty.path(), QStringLiteral("contents.html"), QStringLiteral("<p>Contents</p>"));
    TfrmHelp *help = showHelpContents(&owner);
    QVERIFY(help);
    QCOMPARE(showHelp(&owner, kHelpAbout), nullptr);
    QCOMPARE(help->currentTopic(), QStringLiteral("contents.html"));
    QCOMPARE(owner.findChildren<TfrmHelp *>().size(), 1);
}

void TestHelp::f1OpensTheTopicOfItsWindow()
{
    Sinks sinks;
    setHelpDirectory(kShipped);
    QDialog dialog;
    auto *edit = new QLineEdit(&dialog);
    setHelpContext(&dialog, kHelpContactEditor);
    QCOMPARE(helpContext(&dialog), int(kHelpContactEditor));
    QCOMPARE(helpContext(edit), 0);
    dialog.setWindowModality(Qt::ApplicationModal);
    dialog.show();
    dialog.activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(&dialog));
    edit->setFocus();

    QTest::keyClick(edit, Qt::Key_F1);
    auto helps = dialog.findChildren<TfrmHelp *>();
    QCOMPARE(helps.size(), 1);
    QCOMPARE(helps[0]->currentTopic(), QStringLiteral("contacteditor.html"));
    // A child of the modal dialog, so the dialog does not block it.
    QCOMPARE(helps[0]->parentWidget(), &dialog);
    QVERIFY(helps[0]->isWindow());

    // Setting the context again changes the topic; F1 still works (one key).
    setHelpContext(&dialog, kHelpSortDialog);
    dialog.activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(&dialog));
    edit->setFocus();
    QTest::keyClick(edit, Qt::Key_F1);
    QCOMPARE(dialog.findChildren<TfrmHelp *>().size(), 1);
    QCOMPARE(helps[0]->currentTopic(), QStringLiteral("sortdialog.html"));
    QVERIFY(sinks.messages.entries.isEmpty());
}

QTEST_MAIN(TestHelp)
#include "test_help.moc"
