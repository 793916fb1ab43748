#pragma once
// The commands on contacts: new, edit and delete, and the e-mail and web
// site of the selected contact. The selected contact is the current row of
// the contact list; the commands that change data reload the list and put it
// on the contact.
#include "widgets/modaldialogs.h"

#include <QString>

class QDialog;
class QTimer;
class QWidget;

namespace store {
class Database;
class QueryDataset;
} // namespace store

namespace editing {

class TfrmContact;

struct ContactCommands {
    store::Database *db = nullptr;
    store::QueryDataset *qryContact = nullptr;
    // Stopped exactly while the contact editor exists (may be null).
    QTimer *searchTimer = nullptr;
    QString iniFileName;
    QWidget *parent = nullptr;
    // Called on each new editor before it is filled (its help topic).
    std::function<void(TfrmContact &)> prepareEditor;

    void NewContact();
    void EditContact();
    void DeleteContact();
    void EmailSelectedContact();
    void VisitContactWebSite();

private:
    // Runs the editor on a new row (empty key) or on the contact `key`.
    void runEditor(const QString &caption, const QString &key);
    void reopenList();
};

} // namespace editing
