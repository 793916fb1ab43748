#pragma once
// The font value: how a font is written in the settings file.
//
//   face,size,BIUS,colour      e.g.  Tahoma,9,0000,clWindowText
//
// face is the face name verbatim, size the size in points, BIUS four
// characters "1"/"0" for bold, italic, underline and strike-out, colour a
// colour name (clRed, clWindowText, ...) or "$" and eight upper-case hex
// digits of the 32-bit colour value.
//
// Colour values are 32 bits: an RGB colour holds red in the low byte, then
// green, then blue, with a zero top byte; system colours are 0xFF000000 plus
// the system-colour index; clNone and clDefault are special values.
#include <QColor>
#include <QFont>
#include <QPalette>
#include <QString>

namespace fontvalue {

using Color = quint32;

constexpr Color rgb(int r, int g, int b)
{
    return Color(r & 0xFF) | (Color(g & 0xFF) << 8) | (Color(b & 0xFF) << 16);
}
constexpr Color systemColor(int index)
{
    return 0xFF000000u + Color(index);
}

constexpr Color clBlack = rgb(0, 0, 0);
constexpr Color clRed = rgb(255, 0, 0);
constexpr Color clWhite = rgb(255, 255, 255);
constexpr Color clNone = 0x1FFFFFFFu;
constexpr Color clDefault = 0x20000000u;
constexpr Color clWindow = systemColor(5);
constexpr Color clWindowText = systemColor(8);
constexpr Color clBtnFace = systemColor(15);
constexpr Color clBtnText = systemColor(18);

// The colour's name when it has one, else "$XXXXXXXX".
QString ColorToString(Color value);
// A colour name (any case), or a number: decimal, or hex after "$" or "0x".
// Returns false, leaving value alone, for anything else.
bool StringToColor(const QString &text, Color &value);
// The colour to paint with. System colours come from the palette (clWindowText
// is the palette's WindowText, clWindow its Base, clBtnFace its Button, ...);
// clNone is transparent; clDefault and an unknown system colour give an
// invalid QColor, meaning "the widget's own colour".
QColor ToQColor(Color value, const QPalette &palette);
QColor ToQColor(Color value); // with the application's palette

// The sizes in points a font value may hold; any other size is no font value.
constexpr int kMinFontSize = 1;
constexpr int kMaxFontSize = 1638;

// Making a font value from a font and its colour.
QString FontToString(const QFont &font, Color color);
// Applies a font value to font and color: face, point size, the four styles
// and the colour. A text that is no font value ("Invalid string to font
// conversion") leaves both exactly as they were and returns false.
bool StringToFont(const QString &text, QFont &font, Color &color);

// The built-in cell and title font of the data grids: Tahoma, 9 point, no
// style, in clWindowText.
QFont BuiltInGridFont();
constexpr Color BuiltInGridFontColor = clWindowText;

// Makes the Tahoma and MS Sans Serif lookalikes from `dir` available to the
// application's fonts (tahoma.ttf, tahomabd.ttf, ms_sans_serif.ttf): those
// that exist and draw a letter here (screenfont::fileDraws). When MS Sans
// Serif is left out and Tahoma is in, MS Sans Serif is drawn as Tahoma.
// Needs a QGuiApplication. Returns how many files were registered.
int registerDesignFonts(const QString &dir = QStringLiteral("/usr/share/wine/fonts"));

} // namespace fontvalue
