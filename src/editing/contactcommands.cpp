/*
 * Carries out the contact commands on the current row of qryContact, using the database for
 * deletes and a contact editor dialog for new and changed rows. Every command except New first
 * treats a closed or empty list as nothing to act on. Commands that change data requery the list
 * by closing and reopening it; after the editor is accepted, the list is put back on the contact
 * by its ContactID.
 */
#include "editing/contactcommands.h"

#include "editing/frmcontact.h"
#include "editing/frmlookup.h"
#include "editing/webaddress.h"
#include "store/engine.h"
#include "util/messages.h"
#include "util/shellopen.h"
#include "util/timerpause.h"

#include <QTimer>
#include <memory>

namespace editing {

namespace {
const QString kContactID = QStringLiteral("ContactID");

bool listEmpty(const store::QueryDataset *qry)
{
    // A closed list counts as empty, so no command reads a field from a closed query.
    return !qry->isOpen() || qry->isEmpty();
}
} // namespace

void ContactCommands::reopenList()
{
    // Closing and opening again rereads the rows, which is how changes made through the editor's
    // table or through plain statements reach the list.
    qryContact->close();
    qryContact->open();
}

void ContactCommands::runEditor(const QString &caption, const QString &editKey)
{
    // The search timer starts again however the editor ends, once the editor
    // is gone.
    const util::TimerPause paused(searchTimer);

    // Created after the timer pause, so it is destroyed first: the editor is gone before the pause
    // ends, on every way out, a throw included.
    const auto dlg = std::make_unique<TfrmContact>(*db, iniFileName, parent);
    dlg->setWindowTitle(caption);
    if (prepareEditor)
        prepareEditor(*dlg);

    store::TableDataset &contact = dlg->tblContact();
    dlg->tblCity().open();
    dlg->tblState().open();
    dlg->tblPostalCode().open();
    // Only the contact being edited is read (a new one: none).
    contact.setRange(kContactID, editKey);
    contact.open();
    QString key = editKey;
    if (editKey.isEmpty()) {
        contact.insert();
        // For a new row the key is whatever ContactID the insert gave it; it is kept so that the
        // contact can be found after the list reloads.
        key = contact.fieldText(kContactID);
    } else {
        if (!contact.locate(kContactID, key))
            throw store::EngineError(QStringLiteral("The contact no longer exists"));
        contact.edit();
    }

    runModal(*dlg);
    if (dlg->result() == QDialog::Accepted) {
        // The list is reopened only after the post, so it holds the saved row, and is then put on
        // it by key.
        contact.postIfEditing();
        reopenList();
        qryContact->locate(kContactID, key);
    } else {
        // Cancel drops the inserted or edited row and leaves the table as it was.
        contact.cancel();
    }
}

void ContactCommands::NewContact()
{
    runEditor(QStringLiteral("New Contact"), QString());
}

void ContactCommands::EditContact()
{
    if (listEmpty(qryContact))
        return;
    runEditor(QStringLiteral("Edit Contact"), qryContact->fieldText(kContactID));
}

void ContactCommands::DeleteContact()
{
    if (listEmpty(qryContact))
        return;
    if (!messages().confirmWarning(QStringLiteral("Are you sure you want to Delete this Contact?")))
        return;
    // Read once, before the first reopen moves the current row.
    const QString key = qryContact->fieldText(kContactID);
    // The contact's notes are deleted before the contact itself, so no note row is left with a
    // ContactID that no longer exists.
    db->execute(deleteStatement(QStringLiteral("DELETE FROM Note"), QStringLiteral("WHERE Note.ContactID = "), key));
    reopenList();
    db->execute(
        deleteStatement(QStringLiteral("DELETE FROM Contact"), QStringLiteral("WHERE Contact.ContactID = "), key));
    reopenList();
}

void ContactCommands::EmailSelectedContact()
{
    if (listEmpty(qryContact) || qryContact->fieldIsNull(QStringLiteral("Email")))
        return;
    const QUrl url = mailAddressToOpen(qryContact->fieldText(QStringLiteral("Email")));
    // An address that gives no valid URL is ignored without a message.
    if (url.isValid())
        app::openAddress(url);
}

void ContactCommands::VisitContactWebSite()
{
    if (listEmpty(qryContact) || qryContact->fieldIsNull(QStringLiteral("Web")))
        return;
    const QUrl url = webAddressToOpen(qryContact->fieldText(QStringLiteral("Web")));
    if (url.isValid())
        app::openAddress(url);
}

} // namespace editing
