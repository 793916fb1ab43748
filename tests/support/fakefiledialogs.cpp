/*
 * open and save both go to reply, which records the question, chooses the filter, and returns
 * answer's result when answer is set, else path.
 */
#include "support/fakefiledialogs.h"

#include <QStringList>

QString FakeFileDialogs::open(QWidget *parent, const FileDialogRequest &request, QString *chosenFilter)
{
    return reply(false, parent, request, chosenFilter);
}

QString FakeFileDialogs::save(QWidget *parent, const FileDialogRequest &request, QString *chosenFilter)
{
    return reply(true, parent, request, chosenFilter);
}

QString FakeFileDialogs::reply(bool save, QWidget *parent, const FileDialogRequest &request, QString *chosenFilter)
{
    asked.append({save, request, parent});
    // The filter falls back to the request's selected filter, else the first entry of its ";;"
    // list: "Text (*.txt);;All (*)" gives "Text (*.txt)".
    QString chosen = filter;
    if (chosen.isEmpty())
        chosen = request.selectedFilter.isEmpty() ? request.filter.section(QStringLiteral(";;"), 0, 0)
                                                  : request.selectedFilter;
    // answer gets the question just recorded and may change the filter that is reported back.
    const QString answered = answer ? answer(asked.constLast(), &chosen) : path;
    if (chosenFilter)
        *chosenFilter = chosen;
    return answered;
}
