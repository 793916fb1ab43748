#include "app/application.h"
#include "app/appinfo.h"
#include "app/frmmain.h"
#include "app/paths.h"
#include "app/singleinstance.h"
#include "app/startupregistration.h"
#include "app/toolkitfiledialogs.h"
#include "util/fontvalue.h"
#include "util/messages.h"

#include <cstdio>
#include <cstring>
#include <exception>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace {

const char kUsage[] = "usage: pellamy [--help | --version]\n"
                      "  Starts the Pellamy address book. It takes no other options.\n"
                      "  An installed copy keeps the address book in $XDG_DATA_HOME/pellamy/data\n"
                      "  (~/.local/share/pellamy/data) and its settings in $XDG_CONFIG_HOME/pellamy\n"
                      "  (~/.config/pellamy); a copy whose folder holds a \"data\" folder or\n"
                      "  \"pellamy.ini\" keeps them beside itself. Help > About shows both.\n"
                      "  --help     shows this text\n"
                      "  --version  shows the version\n";

// --help and --version are answered on standard output, before anything
// else starts; every other argument is left alone.
int answerHelpOrVersion(int argc, char *argv[])
{
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--help") == 0) {
            std::fputs(kUsage, stdout);
            return 0;
        }
    }
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--version") == 0) {
            std::printf("pellamy %s\n", PELLAMY_VERSION);
            return 0;
        }
    }
    return -1;
}

} // namespace

int main(int argc, char *argv[])
{
    if (const int answered = answerHelpOrVersion(argc, argv); answered >= 0)
        return answered;
#if defined(__GLIBC__)
    // The contact list's rows are a few large blocks, made anew by every
    // re-sort. A fixed threshold keeps them mapped on their own, so that the
    // memory of a closed list goes back to the system at once; the C
    // library's sliding threshold would move them into the heap, where the
    // freed space of each re-sort stayed resident.
    mallopt(M_MMAP_THRESHOLD, 128 * 1024);
#endif
    const app::Paths paths = app::decidePaths(app::currentSetting(app::executableFile(argv[0])));

    // The toolkit runs on both paths, for the message box, but a second
    // instance touches neither settings nor database and shows no window.
    app::PellamyApplication application(argc > 0 ? argv[0] : const_cast<char *>("pellamy"));
    // The desktop matches the windows to the menu entry and its icon.
    QGuiApplication::setDesktopFileName(app::kAppId);
    app::installBoxMessages();
    app::installToolkitFileDialogs();
    if (!paths.problem.isEmpty()) {
        messages().error(paths.problem);
        return 1;
    }
    // An installed copy's first start makes the user's folders and an empty
    // address book, once no other Pellamy of this user runs and before the
    // data folder's lock is taken. A failure is shown; the start goes on and
    // reports what it cannot open.
    app::SingleInstance instance;
    if (!app::checkSingleInstance(instance, paths.DataDir, [&paths] {
            try {
                app::prepareUserFolders(paths);
            } catch (const std::exception &e) {
                app::showError(e);
            }
        }))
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
