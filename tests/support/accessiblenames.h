#pragma once
// Every control of a window must carry a name a screen reader can announce.
#include <QStringList>

class QWidget;

// The object names of the controls in `window` whose accessible name is empty.
QStringList controlsWithoutAccessibleName(QWidget *window);
