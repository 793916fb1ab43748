/*
 * Turns a click on a column title of the contact list into a requery sorted by that field, and
 * picks and draws the small title pictures that show the order. Fields are matched by exact name
 * against listFields(), whose sort name builds the ORDER BY line. titleClick changes the query's
 * last line and the SortSpec together, and titlePicture reads them back: from the SortSpec when it
 * holds several ";"-separated entries, and from the order line otherwise. The indexes it picks
 * point into the list that titlePictures builds from titlePictureImage.
 */
#include "contacts/titlesort.h"

#include "records/contactlist.h"
#include "store/engine.h"
#include "util/stringlib.h"

#include <QPainter>
#include <QPainterPath>

using namespace stringlib;

namespace contacts {

namespace {
// A linear search; null when no entry's field equals the name exactly, letter case included.
const ListField *findField(const QString &field)
{
    for (const ListField &f : listFields())
        if (field == QLatin1String(f.field))
            return &f;
    return nullptr;
}

// Lets the list's controls follow it again, however the click ends.
struct ControlsDisabled {
    store::Dataset &ds;
    explicit ControlsDisabled(store::Dataset &d) : ds(d) { ds.disableControls(); }
    ~ControlsDisabled() { ds.enableControls(); }
    // Copying is deleted so that each disable is matched by exactly one re-enable.
    ControlsDisabled(const ControlsDisabled &) = delete;
    ControlsDisabled &operator=(const ControlsDisabled &) = delete;
};
} // namespace

QString fieldOrderLine(const QString &field, const QString &direction)
{
    const ListField *f = findField(field);
    if (!f)
        return {};
    // A sort name S with direction DESC gives "ORDER BY S DESC"; the direction is passed through
    // unchecked.
    return QStringLiteral("ORDER BY ") + QLatin1String(f->sortName) + QLatin1Char(' ') + direction;
}

void titleClick(store::QueryDataset &qryContact, QString &sortSpec, const QString &field)
{
    if (qryContact.isEmpty())
        return;
    // The key is read before close, while there is still a current row, so the same contact can be
    // found again after the reopen.
    const QString id = qryContact.fieldText(QStringLiteral("ContactID"));
    // Set up after the key is read and before close, so the controls are enabled again even when
    // open or locate throws.
    ControlsDisabled guard(qryContact);
    qryContact.close();
    if (const ListField *f = findField(field)) {
        const QString sortName = QLatin1String(f->sortName);
        const QString ascending = fieldOrderLine(field, QStringLiteral("ASC"));
        // Only an exact match with the ascending line flips to descending; a descending line,
        // another field's line or any other last line gives ascending.
        if (qryContact.sql().last() == ascending) {
            qryContact.setLastLine(fieldOrderLine(field, QStringLiteral("DESC")));
            sortSpec = sortEntry(sortName, QStringLiteral("DESC"));
        } else {
            qryContact.setLastLine(ascending);
            sortSpec = sortEntry(sortName, QStringLiteral("ASC"));
        }
    }
    qryContact.open();
    qryContact.locate(QStringLiteral("ContactID"), id);
}

void titlePicture(const QString &sortSpec, const QString &orderLine, const QString &field, DataGrid::TitleImage &image)
{
    image.margin = 2;
    image.placement = DataGrid::TitleImage::Right;
    QString s = sortSpec;
    const QString orderBy = QStringLiteral("ORDER BY");
    if (s.contains(orderBy))
        s = DeleteN(s, orderBy, 1);
    const QString semicolon = QStringLiteral(";");
    if (s.contains(semicolon)) {
        // The token count is one more than the number of semicolons: "A ASC;B DESC" gives 2.
        const int n = CountOf(s, semicolon) + 1;
        // Every token is looked at: a later one naming the field again wins.
        for (int i = 1; i <= n; ++i) {
            const QString token = GetToken(s, semicolon, i);
            // Only the digits 1 to 7 are drawn, so entries past the seventh get no picture;
            // contains() matches the field name anywhere in the token.
            if (field.isEmpty() || !token.contains(field) || i > 7)
                continue;
            // Entry i ascending gives the up arrow with digit i at 2*(i-1), and descending gives
            // the down arrow at the next index: field B in "A ASC;B DESC" gives 3.
            image.index = token.contains(QLatin1String("ASC")) ? 2 * (i - 1) : 2 * (i - 1) + 1;
        }
        // When no token names the field, image.index keeps the value it came in with.
        return;
    }
    // An unknown field also leaves image.index unchanged; a known field gets 0, 1 or the empty
    // picture.
    if (!findField(field))
        return;
    if (orderLine == fieldOrderLine(field, QStringLiteral("ASC")))
        image.index = 0;
    else if (orderLine == fieldOrderLine(field, QStringLiteral("DESC")))
        image.index = 1;
    else
        image.index = kEmptyPicture;
}

QImage titlePictureImage(int index)
{
    QImage img(kPictureSize, kPictureSize, QImage::Format_ARGB32_Premultiplied);
    img.fill(Qt::transparent);
    // The empty picture and any index outside 0 to 15 come back fully transparent.
    if (index == kEmptyPicture || index < 0 || index > kButtonPicture)
        return img;
    QPainter p(&img);
    p.setRenderHint(QPainter::Antialiasing, true);
    if (index == kButtonPicture) {
        // A small round yellow button.
        QRadialGradient g(QPointF(7, 7), 6);
        g.setColorAt(0, QColor(255, 250, 170));
        g.setColorAt(1, QColor(235, 200, 20));
        p.setPen(QPen(QColor(150, 120, 0), 1));
        p.setBrush(g);
        p.drawEllipse(QRectF(3.5, 3.5, 9, 9));
        return img;
    }
    // Index 5 gives a down arrow (odd) with the digit 3 (5/2+1).
    const bool up = index % 2 == 0;
    const int digit = index / 2 + 1;
    // The arrow on the left half, the digit on the right.
    // The down arrow is the up arrow mirrored top to bottom.
    const auto y = [up](qreal top) { return up ? top : 16 - top; };
    // Traced as the up arrow: the tip is at y 1.5, the head runs from x 0.5 to 8.5 at y 7, and the
    // shaft runs from x 3 to 6 down to y 14.5; mirrored, the tip lands at 14.5.
    QPainterPath arrow;
    arrow.moveTo(4.5, y(1.5));
    arrow.lineTo(8.5, y(7));
    arrow.lineTo(6, y(7));
    arrow.lineTo(6, y(14.5));
    arrow.lineTo(3, y(14.5));
    arrow.lineTo(3, y(7));
    arrow.lineTo(0.5, y(7));
    arrow.closeSubpath();
    p.setPen(QPen(QColor(170, 85, 0), 1));
    p.setBrush(QColor(255, 140, 0));
    p.drawPath(arrow);
    // The digit in black, drawn as a pixel font so that it reads at 16 pixels.
    QFont f;
    f.setPixelSize(11);
    f.setBold(true);
    p.setFont(f);
    p.setPen(Qt::black);
    // The text box is the right half, x 8 to 16, beside the arrow, which ends at x 8.5.
    p.drawText(QRectF(8, 0, 8, 16), Qt::AlignCenter, QString::number(digit));
    return img;
}

QList<QIcon> titlePictures()
{
    QList<QIcon> icons;
    // Each icon's position in the list equals its picture index, which the indexes titlePicture
    // picks rely on.
    for (int i = 0; i <= kButtonPicture; ++i)
        icons.append(QIcon(QPixmap::fromImage(titlePictureImage(i))));
    return icons;
}

} // namespace contacts
