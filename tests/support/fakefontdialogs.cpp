/*
 * Counts each question and keeps its parent; returns false when answer is unset, otherwise
 * whatever answer returns after it has had the chance to change the font and colour.
 */
#include "support/fakefontdialogs.h"

bool FakeFontDialogs::chooseFont(QFont &font, fontvalue::Color &color, QWidget *owner)
{
    ++asked;
    parent = owner;
    return answer && answer(font, color);
}
