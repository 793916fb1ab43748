/*
 * Turns a settings section into a window's size, position and maximised state and back.
 * ReadGeometry and WriteGeometry convert between keys and a StoredGeometry. PlaceWindow fits that
 * to a screen area, and RestoreWindowGeometry and SaveWindowGeometry apply it to a widget or read
 * it from one.
 */
#include "widgets/windowgeometry.h"

#include "util/iniplus.h"

#include <QGuiApplication>
#include <QScreen>
#include <QWidget>

#include <climits>

namespace windowgeometry {

StoredGeometry ReadGeometry(const TIniPlus &ini, const QString &section, const QSize &builtInSize)
{
    StoredGeometry g;
    const int left = ini.ReadInteger(section, QStringLiteral("Left"), 0);
    const int top = ini.ReadInteger(section, QStringLiteral("Top"), 0);
    // Right and bottom are held as qint64 so the subtraction cannot overflow int, even with a
    // far-negative Left.
    const qint64 right = ini.ReadInteger(section, QStringLiteral("Right"), builtInSize.width());
    const qint64 bottom = ini.ReadInteger(section, QStringLiteral("Bottom"), builtInSize.height());
    const qint64 width = right - left;
    const qint64 height = bottom - top;
    // For example, Left 100 and Right 40 give width -60, so the built-in size is used at (100,
    // 100-style) stored corner instead.
    if (width > 0 && height > 0 && width <= INT_MAX && height <= INT_MAX)
        g.restored = QRect(left, top, int(width), int(height));
    else
        g.restored = QRect(QPoint(left, top), builtInSize);
    g.maximized = ini.ReadBool(section, QStringLiteral("Maximized"), false);
    return g;
}

void WriteGeometry(TIniPlus &ini, const QString &section, const StoredGeometry &geometry)
{
    const QRect &r = geometry.restored;
    ini.WriteInteger(section, QStringLiteral("Left"), r.x());
    ini.WriteInteger(section, QStringLiteral("Top"), r.y());
    // Right and bottom are written exclusive: x 100 and width 50 store Right 150, and reading
    // gives back 150 - 100 = 50.
    ini.WriteInteger(section, QStringLiteral("Right"), r.x() + r.width());
    ini.WriteInteger(section, QStringLiteral("Bottom"), r.y() + r.height());
    ini.WriteBool(section, QStringLiteral("Maximized"), geometry.maximized);
}

QPoint CentredTopLeft(const QSize &size, const QRect &screen)
{
    // A window wider than the screen gets a negative half-difference, which qMax turns to 0, so it
    // starts at the screen's left edge.
    const int x = screen.x() + qMax(0, (screen.width() - size.width()) / 2);
    const int y = screen.y() + qMax(0, (screen.height() - size.height()) / 2);
    return {x, y};
}

Placement PlaceWindow(const StoredGeometry &stored, const QRect &screen)
{
    Placement p;
    p.maximized = stored.maximized;
    // Never larger than the screen: a window of a stored size beyond it (a
    // damaged file) would be too big to paint.
    const QSize size = stored.maximized ? screen.size() : stored.restored.size().boundedTo(screen.size());
    p.rect = QRect(CentredTopLeft(size, screen), size);
    return p;
}

void CentreOnScreen(QWidget *window, const QSize &size)
{
    const QScreen *screen = QGuiApplication::primaryScreen();
    const QRect area = screen ? screen->geometry() : QRect(QPoint(0, 0), size);
    window->setGeometry(QRect(CentredTopLeft(size, area), size));
}

void RestoreWindowGeometry(QWidget *window, const TIniPlus &ini, const QString &section, const QSize &builtInSize)
{
    // Falls back to the primary screen, then to a rectangle of the built-in size when there is no
    // screen at all.
    const QScreen *screen = window->screen() ? window->screen() : QGuiApplication::primaryScreen();
    const QRect screenRect = screen ? screen->availableGeometry() : QRect(QPoint(0, 0), builtInSize);
    const Placement p = PlaceWindow(ReadGeometry(ini, section, builtInSize), screenRect);
    window->resize(p.rect.size());
    window->move(p.rect.topLeft());
    // Only the maximised flag is changed; other window-state flags are kept.
    if (p.maximized)
        window->setWindowState(window->windowState() | Qt::WindowMaximized);
    else
        window->setWindowState(window->windowState() & ~Qt::WindowMaximized);
}

void SaveWindowGeometry(const QWidget *window, TIniPlus &ini, const QString &section)
{
    StoredGeometry g;
    // normalGeometry can be invalid, for example on a window never shown; the current geometry is
    // then stored instead.
    g.restored = window->normalGeometry();
    if (!g.restored.isValid())
        g.restored = window->geometry();
    g.maximized = window->isMaximized();
    WriteGeometry(ini, section, g);
}

} // namespace windowgeometry
