#include "widgets/windowshortcuts.h"

#include <QAction>
#include <QApplication>
#include <QKeyEvent>
#include <QPointer>
#include <QWidget>

namespace windowshortcuts {
namespace {

// Sits on the application and looks only at shortcut-override requests for
// widgets inside its window: before the shortcut map asks the focused widget
// whether it wants a key, this filter says "no" for the window's own keys.
class ActionKeys : public QObject {
public:
    explicit ActionKeys(QWidget *window) : QObject(window), window_(window) {}

    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() != QEvent::ShortcutOverride || !watched->isWidgetType())
            return false;
        auto *widget = static_cast<QWidget *>(watched);
        if (!window_ || widget->window() != window_)
            return false;
        const auto *key = static_cast<QKeyEvent *>(event);
        const QKeySequence pressed(key->keyCombination());
        for (const QAction *a : window_->actions()) {
            if (a->isEnabled() && a->shortcuts().contains(pressed)) {
                event->ignore(); // not the widget's: the shortcut map runs the action
                return true;
            }
        }
        return false;
    }

private:
    QPointer<QWidget> window_;
};

} // namespace

void GiveActionsTheirKeys(QWidget *window)
{
    qApp->installEventFilter(new ActionKeys(window));
}

} // namespace windowshortcuts
