#pragma once
// The program's help: HTML topics in the folder "help" beside the
// executable, shown in a help window with a topic browser. Windows that have
// a help context number open their topic when the user presses F1 in them.
#include <QString>
#include <QWidget>

class QTextBrowser;
class QToolButton;
class QUrl;

namespace app {

// Help context numbers.
enum HelpContext : int {
    kHelpContents = 1,
    kHelpContactEditor = 2,
    kHelpMainWindow = 3,
    kHelpSettings = 4,
    kHelpMaintenance = 5,
    kHelpSortDialog = 6,
    kHelpUpdate = 7,
    kHelpAbout = 10,
    kHelpEnvelopeWizard = 25,
};

// The topic file (a name inside the help folder) of a context number; empty
// for an unknown number.
QString helpTopicFile(int context);
// Every context number that has a topic.
QList<int> helpContexts();

// The help folder, ending with "/": the executable's directory + "help/",
// else the installed topics (share/pellamy/help beside the program's bin
// folder) when only those exist, unless set otherwise (tests).
QString helpDirectory();
// The help folder for a program in appDir: appDir + "help/" when it exists,
// else share/pellamy/help beside the bin folder when that exists (an
// installed copy), else appDir + "help/".
QString helpDirectoryFor(const QString &appDir);
void setHelpDirectory(const QString &dir);

// The help window: a contents button, back and forward, and the topic.
class TfrmHelp : public QWidget {
    Q_OBJECT
public:
    explicit TfrmHelp(QWidget *parent = nullptr);

    // Shows a topic of the help folder ("settings.html", optionally with
    // "#anchor"). A topic that is not there is reported through the message
    // sink and leaves the window as it was; returns false then.
    bool showTopic(const QString &file);
    // The topic file shown, without the anchor; empty before the first.
    QString currentTopic() const;

    QToolButton *btnContents = nullptr;
    QToolButton *btnBack = nullptr;
    QToolButton *btnForward = nullptr;
    QTextBrowser *txtTopic = nullptr;

public slots:
    // A link in a topic: another topic opens here, a web or mail address
    // through the desktop; anything else is refused.
    void txtTopicAnchorClicked(const QUrl &url);
};

// Opens the help window of `from`'s window (creating it beside that window
// the first time) on the topic of `context`. Returns the window, or nullptr
// when the number has no topic or its file is missing (then a message says
// so).
TfrmHelp *showHelp(QWidget *from, int context);
inline TfrmHelp *showHelpContents(QWidget *from)
{
    return showHelp(from, kHelpContents);
}

// Gives `widget` a help context: F1 in it or any of its controls opens that
// topic. Setting it again only changes the number.
void setHelpContext(QWidget *widget, int context);
// The context set on `widget`, or 0.
int helpContext(const QWidget *widget);

} // namespace app
