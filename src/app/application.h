#pragma once
// The application object: shows any error that escapes an event handler in
// an error box captioned with the application title, and the event goes on.
#include <QApplication>

namespace app {

inline const QString kAppTitle = QStringLiteral("Pellamy");

class PellamyApplication : public QApplication {
public:
    PellamyApplication(int &argc, char **argv);
    bool notify(QObject *receiver, QEvent *event) override;
};

// Shows the text of an escaped error through the message sink.
void showError(const std::exception &e);

// Installs the sink that shows real message boxes captioned "Pellamy".
void installBoxMessages();

} // namespace app
