#pragma once
// The "&Notes" page of the contact editor: the notes of the contact being
// edited, newest first, and the commands that add, edit and delete them. Each
// note is stored on its own OK, whatever then becomes of the contact.
#include <QString>

class QWidget;

namespace store {
class Database;
class TableDataset;
} // namespace store

namespace editing {

// Makes the page. Its list follows the ContactID of tblContact's current row
// (also while that contact is still being created). iniFileName gives the
// grid fonts ("Grid Font", "Title Font" in [General]) and the layout section
// "Note Grid". The page belongs to parent.
QWidget *createNotesPage(store::Database &db, store::TableDataset &tblContact, const QString &iniFileName,
                         QWidget *parent);

} // namespace editing
