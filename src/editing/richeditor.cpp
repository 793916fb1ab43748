/*
 * Provides the full rich-text editor dialog and page printing for a text document. The dialog
 * wraps a RichEdit below a toolbar whose actions and combo boxes merge character formats into the
 * edit or set its alignment. showFormat copies the format at the caret back into those controls
 * with their signals blocked, so showing the state never applies it again. Toolbar icons are
 * painted in code into 20-pixel pixmaps. printRichText lays a clone of the document out in the
 * page body, one inch in from the paper edges, and draws each page slice with a title header and a
 * page-number footer.
 */
#include "editing/richeditor.h"

#include "editing/richedit.h"
#include "widgets/modaldialogs.h"

#include <QAbstractTextDocumentLayout>
#include <QAction>
#include <QActionGroup>
#include <QColorDialog>
#include <QComboBox>
#include <QFontComboBox>
#include <QFontDatabase>
#include <QHBoxLayout>
#include <QPainter>
#include <QPrinter>
#include <QPushButton>
#include <QTextBlock>
#include <QTextDocument>
#include <QToolBar>
#include <QVBoxLayout>

#include <memory>

namespace editing {

namespace {

// Toolbar pictures drawn in code: a letter in its style, alignment lines, a
// colour swatch.
QIcon letterIcon(const QString &letter, const std::function<void(QFont &)> &style)
{
    // Each icon is a 20×20 transparent pixmap. The style callback adjusts a 14-pixel Tahoma font
    // before the letter is centred.
    QPixmap pm(20, 20);
    pm.fill(Qt::transparent);
    QPainter p(&pm);
    QFont f(QStringLiteral("Tahoma"));
    f.setPixelSize(14);
    style(f);
    p.setFont(f);
    p.setPen(Qt::black);
    p.drawText(pm.rect(), Qt::AlignCenter, letter);
    return QIcon(pm);
}

QIcon alignIcon(Qt::Alignment align)
{
    QPixmap pm(20, 20);
    pm.fill(Qt::transparent);
    QPainter p(&pm);
    p.setPen(QPen(Qt::black, 1));
    for (int i = 0; i < 5; ++i) {
        const int y = 4 + i * 3;
        const int len = (align & Qt::AlignJustify) || i % 2 == 0 ? 14 : 9;
        int x = 3;
        if (align & Qt::AlignHCenter)
            x = 3 + (14 - len) / 2;
        else if (align & Qt::AlignRight)
            x = 3 + 14 - len;
        p.drawLine(x, y, x + len - 1, y);
    }
    return QIcon(pm);
}

enum class Tool { Print, Copy, Paste };

QIcon toolIcon(Tool tool)
{
    QPixmap pm(20, 20);
    pm.fill(Qt::transparent);
    QPainter p(&pm);
    p.setPen(QPen(QColor(60, 60, 70), 1));
    switch (tool) {
    case Tool::Print:
        p.setBrush(Qt::white);
        p.drawRect(5, 2, 10, 6);
        p.setBrush(QColor(170, 175, 185));
        p.drawRect(2, 8, 16, 7);
        p.setBrush(Qt::white);
        p.drawRect(5, 13, 10, 5);
        break;
    case Tool::Copy:
        p.setBrush(Qt::white);
        p.drawRect(2, 2, 10, 12);
        p.drawRect(7, 6, 10, 12);
        break;
    case Tool::Paste:
        p.setBrush(QColor(200, 160, 90));
        p.drawRect(3, 3, 14, 15);
        p.setBrush(Qt::white);
        p.drawRect(6, 6, 8, 10);
        p.setBrush(QColor(120, 120, 130));
        p.drawRect(7, 1, 6, 3);
        break;
    }
    return QIcon(pm);
}

QIcon colorIcon(const QColor &color)
{
    QPixmap pm(20, 20);
    pm.fill(Qt::transparent);
    QPainter p(&pm);
    QFont f(QStringLiteral("Tahoma"));
    f.setPixelSize(12);
    f.setBold(true);
    p.setFont(f);
    p.setPen(Qt::black);
    p.drawText(QRect(0, 0, 20, 15), Qt::AlignCenter, QStringLiteral("A"));
    // An invalid colour, passed when the text has no explicit colour, draws the swatch black.
    p.fillRect(QRect(3, 15, 14, 4), color.isValid() ? color : QColor(Qt::black));
    return QIcon(pm);
}

} // namespace

PrintFrame printFrame(const QPrinter &printer)
{
    PrintFrame f;
    // All measures are in device pixels, and the logical DPI gives one inch. For example, at 600
    // dpi the body is the paper less 600 pixels on each side, the header top is 300 pixels below
    // the paper top, and the footer bottom is 300 above the paper bottom.
    f.paper = printer.paperRect(QPrinter::DevicePixel);
    const double dx = printer.logicalDpiX();
    const double dy = printer.logicalDpiY();
    f.body = f.paper.adjusted(dx, dy, -dx, -dy);
    f.headerTop = f.paper.top() + dy / 2;
    f.footerBottom = f.paper.bottom() - dy / 2;
    return f;
}

void printRichText(const QTextDocument &document, QPrinter &printer, const QString &title)
{
    // Full-page mode puts the painter's origin at the paper corner, matching the paper rectangle
    // that printFrame measures.
    printer.setFullPage(true);
    const PrintFrame frame = printFrame(printer);
    // Laying out a clone leaves the shown document's own layout, paint device and page size
    // untouched.
    std::unique_ptr<QTextDocument> copy(document.clone());
    copy->documentLayout()->setPaintDevice(&printer);
    copy->setDocumentMargin(0);
    // With zero margin and the body size as page size, each layout page is exactly one body-sized
    // slice. At least one page is printed, even for an empty document.
    copy->setPageSize(frame.body.size());
    const int pages = std::max(1, copy->pageCount());

    QPainter p(&printer);
    QFont small(QStringLiteral("Tahoma"));
    small.setPointSize(8);
    const double line = QFontMetricsF(small, &printer).height();
    for (int page = 0; page < pages; ++page) {
        if (page > 0)
            printer.newPage();
        p.save();
        // The translation moves one slice of the tall layout into the body. For page index 2 the
        // layout is shifted up by two body heights, and the clip limits drawing to that slice.
        p.translate(frame.body.left(), frame.body.top() - page * frame.body.height());
        const QRectF clip(0, page * frame.body.height(), frame.body.width(), frame.body.height());
        p.setClipRect(clip);
        QAbstractTextDocumentLayout::PaintContext ctx;
        ctx.clip = clip;
        // The palette's text colour is forced to black for text that has no colour of its own.
        ctx.palette.setColor(QPalette::Text, Qt::black);
        copy->documentLayout()->draw(&p, ctx);
        p.restore();

        p.setFont(small);
        p.setPen(Qt::black);
        // The title goes in the header only when one is given. The footer is always printed,
        // reading for example "Page 2 of 5".
        if (!title.isEmpty())
            p.drawText(QRectF(frame.body.left(), frame.headerTop, frame.body.width(), line),
                       Qt::AlignLeft | Qt::AlignTop, title);
        p.drawText(QRectF(frame.body.left(), frame.footerBottom - line, frame.body.width(), line),
                   Qt::AlignHCenter | Qt::AlignBottom, QStringLiteral("Page %1 of %2").arg(page + 1).arg(pages));
    }
}

TfrmRichEdit::TfrmRichEdit(QWidget *parent)
    : QDialog(parent, Qt::Dialog | Qt::WindowTitleHint | Qt::WindowCloseButtonHint | Qt::WindowMaximizeButtonHint |
                          Qt::CustomizeWindowHint)
{
    setObjectName(QStringLiteral("frmRichEdit"));
    setWindowTitle(QStringLiteral("Edit Rich Text"));
    QFont f(QStringLiteral("Tahoma"));
    f.setPointSize(9);
    setFont(f);
    resize(700, 440);

    edtText = new RichEdit(this);
    edtText->setObjectName(QStringLiteral("edtText"));
    edtText->setAccessibleName(QStringLiteral("Text"));
    // RichEdit moves the focus on Tab by default; here Tab is typed into the text instead.
    edtText->setTabChangesFocus(false);

    tbFormat = new QToolBar(QStringLiteral("Format"), this);
    tbFormat->setObjectName(QStringLiteral("tbFormat"));
    tbFormat->setIconSize(QSize(20, 20));

    // Window-context shortcuts work wherever the focus is inside this dialog. An empty key leaves
    // the action without a shortcut.
    auto action = [this](const char *name, const QString &text, const QIcon &icon, const QKeySequence &key) {
        auto *a = new QAction(icon, text, this);
        a->setObjectName(QString::fromLatin1(name));
        a->setToolTip(text);
        if (!key.isEmpty()) {
            a->setShortcut(key);
            a->setShortcutContext(Qt::WindowShortcut);
        }
        return a;
    };
    const auto standard = [this](QStyle::StandardPixmap sp) { return style()->standardIcon(sp); };

    actUndo = action("actUndo", QStringLiteral("Undo"), standard(QStyle::SP_ArrowBack), {});
    actRedo = action("actRedo", QStringLiteral("Redo"), standard(QStyle::SP_ArrowForward), {});
    actCut = action("actCut", QStringLiteral("Cut"), letterIcon(QStringLiteral("\u2702"), [](QFont &) {}), {});
    actCopy = action("actCopy", QStringLiteral("Copy"), toolIcon(Tool::Copy), {});
    actPaste = action("actPaste", QStringLiteral("Paste"), toolIcon(Tool::Paste), {});
    actPrint = action("actPrint", QStringLiteral("Print"), toolIcon(Tool::Print), QKeySequence::Print);
    actBold = action("actBold", QStringLiteral("Bold"),
                     letterIcon(QStringLiteral("B"), [](QFont &x) { x.setBold(true); }), QKeySequence::Bold);
    actItalic = action("actItalic", QStringLiteral("Italic"),
                       letterIcon(QStringLiteral("I"), [](QFont &x) { x.setItalic(true); }), QKeySequence::Italic);
    actUnderline = action("actUnderline", QStringLiteral("Underline"),
                          letterIcon(QStringLiteral("U"), [](QFont &x) { x.setUnderline(true); }),
                          QKeySequence::Underline);
    actStrikeOut = action("actStrikeOut", QStringLiteral("Strike Out"),
                          letterIcon(QStringLiteral("S"), [](QFont &x) { x.setStrikeOut(true); }), {});
    // The four style actions are checkable so their checked state can mirror the format at the
    // caret.
    for (QAction *a : {actBold, actItalic, actUnderline, actStrikeOut})
        a->setCheckable(true);
    actColor = action("actColor", QStringLiteral("Text Colour"), colorIcon(Qt::black), {});
    actAlignLeft = action("actAlignLeft", QStringLiteral("Align Left"), alignIcon(Qt::AlignLeft), {});
    actAlignCenter = action("actAlignCenter", QStringLiteral("Centre"), alignIcon(Qt::AlignHCenter), {});
    actAlignRight = action("actAlignRight", QStringLiteral("Align Right"), alignIcon(Qt::AlignRight), {});
    actAlignJustify = action("actAlignJustify", QStringLiteral("Justify"), alignIcon(Qt::AlignJustify), {});
    // The alignment actions share an exclusive group, so checking one unchecks the others.
    auto *alignGroup = new QActionGroup(this);
    for (QAction *a : {actAlignLeft, actAlignCenter, actAlignRight, actAlignJustify}) {
        a->setCheckable(true);
        alignGroup->addAction(a);
    }

    cboFont = new QFontComboBox(tbFormat);
    cboFont->setObjectName(QStringLiteral("cboFont"));
    cboFont->setAccessibleName(QStringLiteral("Font"));
    cboFont->setToolTip(QStringLiteral("Font"));
    cboFont->setMaximumWidth(150);
    cboSize = new QComboBox(tbFormat);
    cboSize->setObjectName(QStringLiteral("cboSize"));
    cboSize->setAccessibleName(QStringLiteral("Size"));
    cboSize->setToolTip(QStringLiteral("Size"));
    cboSize->setEditable(true);
    // The box offers the font database's standard point sizes and is editable, so other sizes can
    // be typed.
    for (int size : QFontDatabase::standardSizes())
        cboSize->addItem(QString::number(size));
    cboSize->setMinimumContentsLength(3);

    tbFormat->addAction(actPrint);
    tbFormat->addSeparator();
    tbFormat->addAction(actUndo);
    tbFormat->addAction(actRedo);
    tbFormat->addAction(actCut);
    tbFormat->addAction(actCopy);
    tbFormat->addAction(actPaste);
    tbFormat->addSeparator();
    tbFormat->addWidget(cboFont);
    tbFormat->addWidget(cboSize);
    tbFormat->addSeparator();
    for (QAction *a : {actBold, actItalic, actUnderline, actStrikeOut, actColor})
        tbFormat->addAction(a);
    tbFormat->addSeparator();
    for (QAction *a : {actAlignLeft, actAlignCenter, actAlignRight, actAlignJustify})
        tbFormat->addAction(a);

    btnOk = new QPushButton(QStringLiteral("&OK"), this);
    btnOk->setObjectName(QStringLiteral("btnOk"));
    btnCancel = new QPushButton(QStringLiteral("&Cancel"), this);
    btnCancel->setObjectName(QStringLiteral("btnCancel"));
    for (QPushButton *b : {btnOk, btnCancel}) {
        b->setFixedSize(75, 25);
        // Neither button is default or auto-default, so Enter does not press either of them.
        b->setAutoDefault(false);
        b->setDefault(false);
    }
    auto *buttons = new QHBoxLayout;
    buttons->addStretch(1);
    buttons->addWidget(btnOk);
    buttons->addWidget(btnCancel);
    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(6, 0, 6, 8);
    outer->setSpacing(6);
    outer->addWidget(tbFormat);
    outer->addWidget(edtText, 1);
    outer->addLayout(buttons);

    connect(btnOk, &QPushButton::clicked, this, &QDialog::accept);
    connect(btnCancel, &QPushButton::clicked, this, &QDialog::reject);

    // A style is applied when its button changes state, however that comes
    // about: a click, the shortcut, or a screen reader toggling the button.
    // The buttons following the caret change state with signals blocked.
    auto charAction = [this](QAction *a, const std::function<void(QTextCharFormat &, bool)> &set) {
        // The format carries only the one property set by the callback, so merging it leaves every
        // other property of the text alone.
        connect(a, &QAction::toggled, this, [this, set](bool on) {
            QTextCharFormat f;
            set(f, on);
            mergeFormat(f);
        });
    };
    charAction(actBold, [](QTextCharFormat &f, bool on) { f.setFontWeight(on ? QFont::Bold : QFont::Normal); });
    charAction(actItalic, [](QTextCharFormat &f, bool on) { f.setFontItalic(on); });
    charAction(actUnderline, [](QTextCharFormat &f, bool on) { f.setFontUnderline(on); });
    charAction(actStrikeOut, [](QTextCharFormat &f, bool on) { f.setFontStrikeOut(on); });
    connect(actColor, &QAction::triggered, this, &TfrmRichEdit::applyColor);
    const auto align = [this](QAction *a, Qt::Alignment al) {
        connect(a, &QAction::triggered, this, [this, al] {
            edtText->setAlignment(al);
            showFormat();
        });
    };
    // Left and right are absolute, so they do not flip in right-to-left text.
    align(actAlignLeft, Qt::AlignLeft | Qt::AlignAbsolute);
    align(actAlignCenter, Qt::AlignHCenter);
    align(actAlignRight, Qt::AlignRight | Qt::AlignAbsolute);
    align(actAlignJustify, Qt::AlignJustify);
    connect(actUndo, &QAction::triggered, edtText, &QTextEdit::undo);
    connect(actRedo, &QAction::triggered, edtText, &QTextEdit::redo);
    connect(actCut, &QAction::triggered, edtText, &QTextEdit::cut);
    connect(actCopy, &QAction::triggered, edtText, &QTextEdit::copy);
    connect(actPaste, &QAction::triggered, edtText, &QTextEdit::paste);
    connect(actPrint, &QAction::triggered, this, &TfrmRichEdit::print);
    // Undo, redo, cut and copy follow the edit's availability signals. They start disabled because
    // a new edit has nothing to undo and no selection.
    connect(edtText, &QTextEdit::undoAvailable, actUndo, &QAction::setEnabled);
    connect(edtText, &QTextEdit::redoAvailable, actRedo, &QAction::setEnabled);
    connect(edtText, &QTextEdit::copyAvailable, actCut, &QAction::setEnabled);
    connect(edtText, &QTextEdit::copyAvailable, actCopy, &QAction::setEnabled);
    actUndo->setEnabled(false);
    actRedo->setEnabled(false);
    actCut->setEnabled(false);
    actCopy->setEnabled(false);
    connect(cboFont, &QFontComboBox::textActivated, this, &TfrmRichEdit::applyFontFamily);
    // A typed size that does not parse as a number is ignored.
    connect(cboSize, &QComboBox::textActivated, this, [this](const QString &text) {
        bool ok = false;
        const double size = text.toDouble(&ok);
        if (ok)
            applyFontSize(size);
    });
    // Both signals refresh the controls, covering caret moves that keep the format as well as
    // format changes without a move.
    connect(edtText, &QTextEdit::currentCharFormatChanged, this, &TfrmRichEdit::showFormat);
    connect(edtText, &QTextEdit::cursorPositionChanged, this, &TfrmRichEdit::showFormat);

    setTabOrder(edtText, btnOk);
    setTabOrder(btnOk, btnCancel);
    edtText->setFocus();
    // One initial call fills the controls with the starting format before any signal arrives.
    showFormat();
}

// With a selection the format goes onto the selected text; without one it
// is the format of what is typed next, and the text around the caret keeps
// its own.
void TfrmRichEdit::mergeFormat(const QTextCharFormat &format)
{
    edtText->mergeCurrentCharFormat(format);
    // The controls are refreshed at once so they reflect the merged format.
    showFormat();
}

void TfrmRichEdit::applyFontFamily(const QString &family)
{
    QTextCharFormat f;
    f.setFontFamilies(QStringList{family});
    mergeFormat(f);
    // The focus goes back to the text after a choice in the combo box.
    edtText->setFocus();
}

void TfrmRichEdit::applyFontSize(double points)
{
    // Sizes outside 1 to 1638 points are refused; for example, 0 or 2000 typed into the box
    // changes nothing.
    if (points < 1 || points > 1638)
        return;
    QTextCharFormat f;
    f.setFontPointSize(points);
    mergeFormat(f);
    edtText->setFocus();
}

void TfrmRichEdit::applyColor()
{
    QColorDialog dialog(edtText->textColor(), this);
    dialog.setWindowTitle(QStringLiteral("Text Colour"));
    runModal(dialog);
    // Cancel or an invalid choice leaves the text colour as it was.
    const QColor c = dialog.selectedColor();
    if (dialog.result() != QDialog::Accepted || !c.isValid())
        return;
    QTextCharFormat f;
    f.setForeground(c);
    mergeFormat(f);
}

void TfrmRichEdit::showFormat()
{
    const QTextCharFormat f = edtText->currentCharFormat();
    // Properties not set in the character format are filled from the document's default font, so
    // the controls show the font in effect.
    const QFont font = f.font().resolve(edtText->document()->defaultFont());
    // Blocking signals stops the toggled handlers from firing, so setting the check states here
    // does not apply a style to the text.
    const QSignalBlocker b1(cboFont), b2(cboSize), b3(actBold), b4(actItalic), b5(actUnderline), b6(actStrikeOut);
    actBold->setChecked(font.bold());
    actItalic->setChecked(font.italic());
    actUnderline->setChecked(font.underline());
    actStrikeOut->setChecked(font.strikeOut());
    cboFont->setCurrentFont(font);
    cboSize->setEditText(QString::number(font.pointSizeF()));
    // The swatch shows the explicit foreground colour, or black when none is set.
    actColor->setIcon(colorIcon(f.hasProperty(QTextFormat::ForegroundBrush) ? f.foreground().color() : QColor()));
    const Qt::Alignment a = edtText->alignment();
    // Centre, right and justify are tested in that order. Anything else, including
    // AlignLeft|AlignAbsolute, checks Align Left.
    if (a & Qt::AlignHCenter)
        actAlignCenter->setChecked(true);
    else if (a & Qt::AlignRight)
        actAlignRight->setChecked(true);
    else if (a & Qt::AlignJustify)
        actAlignJustify->setChecked(true);
    else
        actAlignLeft->setChecked(true);
}

void TfrmRichEdit::print()
{
    // The printer uses high-resolution mode. When choosePrinter returns false, nothing is printed.
    QPrinter printer(QPrinter::HighResolution);
    if (!printDialogs().choosePrinter(printer, this))
        return;
    printRichText(*edtText->document(), printer, printTitle_);
}

} // namespace editing
