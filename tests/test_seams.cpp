// The seams tests replace (util/seam.h): what each does uninstalled, and
// that a scoped installation puts back whatever was installed before it.
#include "support/fakeclock.h"
#include "support/fakefiledialogs.h"
#include "support/fakefontdialogs.h"
#include "support/fakemodaldialogs.h"
#include "support/fakeprintdialogs.h"
#include "support/recordingmessages.h"
#include "support/recordingshell.h"
#include "util/clock.h"
#include "util/filedialogs.h"
#include "util/messages.h"
#include "util/shellopen.h"
#include "widgets/fontdialogs.h"
#include "widgets/modaldialogs.h"
#include "widgets/printdialogs.h"

#include <QDialog>
#include <QFontDialog>
#include <QPointer>
#include <QPrinter>
#include <QSpinBox>
#include <QtTest>

// QtTest runs each private slot as a test function; a slot ending in _data fills the rows that the
// slot of the same name without the suffix reads with QFETCH.
class TestSeams : public QObject {
    Q_OBJECT
private slots:
    void scopedInstallersNest();
    void defaultsBlockNothing();
    void onlyOpenableAddressesReachTheShell_data();
    void onlyOpenableAddressesReachTheShell();
    void fakeFileDialogsAnswerAndRecord();
    void dialogSeamsNest();
    void defaultWindowRunWaitsUntilTheWindowIsGone();
    void toolkitFontDialogRunsThroughTheModalSeam();
    void toolkitPrintDialogsRunThroughTheModalSeam();
};

void TestSeams::scopedInstallersNest()
{
    // The default seams' addresses are taken before anything is installed, so the checks after
    // both scopes prove that the very same objects return, not merely some working replacement.
    MessageSink *const defaultSink = &messages();
    app::ShellOpener *const defaultShell = &app::shell();
    FileDialogs *const defaultDialogs = &fileDialogs();
    // The clock is checked through systemClockInstalled rather than by address: it reads true
    // here, false while a fake clock is installed, and true again at the end.
    QVERIFY(systemClockInstalled());
    {
        RecordingMessages outerMessages, innerMessages;
        app::RecordingShell outerShell, innerShell;
        FakeClock outerClock, innerClock;
        FakeFileDialogs outerDialogs, innerDialogs;
        const ScopedMessages m1(outerMessages);
        const app::ScopedShell s1(outerShell);
        const ScopedClock c1(outerClock);
        const ScopedFileDialogs d1(outerDialogs);
        QVERIFY(!systemClockInstalled());
        {
            // At the closing brace the inner installers are destroyed in reverse order of
            // construction, before the outer ones, and that is what lets the next checks see the
            // outer fakes.
            const ScopedMessages m2(innerMessages);
            const app::ScopedShell s2(innerShell);
            const ScopedClock c2(innerClock);
            const ScopedFileDialogs d2(innerDialogs);
            QCOMPARE(&messages(), &innerMessages);
            QCOMPARE(&app::shell(), &innerShell);
            QCOMPARE(&localClock(), &innerClock);
            QCOMPARE(&fileDialogs(), &innerDialogs);
        }
        // The outer ones are back, not the defaults.
        QCOMPARE(&messages(), &outerMessages);
        QCOMPARE(&app::shell(), &outerShell);
        QCOMPARE(&localClock(), &outerClock);
        QCOMPARE(&fileDialogs(), &outerDialogs);
    }
    // With the outer installers gone too, each accessor again returns the object recorded at the
    // start.
    QCOMPARE(&messages(), defaultSink);
    QCOMPARE(&app::shell(), defaultShell);
    QCOMPARE(&fileDialogs(), defaultDialogs);
    QVERIFY(systemClockInstalled());
}

void TestSeams::defaultsBlockNothing()
{
    // Questions are answered No and file dialogs cancelled, at once.
    QVERIFY(!messages().confirm(QStringLiteral("Go on?")));
    QVERIFY(!messages().okCancel(QStringLiteral("Go on?")));
    FileDialogRequest r;
    r.title = QStringLiteral("Pick one");
    // The filter starts as a marker value, so the last comparison proves that a cancelled dialog
    // leaves the out-parameter untouched rather than clearing it.
    QString filter = QStringLiteral("unchanged");
    QCOMPARE(fileDialogs().open(nullptr, r, &filter), QString());
    QCOMPARE(fileDialogs().save(nullptr, r, &filter), QString());
    QCOMPARE(filter, QStringLiteral("unchanged"));
    // The system clock reads the time of the system.
    const QDateTime before = QDateTime::currentDateTime();
    // Reading between two system times checks where the time comes from without needing an exact
    // instant.
    const QDateTime read = localClock().now();
    const QDateTime after = QDateTime::currentDateTime();
    QVERIFY(before <= read && read <= after);
    // A fake one reads its moment and moves on by its step.
    FakeClock clock(QDateTime(QDate(2030, 1, 31), QTime(23, 59, 59, 500)), 500);
    const ScopedClock installed(clock);
    QCOMPARE(localClock().today(), QDate(2030, 1, 31));
    QCOMPARE(localClock().now(), QDateTime(QDate(2030, 2, 1), QTime(0, 0)));
}

// Each row pairs an address with whether openAddress passes it on. http and https with a host, and
// mailto with something after the colon, are passed on. A bare mailto, file URLs, plain paths,
// hostless http and other schemes are not.
void TestSeams::onlyOpenableAddressesReachTheShell_data()
{
    QTest::addColumn<QString>("address");
    QTest::addColumn<bool>("opened");
    QTest::newRow("web") << QStringLiteral("https://example.org/a?b=c") << true;
    QTest::newRow("plain web") << QStringLiteral("http://example.org") << true;
    QTest::newRow("mail") << QStringLiteral("mailto:ann@example.org") << true;
    QTest::newRow("empty mail") << QStringLiteral("mailto:") << false;
    QTest::newRow("file") << QStringLiteral("file:///etc/passwd") << false;
    QTest::newRow("program") << QStringLiteral("/usr/bin/xterm") << false;
    QTest::newRow("web without host") << QStringLiteral("http:///path") << false;
    QTest::newRow("other scheme") << QStringLiteral("javascript:alert(1)") << false;
}

void TestSeams::onlyOpenableAddressesReachTheShell()
{
    QFETCH(QString, address);
    QFETCH(bool, opened);
    app::RecordingShell shell;
    const app::ScopedShell installed(shell);
    QCOMPARE(app::openAddress(QUrl(address)), opened);
    // Accepted rows reach the shell exactly once and unchanged. Refused rows never reach it, so
    // the shell's reply cannot decide them.
    QCOMPARE(shell.opened, opened ? QList<QUrl>{QUrl(address)} : QList<QUrl>());
    // The desktop's refusal is the answer too.
    shell.reply = false;
    // For refused rows this holds whatever the shell says; for the opened rows the false can only
    // come from the shell's reply.
    QVERIFY(!app::openAddress(QUrl(address)));
}

void TestSeams::fakeFileDialogsAnswerAndRecord()
{
    FakeFileDialogs dialogs;
    FileDialogRequest r;
    r.filter = QStringLiteral("CSV (*.csv);;LDIF (*.ldif)");
    dialogs.path = QStringLiteral("/tmp/a.csv");
    QString filter;
    QCOMPARE(dialogs.save(nullptr, r, &filter), QStringLiteral("/tmp/a.csv"));
    QCOMPARE(filter, QStringLiteral("CSV (*.csv)")); // the first, as a dialog starts
    // Once selectedFilter names the second entry, that entry comes back instead, on open just as
    // on save, and the returned path is the same for both calls.
    r.selectedFilter = QStringLiteral("LDIF (*.ldif)");
    QCOMPARE(dialogs.open(nullptr, r, &filter), QStringLiteral("/tmp/a.csv"));
    QCOMPARE(filter, QStringLiteral("LDIF (*.ldif)"));
    // asked keeps one request per call in call order, and its save flag tells the save call from
    // the open call.
    QCOMPARE(dialogs.asked.size(), 2);
    QVERIFY(dialogs.asked[0].save);
    QVERIFY(!dialogs.asked[1].save);
}

void TestSeams::dialogSeamsNest()
{
    // The three dialog seams follow the same nesting rule as the seams in scopedInstallersNest,
    // with the defaults again recorded before any installation.
    ModalDialogs *const defaultModal = &modalDialogs();
    PrintDialogs *const defaultPrint = &printDialogs();
    FontDialogs *const defaultFont = &fontDialogs();
    {
        FakeModalDialogs outerModal, innerModal;
        FakePrintDialogs outerPrint, innerPrint;
        FakeFontDialogs outerFont, innerFont;
        const ScopedModalDialogs m1(outerModal);
        const ScopedPrintDialogs p1(outerPrint);
        const ScopedFontDialogs f1(outerFont);
        {
            const ScopedModalDialogs m2(innerModal);
            const ScopedPrintDialogs p2(innerPrint);
            const ScopedFontDialogs f2(innerFont);
            QCOMPARE(&modalDialogs(), &innerModal);
            QCOMPARE(&printDialogs(), &innerPrint);
            QCOMPARE(&fontDialogs(), &innerFont);
        }
        QCOMPARE(&modalDialogs(), &outerModal);
        QCOMPARE(&printDialogs(), &outerPrint);
        QCOMPARE(&fontDialogs(), &outerFont);
    }
    QCOMPARE(&modalDialogs(), defaultModal);
    QCOMPARE(&printDialogs(), defaultPrint);
    QCOMPARE(&fontDialogs(), defaultFont);
}

// The program's own wait on a window such as the print preview: it returns
// once the window, deleted on close, is gone, and at once for one gone
// already.
void TestSeams::defaultWindowRunWaitsUntilTheWindowIsGone()
{
    // The QPointer turns null when the widget is deleted, which is how the end of the test sees
    // the deletion that WA_DeleteOnClose causes on close.
    QPointer<QWidget> window = new QWidget;
    window->setAttribute(Qt::WA_DeleteOnClose);
    window->show();
    bool openWhileWaiting = false;
    // Timers fire only once an event loop runs, here the wait inside runWindow, so the zero-delay
    // timer sees the window during the wait. With the window as context, neither timer runs if the
    // window is already deleted.
    QTimer::singleShot(0, window, [&] { openWhileWaiting = window && window->isVisible(); });
    QTimer::singleShot(20, window, [&] { window->close(); });
    modalDialogs().runWindow(*window);
    QVERIFY(openWhileWaiting);
    // isNull shows that the window was deleted, not just hidden, by the time runWindow returned.
    QVERIFY(window.isNull());
}

void TestSeams::toolkitFontDialogRunsThroughTheModalSeam()
{
    FakeModalDialogs modal;
    const ScopedModalDialogs installed(modal);
    QWidget parent;
    QFont font(QStringLiteral("Courier New"), 14);
    fontvalue::Color color = fontvalue::clRed;
    QFont started;
    QFont chosen(QStringLiteral("Arial"), 11);
    // FakeModalDialogs hands the dialog to drive instead of showing it. This first drive checks
    // the parent, records the font the dialog opened with, changes the font and then rejects, so
    // any change seen afterwards could only come from the rejected dialog.
    modal.drive = [&](QDialog &d) {
        auto &dialog = static_cast<QFontDialog &>(d);
        QCOMPARE(dialog.parentWidget(), &parent);
        started = dialog.currentFont();
        dialog.setCurrentFont(chosen);
        dialog.reject();
    };
    // Cancelled: nothing changes.
    QVERIFY(!fontDialogs().chooseFont(font, color, &parent));
    QCOMPARE(font.family(), QStringLiteral("Courier New"));
    // The dialog opened on the 14-point font passed in, and the font it was changed to was
    // dropped.
    QCOMPARE(started.pointSize(), 14);
    // Confirmed: the font the dialog holds; the colour as it was.
    modal.drive = [&](QDialog &d) {
        auto &dialog = static_cast<QFontDialog &>(d);
        dialog.setCurrentFont(chosen);
        chosen = dialog.currentFont(); // as the dialog took it
        dialog.accept();
    };
    QVERIFY(fontDialogs().chooseFont(font, color, &parent));
    QCOMPARE(font.family(), chosen.family());
    QCOMPARE(font.pointSize(), chosen.pointSize());
    // Neither drive touches the colour, and chooseFont returns it as passed.
    QCOMPARE(color, fontvalue::clRed);
    // shown records the class name of each dialog run, one entry per chooseFont call.
    QCOMPARE(modal.shown, (QStringList{"QFontDialog", "QFontDialog"}));
}

void TestSeams::toolkitPrintDialogsRunThroughTheModalSeam()
{
    FakeModalDialogs modal;
    const ScopedModalDialogs installed(modal);
    QWidget parent;
    QPrinter printer;
    bool accept = false;
    int copies = 1;
    // The same drive serves both choosePrinter and choosePrint. Each dialog must have the given
    // parent and a QSpinBox named copies, which is set before the dialog is accepted or rejected
    // according to accept.
    modal.drive = [&](QDialog &d) {
        QCOMPARE(d.parentWidget(), &parent);
        auto *box = d.findChild<QSpinBox *>(QStringLiteral("copies"));
        QVERIFY(box);
        box->setValue(copies);
        if (accept)
            d.accept();
        else
            d.reject();
    };
    QVERIFY(!printDialogs().choosePrinter(printer, &parent));
    accept = true;
    QVERIFY(printDialogs().choosePrinter(printer, &parent));
    // The preview's: the copies come back in the state; none is left to
    // the paper of the printer picked unless the user chose it.
    PrintDialogState state;
    state.toPage = state.maxPage = 3;
    copies = 2;
    QVERIFY(printDialogs().choosePrint(printer, state, &parent));
    // The 2 that drive set in the spin box is what the state reports after acceptance.
    QCOMPARE(state.copies, 2);
    QVERIFY(!state.paperChosen);
    accept = false;
    QVERIFY(!printDialogs().choosePrint(printer, state, &parent));
    // Four runs in all: two from choosePrinter and two from choosePrint.
    QCOMPARE(modal.shown.size(), 4);
}

QTEST_MAIN(TestSeams)
#include "test_seams.moc"
