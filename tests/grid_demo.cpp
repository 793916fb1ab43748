// grid_demo [contacts] [seconds] [shot.png]: shows the contact list of a fresh
// sample database in a DataGrid dressed like the main window's grid, with the
// fourth row selected and a sort picture on the first title. Quits after the
// given seconds (default 5), first saving a picture of the window when a file
// name is given. For looking at the grid under xvfb-run.
#include "contacts/datagrid.h"
#include "sample.h"
#include "store/engine.h"
#include "store/schema.h"

#include <QApplication>
#include <QDir>
#include <QFontDatabase>
#include <QPainter>
#include <QPolygon>
#include <QTemporaryDir>
#include <QTimer>

using contacts::DataGrid;

namespace {

// An orange arrow with a black digit, pointing up or down; or nothing.
QIcon arrow(int digit, bool up)
{
    // The pixmap starts transparent, so a digit of 0 or less gives an empty icon of the same 16×16
    // size.
    QPixmap pm(16, 16);
    pm.fill(Qt::transparent);
    if (digit > 0) {
        QPainter p(&pm);
        p.setRenderHint(QPainter::Antialiasing);
        p.setBrush(QColor(255, 140, 0));
        p.setPen(Qt::NoPen);
        // The up arrow has its point at the top and its wide base at y 14. The down arrow is wide
        // at y 2 and points down.
        const QPolygon shape = up ? QPolygon({QPoint(8, 1), QPoint(15, 14), QPoint(1, 14)})
                                  : QPolygon({QPoint(1, 2), QPoint(15, 2), QPoint(8, 15)});
        p.drawPolygon(shape);
        p.setPen(Qt::black);
        QFont f = p.font();
        f.setPixelSize(8);
        f.setBold(true);
        p.setFont(f);
        // The digit box is moved toward the arrow's wide end: y 5 to 15 for an up arrow, y 2 to 12
        // for a down one.
        p.drawText(QRect(0, up ? 5 : 2, 16, 10), Qt::AlignCenter, QString::number(digit));
    }
    return QIcon(pm);
}

} // namespace

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    // If a font file is missing, addApplicationFont just fails, and a "Tahoma" request falls back
    // to another family.
    for (const char *file : {"tahoma.ttf", "tahomabd.ttf"})
        QFontDatabase::addApplicationFont(QStringLiteral("/usr/share/wine/fonts/") + QLatin1String(file));
    // toInt gives 0 for text that is not a number, so a bad count makes an empty list and bad
    // seconds make the demo quit at once.
    const int contacts = argc > 1 ? QString::fromLocal8Bit(argv[1]).toInt() : 300;
    const int seconds = argc > 2 ? QString::fromLocal8Bit(argv[2]).toInt() : 5;
    const QString shot = argc > 3 ? QString::fromLocal8Bit(argv[3]) : QString();

    QTemporaryDir tmp;
    // The database is created in a "data" subfolder of the temporary folder, which is removed when
    // main returns.
    const QString dir = tmp.filePath(QStringLiteral("data"));
    store::createDatabase(dir);
    store::Database db;
    db.setDirectory(dir);
    db.connect();
    sample::fill(db, contacts);

    store::QueryDataset list(db);
    list.setSql({QStringLiteral("SELECT *"),
                 QStringLiteral("FROM Contact LEFT OUTER JOIN City ON Contact.CityID = City.CityID"),
                 QStringLiteral("LEFT OUTER JOIN State ON Contact.StateID = State.StateID"),
                 QStringLiteral("LEFT OUTER JOIN Postal ON Contact.PostalID = Postal.PostalID"),
                 QStringLiteral("LEFT OUTER JOIN Category ON Contact.CategoryID = Category.CategoryID"),
                 QStringLiteral("ORDER BY Contact.BusinessName ASC")});

    DataGrid grid;
    grid.setWindowTitle(QStringLiteral("DataGrid"));
    QFont font(QStringLiteral("Tahoma"), 9);
    grid.setCellFont(font);
    grid.setTitleFont(font);
    grid.setBackgroundColor(Qt::white);
    grid.setAlternateRowColor(QColor(255, 251, 240));
    grid.setTitleColor(QColor(193, 198, 207));
    grid.setTitleButtons(true);
    // Each entry is separated by tabs into the field name, a width, the title text, and a final
    // "F".
    grid.setColumnList({QStringLiteral("BusinessName\t20\tBusiness Name\tF"),
                        QStringLiteral("LastName\t12\tLast Name\tF"), QStringLiteral("FirstName\t12\tFirst Name\tF"),
                        QStringLiteral("Address1\t20\tAddress 1\tF"), QStringLiteral("City\t14\tCity\tF"),
                        QStringLiteral("State\t8\tState\tF"), QStringLiteral("PostalCode\t10\tPostal Code\tF"),
                        QStringLiteral("Email\t24\tEmail\tF"), QStringLiteral("Home\t13\tHome\tF")});
    // The list is built as index 2(k−1) for the up arrow with digit k and the next index for the
    // down arrow. So index 0 is the up arrow with "1", index 13 is the down arrow with "7", and
    // index 14 is the empty icon.
    QList<QIcon> images;
    for (int k = 1; k <= 7; ++k)
        images << arrow(k, true) << arrow(k, false);
    images << arrow(0, true);
    grid.setTitleImages(images);
    grid.setTitleImageHandler([](const QString &field, DataGrid::TitleImage &image) {
        image.margin = 2;
        image.placement = DataGrid::TitleImage::Right;
        // BusinessName gets index 0, the up arrow with "1", which matches the query's ORDER BY
        // BusinessName ASC. Every other title gets the empty icon at 14.
        image.index = field == QLatin1String("BusinessName") ? 0 : 14;
    });
    grid.setDataset(&list);
    list.open();
    // Positions count from 0, so moveTo(3) selects the fourth row. With three or fewer rows, the
    // position is left where it is.
    if (list.recordCount() > 3)
        list.moveTo(3);
    grid.resize(1000, 480);
    grid.show();

    // The picture is taken before quit, while the window is still shown. The lambda captures grid
    // and shot by reference, which holds because exec runs inside main.
    QTimer::singleShot(seconds * 1000, &app, [&] {
        if (!shot.isEmpty())
            grid.grab().save(shot);
        app.quit();
    });
    return app.exec();
}
