#pragma once
// The "&Notes" page of the contact editor: the notes of the contact being
// edited, newest first, and the commands that add, edit and delete them. Each
// note is stored on its own OK, whatever then becomes of the contact.
#include <QDialog>
#include <QString>
#include <QWidget>
#include <functional>
#include <memory>

class QToolButton;

namespace contacts {
class DataGrid;
} // namespace contacts

namespace store {
class Database;
class QueryDataset;
class TableDataset;
} // namespace store

namespace editing {

class TfrmNote;

// Makes the page. Its list follows the ContactID of tblContact's current row
// (also while that contact is still being created). iniFileName gives the
// grid fonts ("Grid Font", "Title Font" in [General]) and the layout section
// "Note Grid". The page belongs to parent.
QWidget *createNotesPage(store::Database &db, store::TableDataset &tblContact, const QString &iniFileName,
                         QWidget *parent);

// The page createNotesPage makes.
class NotesPage : public QWidget {
    Q_OBJECT
public:
    NotesPage(store::Database &db, store::TableDataset &tblContact, const QString &iniFileName,
              QWidget *parent = nullptr);
    ~NotesPage() override;

    QToolButton *btnAddNote = nullptr;
    QToolButton *btnEditNote = nullptr;
    QToolButton *btnDeleteNote = nullptr;
    contacts::DataGrid *gridNote = nullptr;
    store::QueryDataset *qryNote = nullptr;

    // The commands; an engine failure passes as an EngineError, the note
    // dialog freed.
    void btnAddNoteClick();
    void btnEditNoteClick();
    void btnDeleteNoteClick();

    // The note dialog is shown through the modal seam
    // (widgets/modaldialogs.h).

private:
    store::Database &db_;
    store::TableDataset &tblContact_;
    std::unique_ptr<store::QueryDataset> query_;
    void runCommand(void (NotesPage::*command)());
    void openList();
    void runNoteDialog(TfrmNote &dialog, const QString &noteId);
};

} // namespace editing
