// Stands in for the notes page until it is built: an empty page.
#include "editing/notespage.h"

#include <QWidget>

namespace editing {

QWidget *createNotesPage(store::Database &, store::TableDataset &, const QString &, QWidget *parent)
{
    return new QWidget(parent);
}

} // namespace editing
