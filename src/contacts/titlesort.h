#pragma once
// Sorting the contact list by a click on a column title, and the picture each
// column title carries for the current order.
#include "contacts/datagrid.h"

#include <QString>

namespace store {
class QueryDataset;
}

namespace contacts {

// The field's order line in one direction ("ASC" or "DESC"); empty for a
// field that is not one of the sixteen list fields (exact name).
QString fieldOrderLine(const QString &field, const QString &direction);

// A click on the title of `field`: the list is sorted by that field alone,
// descending when its order line was exactly the field's ascending line and
// ascending otherwise; `sortSpec` becomes the matching single entry. The
// contact that was current stays current at its new place, and the grid does
// not follow the list while it is requeried. An empty list changes nothing;
// an unknown field only requeries. A failing reopen throws the engine's
// error, leaving the list closed and the new sortSpec in place.
void titleClick(store::QueryDataset &qryContact, QString &sortSpec, const QString &field);

// The picture for the title of `field`, from the SortSpec (two or more
// entries) or else from the list's order line.
void titlePicture(const QString &sortSpec, const QString &orderLine, const QString &field, DataGrid::TitleImage &image);

// Indexes into the title picture list.
inline constexpr int kEmptyPicture = 14;
inline constexpr int kButtonPicture = 15;
inline constexpr int kPictureSize = 16;
// The sixteen title pictures, 16 x 16: up and down arrows with the digits
// 1 to 7 (indexes 0 to 13, up at even indexes), the empty picture (14) and a
// small yellow button (15).
QList<QIcon> titlePictures();
// One of them as an image, for looking at and for tests.
QImage titlePictureImage(int index);

} // namespace contacts
