#pragma once
// Fonts as the screen really draws them.
//
// A font value names a face and a size (fontvalue.h); what the screen can
// draw of it is another matter. Some font files have only bitmaps at a few
// pixel sizes, some draw nothing at all on a given system. The rules here:
//
// - A family whose text comes out blank is drawn with a scalable lookalike
//   (Tahoma, Microsoft Sans Serif, Arial, Liberation Sans, DejaVu Sans, else
//   the system font). The stored value keeps the name it was given.
// - A fixed-size family (bitmaps only) is drawn at the size it has that is
//   nearest the asked size.
// - Widths "in characters" are measured in the font that is drawn; a font
//   whose own average-width figure is out of all proportion with its letters
//   (bitmap files often carry one in unscaled units) is measured on its
//   letters instead.
//
// All of this needs a QGuiApplication.
#include <QFont>
#include <QList>
#include <QString>

namespace screenfont {

// True when the font file (any format the toolkit reads) maps "A" to a glyph
// that leaves ink at one of the sizes tried (its own bitmap sizes included).
// Does not register the file.
bool fileDraws(const QString &fileName);

// True when text set in `font` leaves ink (a short sample is drawn).
bool draws(const QFont &font);

// The point sizes a fixed-size family offers, ascending; empty for a
// scalable family and for a family that is not installed.
QList<int> fixedSizes(const QString &family);

// The font that is really drawn for `wanted` (see above); the styles are kept.
QFont drawnFont(const QFont &wanted);

// The width in pixels of one character of `font` as drawn, for column widths
// given in characters. Always at least 1.
int charWidth(const QFont &font);

} // namespace screenfont
