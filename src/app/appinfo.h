#pragma once
// What the program says about itself: name, version, notice, web site.
#include <QString>

namespace app {

inline const QString kProductName = QStringLiteral("Pellamy");
inline const QString kVersionText = QStringLiteral("1.01");
inline const QString kNotice = QStringLiteral("Copyright (c) 2026 the Pellamy developers");
inline const QString kWebSite = QStringLiteral("https://pellamy.example.org/");

} // namespace app
