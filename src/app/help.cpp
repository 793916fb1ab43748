/*
 * Maps help context numbers to HTML topic files, finds the help folder and shows topics in a help
 * window. A widget given a context by setHelpContext keeps the number as a dynamic property and
 * gets one F1 shortcut, which calls showHelp. showHelp looks up the topic, reuses a help window
 * belonging to the asking window or creates one, and loads the topic there. Every link clicked in
 * a topic goes through txtTopicAnchorClicked. Addresses the shell may open go to the desktop;
 * other links load only when they name a plain topic file in the help folder.
 */
#include "app/help.h"

#include "app/appicon.h"
#include "app/paths.h"
#include "app/version.h"
#include "util/shellopen.h"
#include "util/messages.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QShortcut>
#include <QTextBrowser>
#include <QTextDocument>
#include <QToolButton>
#include <QUrl>
#include <QVBoxLayout>

namespace app {

namespace {

// Name of the dynamic property that stores a widget's help context.
const char kContextProperty[] = "pellamyHelpContext";
// Object name that marks the F1 shortcut, so a second setHelpContext call finds it instead of
// adding another.
const QString kShortcutName = QStringLiteral("helpShortcut");

// Empty means not set; helpDirectory then works the folder out itself.
QString g_helpDir;

struct Topic {
    int context;
    const char *file;
};
// helpTopicFile returns the first entry whose context matches, and helpContexts lists the contexts
// in this order.
constexpr Topic kTopics[] = {
    {kHelpContents, "contents.html"},
    {kHelpContactEditor, "contacteditor.html"},
    {kHelpMainWindow, "mainwindow.html"},
    {kHelpSettings, "settings.html"},
    {kHelpMaintenance, "maintenance.html"},
    {kHelpSortDialog, "sortdialog.html"},
    {kHelpUpdate, "update.html"},
    {kHelpAbout, "about.html"},
    {kHelpEnvelopeWizard, "envelopes.html"},
};

// A topic name is a plain file name inside the help folder.
bool isTopicName(const QString &name)
{
    // Rejecting both slash kinds and ".." keeps a name inside the folder. For example "guide.HTM"
    // passes, while "sub/a.html" and "a.txt" fail.
    return !name.isEmpty() && !name.contains(QLatin1Char('/')) && !name.contains(QLatin1Char('\\')) &&
           name != QLatin1String("..") &&
           (name.endsWith(QLatin1String(".html"), Qt::CaseInsensitive) ||
            name.endsWith(QLatin1String(".htm"), Qt::CaseInsensitive));
}

QString canonicalHelpDir()
{
    // canonicalFilePath resolves links and is empty when the folder does not exist; the cleaned
    // path is then used so there is still something to compare against.
    const QString dir = QFileInfo(helpDirectory()).canonicalFilePath();
    return dir.isEmpty() ? QDir::cleanPath(helpDirectory()) : dir;
}

} // namespace

QString helpTopicFile(int context)
{
    for (const Topic &t : kTopics)
        if (t.context == context)
            return QString::fromLatin1(t.file);
    // An unknown context yields an empty name, which showHelp reports to the user.
    return QString();
}

QList<int> helpContexts()
{
    QList<int> list;
    for (const Topic &t : kTopics)
        list.append(t.context);
    return list;
}

QString helpDirectoryFor(const QString &appDir)
{
    // Beside the program in a build or a copy; in the shared data folder when
    // installed.
    QString dir = appDir;
    // With appDir "/opt/p/bin", beside becomes "/opt/p/bin/help/"; installed is
    // PELLAMY_HELP_FROM_BINDIR applied to that folder, cleaned, with a trailing slash.
    if (!dir.endsWith(QLatin1Char('/')))
        dir += QLatin1Char('/');
    const QString beside = dir + QStringLiteral("help/");
    const QString installed = QDir::cleanPath(dir + QStringLiteral(PELLAMY_HELP_FROM_BINDIR)) + QLatin1Char('/');
    // The folder beside the program wins whenever it exists, and also when neither exists, so
    // warnings then name that folder.
    if (!QFileInfo(beside).isDir() && QFileInfo(installed).isDir())
        return installed;
    return beside;
}

QString helpDirectory()
{
    // Both branches end in a slash, so callers append a file name directly.
    if (!g_helpDir.isEmpty())
        return g_helpDir;
    return helpDirectoryFor(pathsForExecutable(QCoreApplication::applicationFilePath()).AppDir);
}

void setHelpDirectory(const QString &dir)
{
    // An empty string goes back to the computed folder.
    g_helpDir = dir;
    if (!g_helpDir.isEmpty() && !g_helpDir.endsWith(QLatin1Char('/')))
        g_helpDir += QLatin1Char('/');
}

// Qt::Window makes it a separate top-level window even though it has a parent.
TfrmHelp::TfrmHelp(QWidget *parent) : QWidget(parent, Qt::Window)
{
    setObjectName(QStringLiteral("frmHelp"));
    setWindowTitle(QStringLiteral("Pellamy Help"));
    setWindowIcon(appIcon());
    setAccessibleName(QStringLiteral("Pellamy Help"));
    resize(640, 480);

    auto button = [this](const char *name, const QString &text, const QString &description) {
        auto *b = new QToolButton(this);
        b->setObjectName(QString::fromLatin1(name));
        b->setText(text);
        b->setToolButtonStyle(Qt::ToolButtonTextOnly);
        // The accessible name drops the mnemonic marker, so "&Back" becomes "Back".
        b->setAccessibleName(QString(text).remove(QLatin1Char('&')));
        b->setAccessibleDescription(description);
        b->setToolTip(description);
        return b;
    };
    btnContents = button("btnContents", QStringLiteral("&Contents"), QStringLiteral("Show the list of help topics"));
    btnBack = button("btnBack", QStringLiteral("&Back"), QStringLiteral("Go back to the topic shown before"));
    btnForward = button("btnForward", QStringLiteral("&Forward"), QStringLiteral("Go forward again"));
    // Both start disabled until the browser's history signals turn them on.
    btnBack->setEnabled(false);
    btnForward->setEnabled(false);

    txtTopic = new QTextBrowser(this);
    // One look for every topic.
    txtTopic->document()->setDefaultStyleSheet(
        QStringLiteral("body { font-family: Tahoma, sans-serif; font-size: 9pt; }"
                       "h1 { font-size: 14pt; color: #1c4f8c; }"
                       "h2 { font-size: 11pt; color: #1c4f8c; }"
                       "p.nav { font-size: 8pt; }"));
    txtTopic->setObjectName(QStringLiteral("txtTopic"));
    txtTopic->setAccessibleName(QStringLiteral("Help topic"));
    // The browser follows no link by itself; every click is checked in txtTopicAnchorClicked.
    txtTopic->setOpenLinks(false);
    txtTopic->setOpenExternalLinks(false);

    auto *bar = new QHBoxLayout;
    bar->setSpacing(4);
    bar->addWidget(btnContents);
    bar->addWidget(btnBack);
    bar->addWidget(btnForward);
    bar->addStretch(1);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(6, 6, 6, 6);
    layout->setSpacing(6);
    layout->addLayout(bar);
    layout->addWidget(txtTopic, 1);

    connect(btnContents, &QToolButton::clicked, this, [this] { showTopic(helpTopicFile(kHelpContents)); });
    connect(btnBack, &QToolButton::clicked, txtTopic, &QTextBrowser::backward);
    connect(btnForward, &QToolButton::clicked, txtTopic, &QTextBrowser::forward);
    connect(txtTopic, &QTextBrowser::backwardAvailable, btnBack, &QToolButton::setEnabled);
    connect(txtTopic, &QTextBrowser::forwardAvailable, btnForward, &QToolButton::setEnabled);
    connect(txtTopic, &QTextBrowser::anchorClicked, this, &TfrmHelp::txtTopicAnchorClicked);
    // The title comes from the topic document's own title, with the plain window title when it has
    // none.
    connect(txtTopic, &QTextBrowser::sourceChanged, this, [this] {
        const QString title = txtTopic->documentTitle();
        setWindowTitle(title.isEmpty() ? QStringLiteral("Pellamy Help") : QStringLiteral("Pellamy Help - ") + title);
    });
    txtTopic->setFocus();
}

bool TfrmHelp::showTopic(const QString &file)
{
    // Splits at the first '#': "sortdialog.html#keys" gives the file "sortdialog.html" and the
    // anchor "keys".
    const qsizetype hash = file.indexOf(QLatin1Char('#'));
    const QString name = hash < 0 ? file : file.left(hash);
    const QString anchor = hash < 0 ? QString() : file.mid(hash + 1);
    const QString path = helpDirectory() + name;
    // The name is checked before its path is trusted. On failure the warning names the folder with
    // native separators, and the topic already shown stays.
    if (!isTopicName(name) || !QFileInfo(path).isFile() || !QFileInfo(path).isReadable()) {
        messages().warning(QStringLiteral("The help topic \"%1\" cannot be found.\n"
                                          "The help files belong in the folder %2.")
                               .arg(name, QDir::toNativeSeparators(helpDirectory())));
        return false;
    }
    QUrl url = QUrl::fromLocalFile(path);
    if (!anchor.isEmpty())
        url.setFragment(anchor);
    // setSource records history, which drives Back and Forward.
    txtTopic->setSource(url);
    return true;
}

QString TfrmHelp::currentTopic() const
{
    const QUrl source = txtTopic->source();
    // Only the file name is returned, so a link with only an anchor can rebuild the topic name.
    return source.isEmpty() ? QString() : QFileInfo(source.toLocalFile()).fileName();
}

void TfrmHelp::txtTopicAnchorClicked(const QUrl &url)
{
    // On failure the warning is shown and nothing is loaded into the help.
    if (isOpenableAddress(url)) {
        if (!shell().open(url))
            messages().warning(QStringLiteral("The address %1 could not be opened.").arg(url.toString()));
        return;
    }
    // Another topic: a relative link, or the same link made absolute against
    // the topic shown, naming a file in the help folder itself.
    QString name;
    // A link made only of an anchor, like "#keys", stays on the current topic.
    if (url.isRelative() && url.path().isEmpty()) {
        name = currentTopic();
    } else if (url.isRelative()) {
        name = url.path();
    } else if (url.isLocalFile()) {
        const QFileInfo target(url.toLocalFile());
        const QString dir = QFileInfo(target.absolutePath()).canonicalFilePath();
        if (!dir.isEmpty() && dir == canonicalHelpDir())
            name = target.fileName();
    }
    if (!isTopicName(name)) {
        messages().warning(QStringLiteral("The link %1 cannot be opened from the help.").arg(url.toString()));
        return;
    }
    // The anchor is joined back on, so showTopic can split it again.
    showTopic(url.hasFragment() ? name + QLatin1Char('#') + url.fragment() : name);
}

TfrmHelp *showHelp(QWidget *from, int context)
{
    const QString topic = helpTopicFile(context);
    if (topic.isEmpty()) {
        messages().warning(QStringLiteral("There is no help for this window (help context %1).").arg(context));
        return nullptr;
    }
    // window() gives the asking widget's top-level window; a null widget means the help window
    // gets no owner.
    QWidget *owner = from ? from->window() : nullptr;
    TfrmHelp *window = nullptr;
    if (owner) {
        // F1 pressed inside the help window itself reuses that window.
        if (auto *self = qobject_cast<TfrmHelp *>(owner))
            window = self;
        else
            window = owner->findChild<TfrmHelp *>(QString(), Qt::FindDirectChildrenOnly);
    }
    const bool created = !window;
    if (created) {
        // A child of the asking window, so that a modal dialog does not block
        // its own help; it goes when that window goes.
        window = new TfrmHelp(owner);
        window->setAttribute(Qt::WA_DeleteOnClose);
    }
    if (!window->showTopic(topic)) {
        // A new window is deleted when its topic fails; an existing window keeps the topic it
        // showed.
        if (created)
            delete window;
        return nullptr;
    }
    // Raising and activating brings a reused window to the front.
    window->show();
    window->raise();
    window->activateWindow();
    return window;
}

void setHelpContext(QWidget *widget, int context)
{
    // The property is updated on every call, so a later call changes the topic without adding a
    // shortcut.
    widget->setProperty(kContextProperty, context);
    if (widget->findChild<QShortcut *>(kShortcutName, Qt::FindDirectChildrenOnly))
        return;
    auto *shortcut = new QShortcut(QKeySequence(Qt::Key_F1), widget);
    shortcut->setObjectName(kShortcutName);
    // F1 fires only while the focus is in this widget or one of its children.
    shortcut->setContext(Qt::WidgetWithChildrenShortcut);
    // The context is read when F1 is pressed, so the latest setHelpContext value is used.
    QObject::connect(shortcut, &QShortcut::activated, widget, [widget] { showHelp(widget, helpContext(widget)); });
}

int helpContext(const QWidget *widget)
{
    // A null widget, or one without the property, gives 0.
    return widget ? widget->property(kContextProperty).toInt() : 0;
}

} // namespace app
