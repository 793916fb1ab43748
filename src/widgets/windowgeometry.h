#pragma once
// A window's size and state kept in a settings section: "Left", "Top",
// "Right" and "Bottom" (right and bottom exclusive) of the restored rectangle
// - the one the window has when neither minimised nor maximised - and
// "Maximized". The computation is kept apart from the widgets so that it can
// be checked directly.
#include <QRect>
#include <QString>

class QWidget;
class TIniPlus;

namespace windowgeometry {

struct StoredGeometry {
    QRect restored;
    bool maximized = false;
};

// Where and how a window opens.
struct Placement {
    QRect rect;
    bool maximized = false;
};

// Reads a section. Missing keys take the built-in rectangle (0, 0) + builtInSize;
// a rectangle of no width or height gives the built-in size.
StoredGeometry ReadGeometry(const TIniPlus &ini, const QString &section, const QSize &builtInSize);
void WriteGeometry(TIniPlus &ini, const QString &section, const StoredGeometry &geometry);

// The window takes the stored size, centred on the screen; along an axis
// where it is larger than the screen it is cut to the screen and starts at
// the screen's edge. A maximised window takes the whole screen (so restoring
// it keeps it screen-sized) and opens maximised. Left and Top never decide
// the position. `screen` is the screen's available area.
Placement PlaceWindow(const StoredGeometry &stored, const QRect &screen);

// The top-left corner that centres `size` on `screen`, never left of or
// above the screen's corner.
QPoint CentredTopLeft(const QSize &size, const QRect &screen);
// Gives a window `size` and centres it on the primary screen.
void CentreOnScreen(QWidget *window, const QSize &size);

// Reads the section and applies it to a top-level window before it is shown.
void RestoreWindowGeometry(QWidget *window, const TIniPlus &ini, const QString &section, const QSize &builtInSize);
// Writes the window's restored rectangle (also while it is maximised,
// minimised or hidden) and whether it is maximised.
void SaveWindowGeometry(const QWidget *window, TIniPlus &ini, const QString &section);

} // namespace windowgeometry
