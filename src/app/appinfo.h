#pragma once
// What the program says about itself: name, version, notice, web site.
#include "app/version.h"

#include <QString>

namespace app {

inline const QString kProductName = QStringLiteral("Pellamy");
inline const QString kVersionText = QStringLiteral(PELLAMY_VERSION);
// The desktop entry's name without ".desktop"; also the icon's name.
inline const QString kAppId = QStringLiteral(PELLAMY_APP_ID);
inline const QString kNotice = QStringLiteral("Copyright (c) 2026 the Pellamy developers");
inline const QString kWebSite = QStringLiteral("https://pellamy.example.org/");

} // namespace app
