#pragma once
// The file dialogs the program shows: the toolkit's own file dialog set up
// from a FileDialogRequest (util/filedialogs.h), with a Help button when the
// request names a help topic.
#include "util/filedialogs.h"

#include <QFileDialog>

namespace app {

// Why the dialog must not take path, or empty when it may: the folder the
// request needs does not exist. (A file that must exist is the toolkit's
// own check.)
QString fileDialogRefusal(const FileDialogRequest &request, const QString &path);

// The toolkit's file dialog for reading (open) or writing (save) as the
// request says; a chosen path that fileDialogRefusal refuses is said so and
// the dialog stays open.
class ToolkitFileDialog : public QFileDialog {
    Q_OBJECT
public:
    enum Purpose { Open, Save };
    ToolkitFileDialog(QWidget *parent, const FileDialogRequest &request, Purpose purpose);
    void accept() override;

private:
    FileDialogRequest request_;
};

// Installs the toolkit's file dialogs as the program's (see setFileDialogs).
void installToolkitFileDialogs();

} // namespace app
