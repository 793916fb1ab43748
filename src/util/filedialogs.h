#pragma once
// Asking the user for a file to read or to write. A seam (see util/seam.h):
// the program installs the toolkit's file dialog at start, tests install a
// fake that answers. The default asks no one: it writes the question to
// standard error and answers as Cancel does.
#include "util/seam.h"

#include <QString>

class QWidget;

// What the dialog shows and what it accepts.
struct FileDialogRequest {
    QString title;
    QString directory;             // the folder it starts in; empty for the toolkit's choice
    QString fileName;              // the name it starts with
    QString filter;                // the toolkit's form, several joined by ";;": "Backup files (*.bak)"
    QString selectedFilter;        // the filter selected at first; empty for the first
    QString defaultSuffix;         // added to a name typed without one; without the dot
    bool confirmOverwrite = false; // asks before a file to write that exists is chosen
    bool fileMustExist = false;    // only an existing file can be chosen
    bool folderMustExist = false;  // a name in a folder that does not exist is refused
    int helpContext = 0;           // the help topic of F1 and of a Help button; 0 for none
};

class FileDialogs {
public:
    virtual ~FileDialogs() = default;
    // A file to read: the chosen path, empty when cancelled. `chosenFilter`,
    // when given, takes the filter the user left selected.
    virtual QString open(QWidget *parent, const FileDialogRequest &request, QString *chosenFilter = nullptr) = 0;
    // A file to write; the same.
    virtual QString save(QWidget *parent, const FileDialogRequest &request, QString *chosenFilter = nullptr) = 0;
};

// The dialogs installed.
FileDialogs &fileDialogs();
// Installs file dialogs (not owned); nullptr restores the default.
void setFileDialogs(FileDialogs *dialogs);

using ScopedFileDialogs = ScopedSeam<FileDialogs, fileDialogs, setFileDialogs>;
