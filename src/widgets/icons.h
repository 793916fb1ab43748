#pragma once
// The pictures of the program's toolbar and dialog buttons.
//
// Every picture has a meaning (Picture) and up to three sources, tried in
// this order:
//   1. the desktop's icon theme, under the freedesktop names that fit;
//   2. the style's standard picture, where the style has one that fits;
//   3. a picture drawn by the program, in the manner of the program's own
//      icon (blue ink on a cream card, green for adding, orange for editing,
//      red for removing).
// The drawn pictures are painted at the size and pixel density they are
// shown at (16, 20, 24, 32 pixels or any other; twice that on a
// high-density screen), so they are never scaled from another size. So a
// button shows a picture in every environment, a bare desktop included.
#include <QIcon>
#include <QList>
#include <QString>
#include <QStringList>
#include <QStyle>

namespace icons {

enum class Picture {
    // Main window toolbar and grid menu.
    NewContact,
    EditContact,
    DeleteContact,
    PrintEnvelope,
    SortContacts,
    Email,
    WebSite,
    // Rows of a list (notes, lookup lists) and the lookup-list buttons.
    NewRow,
    EditRow,
    DeleteRow,
    LookupList,
    // Sort dialog.
    MoveForward,
    MoveBack,
    MoveUp,
    MoveDown,
    // Print preview.
    Print,
    LoadReport,
    ExportReport,
    FirstPage,
    PriorPage,
    NextPage,
    LastPage,
    ZoomIn,
    ZoomOut,
};

// Every picture, in declaration order (for tests and looking at them).
const QList<Picture> &allPictures();

// Where a picture comes from.
struct PictureSource {
    QStringList themeNames;                                  // tried in order; may be empty
    QStyle::StandardPixmap standard = QStyle::SP_CustomBase; // SP_CustomBase: none
};
PictureSource pictureSource(Picture picture);

enum class Origin { Theme, Style, Drawn };

// The picture for a button: the theme's icon, else the style's standard
// picture, else the drawn one. Needs a QApplication. `origin`, when given,
// tells which source answered.
QIcon picture(Picture picture, Origin *origin = nullptr);

// The picture drawn by the program, whatever the desktop offers.
QIcon drawnPicture(Picture picture);

} // namespace icons
