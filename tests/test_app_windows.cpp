// The application icon, the about box and the progress window.
#include "support/accessiblenames.h"
#include "support/recordingsinks.h"
#include "support/fakemodaldialogs.h"
#include "app/appicon.h"
#include "app/appinfo.h"
#include "app/frmabout.h"
#include "app/frmprogress.h"
#include "app/help.h"
#include "util/shellopen.h"
#include "util/messages.h"

#include <QAccessible>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QTimer>
#include <QtTest>

using namespace app;

namespace {

using Sinks = RecordingSinks;

// Red, green and blue may each be off by at most 2, e.g. (195,199,205) is near (193,199,207);
// alpha is not compared.
bool nearColor(QRgb pixel, const QColor &want)
{
    return qAbs(qRed(pixel) - want.red()) <= 2 && qAbs(qGreen(pixel) - want.green()) <= 2 &&
           qAbs(qBlue(pixel) - want.blue()) <= 2;
}

} // namespace

// Each slot builds its own windows; sinks and modal runners are installed through scoped objects
// inside the slot, so nothing carries over to the next.
class TestAppWindows : public QObject {
    Q_OBJECT
private slots:
    void iconIsDrawnAtEverySize();
    void aboutBoxLayout();
    void aboutBoxCloseAndKeys();
    void aboutLinkGoesThroughTheShell();
    void aboutBoxShowsTheDataFolderAndSettingsFile();
    void showAboutRestartsTheTimer_data();
    void showAboutRestartsTheTimer();
    void progressWindowLayout();
    void progressWindowIsDestroyedOnceWhateverEndsIt();
};

// The icon must hold exactly five sizes and, at each, draw a shape with clear corners.
void TestAppWindows::iconIsDrawnAtEverySize()
{
    // Sorted before the comparison, so the order in which the sizes were added does not matter.
    const QIcon icon = appIcon();
    QList<int> sizes;
    for (const QSize &s : icon.availableSizes())
        sizes << s.width();
    std::sort(sizes.begin(), sizes.end());
    QCOMPARE(sizes, (QList<int>{16, 32, 48, 64, 256}));

    // Converted to ARGB32 so that qAlpha reads transparency the same way whatever format the
    // pixmap had.
    for (int size : kAppIconSizes) {
        const QImage img = icon.pixmap(size, size).toImage().convertToFormat(QImage::Format_ARGB32);
        QCOMPARE(img.size(), QSize(size, size));
        // A shape on a transparent background: clear corners, an opaque
        // middle, and more than a flat fill.
        QCOMPARE(qAlpha(img.pixel(0, 0)), 0);
        QCOMPARE(qAlpha(img.pixel(size - 1, size - 1)), 0);
        QCOMPARE(qAlpha(img.pixel(size / 2, size / 2)), 255);
        QSet<QRgb> colours;
        int opaque = 0;
        for (int y = 0; y < size; ++y)
            for (int x = 0; x < size; ++x) {
                colours.insert(img.pixel(x, y));
                opaque += qAlpha(img.pixel(x, y)) == 255;
            }
        // At least four distinct pixel values show more than a flat fill; the size goes into the
        // failure text.
        QVERIFY2(colours.size() >= 4, qPrintable(QString::number(size)));
        // More than half the pixels must be fully opaque, e.g. over 128 of 256 at size 16.
        QVERIFY2(opaque > size * size / 2, qPrintable(QString::number(size)));
    }
}

void TestAppWindows::aboutBoxLayout()
{
    TfrmAbout box;
    QCOMPARE(box.windowTitle(), QStringLiteral("About"));
    // Equal minimum and maximum sizes mean the box cannot be resized.
    QCOMPARE(box.size(), QSize(440, 214));
    QCOMPARE(box.minimumSize(), box.maximumSize());
    const Qt::WindowFlags f = box.windowFlags();
    QVERIFY(f & Qt::CustomizeWindowHint);
    // With CustomizeWindowHint set and all these cleared, the title bar offers no close, minimise,
    // maximise, help or system menu.
    QVERIFY(!(f & (Qt::WindowCloseButtonHint | Qt::WindowMinimizeButtonHint | Qt::WindowMaximizeButtonHint |
                   Qt::WindowContextHelpButtonHint | Qt::WindowSystemMenuHint)));
    QCOMPARE(box.lblProduct->text(), QStringLiteral("Pellamy"));
    QVERIFY(box.lblProduct->font().bold());
    QCOMPARE(box.lblVersion->text(), QStringLiteral("Version 1.01"));
    QCOMPARE(box.lblNotice->text(), kNotice);
    QVERIFY(box.lblWebSite->text().contains(QStringLiteral("href=\"%1\"").arg(kWebSite)));
    QCOMPARE(box.btnClose->text(), QStringLiteral("&Close"));
    QVERIFY(box.btnClose->isDefault());
    QVERIFY(!box.imgIcon->pixmap().isNull());
    QCOMPARE(helpContext(&box), int(kHelpAbout));

    // Every control lies inside the client area and shows its whole text.
    box.show();
    QVERIFY(QTest::qWaitForWindowExposed(&box));
    // findChildren reaches nested widgets too; each label's size hint must fit its geometry, so no
    // label's text is cut off.
    for (QWidget *w : box.findChildren<QWidget *>()) {
        QVERIFY2(box.rect().contains(w->geometry()), qPrintable(w->objectName()));
        if (qobject_cast<QLabel *>(w))
            QVERIFY2(w->sizeHint().width() <= w->width() && w->sizeHint().height() <= w->height(),
                     qPrintable(w->objectName()));
    }
    // The caption must be at least 8 pixels narrower than the button.
    QVERIFY(box.btnClose->fontMetrics().horizontalAdvance(box.btnClose->text()) < box.btnClose->width() - 8);
    QCOMPARE(controlsWithoutAccessibleName(&box), QStringList());
}

void TestAppWindows::aboutBoxCloseAndKeys()
{
    TfrmAbout box;
    box.show();
    QVERIFY(QTest::qWaitForWindowExposed(&box));
    // Enter moves on, as in every dialog; it does not close the box.
    QTest::keyClick(box.btnClose, Qt::Key_Return);
    QVERIFY(box.isVisible());
    QTest::mouseClick(box.btnClose, Qt::LeftButton);
    QVERIFY(!box.isVisible());
    QCOMPARE(box.result(), int(QDialog::Accepted));
}

void TestAppWindows::aboutLinkGoesThroughTheShell()
{
    Sinks sinks;
    TfrmAbout box;
    // Emitting the label's signal by hand reaches the box's link handler as a click on the link
    // would, and no message is recorded.
    emit box.lblWebSite->linkActivated(kWebSite);
    QCOMPARE(sinks.shell.opened, QList<QUrl>{QUrl(kWebSite)});
    QVERIFY(sinks.messages.entries.isEmpty());

    // Only web addresses are handed on.
    box.lblWebSiteLinkActivated(QStringLiteral("file:///etc/passwd"));
    // The file address is not passed on: the shell still holds one address and a single warning is
    // recorded.
    QCOMPARE(sinks.shell.opened.size(), 1);
    QCOMPARE(sinks.messages.entries.size(), 1);
    QCOMPARE(sinks.messages.entries[0].kind, QStringLiteral("warning"));
}

void TestAppWindows::aboutBoxShowsTheDataFolderAndSettingsFile()
{
    // The settings path holds spaces and runs past the field's width, so the check on the cursor
    // below is about a long text.
    Paths paths;
    paths.DataDir = QStringLiteral("/home/someone/.local/share/pellamy/data/");
    paths.IniFileName = QStringLiteral("/home/someone/with a rather long folder name/.config/pellamy/pellamy.ini");
    TfrmAbout box(nullptr, paths);
    QCOMPARE(box.edtDataDir->text(), paths.DataDir);
    QCOMPARE(box.edtIniFile->text(), paths.IniFileName);
    // Read and copied, not changed; the start of a long path is what shows.
    for (QLineEdit *edit : {box.edtDataDir, box.edtIniFile}) {
        QVERIFY(edit->isReadOnly());
        // A QLineEdit whose cursor sits at 0 shows the start of a text too long for it.
        QCOMPARE(edit->cursorPosition(), 0);
        QCOMPARE(edit->toolTip(), edit->text());
    }
    // Each field is announced by its label.
    QCOMPARE(box.lblDataDir->buddy(), box.edtDataDir);
    QCOMPARE(box.lblIniFile->buddy(), box.edtIniFile);
    // The accessible name is taken from the buddy label's text, colon included.
    QCOMPARE(QAccessible::queryAccessibleInterface(box.edtDataDir)->text(QAccessible::Name),
             QStringLiteral("Data folder:"));
    QCOMPARE(QAccessible::queryAccessibleInterface(box.edtIniFile)->text(QAccessible::Name),
             QStringLiteral("Settings file:"));
}

void TestAppWindows::showAboutRestartsTheTimer_data()
{
    QTest::addColumn<bool>("fails");
    QTest::newRow("closed") << false;
    QTest::newRow("showing fails") << true;
}

// showAbout must stop the given timer while the box is up, start it again afterwards even when the
// modal run throws, and destroy the box before returning.
void TestAppWindows::showAboutRestartsTheTimer()
{
    QFETCH(bool, fails);
    QWidget parent;
    QTimer timer;
    timer.setInterval(1000);
    timer.start();
    QPointer<TfrmAbout> seen;
    // Starts true, so the test fails if drive never runs to record the timer's state.
    bool activeWhileOpen = true;
    Paths paths;
    paths.DataDir = QStringLiteral("/srv/pellamy/data/");
    paths.IniFileName = QStringLiteral("/srv/pellamy/pellamy.ini");
    FakeModalDialogs modal;
    // Installed for this scope: the modal run inside showAbout hands the box to drive and returns
    // at once.
    const ScopedModalDialogs installed(modal);
    // Stands in for the user while the box is open: keeps a weak pointer to it, checks its paths,
    // parent and the stopped timer, then throws or presses Close.
    modal.drive = [&](QDialog &d) {
        seen = qobject_cast<TfrmAbout *>(&d);
        // A failing QCOMPARE inside this lambda returns only from the lambda; the checks after
        // showAbout still run.
        QCOMPARE(seen->edtDataDir->text(), paths.DataDir);
        activeWhileOpen = timer.isActive();
        QCOMPARE(d.parentWidget(), &parent);
        if (fails)
            throw std::runtime_error("cannot show");
        qobject_cast<TfrmAbout *>(&d)->btnClose->click();
    };
    bool thrown = false;
    try {
        showAbout(&parent, paths, &timer);
    } catch (const std::runtime_error &) {
        thrown = true;
    }
    QCOMPARE(thrown, fails);
    // False here shows that showAbout stopped the timer before the box was shown.
    QVERIFY(!activeWhileOpen);
    QVERIFY(timer.isActive());
    QVERIFY(seen.isNull()); // destroyed before the call returned
    // No About box is left among parent's children, so none lives on through its parent.
    QVERIFY(parent.findChildren<TfrmAbout *>().isEmpty());
}

void TestAppWindows::progressWindowLayout()
{
    TfrmProgress w;
    const Qt::WindowFlags f = w.windowFlags();
    QVERIFY(f & Qt::FramelessWindowHint);
    QVERIFY(f & Qt::WindowStaysOnTopHint);
    // Delete-on-close: closing the window frees it, which the scope test below relies on.
    QVERIFY(w.testAttribute(Qt::WA_DeleteOnClose));
    QCOMPARE(w.size(), QSize(273, 78));
    QCOMPARE(w.font().family(), QStringLiteral("Tahoma"));
    QCOMPARE(w.font().pointSize(), 8);
    QCOMPARE(w.ProgressBar->geometry(), QRect(36, 31, 200, 16));
    QCOMPARE(w.ProgressBar->minimum(), 0);
    QCOMPARE(w.ProgressBar->maximum(), 100);
    QCOMPARE(w.ProgressBar->value(), 0);
    QCOMPARE(w.lblStatus->geometry(), QRect(31, 57, 211, 13));
    // The mask keeps only the horizontal bits, so a vertical flag does not spoil the comparison.
    QCOMPARE(w.lblStatus->alignment() & Qt::AlignHorizontal_Mask, Qt::AlignHCenter);
    QVERIFY(w.lblStatus->text().isEmpty());
    QCOMPARE(controlsWithoutAccessibleName(&w), QStringList());

    // The panel runs from the top colour to the bottom colour; the status
    // line lets it show through.
    w.setAttribute(Qt::WA_DeleteOnClose, false);
    const QImage img = w.grab().toImage();
    // Column 2 of the first and last rows, two pixels in from the left edge.
    const QRgb top = img.pixel(2, 0), bottom = img.pixel(2, img.height() - 1);
    QVERIFY2(nearColor(top, QColor(193, 199, 207)), qPrintable(QColor(top).name()));
    QVERIFY2(nearColor(bottom, QColor(180, 186, 197)), qPrintable(QColor(bottom).name()));
    // The label spans x 31 to 241 and y 57 to 69, so (33,58) lies inside it and (29,58) just left
    // of it; equal pixels show the label paints no background of its own.
    const QRgb behindStatus = img.pixel(33, 58);
    const QRgb besideStatus = img.pixel(29, 58);
    QCOMPARE(behindStatus, besideStatus);
}

void TestAppWindows::progressWindowIsDestroyedOnceWhateverEndsIt()
{
    // The command ends, also by an exception: the window goes with it.
    QPointer<TfrmProgress> window;
    try {
        ProgressWindowScope scope;
        window = scope.window();
        window->show();
        // Leaving the try block unwinds the scope while the window is still shown; the window must
        // be gone afterwards.
        throw std::runtime_error("repair failed");
    } catch (const std::runtime_error &) {
    }
    QVERIFY(window.isNull());

    // Closed first (closing destroys it): the scope's end deletes nothing twice.
    {
        ProgressWindowScope scope;
        window = scope.window();
        window->show();
        QVERIFY(QTest::qWaitForWindowExposed(window));
        window->close();
        // Delete-on-close defers the deletion through deleteLater; sending the posted
        // DeferredDelete events carries it out now.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QVERIFY(window.isNull());
        // The scope must see that its window is gone and hold none, so its end has nothing left to
        // delete.
        QVERIFY(scope.window() == nullptr);
    }
}

QTEST_MAIN(TestAppWindows)
#include "test_app_windows.moc"
