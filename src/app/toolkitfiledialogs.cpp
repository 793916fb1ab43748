/*
 * Provides the program's file dialogs as non-native QFileDialogs set up from a FileDialogRequest.
 * ToolkitFileDialogs, installed by installToolkitFileDialogs, builds one ToolkitFileDialog per
 * open or save call, runs it modally and returns the first selected path, or an empty string. Each
 * dialog keeps a copy of the request, so its accept() can ask fileDialogRefusal about the chosen
 * path and stay open with a warning when the path's folder is required but absent.
 */
#include "app/toolkitfiledialogs.h"

#include "app/help.h"
#include "util/messages.h"

#include <QDialogButtonBox>
#include <QDir>
#include <QFileInfo>

namespace app {

namespace {

class ToolkitFileDialogs : public FileDialogs {
public:
    QString open(QWidget *parent, const FileDialogRequest &request, QString *chosenFilter) override
    {
        return run(parent, request, ToolkitFileDialog::Open, chosenFilter);
    }
    QString save(QWidget *parent, const FileDialogRequest &request, QString *chosenFilter) override
    {
        return run(parent, request, ToolkitFileDialog::Save, chosenFilter);
    }

private:
    static QString run(QWidget *parent, const FileDialogRequest &request, ToolkitFileDialog::Purpose purpose,
                       QString *chosenFilter)
    {
        ToolkitFileDialog dialog(parent, request, purpose);
        // Cancelling, or accepting with nothing selected, gives an empty path and leaves
        // *chosenFilter untouched.
        if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
            return QString();
        if (chosenFilter)
            *chosenFilter = dialog.selectedNameFilter();
        return dialog.selectedFiles().constFirst();
    }
};

} // namespace

QString fileDialogRefusal(const FileDialogRequest &request, const QString &path)
{
    const QFileInfo info(path);
    // For "/data/gone/a.txt" with folderMustExist and no /data/gone, the message names a.txt and
    // then /data/gone.
    if (request.folderMustExist && !info.absoluteDir().exists())
        return QStringLiteral("%1\nThe folder %2 does not exist. Check the folder name and try again.")
            .arg(QDir::toNativeSeparators(info.fileName()), QDir::toNativeSeparators(info.absolutePath()));
    return QString();
}

ToolkitFileDialog::ToolkitFileDialog(QWidget *parent, const FileDialogRequest &r, Purpose purpose)
    : QFileDialog(parent, r.title, r.directory), request_(r)
{
    // The toolkit's own dialog, which can carry a Help button.
    setOption(QFileDialog::DontUseNativeDialog);
    setAcceptMode(purpose == Save ? QFileDialog::AcceptSave : QFileDialog::AcceptOpen);
    setFileMode(r.fileMustExist ? QFileDialog::ExistingFile : QFileDialog::AnyFile);
    // The option inverts the request's flag, so confirmOverwrite true keeps the toolkit's
    // overwrite question.
    setOption(QFileDialog::DontConfirmOverwrite, !r.confirmOverwrite);
    setDefaultSuffix(r.defaultSuffix);
    setNameFilter(r.filter);
    if (!r.selectedFilter.isEmpty())
        selectNameFilter(r.selectedFilter);
    if (!r.fileName.isEmpty())
        selectFile(r.fileName);
    if (r.helpContext != 0) {
        const int context = r.helpContext;
        setHelpContext(this, context);
        // The Help button is added only when the dialog has a button box; the lambda captures
        // context by value.
        if (auto *box = findChild<QDialogButtonBox *>()) {
            box->addButton(QDialogButtonBox::Help);
            connect(box, &QDialogButtonBox::helpRequested, this, [this, context] { showHelp(this, context); });
        }
    }
}

void ToolkitFileDialog::accept()
{
    // The toolkit takes a name in a folder that does not exist; the request may not.
    const QStringList chosen = selectedFiles();
    if (!chosen.isEmpty()) {
        const QString refusal = fileDialogRefusal(request_, chosen.constFirst());
        if (!refusal.isEmpty()) {
            messages().warning(refusal);
            return;
        }
    }
    QFileDialog::accept();
}

void installToolkitFileDialogs()
{
    // A function-local static, so the installed pointer stays valid for the program's life and
    // repeated calls install the same object.
    static ToolkitFileDialogs dialogs;
    setFileDialogs(&dialogs);
}

} // namespace app
