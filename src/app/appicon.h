#pragma once
// The program's icon: an address book - a blue-bound book with index tabs,
// its cover showing a person on a card. Drawn in code at every size it
// ships in, with fewer details at the small sizes so that they stay clear.
#include <QIcon>
#include <QList>
#include <QPixmap>

namespace app {

// The sizes the icon is drawn at, in pixels.
inline const QList<int> kAppIconSizes{16, 32, 48, 64, 256};

// The icon at one size (any size; the shipped sizes are kAppIconSizes).
QPixmap appIconPixmap(int size);
// The icon with all its sizes; for windows and the tray.
QIcon appIcon();

} // namespace app
