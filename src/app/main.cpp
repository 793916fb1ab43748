#include "app/paths.h"
#include "util/fontvalue.h"

#include <QApplication>
#include <QMainWindow>

int main(int argc, char *argv[])
{
    QApplication a(argc, argv);
    app::setPaths(app::pathsForExecutable(QCoreApplication::applicationFilePath()));
    QApplication::setApplicationName(QStringLiteral("Pellamy"));
    fontvalue::registerDesignFonts();
    QMainWindow w;
    w.setWindowTitle(QStringLiteral("Pellamy"));
    w.resize(847, 480);
    w.show();
    return a.exec();
}
