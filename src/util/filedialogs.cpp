/*
 * Keeps the installed dialogs as a pointer that starts at, and on nullptr returns to, an object
 * that answers every request with an empty path.
 */
#include "util/filedialogs.h"

#include <cstdio>

namespace {
class NoFileDialogs : public FileDialogs {
    // Prints the kind and the request's title to standard error; chosenFilter is never written.
    static QString cancelled(const char *kind, const FileDialogRequest &request)
    {
        std::fprintf(stderr, "%s: %s (no file dialog: cancelled)\n", kind, qPrintable(request.title));
        return QString();
    }

public:
    QString open(QWidget *, const FileDialogRequest &request, QString *) override { return cancelled("open", request); }
    QString save(QWidget *, const FileDialogRequest &request, QString *) override { return cancelled("save", request); }
};

NoFileDialogs g_default;
FileDialogs *g_dialogs = &g_default;
} // namespace

FileDialogs &fileDialogs()
{
    return *g_dialogs;
}
void setFileDialogs(FileDialogs *dialogs)
{
    g_dialogs = dialogs ? dialogs : &g_default;
}
