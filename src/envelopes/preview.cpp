/*
 * Shows a Report's pages in a window and lets the user page through, zoom, print, save, load and
 * export them. PreviewPage, inside the scroll area, reads the owner's page number and zoom and has
 * the report paint that page, scaled from tenths of a millimetre to pixels. Pages arrive through
 * the report's pageAdded and finished signals: the first arrival sets page 1, and the end of
 * generation fits the zoom to the view. page_ is 1-based, with 0 meaning no page yet; paging keys
 * reach handleKey through an application-wide event filter.
 */
#include "envelopes/preview.h"

#include "envelopes/report.h"
#include "widgets/icons.h"
#include "util/iniplus.h"
#include "util/messages.h"
#include "widgets/printdialogs.h"
#include "widgets/windowgeometry.h"

#include <QApplication>
#include <QCloseEvent>
#include <QCoreApplication>
#include <QFileInfo>
#include <QKeyEvent>
#include <QPainter>
#include <QPrinter>
#include <QScrollBar>
#include <QStatusBar>
#include <QStyle>
#include <QToolButton>
#include <QVBoxLayout>

namespace envelopes {

namespace {
constexpr int kToolbarHeight = 31;
constexpr int kButtonSize = 27;
// Size the window starts at; it is also handed to the geometry restore, and used for centring when
// no ini file is named.
const QSize kBuiltInSize(798, 572);

} // namespace

PreviewPage::PreviewPage(TQRStandardPreview *owner) : QWidget(), owner_(owner)
{
    // paintEvent fills its whole rect white first, so Qt need not erase the background.
    setAttribute(Qt::WA_OpaquePaintEvent);
}

QSize PreviewPage::sizeHint() const
{
    // Page size at 100% times the zoom, rounded up: a 210 by 297 mm page at 96 dpi is about 794 by
    // 1123 pixels, so at zoom 150 the hint is 1191 by 1684.
    const QSizeF s = owner_->pageSizeAt100() * owner_->zoom() / 100.0;
    return QSize(qCeil(s.width()), qCeil(s.height()));
}

void PreviewPage::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.fillRect(rect(), Qt::white);
    Report *report = owner_->report();
    // With no report, or page_ still 0, the page stays blank white.
    if (!report || owner_->pageNumber() < 1)
        return;
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::TextAntialiasing);
    // Report units are tenths of a millimetre, 254 to the inch, so this turns them into device
    // pixels at the current zoom; page numbers are 1-based while paintPage takes a 0-based index.
    const double scale = logicalDpiX() / 254.0 * owner_->zoom() / 100.0;
    report->paintPage(p, owner_->pageNumber() - 1, scale);
    // The grey border is drawn last so the page content cannot cover it.
    p.setPen(Qt::gray);
    p.drawRect(rect().adjusted(0, 0, -1, -1));
}

TQRStandardPreview::TQRStandardPreview(Report *report, const QString &iniFileName, QWidget *parent)
    : QWidget(parent, Qt::Window | Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowMinimizeButtonHint |
                          Qt::WindowCloseButtonHint),
      report_(report), iniFileName_(iniFileName)
{
    setObjectName(QStringLiteral("QRStandardPreview"));
    setWindowTitle(report && !report->title().isEmpty() ? report->title() : QStringLiteral("Print Preview"));
    QFont f(QStringLiteral("Arial"));
    f.setPointSize(8);
    setFont(f);

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

    toolBar = new QWidget(this);
    toolBar->setObjectName(QStringLiteral("ToolBar1"));
    toolBar->setFixedHeight(kToolbarHeight);
    layout->addWidget(toolBar);
    // Buttons sit at fixed spots on the toolbar, which has no layout; the accessible name falls
    // back to the object name without its first three characters when the hint is empty.
    auto button = [this](const char *name, int x, const QIcon &icon, const QString &hint,
                         void (TQRStandardPreview::*slot)()) {
        auto *b = new QToolButton(toolBar);
        b->setObjectName(QLatin1String(name));
        b->setGeometry(x, 2, kButtonSize, kButtonSize);
        b->setIcon(icon);
        b->setAutoRaise(true);
        b->setToolTip(hint);
        b->setAccessibleName(hint.isEmpty() ? QLatin1String(name).mid(3) : hint);
        connect(b, &QToolButton::clicked, this, slot);
        return b;
    };
    // The x positions step by 28 pixels, with wider gaps between the file, paging and zoom groups.
    btnPrint = button("btnPrint", 2, icons::picture(icons::Picture::Print), QStringLiteral("Print Report"),
                      &TQRStandardPreview::PrintClick);
    btnLoad = button("btnLoad", 30, icons::picture(icons::Picture::LoadReport), QStringLiteral("Load Report"),
                     &TQRStandardPreview::LoadClick);
    btnExport = button("btnExport", 58, icons::picture(icons::Picture::ExportReport),
                       QStringLiteral("Export Report to File"), &TQRStandardPreview::ExportClick);
    btnFirst = button("btnFirst", 101, icons::picture(icons::Picture::FirstPage), QStringLiteral("Go to First Page"),
                      &TQRStandardPreview::FirstClick);
    btnPrior = button("btnPrior", 129, icons::picture(icons::Picture::PriorPage), QStringLiteral("Go to Prior Page"),
                      &TQRStandardPreview::PriorClick);
    btnNext = button("btnNext", 157, icons::picture(icons::Picture::NextPage), QStringLiteral("Go to Next Page"),
                     &TQRStandardPreview::NextClick);
    btnLast = button("btnLast", 185, icons::picture(icons::Picture::LastPage), QStringLiteral("Go to Last Page"),
                     &TQRStandardPreview::LastClick);
    btnZoomIn = button("btnZoomIn", 243, icons::picture(icons::Picture::ZoomIn), QStringLiteral("Zoom In"),
                       &TQRStandardPreview::ZoomInClick);
    btnZoomOut = button("btnZoomOut", 271, icons::picture(icons::Picture::ZoomOut), QStringLiteral("Zoom Out"),
                        &TQRStandardPreview::ZoomOutClick);

    // The scroll area does not resize pageView; setZoom and pagesArrived resize it from its
    // sizeHint, and the centre alignment keeps a page smaller than the view in the middle.
    scrollBox = new QScrollArea(this);
    scrollBox->setObjectName(QStringLiteral("QRPreview"));
    scrollBox->setBackgroundRole(QPalette::Dark);
    scrollBox->setAlignment(Qt::AlignCenter);
    scrollBox->horizontalScrollBar()->setTracking(true);
    scrollBox->verticalScrollBar()->setTracking(true);
    pageView = new PreviewPage(this);
    scrollBox->setWidget(pageView);
    layout->addWidget(scrollBox, 1);

    statusBar = new QStatusBar(this);
    statusBar->setSizeGripEnabled(true);
    // Three status panels; statusText goes into the middle one.
    const int widths[3] = {100, 150, 50};
    for (int i = 0; i < 3; ++i) {
        panels[i] = new QLabel(statusBar);
        panels[i]->setFixedWidth(widths[i]);
        panels[i]->setFrameShape(QFrame::Panel);
        panels[i]->setFrameShadow(QFrame::Sunken);
        statusBar->addWidget(panels[i]);
    }
    layout->addWidget(statusBar);

    // With an ini file named, RestoreWindowGeometry reads the "Preview" section; otherwise the
    // window is centred.
    resize(kBuiltInSize);
    if (!iniFileName_.isEmpty()) {
        TIniPlus ini(iniFileName_);
        windowgeometry::RestoreWindowGeometry(this, ini, QStringLiteral("Preview"), kBuiltInSize);
    } else {
        windowgeometry::CentreOnScreen(this, kBuiltInSize);
    }

    // The filter sees key presses for every object in the application, so eventFilter must pick
    // out the ones aimed at this window.
    qApp->installEventFilter(this);
    if (report_) {
        connect(report_, &Report::pageAdded, this, &TQRStandardPreview::pagesArrived);
        connect(report_, &Report::finished, this, &TQRStandardPreview::generationFinished);
        // Pages made before the connections sent no signal, so a report that already has some is
        // picked up here.
        if (report_->pageCount() > 0)
            pagesArrived();
    }
    updateStatus();
    updateButtons();
}

// The filter sits on the whole application and has to be removed with the window.
TQRStandardPreview::~TQRStandardPreview()
{
    qApp->removeEventFilter(this);
}

// The order matters: ExportClick turns the chosen filter's position into the export type, with the
// report file first.
QStringList TQRStandardPreview::exportFilters()
{
    return {QStringLiteral("Report (*.RPT)"),
            QStringLiteral("Adobe Document (*.PDF)"),
            QStringLiteral("XML File (*.XML)"),
            QStringLiteral("Excel File (*.XLS)"),
            QStringLiteral("HTML File (*.HTM)"),
            QStringLiteral("Metafile (*.WMF)"),
            QStringLiteral("Comma Separated File (*.CSV)"),
            QStringLiteral("Text File (*.TXT)"),
            QStringLiteral("RTF File (*.RTF)")};
}

QString TQRStandardPreview::statusText() const
{
    const int count = report_ ? report_->pageCount() : 0;
    return QStringLiteral("Page %1 of %2").arg(page_).arg(count);
}

QSizeF TQRStandardPreview::pageSizeAt100() const
{
    // With no report the page is taken as 2100 by 2970 tenths of a millimetre.
    const QSizeF s = report_ ? report_->pageSize() : QSizeF(2100, 2970);
    return QSizeF(s.width() / 254.0 * logicalDpiX(), s.height() / 254.0 * logicalDpiY());
}

// Numbers outside 1 to the page count are ignored, so with no pages nothing changes; a new page
// starts scrolled to the top left. Callers update the status and the buttons themselves.
void TQRStandardPreview::setPageNumber(int page)
{
    const int count = report_ ? report_->pageCount() : 0;
    if (page < 1 || page > count)
        return;
    page_ = page;
    scrollBox->horizontalScrollBar()->setValue(0);
    scrollBox->verticalScrollBar()->setValue(0);
    pageView->update();
}

void TQRStandardPreview::setZoom(int zoom)
{
    // Values outside kMinZoom to kMaxZoom are dropped, a fitZoom result beyond them included.
    if (zoom < kMinZoom || zoom > kMaxZoom)
        return;
    zoom_ = zoom;
    pageView->resize(pageView->sizeHint());
    pageView->update();
}

// Fits 95% of the viewport on both sides and takes the smaller zoom: a 600 by 500 viewport and a
// page of 794 by 1123 pixels give 72 by width and 42 by height, so 42.
int TQRStandardPreview::fitZoom() const
{
    const QSizeF page = pageSizeAt100();
    const QSize view = scrollBox->viewport()->size();
    // An empty page size would mean dividing by zero, so the current zoom is kept.
    if (page.isEmpty())
        return zoom_;
    const int byWidth = qRound(view.width() / page.width() * 95);
    const int byHeight = qRound(view.height() / page.height() * 95);
    return qMin(byWidth, byHeight);
}

void TQRStandardPreview::pagesArrived()
{
    // Only the first arrival moves to page 1 and sizes the page view; later pages only refresh the
    // count and the buttons.
    if (page_ == 0 && report_ && report_->pageCount() > 0) {
        page_ = 1;
        pageView->resize(pageView->sizeHint());
        pageView->update();
    }
    updateStatus();
    updateButtons();
}

void TQRStandardPreview::generationFinished()
{
    pagesArrived();
    // Once all pages are in, the zoom is fitted to the viewport.
    setZoom(fitZoom());
}

void TQRStandardPreview::updateStatus()
{
    panels[1]->setText(statusText());
}

// Only Prior and Next depend on the page, and with no pages both are disabled; First and Last stay
// enabled and rely on setPageNumber ignoring pages out of range.
void TQRStandardPreview::updateButtons()
{
    const int count = report_ ? report_->pageCount() : 0;
    btnPrior->setEnabled(page_ > 1);
    btnNext->setEnabled(page_ < count);
}

void TQRStandardPreview::FirstClick()
{
    // Pending events are processed first, so pages the report added in the meantime are counted.
    QCoreApplication::processEvents();
    setPageNumber(1);
    updateStatus();
    updateButtons();
}

void TQRStandardPreview::PriorClick()
{
    QCoreApplication::processEvents();
    if (page_ > 1)
        setPageNumber(page_ - 1);
    updateStatus();
    updateButtons();
}

void TQRStandardPreview::NextClick()
{
    QCoreApplication::processEvents();
    if (report_ && page_ < report_->pageCount())
        setPageNumber(page_ + 1);
    updateStatus();
    updateButtons();
}

void TQRStandardPreview::LastClick()
{
    QCoreApplication::processEvents();
    if (report_)
        setPageNumber(report_->pageCount());
    updateStatus();
    updateButtons();
}

void TQRStandardPreview::ZoomInClick()
{
    QCoreApplication::processEvents();
    setZoom(zoom_ + 10);
}

void TQRStandardPreview::ZoomOutClick()
{
    QCoreApplication::processEvents();
    // Stops at 10 so this button never asks for zero or less; setZoom still applies its own
    // bounds.
    if (zoom_ > 10)
        setZoom(zoom_ - 10);
}

void TQRStandardPreview::PrintClick()
{
    QCoreApplication::processEvents();
    // Printing is refused while the report is still being generated or has no pages.
    if (!report_ || report_->generating() || report_->pageCount() == 0)
        return;
    PrintDialogState state;
    state.fromPage = 1;
    state.toPage = state.maxPage = report_->pageCount();
    QPrinter printer(QPrinter::HighResolution);
    // pageSize is in tenths of a millimetre, and the printer helpers take millimetres.
    const QSizeF pageSizeMm = report_->pageSize() / 10.0;
    applyPrinterSettings(report_->printerSettings, pageSizeMm, printer);
    printer.setDocName(report_->title());
    const bool ok = printDialogs().choosePrint(printer, state, this);
    if (ok) {
        report_->copies = state.copies;
        // Collate is only ever switched on here, never back off.
        if (state.collate)
            report_->collate = true;
        // Picking a printer gives it that printer's paper: the report's
        // goes back on unless the user chose another himself.
        if (!state.paperChosen)
            applyPaper(report_->printerSettings, pageSizeMm, printer);
        else
            printer.setFullPage(true);
        try {
            // Generation is checked again because the print dialog ran an event loop while it was
            // open.
            if (!report_->generating())
                report_->print(printer, state.fromPage, state.toPage);
        } catch (const ReportError &e) {
            messages().error(e.message());
        }
    }
    // printState is reset whether the dialog was confirmed or cancelled.
    printState = PrintDialogState{};
}

QString TQRStandardPreview::saveReport(const QString &fileName)
{
    QString name = fileName;
    // A name without a suffix gets ".rpt": "saved" becomes "saved.rpt", while "saved.old" stays as
    // it is; the name written is returned, and report_ must be set.
    if (QFileInfo(name).suffix().isEmpty())
        name += QStringLiteral(".rpt");
    report_->savePages(name);
    return name;
}

void TQRStandardPreview::ExportClick()
{
    QCoreApplication::processEvents();
    if (!report_)
        return;
    QString filter;
    const QString name = fileDialogs().save(this, exportRequest(), &filter);
    // The type is the number of the filter chosen, 1 for a report file.
    const int type = int(exportFilters().indexOf(filter)) + 1;
    // An unknown filter gives indexOf -1 and so type 0, which is turned away like a cancelled
    // dialog.
    if (name.isEmpty() || type < 1 || type > 9)
        return;
    try {
        // A report file is not written while generation runs, and nothing tells the user so.
        if (type == 1) {
            if (!report_->generating())
                saveReport(name);
        } else {
            // Types 2 to 9 map onto ExportKind 0 to 7 in filter order, PDF first.
            report_->exportTo(ExportKind(type - 2), name);
        }
    } catch (const ReportError &e) {
        messages().error(e.message());
    }
}

FileDialogRequest TQRStandardPreview::exportRequest()
{
    FileDialogRequest r;
    r.title = QStringLiteral("Export Report");
    // ";;" is the separator Qt file dialogs use between filters.
    r.filter = exportFilters().join(QStringLiteral(";;"));
    r.confirmOverwrite = true;
    return r;
}

FileDialogRequest TQRStandardPreview::loadRequest(const QString &startDir)
{
    FileDialogRequest r;
    r.title = QStringLiteral("Load Report");
    r.directory = startDir;
    r.filter = QStringLiteral("Reports (*.RPT)");
    // A name that is not there is answered by the Load command itself
    // (fileMustExist stays off); "saved" finds saved.rpt.
    r.defaultSuffix = QStringLiteral("rpt");
    return r;
}

void TQRStandardPreview::LoadClick()
{
    QCoreApplication::processEvents();
    if (!report_)
        return;
    // The dialog opens in the application's own directory.
    const QString start = QCoreApplication::applicationDirPath();
    const QString name = fileDialogs().open(this, loadRequest(start));
    if (name.isEmpty())
        return;
    // The name is checked here because the dialog does not require an existing file.
    if (!QFileInfo(name).isFile()) {
        messages().error(QStringLiteral("File does not exist"));
        return;
    }
    try {
        report_->loadPages(name);
    } catch (const ReportError &e) {
        messages().error(e.message());
        return;
    }
    // page_ goes back to 0 so pagesArrived treats the loaded pages as a first arrival, moving to
    // page 1 and resizing the view; setPageNumber then scrolls to the top left.
    page_ = 0;
    pagesArrived();
    setPageNumber(1);
    updateStatus();
    // The title shows the loaded file's full path instead of the report title.
    setWindowTitle(QFileInfo(name).absoluteFilePath());
}

void TQRStandardPreview::handleKey(QKeyEvent *key)
{
    // The keypad flag is masked off so Control with keypad Page Up or Page Down still counts as
    // Control alone; Shift or Alt together with Control does not.
    const bool controlAlone = (key->modifiers() & ~Qt::KeypadModifier) == Qt::ControlModifier;
    const int count = report_ ? report_->pageCount() : 0;
    switch (key->key()) {
    case Qt::Key_PageUp:
        // Ctrl+PageUp goes to the first page and Ctrl+PageDown to the last; stepping past either
        // end is ignored by setPageNumber, e.g. PageUp on page 1 asks for page 0.
        setPageNumber(controlAlone ? 1 : page_ - 1);
        break;
    case Qt::Key_PageDown:
        setPageNumber(controlAlone ? count : page_ + 1);
        break;
    case Qt::Key_Home:
        setPageNumber(1);
        break;
    case Qt::Key_End:
        setPageNumber(count);
        break;
    case Qt::Key_Left:
        // Arrow keys scroll the page by one step instead of changing page.
        scrollBox->horizontalScrollBar()->triggerAction(QAbstractSlider::SliderSingleStepSub);
        break;
    case Qt::Key_Right:
        scrollBox->horizontalScrollBar()->triggerAction(QAbstractSlider::SliderSingleStepAdd);
        break;
    case Qt::Key_Up:
        scrollBox->verticalScrollBar()->triggerAction(QAbstractSlider::SliderSingleStepSub);
        break;
    case Qt::Key_Down:
        scrollBox->verticalScrollBar()->triggerAction(QAbstractSlider::SliderSingleStepAdd);
        break;
    default:
        return;
    }
    updateStatus();
}

bool TQRStandardPreview::eventFilter(QObject *watched, QEvent *event)
{
    if (event->type() == QEvent::KeyPress) {
        auto *w = qobject_cast<QWidget *>(watched);
        // Only key presses for this window or its children are taken; the paging keys are consumed
        // so the focused widget does not act on them as well.
        if (w && (w == this || isAncestorOf(w))) {
            auto *key = static_cast<QKeyEvent *>(event);
            switch (key->key()) {
            case Qt::Key_PageUp:
            case Qt::Key_PageDown:
            case Qt::Key_Home:
            case Qt::Key_End:
            case Qt::Key_Left:
            case Qt::Key_Right:
            case Qt::Key_Up:
            case Qt::Key_Down:
                handleKey(key);
                return true;
            default:
                break;
            }
        }
    }
    return QWidget::eventFilter(watched, event);
}

void TQRStandardPreview::closeEvent(QCloseEvent *event)
{
    // closed_ makes saving the geometry and stopping generation happen once, however many close
    // events the window gets.
    if (!closed_) {
        closed_ = true;
        if (!iniFileName_.isEmpty()) {
            // A failed ini write is reported but does not stop the window from closing.
            try {
                TIniPlus ini(iniFileName_);
                windowgeometry::SaveWindowGeometry(this, ini, QStringLiteral("Preview"));
            } catch (const IniWriteError &e) {
                messages().error(e.message());
            }
        }
        // Any generation still running is stopped, and the close event is always accepted.
        if (report_)
            report_->stopGeneration();
    }
    event->accept();
}

} // namespace envelopes
