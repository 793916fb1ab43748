// Writes the program's icon, as the program draws it, into a hicolor icon
// theme tree: OUTDIR/<size>x<size>/apps/<name>.png for every size given.
// Used by the build; not installed.
#include "app/appicon.h"

#include <QDir>
#include <QGuiApplication>
#include <QImage>
#include <QPixmap>

#include <cstdio>

int main(int argc, char *argv[])
{
    if (argc < 4) {
        std::fprintf(stderr, "usage: iconexport OUTDIR NAME SIZE...\n");
        return 2;
    }
    // Drawing needs the toolkit's painting, not a display.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    const QString out = QString::fromLocal8Bit(argv[1]);
    const QString name = QString::fromLocal8Bit(argv[2]);
    for (int i = 3; i < argc; ++i) {
        bool ok = false;
        const int size = QString::fromLatin1(argv[i]).toInt(&ok);
        if (!ok || size < 1 || size > 1024) {
            std::fprintf(stderr, "iconexport: not a size: %s\n", argv[i]);
            return 2;
        }
        const QString dir = QStringLiteral("%1/%2x%2/apps").arg(out).arg(size);
        const QString file = QStringLiteral("%1/%2.png").arg(dir, name);
        if (!QDir().mkpath(dir) || !app::appIconPixmap(size).toImage().save(file, "PNG")) {
            std::fprintf(stderr, "iconexport: cannot write %s\n", qPrintable(file));
            return 1;
        }
    }
    return 0;
}
