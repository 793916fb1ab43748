#pragma once
// The data-aware controls of the editing dialogs: a line edit bound to one
// column of a table dataset, a lookup combo that shows the text of a lookup
// row and stores its key in the edited row, and the gradient band of the
// dialogs' headers and button bars.
#include "store/engine.h"

#include <QComboBox>
#include <QIcon>
#include <QLineEdit>
#include <QPointer>
#include <QWidget>
#include <functional>

namespace contacts {
class DatasetModel;
}

namespace editing {

// Runs a handler that a signal started: an error is shown through the
// message seam instead of passing through the toolkit's frames.
void guarded(const std::function<void()> &handler);

// Hints of a dialog's controls go where the main window's are shown: a
// control's status tip ("short|long") travels up to its dialog and stops
// there, as a dialog is a window of its own; this hands it on to the window
// that owns the dialog, and so on up to the main window, whose status bar
// shows the long text. The short text is the control's tool tip.
void forwardHintsToOwner(QWidget *dialog);

// The colours of the dialogs' bands: RGB (193, 198, 207) to (180, 187, 197).
class GradientBand : public QWidget {
    Q_OBJECT
public:
    explicit GradientBand(QWidget *parent = nullptr);

protected:
    void paintEvent(QPaintEvent *event) override;
};

// A single-line edit bound to a column of a table dataset: it shows the
// column of the row being edited (or the current row) and writes every
// change of its text (typed, or set by a screen reader) into the edit buffer, putting the dataset into edit state
// first when it is browsing. It takes no more characters than the column
// holds (set when the dataset opens).
class DbEdit : public QLineEdit {
    Q_OBJECT
public:
    explicit DbEdit(QWidget *parent = nullptr);
    void bind(store::TableDataset *dataset, const QString &field);
    QString field() const { return field_; }
    store::TableDataset *dataset() const { return dataset_; }
    // Reads the column again.
    void refresh();

private:
    QPointer<store::TableDataset> dataset_;
    QString field_;
    bool loading_ = false;
    void applySize();
    void store(const QString &text);
};

// The lookup combo: a drop-down of one lookup table's text column, in the
// table's order. It shows the text of the lookup row whose key equals the
// edited row's reference column and writes the picked row's key into that
// column. Typing opens the drop-down at once (the keys keep going to the
// edit) and completes the text with the first entry that starts with what
// was typed (letter case ignored); Backspace drops the completion and one
// typed character and searches again. Enter moves on as Tab does, also while
// the completion list is open. Leaving the combo with a text that
// matches an entry picks it; with a text that matches none raises notInList
// (with the text as typed); with an empty text, or pressing the clear key
// (Ctrl+Delete), empties the reference.
class LookupCombo : public QComboBox {
    Q_OBJECT
public:
    explicit LookupCombo(QWidget *parent = nullptr);
    ~LookupCombo() override;

    // lookup: the lookup table (its keyField and textField); target: the
    // edited row and its reference column.
    void bind(store::TableDataset *lookup, const QString &keyField, const QString &textField,
              store::TableDataset *target, const QString &referenceField);
    store::TableDataset *lookupTable() const { return lookup_; }
    QString referenceField() const { return reference_; }

    // Shows again the text that the reference names (empty when it names no
    // row).
    void refreshDisplay();
    // The key of a row of the list; the row whose text matches `text` exactly
    // (letter case and blanks at either end ignored), -1 when none; the first row whose text starts
    // with `prefix` (letter case ignored), -1 when none.
    QString keyAt(int row) const;
    int rowOfText(const QString &text) const;
    int rowOfPrefix(const QString &prefix) const;

    // What leaving the combo does with its text (see above). Tests call it.
    void commitText();
    // Picks a row of the list: its key goes into the reference.
    void pickRow(int row);
    // Empties the reference.
    void clearReference();

    // The not-in-list handler: given the typed text, it stores the new entry
    // and points the reference at it.
    std::function<void(const QString &text)> onNotInList;

protected:
    void focusOutEvent(QFocusEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;

private:
    QPointer<store::TableDataset> lookup_;
    QPointer<store::TableDataset> target_;
    QString keyField_, textField_, reference_;
    contacts::DatasetModel *model_ = nullptr;
    bool syncing_ = false;
    bool typed_ = false; // the text was typed since it was last shown
    void onTextEdited(const QString &text);
    void completeFrom(const QString &prefix);
    void setReference(const QString &key);
    int textColumn() const;
    int keyColumn() const;
};

} // namespace editing
