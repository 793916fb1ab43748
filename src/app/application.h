#pragma once
// The application object: shows any error that escapes an event handler in
// an error box captioned with the application title, and the event goes on.
#include <QApplication>

namespace app {

inline const QString kAppTitle = QStringLiteral("Pellamy");

namespace detail {
// The command line the toolkit sees: the program's name and nothing else.
struct ToolkitArguments {
    explicit ToolkitArguments(char *argv0) : argv{argv0, nullptr} {}
    int argc = 1;
    char *argv[2];
};
} // namespace detail

// Pellamy takes no command-line options, and the toolkit's own (-reverse,
// -qwindowtitle, -qwindowgeometry, ...) do not reach it either: it is given
// only the program's name.
class PellamyApplication : private detail::ToolkitArguments, public QApplication {
public:
    explicit PellamyApplication(char *argv0);
    bool notify(QObject *receiver, QEvent *event) override;
};

// Shows the text of an escaped error through the message sink.
void showError(const std::exception &e);

// Installs the sink that shows real message boxes captioned "Pellamy".
void installBoxMessages();

} // namespace app
