#pragma once
// File dialogs that record what they were asked and answer at once: with the
// path and filter set (an empty path is Cancel), or with what `answer`
// returns when it is set.
#include "util/filedialogs.h"

#include <QList>
#include <functional>

class FakeFileDialogs : public FileDialogs {
public:
    struct Asked {
        bool save = false;
        FileDialogRequest request;
        QWidget *parent = nullptr;
    };
    QList<Asked> asked;
    // The answer: a path, and the filter the user "left selected" (empty:
    // the request's selected filter, else its first).
    QString path;
    QString filter;
    // Answers in place of `path` and `filter` when set; may set *filter.
    std::function<QString(const Asked &, QString *filter)> answer;

    QString open(QWidget *parent, const FileDialogRequest &request, QString *chosenFilter = nullptr) override;
    QString save(QWidget *parent, const FileDialogRequest &request, QString *chosenFilter = nullptr) override;

private:
    QString reply(bool save, QWidget *parent, const FileDialogRequest &request, QString *chosenFilter);
};
