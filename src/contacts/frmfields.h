#pragma once
// The dialog that shows or hides the contact grid's fields, and the grid's
// appearance: its colours and the font commands.
#include "contacts/datagrid.h"
#include "util/fontvalue.h"

#include <QDialog>
#include <functional>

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

// The one font dialog of the main window, shared by the two font commands:
// it keeps what it last held, and starts from "MS Sans Serif" 8 pt.
struct GridFontDialog {
    QFont font;
    fontvalue::Color color = fontvalue::clWindowText;
    GridFontDialog();
};

// A font command: the dialog takes the font stored under `key` of section
// "General" (an absent or unreadable value leaves what it holds), is shown
// through the font dialogs installed (widgets/fontdialogs.h),
// and a confirmed font is written to the setting at once and returned
// through `apply`. Throws IniWriteError when the file cannot be written.
void chooseGridFont(const QString &iniFileName, const QString &key, GridFontDialog &dialog, QWidget *parent,
                    const std::function<void(const QFont &, fontvalue::Color)> &apply);

} // namespace contacts
