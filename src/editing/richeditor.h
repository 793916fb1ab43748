#pragma once
// The full editor window of the rich-text edit, captioned "Edit Rich Text":
// a formatting toolbar (bold, italic, underline, strike-out, font face, size,
// colour, alignment, undo, redo, cut, copy, paste, print) over an edit, and
// OK and Cancel. Printing goes through a print dialog seam, with margins of
// one inch on every side and the header and footer half an inch from the
// paper's edge.
#include "widgets/printdialogs.h"

#include <QDialog>
#include <QRectF>

class QAction;
class QComboBox;
class QFontComboBox;
class QPrinter;
class QPushButton;
class QTextCharFormat;
class QTextDocument;
class QToolBar;

namespace editing {

class RichEdit;

// Where a printed page puts things, in the printer's device pixels.
struct PrintFrame {
    QRectF paper;
    QRectF body;         // one inch in from every edge
    double headerTop;    // half an inch below the paper's top
    double footerBottom; // half an inch above the paper's bottom
};
PrintFrame printFrame(const QPrinter &printer);
// Prints the document, `title` in the header and the page number in the
// footer of every page.
void printRichText(const QTextDocument &document, QPrinter &printer, const QString &title);

class TfrmRichEdit : public QDialog {
    Q_OBJECT
public:
    explicit TfrmRichEdit(QWidget *parent = nullptr);

    RichEdit *edtText = nullptr;
    QToolBar *tbFormat = nullptr;
    QAction *actBold = nullptr;
    QAction *actItalic = nullptr;
    QAction *actUnderline = nullptr;
    QAction *actStrikeOut = nullptr;
    QFontComboBox *cboFont = nullptr;
    QComboBox *cboSize = nullptr;
    QAction *actColor = nullptr;
    QAction *actAlignLeft = nullptr;
    QAction *actAlignCenter = nullptr;
    QAction *actAlignRight = nullptr;
    QAction *actAlignJustify = nullptr;
    QAction *actUndo = nullptr;
    QAction *actRedo = nullptr;
    QAction *actCut = nullptr;
    QAction *actCopy = nullptr;
    QAction *actPaste = nullptr;
    QAction *actPrint = nullptr;
    QPushButton *btnOk = nullptr;
    QPushButton *btnCancel = nullptr;

    // The text printed in the page header.
    void setPrintTitle(const QString &title) { printTitle_ = title; }

    void applyFontFamily(const QString &family);
    void applyFontSize(double points);
    void applyColor();
    void print();

private:
    QString printTitle_;
    void mergeFormat(const QTextCharFormat &format);
    void showFormat();
};

} // namespace editing
