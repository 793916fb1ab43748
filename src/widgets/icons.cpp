/*
 * Gives each Picture an icon from the first source that answers: the desktop theme under the names
 * pictureSource lists, then the style's standard pixmap, then a picture drawn here. A drawn
 * picture is a QIcon whose engine renders draw() onto a 16-unit grid, scaled to the device pixels
 * asked for. Each render is kept in the global QPixmapCache by picture, pixel size and mode. The
 * shape helpers paint in grid units and leave the painter's pen, brush and sometimes its transform
 * changed. draw() therefore calls them once per render on a fresh painter, with any badge last so
 * it paints over the base.
 */
#include "widgets/icons.h"
#include "util/palette.h"

#include <QApplication>
#include <QIconEngine>
#include <QImage>
#include <QPainter>
#include <QPainterPath>
#include <QPixmap>
#include <QPixmapCache>
#include <QStyleOption>

namespace icons {

namespace {

// Pictures are designed on a 16 x 16 grid. One-pixel lines sit on half
// coordinates so that they fall on whole pixels at 16 and 32 pixels.
constexpr qreal kGrid = 16.0;

// The colours of the program's icon, and some of its own.
using palette::kInk;
using palette::kInkDark;
using palette::kPaper;
const QColor kEdge(112, 112, 112);
const QColor kAdd(39, 174, 96);
const QColor kEdit(230, 140, 20);
const QColor kRemove(214, 64, 50);
const QColor kGlass(214, 234, 248);

// Round caps reach half the pen width past each end point, and round joins keep corners soft at
// every scale.
QPen pen(const QColor &color, qreal width)
{
    return QPen(color, width, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
}

// A contact card: a person and two lines of address.
void card(QPainter &p)
{
    // The card spans 0.5 to 12.5 on both axes, so a badge in the lower right (about 9 to 15.5)
    // lies partly over it and partly beyond it.
    p.setPen(pen(kEdge, 1));
    p.setBrush(kPaper);
    p.drawRoundedRect(QRectF(0.5, 2.5, 12, 10), 1.5, 1.5);
    p.setPen(Qt::NoPen);
    p.setBrush(kInk);
    p.drawEllipse(QPointF(4, 6), 1.6, 1.6);
    // The curve rises from (1.8, 11) to (6.2, 11), and closing it draws the flat base, giving
    // shoulders under the head at (4, 6).
    QPainterPath body;
    body.moveTo(1.8, 11);
    body.cubicTo(1.8, 7.8, 6.2, 7.8, 6.2, 11);
    body.closeSubpath();
    p.drawPath(body);
    p.setPen(pen(kInk, 1));
    p.drawLine(QPointF(8, 5.5), QPointF(10.5, 5.5));
    p.drawLine(QPointF(8, 8.5), QPointF(10.5, 8.5));
}

// A lined sheet: one row of a list (a note, a city, ...).
void sheet(QPainter &p)
{
    p.setPen(pen(kEdge, 1));
    p.setBrush(kPaper);
    p.drawRect(QRectF(1.5, 0.5, 10, 13));
    p.setPen(pen(kInk, 1));
    // Three ruled lines three units apart; the pen is reset to ink first so they are not drawn in
    // the edge colour.
    for (qreal y : {3.5, 6.5, 9.5})
        p.drawLine(QPointF(3.5, y), QPointF(9.5, y));
}

// The badges in the lower right corner.
void plusBadge(QPainter &p)
{
    // A plus centred on (12.5, 12) with arms three units long; it draws lines only, so the brush
    // left by the base shape does not matter.
    p.setPen(pen(kAdd, 2.2));
    p.drawLine(QPointF(12.5, 9), QPointF(12.5, 15));
    p.drawLine(QPointF(9.5, 12), QPointF(15.5, 12));
}

void pencilBadge(QPainter &p)
{
    // A thick shaft on a falling diagonal, then a thinner line in another colour continuing the
    // same diagonal past its lower-left end.
    p.setPen(pen(kEdit, 2.6));
    p.drawLine(QPointF(9.5, 14), QPointF(14.5, 9));
    p.setPen(pen(QColor(60, 60, 60), 1.2));
    p.drawLine(QPointF(8.2, 15.3), QPointF(9.2, 14.3));
}

void crossBadge(QPainter &p)
{
    // The two diagonals of a 5 by 5 square centred on (12.5, 12).
    p.setPen(pen(kRemove, 2.2));
    p.drawLine(QPointF(10, 9.5), QPointF(15, 14.5));
    p.drawLine(QPointF(15, 9.5), QPointF(10, 14.5));
}

void envelope(QPainter &p, bool stamp)
{
    // The flap is a V from the top corners down to (8, 9.5); the stamp square in the upper right
    // is drawn only when `stamp` is true, which draw() asks for PrintEnvelope and not for Email.
    p.setPen(pen(kEdge, 1));
    p.setBrush(kPaper);
    p.drawRect(QRectF(0.5, 3.5, 15, 10));
    p.setPen(pen(kInk, 1.2));
    p.setBrush(Qt::NoBrush);
    p.drawPolyline(QPolygonF({QPointF(1, 4), QPointF(8, 9.5), QPointF(15, 4)}));
    if (stamp) {
        p.setPen(Qt::NoPen);
        p.setBrush(kRemove);
        p.drawRect(QRectF(11.5, 5.5, 2.5, 2.5));
    }
}

// A block arrow pointing right, turned by `degrees`.
void blockArrow(QPainter &p, qreal degrees)
{
    // Moving the origin to the grid centre before rotating turns the arrow about the centre.
    // Because y grows downward, 90 degrees points down and 270 up, matching MoveDown and MoveUp in
    // draw(). The transform stays on the painter after return.
    p.translate(8, 8);
    p.rotate(degrees);
    QPainterPath path;
    path.moveTo(6.5, 0);
    path.lineTo(0.5, -6);
    path.lineTo(0.5, -2.5);
    path.lineTo(-6, -2.5);
    path.lineTo(-6, 2.5);
    path.lineTo(0.5, 2.5);
    path.lineTo(0.5, 6);
    path.closeSubpath();
    p.setPen(pen(kInkDark, 1));
    p.setBrush(kInk);
    p.drawPath(path);
}

// Page navigation: a triangle pointing right, with a bar after it for the
// last page; `mirrored` turns it to point left.
void pageArrow(QPainter &p, bool bar, bool mirrored)
{
    // Translating by the grid width and scaling x by -1 maps x to 16 - x. Without a bar the
    // triangle spans 4.5 to 12 and mirrors to 4 to 11.5. With a bar it spans 3 to 10.5, and the
    // bar spans 11.5 to 13.5.
    if (mirrored) {
        p.translate(kGrid, 0);
        p.scale(-1, 1);
    }
    p.setPen(pen(kInkDark, 1));
    p.setBrush(kInk);
    const qreal left = bar ? 3 : 4.5;
    p.drawPolygon(QPolygonF({QPointF(left, 2.5), QPointF(left + 7.5, 8), QPointF(left, 13.5)}));
    if (bar)
        p.drawRect(QRectF(11.5, 2.5, 2, 11));
}

void magnifier(QPainter &p, bool plus)
{
    // The handle is drawn first so the filled lens covers its inner end; the lens is centred on
    // (6.5, 6.5) with radius 5.
    p.setPen(pen(kInkDark, 2.4));
    p.drawLine(QPointF(10, 10), QPointF(14.5, 14.5));
    p.setPen(pen(kInkDark, 1.2));
    p.setBrush(kGlass);
    p.drawEllipse(QPointF(6.5, 6.5), 5, 5);
    p.setPen(pen(kInk, 1.5));
    p.drawLine(QPointF(4, 6.5), QPointF(9, 6.5));
    if (plus)
        p.drawLine(QPointF(6.5, 4), QPointF(6.5, 9));
}

void printer(QPainter &p)
{
    // Layers from back to front: paper going in, the body, then the printed page over the body's
    // lower part, and a small dot in the adding colour.
    p.setPen(pen(kEdge, 1));
    p.setBrush(kPaper);
    p.drawRect(QRectF(4.5, 0.5, 7, 5)); // paper going in
    p.setBrush(QColor(200, 204, 212));
    p.drawRoundedRect(QRectF(0.5, 5.5, 15, 6), 1.5, 1.5);
    p.setBrush(kPaper);
    p.drawRect(QRectF(3.5, 9.5, 9, 6)); // the printed page
    p.setPen(pen(kInk, 1));
    p.drawLine(QPointF(5.5, 12), QPointF(10.5, 12));
    p.setPen(Qt::NoPen);
    p.setBrush(kAdd);
    p.drawEllipse(QPointF(13, 7.5), 0.9, 0.9);
}

void folder(QPainter &p)
{
    // The back with its tab is drawn first and the lighter, slanted front second, so the front
    // covers it.
    p.setPen(pen(QColor(150, 110, 30), 1));
    p.setBrush(QColor(240, 196, 90));
    p.drawPolygon(QPolygonF({QPointF(0.5, 3.5), QPointF(5.5, 3.5), QPointF(7, 5), QPointF(13.5, 5), QPointF(13.5, 13.5),
                             QPointF(0.5, 13.5)}));
    p.setBrush(QColor(250, 214, 120));
    p.drawPolygon(QPolygonF({QPointF(2.5, 7.5), QPointF(15.5, 7.5), QPointF(13.5, 13.5), QPointF(0.5, 13.5)}));
}

// The arrow starts inside the sheet at x 6 and ends past it at x 14, the head opening to the left
// of its tip at (14.5, 11).
void exportSheet(QPainter &p)
{
    p.setPen(pen(kEdge, 1));
    p.setBrush(kPaper);
    p.drawRect(QRectF(0.5, 0.5, 10, 14));
    p.setPen(pen(kInk, 1));
    for (qreal y : {3.5, 6.5})
        p.drawLine(QPointF(2.5, y), QPointF(8.5, y));
    p.setPen(pen(kAdd, 2));
    p.drawLine(QPointF(6, 11), QPointF(14, 11));
    p.drawPolyline(QPolygonF({QPointF(11.5, 8.5), QPointF(14.5, 11), QPointF(11.5, 13.5)}));
}

void sortLetters(QPainter &p)
{
    // "A" above "Z", and an arrow pointing down beside them.
    p.setPen(pen(kInk, 1.3));
    p.setBrush(Qt::NoBrush);
    // The "A" is a polyline with a crossbar at y 4.8, and the "Z" a single zigzag polyline.
    p.drawPolyline(QPolygonF({QPointF(1, 7), QPointF(3.5, 0.8), QPointF(6, 7)}));
    p.drawLine(QPointF(2, 4.8), QPointF(5, 4.8));
    p.drawPolyline(QPolygonF({QPointF(1.2, 9), QPointF(5.8, 9), QPointF(1.2, 15), QPointF(5.8, 15)}));
    p.setPen(pen(QColor(60, 60, 60), 1.6));
    p.drawLine(QPointF(11.5, 1.5), QPointF(11.5, 14));
    p.drawPolyline(QPolygonF({QPointF(8.5, 11), QPointF(11.5, 14.3), QPointF(14.5, 11)}));
}

void globe(QPainter &p)
{
    // A filled outer circle, a narrow ellipse as a meridian, the equator and two parallels. At y
    // 4.5, 3.5 from the centre, the circle's half-width is about 6.06, so the parallels (2.2 to
    // 13.8) end just inside it.
    p.setPen(pen(kInk, 1.1));
    p.setBrush(kGlass);
    p.drawEllipse(QPointF(8, 8), 7, 7);
    p.setBrush(Qt::NoBrush);
    p.drawEllipse(QPointF(8, 8), 3, 7);
    p.drawLine(QPointF(1, 8), QPointF(15, 8));
    p.drawLine(QPointF(2.2, 4.5), QPointF(13.8, 4.5));
    p.drawLine(QPointF(2.2, 11.5), QPointF(13.8, 11.5));
}

void list(QPainter &p)
{
    p.setPen(pen(kEdge, 1));
    p.setBrush(kPaper);
    p.drawRect(QRectF(0.5, 1.5, 13, 12));
    // Pen and brush switch twice per row because each dot is filled with no outline while each
    // line needs the ink pen.
    for (qreal y : {4.5, 7.5, 10.5}) {
        p.setPen(Qt::NoPen);
        p.setBrush(kAdd);
        p.drawEllipse(QPointF(3, y), 1, 1);
        p.setPen(pen(kInk, 1));
        p.drawLine(QPointF(5.5, y), QPointF(11.5, y));
    }
    p.setPen(pen(kEdit, 2));
    p.drawLine(QPointF(11, 15), QPointF(15, 11));
}

// Each case pairs a base shape with an optional badge. With no default, a value missing from the
// switch draws nothing and leaves the image fully transparent.
void draw(QPainter &p, Picture picture)
{
    switch (picture) {
    case Picture::NewContact:
        card(p);
        plusBadge(p);
        break;
    case Picture::EditContact:
        card(p);
        pencilBadge(p);
        break;
    case Picture::DeleteContact:
        card(p);
        crossBadge(p);
        break;
    case Picture::PrintEnvelope:
        envelope(p, true);
        break;
    case Picture::SortContacts:
        sortLetters(p);
        break;
    case Picture::Email:
        envelope(p, false);
        break;
    case Picture::WebSite:
        globe(p);
        break;
    case Picture::NewRow:
        sheet(p);
        plusBadge(p);
        break;
    case Picture::EditRow:
        sheet(p);
        pencilBadge(p);
        break;
    case Picture::DeleteRow:
        sheet(p);
        crossBadge(p);
        break;
    case Picture::LookupList:
        list(p);
        break;
    case Picture::MoveForward:
        blockArrow(p, 0);
        break;
    case Picture::MoveBack:
        blockArrow(p, 180);
        break;
    case Picture::MoveUp:
        blockArrow(p, 270);
        break;
    case Picture::MoveDown:
        blockArrow(p, 90);
        break;
    case Picture::Print:
        printer(p);
        break;
    case Picture::LoadReport:
        folder(p);
        break;
    case Picture::ExportReport:
        exportSheet(p);
        break;
    case Picture::FirstPage:
        pageArrow(p, true, true);
        break;
    case Picture::PriorPage:
        pageArrow(p, false, true);
        break;
    case Picture::NextPage:
        pageArrow(p, false, false);
        break;
    case Picture::LastPage:
        pageArrow(p, true, false);
        break;
    case Picture::ZoomIn:
        magnifier(p, true);
        break;
    case Picture::ZoomOut:
        magnifier(p, false);
        break;
    }
}

// Paints its picture afresh for every size and pixel density asked for.
class DrawnEngine : public QIconEngine {
public:
    // The engine holds only the Picture, so clone() copies it by value.
    explicit DrawnEngine(Picture picture) : picture_(picture) {}

    void paint(QPainter *painter, const QRect &rect, QIcon::Mode mode, QIcon::State state) override
    {
        // A painter with no device is taken as density 1. At density 2, a 24 x 24 rect asks for a
        // 48 x 48 pixmap, drawn back into the 24 x 24 logical rect.
        const qreal dpr = painter->device() ? painter->device()->devicePixelRatioF() : 1.0;
        painter->drawPixmap(rect, scaledPixmap((QSizeF(rect.size()) * dpr).toSize(), mode, state, dpr));
    }

    QPixmap pixmap(const QSize &size, QIcon::Mode mode, QIcon::State state) override
    {
        // Here the size is taken as device pixels at density 1.
        return scaledPixmap(size, mode, state, 1.0);
    }

    // `size` is in device pixels (QIcon::pixmap passes the logical size times
    // the density); `scale` is that density.
    QPixmap scaledPixmap(const QSize &size, QIcon::Mode mode, QIcon::State, qreal scale) override
    {
        const QSize pixels = size;
        // An empty size gives a null pixmap, with no render and no cache entry.
        if (pixels.isEmpty())
            return QPixmap();
        // The key holds the picture, pixel size and mode, but not the state or scale. Equal pixel
        // sizes at different densities share one entry, and a disabled rendering has its own.
        const QString key = QStringLiteral("pellamy-picture-%1-%2x%3-%4")
                                .arg(int(picture_))
                                .arg(pixels.width())
                                .arg(pixels.height())
                                .arg(int(mode));
        QPixmap pm;
        // The cache may evict entries at any time; a miss simply renders again and reinserts.
        if (!QPixmapCache::find(key, &pm)) {
            pm = render(pixels, mode);
            QPixmapCache::insert(key, pm);
        }
        // The density is set on the returned pixmap after lookup and never below 1, so a scale of
        // 0.5 gives 1.
        pm.setDevicePixelRatio(qMax<qreal>(scale, 1.0));
        return pm;
    }

    QSize actualSize(const QSize &size, QIcon::Mode, QIcon::State) override
    {
        // The picture is square: asked for 32 x 24, it reports 24 x 24, the area render() fills.
        const int side = qMin(size.width(), size.height());
        return QSize(side, side);
    }

    QList<QSize> availableSizes(QIcon::Mode, QIcon::State) override
    {
        // These are sizes to offer to callers that enumerate; scaledPixmap renders any non-empty
        // size.
        return {QSize(16, 16), QSize(20, 20), QSize(24, 24), QSize(32, 32), QSize(48, 48), QSize(64, 64)};
    }

    QString key() const override { return QStringLiteral("PellamyDrawnPicture"); }
    QIconEngine *clone() const override { return new DrawnEngine(picture_); }
    bool isNull() override { return false; }

private:
    QPixmap render(const QSize &pixels, QIcon::Mode mode) const
    {
        // Premultiplied ARGB filled with transparency keeps everything the shapes leave uncovered
        // transparent.
        QImage image(pixels, QImage::Format_ARGB32_Premultiplied);
        image.fill(Qt::transparent);
        {
            QPainter p(&image);
            p.setRenderHint(QPainter::Antialiasing, true);
            // For 32 x 24 pixels, the side is 24, the offset is (4, 0) and the scale is 1.5, so
            // the 16-unit grid fills the centred 24-pixel square.
            const qreal side = qMin(pixels.width(), pixels.height());
            p.translate((pixels.width() - side) / 2.0, (pixels.height() - side) / 2.0);
            p.scale(side / kGrid, side / kGrid);
            draw(p, picture_);
        }
        QPixmap pm = QPixmap::fromImage(image);
        // A disabled rendering is the style's greyed version of the normal one; without a style it
        // stays normal, as the Active and Selected modes always do.
        if (mode == QIcon::Disabled) {
            if (QStyle *style = QApplication::style()) {
                QStyleOption option;
                option.palette = QApplication::palette();
                pm = style->generatedIconPixmap(QIcon::Disabled, pm, &option);
            }
        }
        return pm;
    }

    Picture picture_;
};

} // namespace

const QList<Picture> &allPictures()
{
    // Built once on first call; it lists every Picture by hand and must be extended when the enum
    // grows.
    static const QList<Picture> all{
        Picture::NewContact,   Picture::EditContact,  Picture::DeleteContact, Picture::PrintEnvelope,
        Picture::SortContacts, Picture::Email,        Picture::WebSite,       Picture::NewRow,
        Picture::EditRow,      Picture::DeleteRow,    Picture::LookupList,    Picture::MoveForward,
        Picture::MoveBack,     Picture::MoveUp,       Picture::MoveDown,      Picture::Print,
        Picture::LoadReport,   Picture::ExportReport, Picture::FirstPage,     Picture::PriorPage,
        Picture::NextPage,     Picture::LastPage,     Picture::ZoomIn,        Picture::ZoomOut,
    };
    return all;
}

PictureSource pictureSource(Picture picture)
{
    using S = QStyle;
    // Theme names are in order of preference. Only the directional arrows and open/save have a
    // style pixmap, and PrintEnvelope has neither source, so it is always drawn.
    switch (picture) {
    case Picture::NewContact:
        return {{"contact-new"}};
    case Picture::EditContact:
        return {{"document-edit", "document-properties"}};
    case Picture::DeleteContact:
        return {{"edit-delete"}};
    case Picture::PrintEnvelope:
        return {};
    case Picture::SortContacts:
        return {{"view-sort-ascending"}};
    case Picture::Email:
        return {{"mail-send", "mail-message-new"}};
    case Picture::WebSite:
        return {{"web-browser", "internet-web-browser", "applications-internet"}};
    case Picture::NewRow:
        return {{"list-add", "document-new"}};
    case Picture::EditRow:
        return {{"document-edit", "document-properties"}};
    case Picture::DeleteRow:
        return {{"list-remove", "edit-delete"}};
    case Picture::LookupList:
        return {{"view-list-details", "view-list"}};
    case Picture::MoveForward:
        return {{"go-next"}, S::SP_ArrowRight};
    case Picture::MoveBack:
        return {{"go-previous"}, S::SP_ArrowLeft};
    case Picture::MoveUp:
        return {{"go-up"}, S::SP_ArrowUp};
    case Picture::MoveDown:
        return {{"go-down"}, S::SP_ArrowDown};
    case Picture::Print:
        return {{"document-print"}};
    case Picture::LoadReport:
        return {{"document-open"}, S::SP_DialogOpenButton};
    case Picture::ExportReport:
        return {{"document-save-as", "document-save"}, S::SP_DialogSaveButton};
    case Picture::FirstPage:
        return {{"go-first"}};
    case Picture::PriorPage:
        return {{"go-previous"}};
    case Picture::NextPage:
        return {{"go-next"}};
    case Picture::LastPage:
        return {{"go-last"}};
    case Picture::ZoomIn:
        return {{"zoom-in"}};
    case Picture::ZoomOut:
        return {{"zoom-out"}};
    }
    // Reached only for a value outside the enum: no theme names and SP_CustomBase, so picture()
    // falls through to the drawn one.
    return {};
}

QIcon picture(Picture which, Origin *origin)
{
    const PictureSource source = pictureSource(which);
    // The first name the current theme has wins; `origin` is written only when a pointer was
    // given.
    for (const QString &name : source.themeNames) {
        if (QIcon::hasThemeIcon(name)) {
            if (origin)
                *origin = Origin::Theme;
            return QIcon::fromTheme(name);
        }
    }
    if (source.standard != QStyle::SP_CustomBase) {
        if (QStyle *style = QApplication::style()) {
            const QIcon icon = style->standardIcon(source.standard);
            // A style icon that is null or lists no sizes counts as missing, so the drawn picture
            // answers instead.
            if (!icon.isNull() && !icon.availableSizes().isEmpty()) {
                if (origin)
                    *origin = Origin::Style;
                return icon;
            }
        }
    }
    if (origin)
        *origin = Origin::Drawn;
    return drawnPicture(which);
}

QIcon drawnPicture(Picture which)
{
    // The QIcon takes the new engine and deletes it with the icon.
    return QIcon(new DrawnEngine(which));
}

} // namespace icons
