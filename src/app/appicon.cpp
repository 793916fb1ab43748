#include "app/appicon.h"
#include "util/palette.h"

#include <QPainter>
#include <QPainterPath>

namespace app {

namespace {

// Everything is laid out on a 256 x 256 design grid and scaled.
constexpr qreal kGrid = 256.0;

const QColor kCover = palette::kInk;
const QColor kCoverDark = palette::kInkDark;
const QColor kPages = palette::kPaper;
const QColor kPageEdge(196, 190, 176);
const QColor kCard(255, 255, 255);
const QColor kPerson = palette::kInk;
const QColor kRing(205, 210, 218);
const QList<QColor> kTabs{QColor(231, 76, 60), QColor(243, 156, 18), QColor(39, 174, 96)};

void drawIcon(QPainter &p, int size)
{
    p.setRenderHint(QPainter::Antialiasing, true);
    p.scale(size / kGrid, size / kGrid);
    const bool small = size < 32;
    const bool tiny = size < 24;

    // Index tabs standing out at the right edge, behind the pages.
    if (!tiny) {
        for (int i = 0; i < kTabs.size(); ++i) {
            const QRectF tab(196, 46 + i * 58, 40, 44);
            p.setPen(Qt::NoPen);
            p.setBrush(kTabs[i]);
            p.drawRoundedRect(tab, 10, 10);
        }
    }

    // The pages, a little offset behind the cover.
    p.setPen(QPen(kPageEdge, small ? 8 : 4));
    p.setBrush(kPages);
    p.drawRoundedRect(QRectF(44, 20, 168, 222), 14, 14);

    // The cover.
    QLinearGradient cover(QPointF(0, 12), QPointF(0, 236));
    cover.setColorAt(0, kCover.lighter(115));
    cover.setColorAt(1, kCover);
    p.setPen(QPen(kCoverDark, small ? 10 : 6));
    p.setBrush(cover);
    p.drawRoundedRect(QRectF(tiny ? 20 : 28, 12, tiny ? 176 : 168, 222), 18, 18);

    // The spine with its binder rings.
    p.setPen(Qt::NoPen);
    p.setBrush(kCoverDark);
    p.drawRoundedRect(QRectF(tiny ? 20 : 28, 12, 30, 222), 14, 14);
    if (!small) {
        for (int i = 0; i < 4; ++i) {
            p.setPen(QPen(kCoverDark, 5));
            p.setBrush(kRing);
            p.drawEllipse(QPointF(43, 52 + i * 48), 11, 11);
        }
    }

    // The card on the cover, with a person on it.
    const QRectF card = tiny ? QRectF(64, 50, 120, 136) : QRectF(72, 54, 112, 124);
    p.setPen(Qt::NoPen);
    p.setBrush(kCard);
    p.drawRoundedRect(card, 12, 12);
    p.setBrush(kPerson);
    const qreal cx = card.center().x();
    const qreal headR = card.width() * 0.2;
    p.drawEllipse(QPointF(cx, card.top() + card.height() * 0.36), headR, headR);
    QPainterPath shoulders;
    const qreal sw = card.width() * 0.36;
    const qreal top = card.top() + card.height() * 0.62;
    const qreal bottom = card.bottom() - card.height() * 0.1;
    shoulders.moveTo(cx - sw, bottom);
    shoulders.cubicTo(cx - sw, top, cx + sw, top, cx + sw, bottom);
    shoulders.closeSubpath();
    p.drawPath(shoulders);

    // Two lines of "address" below the card on the large sizes.
    if (size >= 48) {
        p.setPen(QPen(kPages, 8, Qt::SolidLine, Qt::RoundCap));
        p.drawLine(QPointF(84, 200), QPointF(172, 200));
        p.drawLine(QPointF(84, 218), QPointF(148, 218));
    }
}

} // namespace

QPixmap appIconPixmap(int size)
{
    QPixmap pixmap(size, size);
    pixmap.fill(Qt::transparent);
    QPainter p(&pixmap);
    drawIcon(p, size);
    return pixmap;
}

QIcon appIcon()
{
    QIcon icon;
    for (int size : kAppIconSizes)
        icon.addPixmap(appIconPixmap(size));
    return icon;
}

} // namespace app
