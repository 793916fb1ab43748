/*
 * Converts fonts and colors to and from one line of text, "family,points,style digits,color", for
 * settings. Colors are names from kColors or a "$" hex form. A value whose top byte is all ones
 * stands for a palette entry, chosen by its low byte, and is resolved against a QPalette only when
 * drawn. registerDesignFonts adds the font files found in a folder, skipping any that draw blank
 * or a bold one no heavier than the regular face, and can map one family name to Tahoma.
 */
#include "util/fontvalue.h"

#include "util/iniplus.h"
#include "util/screenfont.h"

#include <cstring>

#include <QDir>
#include <QFile>
#include <QFontDatabase>
#include <QGuiApplication>
#include <QImage>
#include <QRawFont>

namespace fontvalue {

namespace {

struct NamedColor {
    const char *name;
    Color value;
};

// Read in both directions: ColorToString returns the name of the first entry whose value matches,
// and StringToColor the value of the first name that matches regardless of case. systemColor(25)
// has no entry, so it prints in the "$" form.
constexpr NamedColor kColors[] = {
    {"clBlack", rgb(0, 0, 0)},
    {"clMaroon", rgb(128, 0, 0)},
    {"clGreen", rgb(0, 128, 0)},
    {"clOlive", rgb(128, 128, 0)},
    {"clNavy", rgb(0, 0, 128)},
    {"clPurple", rgb(128, 0, 128)},
    {"clTeal", rgb(0, 128, 128)},
    {"clGray", rgb(128, 128, 128)},
    {"clSilver", rgb(192, 192, 192)},
    {"clRed", rgb(255, 0, 0)},
    {"clLime", rgb(0, 255, 0)},
    {"clYellow", rgb(255, 255, 0)},
    {"clBlue", rgb(0, 0, 255)},
    {"clFuchsia", rgb(255, 0, 255)},
    {"clAqua", rgb(0, 255, 255)},
    {"clWhite", rgb(255, 255, 255)},
    {"clMoneyGreen", rgb(192, 220, 192)},
    {"clSkyBlue", rgb(166, 202, 240)},
    {"clCream", rgb(255, 251, 240)},
    {"clMedGray", rgb(160, 160, 164)},
    {"clNone", clNone},
    {"clDefault", clDefault},
    {"clScrollBar", systemColor(0)},
    {"clBackground", systemColor(1)},
    {"clActiveCaption", systemColor(2)},
    {"clInactiveCaption", systemColor(3)},
    {"clMenu", systemColor(4)},
    {"clWindow", systemColor(5)},
    {"clWindowFrame", systemColor(6)},
    {"clMenuText", systemColor(7)},
    {"clWindowText", systemColor(8)},
    {"clCaptionText", systemColor(9)},
    {"clActiveBorder", systemColor(10)},
    {"clInactiveBorder", systemColor(11)},
    {"clAppWorkSpace", systemColor(12)},
    {"clHighlight", systemColor(13)},
    {"clHighlightText", systemColor(14)},
    {"clBtnFace", systemColor(15)},
    {"clBtnShadow", systemColor(16)},
    {"clGrayText", systemColor(17)},
    {"clBtnText", systemColor(18)},
    {"clInactiveCaptionText", systemColor(19)},
    {"clBtnHighlight", systemColor(20)},
    {"cl3DDkShadow", systemColor(21)},
    {"cl3DLight", systemColor(22)},
    {"clInfoText", systemColor(23)},
    {"clInfoBk", systemColor(24)},
    {"clHotLight", systemColor(26)},
    {"clGradientActiveCaption", systemColor(27)},
    {"clGradientInactiveCaption", systemColor(28)},
    {"clMenuHighlight", systemColor(29)},
    {"clMenuBar", systemColor(30)},
};

// Four characters in the order bold, italic, underline, strikeout, which StringToFont reads back
// at positions 0 to 3; for example, bold italic gives "1100".
QString styleDigits(const QFont &font)
{
    QString s;
    s += font.bold() ? QLatin1Char('1') : QLatin1Char('0');
    s += font.italic() ? QLatin1Char('1') : QLatin1Char('0');
    s += font.underline() ? QLatin1Char('1') : QLatin1Char('0');
    s += font.strikeOut() ? QLatin1Char('1') : QLatin1Char('0');
    return s;
}

// A font sized in pixels reports no point size. For example, 13 px gives 13 × 72 / 96 = 9.75,
// which rounds to 10 points. Every path returns at least 1.
int pointSizeOf(const QFont &font)
{
    if (font.pointSize() > 0)
        return font.pointSize();
    if (font.pixelSize() > 0) // sized in pixels: points at 96 dots per inch
        return qMax(1, qRound(font.pixelSize() * 72.0 / 96.0));
    return qMax(1, qRound(font.pointSizeF()));
}

// Darkness of a few letters drawn from a font file at a mid size; 0 when
// the file cannot be read as a font.
qint64 letterInk(const QString &fileName)
{
    QFile file(fileName);
    if (!file.open(QIODevice::ReadOnly))
        return 0;
    QRawFont raw;
    raw.loadFromData(file.readAll(), 24, QFont::PreferDefaultHinting);
    if (!raw.isValid())
        return 0;
    qint64 ink = 0;
    // Sums the coverage bytes of four letters drawn at 24 px, so two files can be compared by how
    // dark the same text comes out.
    for (quint32 glyph : raw.glyphIndexesForString(QStringLiteral("Anmo"))) {
        // An 8-bit map holds coverage bytes; any other is read for its alpha.
        QImage alpha = raw.alphaMapForGlyph(glyph, QRawFont::PixelAntialiasing);
        // Format_Alpha8 keeps one byte per pixel, which the loop below adds up.
        if (alpha.depth() != 8)
            alpha = alpha.convertToFormat(QImage::Format_Alpha8);
        for (int y = 0; y < alpha.height(); ++y) {
            const uchar *line = alpha.constScanLine(y);
            for (int x = 0; x < alpha.width(); ++x)
                ink += line[x];
        }
    }
    return ink;
}

} // namespace

QString ColorToString(Color value)
{
    for (const NamedColor &c : kColors) {
        if (c.value == value)
            return QString::fromLatin1(c.name);
    }
    // Hex, zero-padded to eight digits and in upper case; for example, 0xABC becomes "$00000ABC".
    return QLatin1Char('$') + QStringLiteral("%1").arg(value, 8, 16, QLatin1Char('0')).toUpper();
}

bool StringToColor(const QString &text, Color &value)
{
    for (const NamedColor &c : kColors) {
        if (text.compare(QLatin1String(c.name), Qt::CaseInsensitive) == 0) {
            value = c.value;
            return true;
        }
    }
    // Anything that is not a name is left to TextToInt, and its int becomes the Color. On failure,
    // value is left as it was.
    int n = 0;
    if (!TextToInt(text, n))
        return false;
    value = Color(n);
    return true;
}

QColor ToQColor(Color value, const QPalette &p)
{
    // clNone and clDefault are tested before the palette test, so they are never read as palette
    // entries. clDefault gives an invalid QColor for the caller to replace.
    if (value == clNone)
        return QColor(Qt::transparent);
    if (value == clDefault)
        return QColor();
    // Only the low byte picks the entry. 25, or any number not listed below, gives an invalid
    // QColor.
    if ((value & 0xFF000000u) == 0xFF000000u) {
        switch (value & 0xFFu) {
        case 0:
            return p.color(QPalette::Midlight); // clScrollBar
        case 1:
            return p.color(QPalette::Dark); // clBackground
        case 2:
            return p.color(QPalette::Active, QPalette::Highlight); // clActiveCaption
        case 3:
            return p.color(QPalette::Mid); // clInactiveCaption
        case 4:
            return p.color(QPalette::Window); // clMenu
        case 5:
            return p.color(QPalette::Base); // clWindow
        case 6:
            return p.color(QPalette::Shadow); // clWindowFrame
        case 7:
            return p.color(QPalette::WindowText); // clMenuText
        case 8:
            return p.color(QPalette::WindowText); // clWindowText
        case 9:
            return p.color(QPalette::HighlightedText); // clCaptionText
        case 10:
            return p.color(QPalette::Window); // clActiveBorder
        case 11:
            return p.color(QPalette::Window); // clInactiveBorder
        case 12:
            return p.color(QPalette::Dark); // clAppWorkSpace
        case 13:
            return p.color(QPalette::Highlight); // clHighlight
        case 14:
            return p.color(QPalette::HighlightedText); // clHighlightText
        case 15:
            return p.color(QPalette::Button); // clBtnFace
        case 16:
            return p.color(QPalette::Dark); // clBtnShadow
        case 17:
            return p.color(QPalette::Disabled, QPalette::Text); // clGrayText
        case 18:
            return p.color(QPalette::ButtonText); // clBtnText
        case 19:
            return p.color(QPalette::WindowText); // clInactiveCaptionText
        case 20:
            return p.color(QPalette::Light); // clBtnHighlight
        case 21:
            return p.color(QPalette::Shadow); // cl3DDkShadow
        case 22:
            return p.color(QPalette::Midlight); // cl3DLight
        case 23:
            return p.color(QPalette::ToolTipText); // clInfoText
        case 24:
            return p.color(QPalette::ToolTipBase); // clInfoBk
        case 26:
            return p.color(QPalette::Link); // clHotLight
        case 27:
            return p.color(QPalette::Active, QPalette::Highlight); // clGradientActiveCaption
        case 28:
            return p.color(QPalette::Mid); // clGradientInactiveCaption
        case 29:
            return p.color(QPalette::Highlight); // clMenuHighlight
        case 30:
            return p.color(QPalette::Window); // clMenuBar
        default:
            return QColor();
        }
    }
    // The low byte is red, the next green and the third blue; for example, 0x0000FF00 gives (0,
    // 255, 0).
    return QColor(int(value & 0xFF), int((value >> 8) & 0xFF), int((value >> 16) & 0xFF));
}

QColor ToQColor(Color value)
{
    return ToQColor(value, QGuiApplication::palette());
}

QString FontToString(const QFont &font, Color color)
{
    // For example, Tahoma at 9 points, bold, in a color named clRed gives "Tahoma,9,1000,clRed".
    return font.family() + QLatin1Char(',') + QString::number(pointSizeOf(font)) + QLatin1Char(',') +
           styleDigits(font) + QLatin1Char(',') + ColorToString(color);
}

// Reads the four comma-separated fields in order; each failed check returns false. For example,
// "Arial,10,0100,clRed" gives Arial at 10 points, italic only, in red.
bool StringToFont(const QString &text, QFont &font, Color &color)
{
    // Work on copies: a text that is no font value leaves the font as it was.
    QFont f = font;
    QString rest = text;

    qsizetype comma = rest.indexOf(QLatin1Char(','));
    if (comma < 0)
        return false;
    f.setFamily(rest.left(comma));
    rest = rest.mid(comma + 1);

    comma = rest.indexOf(QLatin1Char(','));
    if (comma < 0)
        return false;
    int size = 0;
    // A size outside kMinFontSize to kMaxFontSize rejects the whole text.
    if (!TextToInt(rest.left(comma), size) || size < kMinFontSize || size > kMaxFontSize)
        return false;
    f.setPointSize(size);
    rest = rest.mid(comma + 1);

    // The style field must be exactly four characters before the next comma. Any character other
    // than '1' turns that style off.
    if (rest.indexOf(QLatin1Char(',')) != 4)
        return false;
    f.setBold(rest[0] == QLatin1Char('1'));
    f.setItalic(rest[1] == QLatin1Char('1'));
    f.setUnderline(rest[2] == QLatin1Char('1'));
    f.setStrikeOut(rest[3] == QLatin1Char('1'));
    rest = rest.mid(5);

    Color c = 0;
    if (!StringToColor(rest, c))
        return false;
    // The font and color are written only once every field has been read.
    font = f;
    color = c;
    return true;
}

QFont BuiltInGridFont()
{
    // Tahoma at 9 points; if that family is not present, the font system chooses the face it draws
    // with.
    QFont f(QStringLiteral("Tahoma"));
    f.setPointSize(9);
    return f;
}

int registerDesignFonts(const QString &dir)
{
    // Only files that QFontDatabase accepts are counted. For the bold file, it is kept only if its
    // ink is at least 1.1 times the regular file's. For example, 1090 against 1000 gives 10900 <
    // 11000, so it is skipped; 1100 gives 11000 and it is kept. If the regular file cannot be
    // read, its ink is 0, so the bold file is kept.
    int added = 0;
    QStringList families;
    for (const char *name : {"tahoma.ttf", "tahomabd.ttf", "ms_sans_serif.ttf"}) {
        const QString file = QDir(dir).filePath(QString::fromLatin1(name));
        // A file whose letters come out blank here would blank every text
        // set in its face; leave it out, and the face falls back.
        if (!QFile::exists(file) || !screenfont::fileDraws(file))
            continue;
        // A bold file whose strokes are no heavier than the regular face's
        // would make bold text look plain; without it the regular face is
        // emboldened when drawn.
        if (std::strcmp(name, "tahomabd.ttf") == 0 &&
            letterInk(file) * 10 < letterInk(QDir(dir).filePath(QStringLiteral("tahoma.ttf"))) * 11)
            continue;
        const int id = QFontDatabase::addApplicationFont(file);
        if (id < 0)
            continue;
        ++added;
        families << QFontDatabase::applicationFontFamilies(id);
    }
    // MS Sans Serif left out: text set in it looks like Tahoma, its close
    // relative, rather than whatever the system's default face is.
    const QString msSansSerif = QStringLiteral("MS Sans Serif");
    // The substitution is added only when Tahoma was registered here and MS Sans Serif was neither
    // registered here nor installed on the system.
    if (!families.contains(msSansSerif) && families.contains(QStringLiteral("Tahoma")) &&
        !QFontDatabase::families().contains(msSansSerif))
        QFont::insertSubstitution(msSansSerif, QStringLiteral("Tahoma"));
    return added;
}

} // namespace fontvalue
