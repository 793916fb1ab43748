#pragma once
// The rich-text edit of the note dialog: a QTextEdit whose text is stored as
// rich text (see rtf.h). Web addresses (http://, https://, www.) become links
// as they are typed, once a blank or a punctuation mark ends them, and when
// text is pasted or the edit loses the focus. Control+click on a link opens
// it through the shell seam (util/shellopen.h); only http, https and mailto
// addresses are ever opened. The context menu and Ctrl+E open the full editor
// window "Edit Rich Text" (richeditor.h) on a copy of the text; its OK puts
// the copy back.
//
// Enter is left to the dialog: in the note dialog it moves the focus on
// (widgets/dialogkeys.h); Shift+Enter breaks the line.
#include <QDialog>
#include <QTextEdit>
#include <functional>

namespace editing {

class RichEdit : public QTextEdit {
    Q_OBJECT
public:
    explicit RichEdit(QWidget *parent = nullptr);

    // The stored form (rich text, or plain text from elsewhere) in and out.
    // Loading leaves the document unmodified.
    void setStoredText(const QString &stored);
    QString storedText() const;

    // Turns the web addresses in the document's characters [from, to) into
    // links (whole addresses that overlap the range).
    void linkify(int from, int to);
    // The link under a point of the viewport, empty when none.
    QString linkAt(const QPoint &viewportPos) const;
    // Opens a link's address through the shell; false when the address is
    // not one the program opens, or the shell failed.
    static bool openLink(const QString &href);

    // Opens the "Edit Rich Text" window on a copy of the text, shown
    // through the modal seam (widgets/modaldialogs.h).
    void openFullEditor();

    // The colour a link is shown in.
    static const QColor kLinkColor;

protected:
    void keyPressEvent(QKeyEvent *e) override;
    void mouseReleaseEvent(QMouseEvent *e) override;
    void mouseMoveEvent(QMouseEvent *e) override;
    void focusOutEvent(QFocusEvent *e) override;
    void contextMenuEvent(QContextMenuEvent *e) override;
    void insertFromMimeData(const QMimeData *source) override;
    bool viewportEvent(QEvent *e) override;

private:
    void leaveLinkFormat();
    void linkifyAroundCursor();
};

} // namespace editing
