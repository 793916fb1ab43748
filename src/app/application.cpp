#include "app/application.h"

#include "util/messages.h"

#include <QMessageBox>

namespace app {

namespace {
QString forDisplay(QString text)
{
    // A lone carriage return separates lines in the system's own texts.
    text.replace(QLatin1Char('\r'), QLatin1Char('\n'));
    return text;
}

class Boxes : public MessageSink {
    static constexpr int kMaxBoxLines = 24;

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
        // taller than the screen: its start shows, all of it under details.
        const QString shown = forDisplay(text);
        const QStringList lines = shown.split(QLatin1Char('\n'));
        if (lines.size() <= kMaxBoxLines) {
            QMessageBox::information(QApplication::activeWindow(), kAppTitle, shown);
            return;
        }
        QMessageBox box(QMessageBox::Information, kAppTitle,
                        lines.mid(0, kMaxBoxLines - 2).join(QLatin1Char('\n'))
                            + QStringLiteral("\n...\n(%1 more lines: Show Details)").arg(lines.size() - kMaxBoxLines + 2),
                        QMessageBox::Ok, QApplication::activeWindow());
        box.setDetailedText(shown);
        box.exec();
    }
    bool okCancel(const QString &text) override
    {
        return QMessageBox::information(QApplication::activeWindow(), kAppTitle, forDisplay(text),
                                        QMessageBox::Ok | QMessageBox::Cancel) == QMessageBox::Ok;
    }
    bool confirm(const QString &text) override
    {
        return QMessageBox::question(QApplication::activeWindow(), kAppTitle, forDisplay(text),
                                     QMessageBox::Yes | QMessageBox::No) == QMessageBox::Yes;
    }
};
} // namespace

PellamyApplication::PellamyApplication(char *argv0)
    : detail::ToolkitArguments(argv0), QApplication(ToolkitArguments::argc, ToolkitArguments::argv)
{
    setApplicationName(kAppTitle);
    // The program ends when the main window really closes, not when it hides.
    setQuitOnLastWindowClosed(false);
}

bool PellamyApplication::notify(QObject *receiver, QEvent *event)
{
    try {
        return QApplication::notify(receiver, event);
    } catch (const std::exception &e) {
        showError(e);
    }
    return false;
}

void showError(const std::exception &e) { messages().error(QString::fromUtf8(e.what())); }

void installBoxMessages()
{
    static Boxes boxes;
    setMessages(&boxes);
}

} // namespace app
