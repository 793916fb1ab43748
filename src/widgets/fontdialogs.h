#pragma once
// Choosing a font. A seam (see util/seam.h): by default the toolkit's font
// dialog, shown through the modal seam (widgets/modaldialogs.h); tests
// install one that answers.
#include "util/fontvalue.h"
#include "util/seam.h"

class QFont;
class QFontDialog;
class QWidget;

class FontDialogs {
public:
    virtual ~FontDialogs() = default;
    // Shows a font dialog starting from `font` and `color`; true with the
    // chosen font (and colour) in them when the user confirms.
    virtual bool chooseFont(QFont &font, fontvalue::Color &color, QWidget *parent) = 0;
};

// The dialogs installed; by default the toolkit's.
FontDialogs &fontDialogs();
// Installs font dialogs (not owned); nullptr restores the toolkit's.
void setFontDialogs(FontDialogs *dialogs);

using ScopedFontDialogs = ScopedSeam<FontDialogs, fontDialogs, setFontDialogs>;

// The toolkit's font dialog opens on `font` as the screen can draw it
// (screenfont::drawnFont: a face that draws nothing shows as its lookalike, a
// fixed-size face at the size it has nearest), so that a face and a size are
// always selected. This sets a dialog up so.
void prepareFontDialog(QFontDialog &dialog, const QFont &font);
