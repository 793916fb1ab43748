#include "app/application.h"
#include "app/frmmain.h"
#include "app/paths.h"
#include "app/singleinstance.h"
#include "app/startupregistration.h"
#include "util/fontvalue.h"

#if defined(__GLIBC__)
#include <malloc.h>
#endif

int main(int argc, char *argv[])
{
#if defined(__GLIBC__)
    // The contact list's rows are a few large blocks, made anew by every
    // re-sort. A fixed threshold keeps them mapped on their own, so that the
    // memory of a closed list goes back to the system at once; the C
    // library's sliding threshold would move them into the heap, where the
    // freed space of each re-sort stayed resident.
    mallopt(M_MMAP_THRESHOLD, 128 * 1024);
#endif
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
