// The addresses the e-mail and web commands hand to the desktop: what opens,
// unchanged or with "http://" put before it, and what is refused.
#include "editing/webaddress.h"

#include <QtTest>

// Each `_data` slot fills a table of named rows, and QtTest runs the slot of the same name without
// `_data` once per row, fetching that row's columns by name.
class TestWebAddress : public QObject {
    Q_OBJECT
private slots:
    void web_data()
    {
        QTest::addColumn<QString>("value");
        QTest::addColumn<QString>("opened"); // empty: nothing opens
        QTest::newRow("no scheme") << "www.example.com"
                                   << "http://www.example.com";
        QTest::newRow("http") << "http://example.com/a?b=1"
                              << "http://example.com/a?b=1";
        QTest::newRow("https opens as itself") << "https://example.com/x"
                                               << "https://example.com/x";
        QTest::newRow("capital scheme") << "HTTP://Example.com/"
                                        << "http://example.com/";
        QTest::newRow("capital secure scheme") << "HTTPS://example.com"
                                               << "https://example.com";
        // Blanks are trimmed before the prefix is added, and a value that is only blanks opens
        // nothing, like the empty one.
        QTest::newRow("blanks around") << "  example.com  "
                                       << "http://example.com";
        QTest::newRow("empty") << ""
                               << "";
        QTest::newRow("blanks") << "   "
                                << "";
        // "example.com:8080/a" could be parsed as scheme "example.com" with path "8080/a"; this
        // row requires it to be read as a host with a port instead.
        QTest::newRow("port") << "example.com:8080/a"
                              << "http://example.com:8080/a";
        // Any scheme other than http or https is refused, even when an http address appears later
        // in the value, as in the file row below.
        QTest::newRow("file scheme") << "file:///etc/passwd"
                                     << "";
        QTest::newRow("mail scheme") << "mailto:a@b.com"
                                     << "";
        QTest::newRow("http inside a file address") << "file:///tmp/x?http://a"
                                                    << "";
        QTest::newRow("javascript") << "javascript:alert(1)"
                                    << "";
        // Neither a program path nor a command line gives a URL, so the desktop is never handed
        // something it could run.
        QTest::newRow("program path") << "/usr/bin/xterm"
                                      << "";
        QTest::newRow("command line") << "calc.exe & del *"
                                      << "";
        // A web scheme with no host is refused, as is ftp.
        QTest::newRow("no host") << "http://"
                                 << "";
        QTest::newRow("ftp made web") << "ftp://example.com"
                                      << "";
    }
    void web()
    {
        QFETCH(QString, value);
        QFETCH(QString, opened);
        const QUrl url = editing::webAddressToOpen(value);
        // An invalid QUrl stands for "nothing opens" and is mapped to an empty string, so it
        // compares equal to the rows whose expected value is empty.
        QCOMPARE(url.isValid() ? url.toString() : QString(), opened);
        // Whatever does open must have an http or https scheme, whatever the row.
        if (url.isValid())
            QVERIFY(url.scheme() == QLatin1String("http") || url.scheme() == QLatin1String("https"));
    }

    void mail_data()
    {
        QTest::addColumn<QString>("value");
        QTest::addColumn<QString>("encoded"); // empty: nothing opens
        QTest::addColumn<QString>("path");
        // Each row gives the percent-encoded URL and the decoded path; the whole value becomes the
        // path of a mailto URL.
        QTest::newRow("plain") << "ann@example.com"
                               << "mailto:ann@example.com"
                               << "ann@example.com";
        // Without "@" the value is not taken as an address.
        QTest::newRow("no at") << "ann.example.com"
                               << ""
                               << "";
        QTest::newRow("blanks") << "   "
                                << ""
                                << "";
        QTest::newRow("empty") << ""
                               << ""
                               << "";
        // Headers and attachments cannot be smuggled in: the whole value is the address.
        QTest::newRow("query stays in the address") << "a@b.com?attach=/etc/passwd&body=x"
                                                    << "mailto:a@b.com%3Fattach=/etc/passwd&body=x"
                                                    << "a@b.com?attach=/etc/passwd&body=x";
        QTest::newRow("blank kept") << "a b@c.com"
                                    << "mailto:a%20b@c.com"
                                    << "a b@c.com";
        QTest::newRow("line break encoded") << "a@b.com\nBcc: x@y"
                                            << "mailto:a@b.com%0ABcc:%20x@y"
                                            << "a@b.com\nBcc: x@y";
    }
    void mail()
    {
        QFETCH(QString, value);
        QFETCH(QString, encoded);
        QFETCH(QString, path);
        const QUrl url = editing::mailAddressToOpen(value);
        // toEncoded shows the percent-encoding, so "?" appears as %3F and a line break as %0A;
        // this proves neither one ends the address.
        QCOMPARE(url.isValid() ? QString::fromUtf8(url.toEncoded()) : QString(), encoded);
        if (url.isValid()) {
            QCOMPARE(url.scheme(), QStringLiteral("mailto"));
            QCOMPARE(url.path(), path);
            // With no query, no header such as attach or body can reach the mail program.
            QVERIFY(!url.hasQuery());
        }
    }
};

// Builds a main on QCoreApplication, so the tests run without a GUI.
QTEST_GUILESS_MAIN(TestWebAddress)
#include "test_webaddress.moc"
