/*
 * Extends a text edit with automatic links. A regular expression finds web addresses in text
 * blocks, and linkify gives each whole address an anchor format with the link colour and an
 * underline, unless it already carries that exact link. Linkify runs after a word-ending key or a
 * line break, after a paste and on focus loss. Typing right after a link first drops the link
 * format, so the link does not grow. Control+click, tooltips and the pointer shape read the anchor
 * under the mouse, and the full-editor action sends the text as RTF into a modal dialog and takes
 * it back as one undo step.
 */
#include "editing/richedit.h"

#include "editing/richeditor.h"
#include "richtext/rtf.h"
#include "util/shellopen.h"
#include "widgets/modaldialogs.h"

#include <QAction>
#include <QContextMenuEvent>
#include <QHelpEvent>
#include <QKeyEvent>
#include <QMenu>
#include <QMimeData>
#include <QMouseEvent>
#include <QRegularExpression>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocumentFragment>
#include <QToolTip>
#include <QUrl>

#include <memory>

namespace editing {

const QColor RichEdit::kLinkColor(0, 0, 255);

namespace {

// A web address: a scheme or "www." at the start of a word, up to a blank or
// a character that cannot stand in an address.
const QRegularExpression &addressPattern()
{
    // The lookbehind stops a match inside a longer token, so an address right after a letter,
    // digit, @, dot, hyphen or slash is not taken. The match runs until whitespace or one of the
    // excluded characters.
    static const QRegularExpression re(QStringLiteral(R"((?<![\w@.\-/])(?:https?://|www\.)[^\s<>"{}|\\^`\[\]]+)"),
                                       QRegularExpression::CaseInsensitiveOption);
    return re;
}

// Punctuation that ends a sentence rather than belongs to the address.
bool trailingPunctuation(QChar c)
{
    return QStringLiteral(".,;:!?'\")]}").contains(c);
}

bool endsWord(const QString &typed)
{
    // Only a single typed character counts, so multi-character input never starts linkify from
    // this test.
    if (typed.size() != 1)
        return false;
    const QChar c = typed.at(0);
    return c.isSpace() || QStringLiteral(",;:!?)]}>\"'").contains(c);
}

QString hrefFor(const QString &address)
{
    if (address.startsWith(QLatin1String("www."), Qt::CaseInsensitive))
        return QStringLiteral("http://") + address;
    return address;
}

} // namespace

RichEdit::RichEdit(QWidget *parent) : QTextEdit(parent)
{
    setAcceptRichText(true);
    setTabChangesFocus(true);
    setMouseTracking(true);
    viewport()->setMouseTracking(true);
    auto *full = new QAction(QStringLiteral("Edit Rich Text..."), this);
    full->setObjectName(QStringLiteral("actFullEditor"));
    full->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_E));
    full->setShortcutContext(Qt::WidgetShortcut);
    connect(full, &QAction::triggered, this, &RichEdit::openFullEditor);
    addAction(full);
}

void RichEdit::setStoredText(const QString &stored)
{
    editing::setStoredText(document(), stored);
}

QString RichEdit::storedText() const
{
    return editing::storedText(*document());
}

void RichEdit::linkify(int from, int to)
{
    QTextDocument *doc = document();
    // Scanning starts at the block holding from (clamped at 0) and continues through every block
    // that begins at or before to. Because whole blocks are matched, an address that crosses the
    // range edges is still found whole.
    QTextBlock block = doc->findBlock(std::max(0, from));
    QTextCursor edit(doc);
    // The edit block opens on the first change, so a pass that changes nothing adds no undo step,
    // and all changes of one pass undo together.
    bool editing = false;
    for (; block.isValid() && block.position() <= to; block = block.next()) {
        const QString text = block.text();
        auto it = addressPattern().globalMatch(text);
        while (it.hasNext()) {
            const auto m = it.next();
            QString address = m.captured(0);
            while (!address.isEmpty() && trailingPunctuation(address.back()))
                address.chop(1);
            const int start = block.position() + int(m.capturedStart(0));
            const int end = start + int(address.size());
            if (end <= from || start >= to || address.size() <= 4)
                continue;
            const QString href = hrefFor(address);
            // Already the same link over the whole address?
            bool linked = true;
            // The address counts as linked only if every fragment overlapping it is an anchor with
            // the same href; any other fragment makes the format be applied again.
            for (auto f = block.begin(); !f.atEnd(); ++f) {
                const QTextFragment frag = f.fragment();
                const int fs = frag.position(), fe = fs + frag.length();
                if (fe <= start || fs >= end)
                    continue;
                if (!frag.charFormat().isAnchor() || frag.charFormat().anchorHref() != href)
                    linked = false;
            }
            if (linked)
                continue;
            if (!editing) {
                edit.beginEditBlock();
                editing = true;
            }
            edit.setPosition(start);
            edit.setPosition(end, QTextCursor::KeepAnchor);
            QTextCharFormat f;
            f.setAnchor(true);
            f.setAnchorHref(href);
            f.setForeground(kLinkColor);
            f.setFontUnderline(true);
            // Merging keeps the text's other character properties, such as bold or size.
            edit.mergeCharFormat(f);
        }
    }
    if (editing)
        edit.endEditBlock();
}

void RichEdit::linkifyAroundCursor()
{
    // The whole current block is passed, so every address in that paragraph is checked, not only
    // the one at the caret.
    const QTextBlock block = textCursor().block();
    linkify(block.position(), block.position() + block.length());
}

// Typing at the end of a link does not lengthen it.
void RichEdit::leaveLinkFormat()
{
    QTextCursor c = textCursor();
    QTextCharFormat f = c.charFormat();
    if (!f.isAnchor() || c.hasSelection())
        return;
    // At a block end there is no following character, so the caret counts as at the link's end.
    // Otherwise the format of the character after the caret decides: no link, or a different one,
    // means the caret sits at the end of the link.
    bool atLinkEnd = c.atBlockEnd();
    if (!atLinkEnd) {
        QTextCursor next = c;
        next.movePosition(QTextCursor::NextCharacter);
        const QTextCharFormat after = next.charFormat(); // of the character behind the cursor
        atLinkEnd = !after.isAnchor() || after.anchorHref() != f.anchorHref();
    }
    if (!atLinkEnd)
        return;
    f.setAnchor(false);
    f.setAnchorHref(QString());
    // The foreground is cleared only when it equals the link colour, so a colour chosen by the
    // user stays.
    if (f.foreground().color() == kLinkColor)
        f.clearForeground();
    f.setFontUnderline(false);
    setCurrentCharFormat(f);
}

void RichEdit::keyPressEvent(QKeyEvent *e)
{
    const QString typed = e->text();
    const bool lineBreak = (e->key() == Qt::Key_Return || e->key() == Qt::Key_Enter);
    // The link format is dropped before the key is handled, so the printable character is inserted
    // in the plain format.
    if (!typed.isEmpty() && typed.at(0).isPrint())
        leaveLinkFormat();
    QTextEdit::keyPressEvent(e);
    if (!isReadOnly() && (endsWord(typed) || lineBreak)) {
        // The word before the blank or mark just typed.
        const int pos = textCursor().position();
        const QTextBlock block = document()->findBlock(pos);
        // After Enter the caret is in the new block, so the scan starts at the previous block to
        // catch an address that ended the line.
        const int from = lineBreak ? block.previous().position() : block.position();
        linkify(std::max(0, from), pos);
    }
}

QString RichEdit::linkAt(const QPoint &viewportPos) const
{
    return anchorAt(viewportPos);
}

bool RichEdit::openLink(const QString &href)
{
    // An address that does not parse in strict mode, or fails isOpenableAddress, never reaches the
    // shell.
    const QUrl url(href, QUrl::StrictMode);
    if (!app::isOpenableAddress(url))
        return false;
    return app::shell().open(url);
}

void RichEdit::mouseReleaseEvent(QMouseEvent *e)
{
    // A Control+left release on a link opens it and consumes the event. Any other release gets the
    // normal handling.
    if (e->button() == Qt::LeftButton && (e->modifiers() & Qt::ControlModifier)) {
        const QString href = linkAt(e->position().toPoint());
        if (!href.isEmpty()) {
            openLink(href);
            e->accept();
            return;
        }
    }
    QTextEdit::mouseReleaseEvent(e);
}

void RichEdit::mouseMoveEvent(QMouseEvent *e)
{
    QTextEdit::mouseMoveEvent(e);
    const bool overLink = !linkAt(e->position().toPoint()).isEmpty();
    // The hand pointer shows only while Control is held over a link, matching the click that opens
    // it.
    viewport()->setCursor(overLink && (e->modifiers() & Qt::ControlModifier) ? Qt::PointingHandCursor
                                                                             : Qt::IBeamCursor);
}

bool RichEdit::viewportEvent(QEvent *e)
{
    // Over a link the tip names its address; elsewhere the edit's own hint.
    if (e->type() == QEvent::ToolTip) {
        const auto *help = static_cast<QHelpEvent *>(e);
        const QString href = linkAt(help->pos());
        if (!href.isEmpty()) {
            QToolTip::showText(help->globalPos(), href + QStringLiteral("\nCtrl+click to open"), viewport());
            return true;
        }
    }
    return QTextEdit::viewportEvent(e);
}

void RichEdit::focusOutEvent(QFocusEvent *e)
{
    if (!isReadOnly())
        linkifyAroundCursor();
    QTextEdit::focusOutEvent(e);
}

void RichEdit::insertFromMimeData(const QMimeData *source)
{
    // The start of the selection is taken before pasting because the paste replaces the selection.
    // The range from there to the caret after the paste covers the inserted text.
    const int before = textCursor().selectionStart();
    QTextEdit::insertFromMimeData(source);
    linkify(before, textCursor().position());
}

void RichEdit::contextMenuEvent(QContextMenuEvent *e)
{
    // The unique_ptr frees the menu after exec returns. The widget's own actions, such as the
    // full-editor one, are appended below a separator.
    std::unique_ptr<QMenu> menu(createStandardContextMenu(e->pos()));
    menu->addSeparator();
    for (QAction *a : actions())
        menu->addAction(a);
    menu->exec(e->globalPos());
}

void RichEdit::openFullEditor()
{
    // The editor is given the text as RTF, the same read-only state, and this window's title for
    // printing.
    TfrmRichEdit editor(window());
    editor.setPrintTitle(window()->windowTitle());
    editor.edtText->setStoredText(toRtf(*document()));
    editor.edtText->setReadOnly(isReadOnly());
    runModal(editor);
    // Nothing is replaced on Cancel, when the copy was not changed, or when this edit is
    // read-only.
    if (editor.result() != QDialog::Accepted || !editor.edtText->document()->isModified() || isReadOnly())
        return;
    // The edited copy replaces the text, as one step the user can undo.
    QTextDocument copy;
    // The edited document is converted to RTF and back into a scratch document. Its content then
    // replaces the whole text inside one edit block, and the last block's format is copied across
    // explicitly.
    fromRtf(toRtf(*editor.edtText->document()), &copy);
    QTextCursor c(document());
    c.beginEditBlock();
    c.select(QTextCursor::Document);
    c.removeSelectedText();
    c.insertFragment(QTextDocumentFragment(&copy));
    c.setBlockFormat(copy.lastBlock().blockFormat());
    c.endEditBlock();
    document()->setModified(true);
}

} // namespace editing
