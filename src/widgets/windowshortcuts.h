#pragma once
// A window's own shortcuts before its controls' key bindings. On Linux a
// line edit takes Ctrl+E, Ctrl+A, Ctrl+K, ... for itself (cursor to the end
// of the line, and so on), so a window action bound to one of those keys
// would never run while the line edit has the focus.
class QWidget;

namespace windowshortcuts {

// From now on, a key that an enabled action of `window` (its own actions,
// as added with QWidget::addAction) has as a shortcut runs that action,
// wherever in the window the focus is, also in widgets added later. Other
// keys reach the focused control as before.
void GiveActionsTheirKeys(QWidget *window);

} // namespace windowshortcuts
