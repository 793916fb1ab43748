#pragma once
// The dialog that shows or hides the contact grid's fields, and the grid's
// appearance: its colours and the font commands.
#include "contacts/datagrid.h"
#include "util/fontvalue.h"

#include <QDialog>
#include <functional>

class QFontDialog;
class QListWidget;
class QPushButton;

namespace contacts {

// The sixteen fields in the dialog's order, with their captions.
struct FieldRow {
    const char *caption;
    const char *field;
};
const QList<FieldRow> &fieldRows();

class TfrmFields : public QDialog {
    Q_OBJECT
public:
    // Ticks the rows of the fields `grid` shows now.
    explicit TfrmFields(DataGrid &grid, QWidget *parent = nullptr);

    QListWidget *lbFields = nullptr; // checkable rows, 16 pixels high
    QPushButton *btnOK = nullptr;
    QPushButton *btnCancel = nullptr;

    void setChecked(int row, bool on);
    bool isChecked(int row) const;

public slots:
    // Ticked fields that are not columns are appended with their full display
    // width; unticked ones are removed; the others keep place, width, title.
    void btnOKClick();

private:
    DataGrid &grid_;
};

// The contact grid's colours: white cells, every other row cream, the
// titles on grey-blue and centred.
inline const QColor kCreamRowColor(255, 251, 240);
inline const QColor kTitleColor(193, 198, 207); // 13616833 as a colour value
void applyContactGridColours(DataGrid &grid);

// Shows a font dialog starting from `font` and `color`; true with the chosen
// font when the user confirms.
using FontChooser = std::function<bool(QFont &font, fontvalue::Color &color)>;

// The toolkit's font dialog as a FontChooser's body. It opens on `font` as the
// screen can draw it (screenfont::drawnFont: a face that draws nothing shows
// as its lookalike, a fixed-size face at the size it has nearest), so that a
// face and a size are always selected. prepareFontDialog sets a dialog up so;
// chooseFont runs one modally and returns the confirmed font.
void prepareFontDialog(QFontDialog &dialog, const QFont &font);
bool chooseFont(QFont &font, QWidget *parent);

// The one font dialog of the main window, shared by the two font commands:
// it keeps what it last held, and starts from "MS Sans Serif" 8 pt.
struct GridFontDialog {
    QFont font;
    fontvalue::Color color = fontvalue::clWindowText;
    GridFontDialog();
};

// A font command: the dialog takes the font stored under `key` of section
// "General" (an absent or unreadable value leaves what it holds), is shown,
// and a confirmed font is written to the setting at once and returned
// through `apply`. Throws IniWriteError when the file cannot be written.
void chooseGridFont(const QString &iniFileName, const QString &key, GridFontDialog &dialog,
                    const FontChooser &chooser, const std::function<void(const QFont &, fontvalue::Color)> &apply);

} // namespace contacts
