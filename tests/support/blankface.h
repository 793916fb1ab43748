#pragma once
// A font file that registers but draws nothing: the MS Sans Serif lookalike
// of fonts-wine with its bitmap tables hidden (their tags renamed), so that
// every letter is an empty outline. Such a face blanks every text set in it,
// as some systems do with bitmap-only files.
#include <QByteArray>
#include <QString>

namespace blankface {

inline const QString kSource = QStringLiteral("/usr/share/wine/fonts/ms_sans_serif.ttf");

// Writes the file as `dir`/`fileName`, its face named `family` (13
// characters, the length of "MS Sans Serif"). Returns the path, or an empty
// string when the lookalike is not installed.
QString write(const QString &dir, const QString &fileName, const QByteArray &family = "MS Sans Serif");

} // namespace blankface
