#pragma once
// The colours of the program's own pictures: the application icon and the
// button pictures drawn where the desktop has none, so that they belong
// together.
#include <QColor>

namespace palette {

inline const QColor kInk(38, 92, 160);     // the address book's cover, a person, lines of text
inline const QColor kInkDark(22, 60, 112); // its shadow side
inline const QColor kPaper(250, 248, 240); // pages and cards

} // namespace palette
