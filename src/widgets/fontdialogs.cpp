/*
 * Keeps the font-dialog seam as a pointer that starts at a toolkit implementation and is swapped
 * by setFontDialogs. The toolkit version opens a QFontDialog preset with the font as the screen
 * draws it, and writes back the chosen font only when the dialog is accepted.
 */
#include "widgets/fontdialogs.h"

#include "util/screenfont.h"
#include "widgets/modaldialogs.h"

#include <QFontDialog>

namespace {
class ToolkitFontDialogs : public FontDialogs {
public:
    // The toolkit's dialog has no colour: the colour stays as it was.
    bool chooseFont(QFont &font, fontvalue::Color &, QWidget *parent) override
    {
        QFontDialog dialog(parent);
        prepareFontDialog(dialog, font);
        runModal(dialog);
        if (dialog.result() != QDialog::Accepted)
            return false;
        font = dialog.selectedFont();
        return true;
    }
};

ToolkitFontDialogs g_toolkit;
FontDialogs *g_dialogs = &g_toolkit;
} // namespace

FontDialogs &fontDialogs()
{
    return *g_dialogs;
}
void setFontDialogs(FontDialogs *dialogs)
{
    g_dialogs = dialogs ? dialogs : &g_toolkit;
}

void prepareFontDialog(QFontDialog &dialog, const QFont &font)
{
    // The dialog is preset with the drawn font, so a blank family shows as its lookalike and a
    // bitmap family at its nearest own size.
    dialog.setCurrentFont(screenfont::drawnFont(font));
}
