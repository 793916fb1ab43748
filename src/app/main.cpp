#include "app/application.h"
#include "app/frmmain.h"
#include "app/paths.h"
#include "app/singleinstance.h"
#include "app/startupregistration.h"
#include "util/fontvalue.h"
#include "util/messages.h"

#include <QFileInfo>

namespace {
// The executable's own file, found before the toolkit starts.
QString executableFile(const char *argv0)
{
    const QString self = QFileInfo(QStringLiteral("/proc/self/exe")).symLinkTarget();
    return self.isEmpty() ? QFileInfo(QString::fromLocal8Bit(argv0)).absoluteFilePath() : self;
}
} // namespace

int main(int argc, char *argv[])
{
    const app::Paths paths = app::pathsForExecutable(executableFile(argv[0]));
    app::setPaths(paths);

    app::SingleInstance instance;
    const bool first = instance.acquire();

    app::PellamyApplication application(argc, argv);
    app::installBoxMessages();
    if (!first) {
        messages().information(app::kAlreadyRunningMessage);
        return 0;
    }

    fontvalue::registerDesignFonts();
    app::SystemStartupRegistration registration(QCoreApplication::applicationFilePath());
    int result = 0;
    {
        app::TfrmMain window(paths, registration);
        window.showAsConfigured();
        result = application.exec();
    }
    return result;
}
