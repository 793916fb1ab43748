#pragma once
// Font dialogs that answer at once through `answer`, which gets the font and
// colour the dialog would open on and may change them; unset, the dialog is
// cancelled.
#include "widgets/fontdialogs.h"

#include <functional>

class FakeFontDialogs : public FontDialogs {
public:
    int asked = 0;
    QWidget *parent = nullptr; // the last question's
    std::function<bool(QFont &, fontvalue::Color &)> answer;

    bool chooseFont(QFont &font, fontvalue::Color &color, QWidget *parent) override;
};
