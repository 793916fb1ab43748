#pragma once
// The report engine: a banded report bound to a dataset. The detail band
// prints once per record, each record on a page of its own; its text items
// print an expression ("qry.Field") of the record in a font, rotated by an
// angle. Generated pages are recorded once as resolution-independent
// pictures (QPicture) together with the text items they hold, and from there
// drawn in the preview, printed, saved to a report file and exported.
//
// Units: lengths are in tenths of a millimetre, angles in tenths of a
// degree counter-clockwise, as the report definitions give them.
#include "envelopes/printsettings.h"

#include <QColor>
#include <QFont>
#include <QIODevice>
#include <QList>
#include <QObject>
#include <QPicture>
#include <QPointer>
#include <QRectF>
#include <QSizeF>
#include <QWidget>
#include <QString>
#include <functional>
#include <memory>
#include <stdexcept>

class QPainter;
class QPagedPaintDevice;
class QPrinter;

namespace store {
class Dataset;
}

namespace envelopes {

class TQRStandardPreview;

class ReportError : public std::runtime_error {
public:
    explicit ReportError(const QString &message);
    QString message() const { return QString::fromUtf8(what()); }
};

// One text item of a band: where it sits on the band, what it prints and how.
struct TextItem {
    QRectF rect;        // on the band, tenths of a millimetre
    QString expression; // "qry.A1": the dataset's field after the dot
    QFont font;         // point size as printed
    int angle = 0;      // tenths of a degree, counter-clockwise
};

// A text item as printed on one page.
struct PrintedText {
    QRectF rect;
    QString text;
    QString family;
    double pointSize = 10;
    bool bold = false;
    bool italic = false;
    int angle = 0;
    bool operator==(const PrintedText &) const = default;
};

struct ReportPage {
    // The page recorded, drawn in tenths of a millimetre. Pages read from a
    // report file keep none: they are recorded from their texts each time
    // they are drawn, so that an empty page costs next to nothing.
    std::shared_ptr<const QPicture> picture;
    QList<PrintedText> texts; // what the page shows, also for the text exports
};

// Records a page's texts into its picture.
QPicture recordPage(const QList<PrintedText> &texts, const QSizeF &pageSize, const QColor &bandColor,
                    double bandHeight);
// Draws one printed text with a painter whose unit is a tenth of a millimetre.
void drawText(QPainter &painter, const PrintedText &text);
// The resolution pages are recorded at: devices of this resolution play the
// pictures back as they are.
int pictureResolution();

// The export formats, in the order of the export dialog's types 2 to 9.
enum class ExportKind { Pdf, Xml, Excel, Html, Metafile, Csv, Text, Rtf };

class Report : public QObject {
    Q_OBJECT
public:
    explicit Report(QObject *parent = nullptr);
    ~Report() override;

    // --- definition -------------------------------------------------------
    void setDataset(store::Dataset *dataset) { dataset_ = dataset; }
    store::Dataset *dataset() const { return dataset_; }
    QString title() const { return title_; }
    void setTitle(const QString &title) { title_ = title; }
    QSizeF pageSize() const { return pageSize_; } // tenths of a millimetre
    void setPageSize(const QSizeF &size) { pageSize_ = size; }
    double bandHeight() const { return bandHeight_; }
    void setBandHeight(double height) { bandHeight_ = height; }
    QColor bandColor() const { return bandColor_; }
    void setBandColor(const QColor &color) { bandColor_ = color; }
    QList<TextItem> &items() { return items_; }
    const QList<TextItem> &items() const { return items_; }
    PrinterSettings printerSettings;
    int copies = 1;
    bool collate = false;

    // --- pages ------------------------------------------------------------
    // Builds every page at once from the dataset's records.
    void generate();
    // Starts building the pages in steps run by the event loop; pageAdded is
    // emitted as pages arrive, finished once the last one is there.
    void startGeneration(int pagesPerStep = 25);
    bool generating() const { return generating_; }
    // Ends a generation under way (the preview closed); the pages so far stay.
    void stopGeneration();
    int pageCount() const { return int(pages_.size()); }
    const ReportPage &page(int index) const { return pages_.at(index); } // from 0
    const QList<ReportPage> &pages() const { return pages_; }
    void clearPages();
    // Draws page `index` (from 0) at `scale` device pixels per tenth of a millimetre.
    void paintPage(QPainter &painter, int index, double scale) const;

    // Prints pages first..last (from 1) on an already set up printer.
    void print(QPrinter &printer, int first, int last);

    // --- report files and exports ------------------------------------------
    // The most pages a report file holds.
    static constexpr int kMaxFilePages = 100000;
    // Writes the pages; throws ReportError on failure.
    void savePages(const QString &fileName) const;
    // Replaces the pages by a report file's; a damaged or foreign file throws
    // ReportError and leaves the pages as they were.
    void loadPages(const QString &fileName);
    // Writes the pages in an export format to a file, which is replaced only
    // when all of it was written; throws ReportError on failure.
    void exportTo(ExportKind kind, const QString &fileName) const;
    // The same to a device; a device that takes less than all of it throws
    // ReportError with the cause.
    void exportTo(ExportKind kind, QIODevice &out) const;

    // --- preview ------------------------------------------------------------
    // Where the preview keeps its window geometry (section "Preview").
    QString previewIniFile;
    // Builds the pages into a new preview window and returns when it closes:
    // the window, shown with its pages being generated, is waited on
    // through the modal seam (ModalDialogs::runWindow in
    // widgets/modaldialogs.h); a window still open after it is closed.
    void preview();
    // The preview window while it is open.
    TQRStandardPreview *previewWindow() const;

signals:
    void pageAdded(int count);
    void finished();

protected:
    // Runs before a record is printed (calculated fields are the dataset's).
    virtual void beforePrint() {}

private:
    ReportPage buildPage() const;
    void generateStep(int pagesPerStep);
    QString fieldOf(const QString &expression) const;

    store::Dataset *dataset_ = nullptr;
    QString title_;
    QSizeF pageSize_{2100, 2970};
    double bandHeight_ = 100;
    QColor bandColor_ = Qt::white;
    QList<TextItem> items_;
    QList<ReportPage> pages_;
    bool generating_ = false;
    quint64 generation_ = 0;
    QPointer<QWidget> preview_;
};

} // namespace envelopes
