// The pictures of the toolbar and dialog buttons: one for every button in
// every environment, drawn at the size and density shown; the desktop's
// theme first where it has the picture.
#include "contacts/frmsort.h"
#include "envelopes/preview.h"
#include "envelopes/report.h"
#include "widgets/icons.h"

#include <QDir>
#include <QImage>
#include <QPainter>
#include <QTemporaryDir>
#include <QToolButton>
#include <QtTest>

using icons::Origin;
using icons::Picture;

Q_DECLARE_METATYPE(icons::Picture)

class TestIcons : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void init();

    void everyPictureOnABareDesktop_data();
    void everyPictureOnABareDesktop();
    void drawnPicturesDiffer();
    void drawnAtTheDensityShown();
    void themeFirstThenStyleThenDrawn();

    void previewButtonsHavePictures();
    void sortDialogButtonsHavePictures();

private:
    QTemporaryDir dir_;
    QString bareThemes_;
};

namespace {

// Pixels that are not fully transparent.
int inked(const QImage &image)
{
    const QImage argb = image.convertToFormat(QImage::Format_ARGB32);
    int n = 0;
    for (int y = 0; y < argb.height(); ++y)
        for (int x = 0; x < argb.width(); ++x)
            if (qAlpha(argb.pixel(x, y)) > 40)
                ++n;
    return n;
}

QString pictureName(Picture p)
{
    return QStringLiteral("picture %1").arg(int(p));
}

// An icon theme of one picture, "go-first", painted solid magenta.
void writeTheme(const QString &root, const QString &name)
{
    const QString theme = root + QLatin1Char('/') + name;
    QDir().mkpath(theme + QStringLiteral("/16x16/actions"));
    QFile index(theme + QStringLiteral("/index.theme"));
    QVERIFY(index.open(QIODevice::WriteOnly));
    index.write("[Icon Theme]\nName=" + name.toUtf8() +
                "\nDirectories=16x16/actions\n\n[16x16/actions]\nSize=16\nType=Fixed\n");
    index.close();
    QImage image(16, 16, QImage::Format_ARGB32);
    image.fill(Qt::magenta);
    QVERIFY(image.save(theme + QStringLiteral("/16x16/actions/go-first.png")));
}

// A button shows the picture of its meaning, with ink, also disabled.
void checkButton(QToolButton *b, Picture meaning)
{
    QVERIFY2(!b->icon().isNull(), qPrintable(b->objectName()));
    QCOMPARE(b->icon().pixmap(QSize(16, 16)).toImage(), icons::picture(meaning).pixmap(QSize(16, 16)).toImage());
    QVERIFY2(inked(b->icon().pixmap(QSize(16, 16)).toImage()) > 10, qPrintable(b->objectName()));
    QVERIFY2(inked(b->icon().pixmap(QSize(16, 16), QIcon::Disabled).toImage()) > 10, qPrintable(b->objectName()));
}

} // namespace

void TestIcons::initTestCase()
{
    QVERIFY(dir_.isValid());
    // A desktop without any icon theme: nothing on the search path.
    bareThemes_ = dir_.filePath(QStringLiteral("no-themes"));
    QVERIFY(QDir().mkpath(bareThemes_));
}

void TestIcons::init()
{
    QIcon::setThemeSearchPaths({bareThemes_});
    QIcon::setThemeName(QStringLiteral("none"));
}

void TestIcons::everyPictureOnABareDesktop_data()
{
    QTest::addColumn<Picture>("picture");
    for (Picture p : icons::allPictures())
        QTest::newRow(qPrintable(pictureName(p))) << p;
}

void TestIcons::everyPictureOnABareDesktop()
{
    QFETCH(Picture, picture);
    Origin origin = Origin::Theme;
    const QIcon icon = icons::picture(picture, &origin);
    QVERIFY(!icon.isNull());
    QVERIFY(origin != Origin::Theme);
    // A picture of its own source: the style's when the table names one.
    QCOMPARE(origin == Origin::Style, icons::pictureSource(picture).standard != QStyle::SP_CustomBase);
    for (int size : {16, 32}) {
        for (QIcon::Mode mode : {QIcon::Normal, QIcon::Disabled}) {
            const QPixmap pm = icon.pixmap(QSize(size, size), 1.0, mode);
            QCOMPARE(pm.size(), QSize(size, size));
            // Neither empty nor a filled square.
            const int ink = inked(pm.toImage());
            QVERIFY2(ink > size * size / 16, qPrintable(QString::number(ink)));
            QVERIFY2(ink < size * size, qPrintable(QString::number(ink)));
        }
    }
}

void TestIcons::drawnPicturesDiffer()
{
    QList<QImage> seen;
    for (Picture p : icons::allPictures()) {
        const QImage image = icons::drawnPicture(p).pixmap(QSize(16, 16)).toImage();
        QVERIFY2(inked(image) > 16, qPrintable(pictureName(p)));
        for (const QImage &other : seen)
            QVERIFY2(image != other, qPrintable(pictureName(p)));
        seen << image;
    }
}

void TestIcons::drawnAtTheDensityShown()
{
    // At twice the density a 16-pixel picture has 32 device pixels of its
    // own: drawn at that size, not the 16-pixel picture enlarged.
    const QIcon icon = icons::drawnPicture(Picture::NewContact);
    const QPixmap dense = icon.pixmap(QSize(16, 16), 2.0);
    QCOMPARE(dense.size(), QSize(32, 32));
    QCOMPARE(dense.devicePixelRatio(), 2.0);
    const QImage enlarged = icon.pixmap(QSize(16, 16), 1.0).toImage().scaled(32, 32);
    QVERIFY(dense.toImage().convertToFormat(QImage::Format_ARGB32) != enlarged.convertToFormat(QImage::Format_ARGB32));

    // Painted into a high-density target it keeps the target's density.
    QImage target(64, 64, QImage::Format_ARGB32_Premultiplied);
    target.setDevicePixelRatio(2.0);
    target.fill(Qt::transparent);
    {
        QPainter p(&target);
        icon.paint(&p, QRect(0, 0, 32, 32));
    }
    target.setDevicePixelRatio(1.0);
    QImage expected = icon.pixmap(QSize(32, 32), 2.0).toImage().convertToFormat(target.format());
    expected.setDevicePixelRatio(1.0);
    QCOMPARE(target, expected);
}

void TestIcons::themeFirstThenStyleThenDrawn()
{
    const QString themes = dir_.filePath(QStringLiteral("themes"));
    writeTheme(themes, QStringLiteral("pellamy-test"));
    QIcon::setThemeSearchPaths({themes});
    QIcon::setThemeName(QStringLiteral("pellamy-test"));

    Origin origin = Origin::Drawn;
    const QIcon first = icons::picture(Picture::FirstPage, &origin);
    QCOMPARE(origin, Origin::Theme);
    QCOMPARE(first.pixmap(QSize(16, 16)).toImage().pixelColor(8, 8), QColor(Qt::magenta));

    // Not in the theme: the style's picture, else the drawn one.
    icons::picture(Picture::LoadReport, &origin);
    QCOMPARE(origin, Origin::Style);
    const QIcon last = icons::picture(Picture::LastPage, &origin);
    QCOMPARE(origin, Origin::Drawn);
    QVERIFY(inked(last.pixmap(QSize(16, 16)).toImage()) > 16);
}

void TestIcons::previewButtonsHavePictures()
{
    envelopes::TQRStandardPreview w(nullptr, QString());
    QCOMPARE(w.toolBar->findChildren<QToolButton *>().size(), 9);
    const QList<std::pair<QToolButton *, Picture>> buttons{
        {w.btnPrint, Picture::Print},     {w.btnLoad, Picture::LoadReport}, {w.btnExport, Picture::ExportReport},
        {w.btnFirst, Picture::FirstPage}, {w.btnPrior, Picture::PriorPage}, {w.btnNext, Picture::NextPage},
        {w.btnLast, Picture::LastPage},   {w.btnZoomIn, Picture::ZoomIn},   {w.btnZoomOut, Picture::ZoomOut}};
    for (const auto &[button, meaning] : buttons)
        checkButton(button, meaning);
}

void TestIcons::sortDialogButtonsHavePictures()
{
    QString spec;
    contacts::TfrmSort dlg(spec, dir_.filePath(QStringLiteral("pellamy.ini")), {});
    checkButton(dlg.ForwardBtn, Picture::MoveForward);
    checkButton(dlg.BackBtn, Picture::MoveBack);
    checkButton(dlg.UpBtn, Picture::MoveUp);
    checkButton(dlg.DownBtn, Picture::MoveDown);
}

QTEST_MAIN(TestIcons)
#include "test_icons.moc"
