/*
 * Finds out how a font is really drawn. draws() paints a sample into an image and looks for dark
 * pixels, fileDraws() looks for ink in a font file's glyph for "A", and fixedSizes() lists a
 * bitmap family's sizes. drawnFont() combines them: a blank family is swapped for the first
 * lookalike that draws (else the system font), then a fixed-size family is snapped to its nearest
 * size. charWidth() is measured separately, on the font it is given.
 */
#include "util/screenfont.h"

#include <QFile>
#include <QFontDatabase>
#include <QFontInfo>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QRawFont>

#include <algorithm>

namespace screenfont {

namespace {

// Scalable faces that stand in for one that draws nothing, best first.
const char *const kLookalikes[] = {"Tahoma", "Microsoft Sans Serif", "Arial", "Liberation Sans", "DejaVu Sans"};

// Pixel sizes a font file is tried at: the usual screen sizes first, so
// that bitmap-only files are caught at one of their own sizes.
constexpr int kTrySizes[] = {13, 12, 11, 16, 10, 14, 15, 20, 8, 9, 18, 24};

// An 8-bit map is read as coverage bytes, and any non-zero byte is ink. Other depths are converted
// to ARGB, and a pixel counts as ink only when it is both opaque and not black.
bool hasInk(const QImage &alpha)
{
    if (alpha.isNull())
        return false;
    if (alpha.depth() == 8) {
        for (int y = 0; y < alpha.height(); ++y) {
            const uchar *line = alpha.constScanLine(y);
            for (int x = 0; x < alpha.width(); ++x)
                if (line[x] != 0)
                    return true;
        }
        return false;
    }
    const QImage argb = alpha.convertToFormat(QImage::Format_ARGB32);
    for (int y = 0; y < argb.height(); ++y)
        for (int x = 0; x < argb.width(); ++x)
            if (qAlpha(argb.pixel(x, y)) != 0 && qGray(argb.pixel(x, y)) != 0)
                return true;
    return false;
}

bool installed(const QString &family)
{
    // Compares without case, so "arial" finds an installed "Arial".
    return QFontDatabase::families().contains(family, Qt::CaseInsensitive);
}

int pointSizeOf(const QFont &font)
{
    // pointSize() is -1 for a font set in pixels; QFontInfo then gives the point size of the font
    // that was really matched.
    if (font.pointSize() > 0)
        return font.pointSize();
    return QFontInfo(font).pointSize();
}

} // namespace

bool fileDraws(const QString &fileName)
{
    QFile file(fileName);
    if (!file.open(QIODevice::ReadOnly))
        return false;
    // Reads the file once; each tried size loads a fresh QRawFont from the same bytes.
    const QByteArray data = file.readAll();
    for (int pixels : kTrySizes) {
        QRawFont raw;
        raw.loadFromData(data, pixels, QFont::PreferDefaultHinting);
        if (!raw.isValid())
            continue;
        const QList<quint32> glyphs = raw.glyphIndexesForString(QStringLiteral("A"));
        if (glyphs.size() != 1 || glyphs.first() == 0) // 0 is the "missing" glyph
            continue;
        if (hasInk(raw.alphaMapForGlyph(glyphs.first(), QRawFont::PixelAntialiasing)))
            return true;
    }
    return false;
}

bool draws(const QFont &font)
{
    const QString sample = QStringLiteral("Ag");
    // A face that draws at one size draws at another; a very large size is
    // tried smaller, so that the letters fit the picture.
    QFont probe = font;
    if (QFontInfo(font).pixelSize() > 100)
        probe.setPixelSize(100);
    const QFontMetrics metrics(probe);
    // Room for the sample even where the font's own figures are nonsense.
    const int height = qBound(8, metrics.height() * 2, 400);
    // The picture is four line heights wide and two high: a line height of 15 gives 120 by 30, and
    // a line height of 3 is raised to 32 by 8.
    const int width = qBound(16, height * 4, 1600);
    QImage image(width, height, QImage::Format_ARGB32_Premultiplied);
    // With a white ground and a black pen, only the text can make a pixel darker than grey 160,
    // antialiased edges included.
    image.fill(Qt::white);
    {
        QPainter p(&image);
        p.setFont(probe);
        p.setPen(Qt::black);
        p.drawText(image.rect().adjusted(2, 0, 0, 0), Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, sample);
    }
    for (int y = 0; y < image.height(); ++y) {
        const auto *line = reinterpret_cast<const QRgb *>(image.constScanLine(y));
        for (int x = 0; x < image.width(); ++x)
            if (qGray(line[x]) < 160)
                return true;
    }
    return false;
}

QList<int> fixedSizes(const QString &family)
{
    if (family.isEmpty() || !installed(family) || QFontDatabase::isScalable(family))
        return {};
    QList<int> sizes = QFontDatabase::pointSizes(family);
    std::sort(sizes.begin(), sizes.end());
    sizes.erase(std::unique(sizes.begin(), sizes.end()), sizes.end());
    // Non-positive sizes are dropped so that drawnFont can never pick one.
    sizes.removeIf([](int s) { return s <= 0; });
    return sizes;
}

QFont drawnFont(const QFont &wanted)
{
    QFont font = wanted;
    // The family is changed only when the wanted font draws nothing. A lookalike must be
    // installed, smoothly scalable and draw a sample itself, and the list is tried in order.
    if (!draws(font)) {
        QString stand;
        for (const char *name : kLookalikes) {
            const QString family = QString::fromLatin1(name);
            if (!installed(family) || !QFontDatabase::isSmoothlyScalable(family))
                continue;
            QFont candidate = font;
            candidate.setFamily(family);
            if (draws(candidate)) {
                stand = family;
                break;
            }
        }
        if (stand.isEmpty())
            stand = QFontDatabase::systemFont(QFontDatabase::GeneralFont).family();
        font.setFamily(stand);
    }
    const QList<int> sizes = fixedSizes(font.family());
    if (!sizes.isEmpty()) {
        const int want = pointSizeOf(font);
        // Only a strictly closer size replaces the best, and the sizes ascend, so a tie keeps the
        // smaller one. With sizes 8, 10 and 12 and a wanted size of 11, the result is 10.
        int best = sizes.first();
        for (int s : sizes)
            if (qAbs(s - want) < qAbs(best - want))
                best = s;
        font.setPointSize(best);
    }
    return font;
}

int charWidth(const QFont &font)
{
    const QFontMetrics metrics(font);
    const QString letters = QStringLiteral("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ");
    // The mean advance over the 52 letters, rounded and never below 1.
    const int measured = qMax(1, qRound(metrics.horizontalAdvance(letters) / qreal(letters.size())));
    const int average = metrics.averageCharWidth();
    // The font's own figure is kept only when it is within a factor of two of the measured width.
    // With a measured width of 7, any average from 4 to 14 is kept, while an average of 70 falls
    // back to 7.
    if (average > 0 && average <= 2 * measured && 2 * average >= measured)
        return average;
    return measured;
}

} // namespace screenfont
