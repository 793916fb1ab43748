/*
 * Builds the progress window and its scope guard. The window is a fixed-size, frameless tool
 * window whose whole client area is one panel painting a vertical gradient; the panel holds a 0 to
 * 100 bar and a centred status label. showCancel can later make the window taller, add a Cancel
 * button and centre it again. ProgressWindowScope owns one window through a QPointer: if the
 * window has already been closed, and so deleted, the destructor finds null and does nothing.
 */
#include "app/frmprogress.h"

#include "widgets/windowgeometry.h"

#include <QLabel>
#include <QPainter>
#include <QProgressBar>
#include <QPushButton>

namespace app {

namespace {

constexpr QSize kClientSize(273, 78);
const QColor kGradientTop(193, 199, 207);
const QColor kGradientBottom(180, 186, 197);

class GradientPanel : public QWidget {
public:
    using QWidget::QWidget;

protected:
    // The gradient runs from the panel's top to its current height, so it still fills the panel
    // after showCancel makes the panel taller.
    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        QLinearGradient g(QPointF(0, 0), QPointF(0, height()));
        g.setColorAt(0, kGradientTop);
        g.setColorAt(1, kGradientBottom);
        p.fillRect(rect(), g);
    }
};

} // namespace

TfrmProgress::TfrmProgress(QWidget *parent)
    : QWidget(parent, Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint)
{
    setObjectName(QStringLiteral("frmProgress"));
    // Closing the window deletes it, and any QPointer that holds it becomes null.
    setAttribute(Qt::WA_DeleteOnClose);
    setAccessibleName(QStringLiteral("Progress"));
    QFont f(QStringLiteral("Tahoma"));
    f.setPointSize(8);
    setFont(f);
    setFixedSize(kClientSize);

    pnlBack = new GradientPanel(this);
    pnlBack->setObjectName(QStringLiteral("pnlBack"));
    pnlBack->setGeometry(QRect(QPoint(0, 0), kClientSize));

    ProgressBar = new QProgressBar(pnlBack);
    ProgressBar->setObjectName(QStringLiteral("ProgressBar"));
    ProgressBar->setAccessibleName(QStringLiteral("Progress"));
    ProgressBar->setGeometry(36, 31, 200, 16);
    // Callers pass percentages, so the range is fixed at 0 to 100.
    ProgressBar->setRange(0, 100);
    ProgressBar->setValue(0);
    ProgressBar->setTextVisible(false);
    // The silver scheme: a grey bar on a light trough.
    QPalette silver = ProgressBar->palette();
    silver.setColor(QPalette::Highlight, QColor(150, 156, 168));
    silver.setColor(QPalette::Base, QColor(236, 238, 241));
    ProgressBar->setPalette(silver);

    lblStatus = new QLabel(pnlBack);
    lblStatus->setObjectName(QStringLiteral("lblStatus"));
    lblStatus->setAccessibleName(QStringLiteral("Status"));
    lblStatus->setGeometry(31, 57, 211, 13);
    lblStatus->setAlignment(Qt::AlignHCenter | Qt::AlignVCenter);
    lblStatus->setTextFormat(Qt::PlainText);
    lblStatus->setAttribute(Qt::WA_TranslucentBackground);

    windowgeometry::CentreOnScreen(this, kClientSize);
}

void TfrmProgress::showCancel()
{
    // A second call does nothing: the button and the extra height are added once.
    if (btnCancel)
        return;
    // The extra 34 pixels make room for a 25-pixel button at y 80, below the status line, which
    // ends at 57 + 13 = 70.
    const QSize size(kClientSize.width(), kClientSize.height() + 34);
    setFixedSize(size);
    pnlBack->setGeometry(QRect(QPoint(0, 0), size));
    btnCancel = new QPushButton(QStringLiteral("Cancel"), pnlBack);
    btnCancel->setObjectName(QStringLiteral("btnCancel"));
    // Centred across the width: (273 - 75) / 2 = 99.
    btnCancel->setGeometry((size.width() - 75) / 2, 80, 75, 25);
    btnCancel->show();
    windowgeometry::CentreOnScreen(this, size);
}

ProgressWindowScope::ProgressWindowScope(QWidget *parent) : window_(new TfrmProgress(parent)) {}

ProgressWindowScope::~ProgressWindowScope()
{
    // Deleting the QPointer's data is a no-op when the window is already gone.
    delete window_.data();
}

} // namespace app
