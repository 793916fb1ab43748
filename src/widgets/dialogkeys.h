#pragma once
// The keyboard rule of every dialog: Enter moves the focus to the next
// control, as Tab does, and never closes the dialog or presses a button.
class QWidget;

namespace dialogkeys {

// Makes Enter (either key) in `window` and in every widget it contains, also
// widgets added later, move the focus to the next control in tab order.
void InstallEnterAsTab(QWidget *window);

} // namespace dialogkeys
