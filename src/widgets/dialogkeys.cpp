/*
 * An event filter object, parented to the dialog so that it is deleted with it, is installed on
 * the window and on every widget inside it. ChildAdded events extend the filter to widgets added
 * later. Return or Enter pressed without modifiers in a widget of this window is swallowed and
 * moves the focus as Tab would.
 */
#include "widgets/dialogkeys.h"

#include <QChildEvent>
#include <QKeyEvent>
#include <QWidget>

namespace dialogkeys {

namespace {

class EnterAsTab : public QObject {
public:
    explicit EnterAsTab(QWidget *window) : QObject(window), window_(window) { watch(window); }

protected:
    bool eventFilter(QObject *obj, QEvent *ev) override
    {
        if (ev->type() == QEvent::ChildAdded) {
            // A new child gets the filter together with the widgets it already holds; its own
            // later children arrive through its ChildAdded events.
            if (auto *w = qobject_cast<QWidget *>(static_cast<QChildEvent *>(ev)->child()))
                watch(w);
        } else if (ev->type() == QEvent::KeyPress) {
            const auto *key = static_cast<QKeyEvent *>(ev);
            // The keypad flag is masked off so that the keypad's Enter counts as plain Enter.
            const auto mods = key->modifiers() & ~Qt::KeypadModifier;
            auto *w = qobject_cast<QWidget *>(obj);
            // A popup of the window (a menu, a combo box's list) keeps its
            // Enter: there it chooses the item.
            if ((key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter) && mods == Qt::NoModifier && w &&
                w->window() == window_) {
                focusNext(w);
                return true;
            }
        }
        return false;
    }

private:
    QWidget *window_;

    void watch(QWidget *w)
    {
        w->installEventFilter(this);
        for (QWidget *child : w->findChildren<QWidget *>())
            child->installEventFilter(this);
    }

    static void focusNext(QWidget *start)
    {
        QWidget *top = start->window();
        // Goes once round the focus chain and stops if it comes back to the start. The first
        // visible, enabled, tab-focusable widget of the same window without a focus proxy gets the
        // focus; if there is none, the focus stays where it was.
        for (QWidget *w = start->nextInFocusChain(); w && w != start; w = w->nextInFocusChain()) {
            if (w->window() == top && (w->focusPolicy() & Qt::TabFocus) && w->isVisible() && w->isEnabled() &&
                !w->focusProxy()) {
                w->setFocus(Qt::TabFocusReason);
                return;
            }
        }
    }
};

} // namespace

void InstallEnterAsTab(QWidget *window)
{
    new EnterAsTab(window);
}

} // namespace dialogkeys
