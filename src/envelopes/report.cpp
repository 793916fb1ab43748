#include "envelopes/report.h"

#include "envelopes/preview.h"
#include "store/engine.h"
#include "widgets/modaldialogs.h"

#include <QPainter>
#include <QPrinter>
#include <QTimer>

namespace envelopes {

ReportError::ReportError(const QString &message) : std::runtime_error(message.toStdString()) {}

void drawText(QPainter &painter, const PrintedText &t)
{
    if (t.text.isEmpty())
        return;
    // The painter's unit is a tenth of a millimetre, one device pixel of a
    // page's picture: the font takes the points that give its size in those
    // pixels at the device's resolution. The font and pen are set only when
    // they change, so that a page records (and plays back) them once.
    const int dpi = painter.device() ? painter.device()->logicalDpiY() : 96;
    const double points = t.pointSize * 254.0 / qMax(1, dpi);
    const QFont &current = painter.font();
    if (current.family() != t.family || current.pointSizeF() != points || current.bold() != t.bold ||
        current.italic() != t.italic) {
        QFont font(t.family);
        font.setPointSizeF(points);
        font.setBold(t.bold);
        font.setItalic(t.italic);
        // No ligatures: the texts stay readable to whoever extracts them.
        font.setStyleStrategy(QFont::StyleStrategy(QFont::PreferOutline | QFont::PreferNoShaping));
        // Laid out unhinted, so that the letters keep their places at any zoom.
        font.setHintingPreference(QFont::PreferNoHinting);
        painter.setFont(font);
    }
    if (painter.pen() != QPen(Qt::black))
        painter.setPen(Qt::black);
    if (painter.backgroundMode() != Qt::TransparentMode)
        painter.setBackgroundMode(Qt::TransparentMode);
    const QTransform saved = painter.worldTransform();
    // The text box in the item's own turned frame: the text runs along its
    // width from the left, its letters' tops at its top.
    const int angle = ((t.angle % 3600) + 3600) % 3600;
    QPointF origin = t.rect.topLeft();
    QSizeF box = t.rect.size();
    if (angle == 2700) {
        origin = t.rect.topRight();
        box.transpose();
    } else if (angle == 900) {
        origin = t.rect.bottomLeft();
        box.transpose();
    } else if (angle == 1800) {
        origin = t.rect.bottomRight();
    }
    painter.translate(origin);
    painter.rotate(-angle / 10.0);
    painter.drawText(QRectF(QPointF(0, 0), box), Qt::AlignLeft | Qt::AlignTop | Qt::TextSingleLine, t.text);
    painter.setWorldTransform(saved);
}

QPicture recordPage(const QList<PrintedText> &texts, const QSizeF &pageSize, const QColor &bandColor, double bandHeight)
{
    QPicture picture;
    QPainter painter(&picture);
    // The band may reach past the page's end; what lies beyond is not printed.
    const QRectF band(0, 0, pageSize.width(), qMin(bandHeight, pageSize.height()));
    painter.fillRect(band, bandColor);
    for (const PrintedText &t : texts)
        drawText(painter, t);
    painter.end();
    picture.setBoundingRect(QRect(0, 0, qCeil(pageSize.width()), qCeil(pageSize.height())));
    return picture;
}

Report::Report(QObject *parent) : QObject(parent) {}

TQRStandardPreview *Report::previewWindow() const
{
    return qobject_cast<TQRStandardPreview *>(preview_.data());
}

Report::~Report()
{
    if (preview_)
        delete preview_.data();
}

QString Report::fieldOf(const QString &expression) const
{
    const qsizetype dot = expression.indexOf(QLatin1Char('.'));
    return dot < 0 ? expression : expression.mid(dot + 1);
}

void Report::stopGeneration()
{
    ++generation_;
    generating_ = false;
}

void Report::clearPages()
{
    ++generation_;
    generating_ = false;
    pages_.clear();
}

ReportPage Report::buildPage() const
{
    ReportPage page;
    for (const TextItem &item : items_) {
        PrintedText t;
        t.rect = item.rect;
        t.text = dataset_->fieldText(fieldOf(item.expression));
        t.family = item.font.family();
        t.pointSize = item.font.pointSizeF() > 0 ? item.font.pointSizeF() : 10;
        t.bold = item.font.bold();
        t.italic = item.font.italic();
        t.angle = item.angle;
        page.texts.append(t);
    }
    page.picture = std::make_shared<const QPicture>(recordPage(page.texts, pageSize_, bandColor_, bandHeight_));
    return page;
}

void Report::generate()
{
    clearPages();
    if (!dataset_ || !dataset_->isOpen())
        return;
    for (dataset_->first(); !dataset_->eof(); dataset_->next()) {
        beforePrint();
        pages_.append(buildPage());
    }
    emit pageAdded(pageCount());
    emit finished();
}

void Report::startGeneration(int pagesPerStep)
{
    clearPages();
    if (!dataset_ || !dataset_->isOpen() || dataset_->isEmpty()) {
        QTimer::singleShot(0, this, [this, gen = generation_] {
            if (gen == generation_)
                emit finished();
        });
        return;
    }
    generating_ = true;
    dataset_->first();
    const quint64 gen = generation_;
    QTimer::singleShot(0, this, [this, gen, pagesPerStep] {
        if (gen == generation_)
            generateStep(pagesPerStep);
    });
}

void Report::generateStep(int pagesPerStep)
{
    if (!dataset_) {
        generating_ = false;
        emit finished();
        return;
    }
    for (int i = 0; i < pagesPerStep && !dataset_->eof(); ++i) {
        beforePrint();
        pages_.append(buildPage());
        dataset_->next();
    }
    const quint64 gen = generation_;
    emit pageAdded(pageCount());
    if (gen != generation_)
        return; // the pages were replaced meanwhile
    if (dataset_->eof()) {
        generating_ = false;
        emit finished();
        return;
    }
    QTimer::singleShot(0, this, [this, gen, pagesPerStep] {
        if (gen == generation_)
            generateStep(pagesPerStep);
    });
}

int pictureResolution()
{
    static const int dpi = QPicture().logicalDpiY();
    return dpi;
}

void Report::paintPage(QPainter &painter, int index, double scale) const
{
    if (index < 0 || index >= pages_.size())
        return;
    const ReportPage &page = pages_.at(index);
    painter.save();
    painter.scale(scale, scale);
    // A picture sizes its fonts for the resolution it was recorded at; a
    // device of another resolution, and a page without a picture, get the
    // page drawn from its texts.
    if (!painter.device() || painter.device()->logicalDpiY() == pictureResolution()) {
        // A page read from a file is recorded for the moment, not kept.
        if (page.picture)
            painter.drawPicture(0, 0, *page.picture);
        else
            painter.drawPicture(0, 0, recordPage(page.texts, pageSize_, Qt::white, pageSize_.height()));
    } else {
        // Pages read from a report file are white sheets (as recorded above).
        const QColor band = page.picture ? bandColor_ : QColor(Qt::white);
        const double bandHeight = page.picture ? bandHeight_ : pageSize_.height();
        painter.fillRect(QRectF(0, 0, pageSize_.width(), qMin(bandHeight, pageSize_.height())), band);
        for (const PrintedText &t : page.texts)
            drawText(painter, t);
    }
    painter.restore();
}

void Report::print(QPrinter &printer, int first, int last)
{
    first = qMax(1, first);
    last = qMin(pageCount(), last);
    if (first > last)
        return;
    printer.setDocName(title_);
    printer.setCopyCount(copies);
    printer.setCollateCopies(collate);
    printer.setResolution(pictureResolution());
    QPainter painter;
    if (!painter.begin(&printer))
        throw ReportError(QStringLiteral("The printer could not be started"));
    const double scale = printer.resolution() / 254.0;
    for (int p = first; p <= last; ++p) {
        if (p > first)
            printer.newPage();
        paintPage(painter, p - 1, scale);
    }
    painter.end();
}

void Report::preview()
{
    if (preview_)
        delete preview_.data();
    auto *window = new TQRStandardPreview(this, previewIniFile);
    preview_ = window;
    window->setAttribute(Qt::WA_DeleteOnClose);
    window->show();
    startGeneration();
    modalDialogs().runWindow(*window);
    if (preview_) {
        preview_->close();
        delete preview_.data();
    }
}

} // namespace envelopes
