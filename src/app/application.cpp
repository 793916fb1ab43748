/*
 * Shows the program's messages in Qt dialogs, and turns a std::exception that escapes an event
 * handler into an error box. Boxes carries out each MessageSink call with a modal box. The box has
 * the active window as parent and kAppTitle as caption, and lone carriage returns become line
 * breaks first. installBoxMessages hands one static Boxes to setMessages. showError, which
 * PellamyApplication::notify calls, goes through whatever sink is installed at that moment.
 */
#include "app/application.h"

#include "util/messages.h"

#include <QInputDialog>
#include <QLineEdit>
#include <QMessageBox>

#include <algorithm>

namespace app {

namespace {
QString forDisplay(QString text)
{
    // A lone carriage return separates lines in the system's own texts.
    text.replace(QLatin1Char('\r'), QLatin1Char('\n'));
    return text;
}

class Boxes : public MessageSink {
    // Limits for the information box's main text; a longer or wider text shows in full only under
    // details.
    static constexpr int kMaxBoxLines = 24;
    static constexpr int kMaxBoxColumns = 100;

public:
    void error(const QString &text) override
    {
        QMessageBox::critical(QApplication::activeWindow(), kAppTitle, forDisplay(text));
    }
    void warning(const QString &text) override
    {
        QMessageBox::warning(QApplication::activeWindow(), kAppTitle, forDisplay(text));
    }
    void information(const QString &text) override
    {
        // A long text (an import's list of cut fields) would make a box
        // taller or wider than the screen: its start shows, all of it under
        // details.
        const QString shown = forDisplay(text);
        QStringList lines = shown.split(QLatin1Char('\n'));
        const bool wide = std::any_of(lines.begin(), lines.end(),
                                      [](const QString &l) { return l.size() > kMaxBoxColumns; });
        if (lines.size() <= kMaxBoxLines && !wide) {
            QMessageBox::information(QApplication::activeWindow(), kAppTitle, shown);
            return;
        }
        // With 30 lines, more is 30 − 24 + 2 = 8: the first 22 lines show, then "..." and the
        // count, so 22 + 8 covers all 30.
        const qsizetype more = lines.size() > kMaxBoxLines ? lines.size() - kMaxBoxLines + 2 : 0;
        if (more > 0)
            lines = lines.mid(0, kMaxBoxLines - 2);
        for (QString &l : lines) {
            // A cut line keeps 97 characters plus "...", exactly kMaxBoxColumns.
            if (l.size() > kMaxBoxColumns)
                l = l.left(kMaxBoxColumns - 3) + QStringLiteral("...");
        }
        QString start = lines.join(QLatin1Char('\n'));
        if (more > 0)
            start += QStringLiteral("\n...\n(%1 more lines: Show Details)").arg(more);
        QMessageBox box(QMessageBox::Information, kAppTitle, start, QMessageBox::Ok, QApplication::activeWindow());
        box.setDetailedText(shown);
        box.exec();
    }
    bool okCancel(const QString &text) override
    {
        return QMessageBox::information(QApplication::activeWindow(), kAppTitle, forDisplay(text),
                                        QMessageBox::Ok | QMessageBox::Cancel) == QMessageBox::Ok;
    }
    // nullopt means the dialog was cancelled; an accepted empty entry returns an empty string.
    std::optional<QString> askPassword(const QString &title, const QString &label) override
    {
        QInputDialog dlg(QApplication::activeWindow());
        dlg.setObjectName(QStringLiteral("dlgPassword"));
        dlg.setWindowTitle(title);
        dlg.setInputMode(QInputDialog::TextInput);
        dlg.setTextEchoMode(QLineEdit::Password);
        dlg.setLabelText(label);
        if (dlg.exec() != QDialog::Accepted)
            return std::nullopt;
        return dlg.textValue();
    }
    bool confirm(const QString &text) override
    {
        return QMessageBox::question(QApplication::activeWindow(), kAppTitle, forDisplay(text),
                                     QMessageBox::Yes | QMessageBox::No) == QMessageBox::Yes;
    }
    bool confirmWarning(const QString &text) override
    {
        return QMessageBox::warning(QApplication::activeWindow(), kAppTitle, forDisplay(text),
                                    QMessageBox::Yes | QMessageBox::No) == QMessageBox::Yes;
    }
};
} // namespace

// ToolkitArguments is the first base, so its argc and argv are built before QApplication reads
// them and live as long as the application.
PellamyApplication::PellamyApplication(char *argv0)
    : detail::ToolkitArguments(argv0), QApplication(ToolkitArguments::argc, ToolkitArguments::argv)
{
    setApplicationName(kAppTitle);
    // The program ends when the main window really closes, not when it hides.
    setQuitOnLastWindowClosed(false);
}

// Only std::exception is caught; that event then counts as not handled and the program carries on,
// while any other throw passes on.
bool PellamyApplication::notify(QObject *receiver, QEvent *event)
{
    try {
        return QApplication::notify(receiver, event);
    } catch (const std::exception &e) {
        showError(e);
    }
    return false;
}

void showError(const std::exception &e)
{
    messages().error(QString::fromUtf8(e.what()));
}

void installBoxMessages()
{
    // A function-local static, so the sink outlives every later message and repeated calls install
    // the same object.
    static Boxes boxes;
    setMessages(&boxes);
}

} // namespace app
