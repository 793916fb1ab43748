#include "app/application.h"
#include "app/frmmain.h"
#include "app/paths.h"
#include "app/singleinstance.h"
#include "app/startupregistration.h"
#include "util/fontvalue.h"

int main(int argc, char *argv[])
{
    // No options are read (nor handed to the toolkit).
    const app::Paths paths = app::pathsForExecutable(app::executableFile(argv[0]));

    // The toolkit runs on both paths, for the message box, but a second
    // instance touches neither settings nor database and shows no window.
    app::PellamyApplication application(argc > 0 ? argv[0] : const_cast<char *>("pellamy"));
    app::installBoxMessages();
    app::SingleInstance instance;
    if (!app::checkSingleInstance(instance, paths.DataDir))
        return 0;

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
