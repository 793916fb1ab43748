// The application object as the program builds it, in a process started with
// the toolkit's own options on its command line (see CMakeLists.txt): none of
// them may change the program.
#include "app/application.h"

#include <QMainWindow>
#include <QtTest>

class TestApplication : public QObject {
    Q_OBJECT
private slots:
    void toolkitOptionsAreIgnored()
    {
        QCOMPARE(QCoreApplication::arguments().size(), 1);
        QCOMPARE(QGuiApplication::layoutDirection(), Qt::LeftToRight); // -reverse
        QMainWindow w;
        w.setWindowTitle(QStringLiteral("Pellamy"));
        w.resize(400, 300);
        w.show();
        QVERIFY(QTest::qWaitForWindowExposed(&w));
        QCOMPARE(w.windowTitle(), QStringLiteral("Pellamy")); // -qwindowtitle
        QCOMPARE(w.size(), QSize(400, 300));                  // -qwindowgeometry
        QCOMPARE(w.windowHandle()->title(), QStringLiteral("Pellamy"));
    }
};

int main(int argc, char *argv[])
{
    if (argc < 2)
        qWarning("test_application: expected to be started with the toolkit's options");
    app::PellamyApplication application(argv[0]);
    TestApplication t;
    char *testArgv[] = {argv[0], nullptr};
    return QTest::qExec(&t, 1, testArgv);
}

#include "test_application.moc"
