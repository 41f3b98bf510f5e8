// The current theme: light or dark colours for the roles, resolved when
// painting. By default it follows the system appearance (Qt 6.4 has no
// colour-scheme hint: a dark window colour in the palette means dark, and the
// palette's highlight is the accent); tests inject their own source.
#pragma once

#include <QColor>
#include <QPalette>

#include <functional>

#include "ui/core/reactive.h"
#include "ui/core/style.h"

namespace ostrel::ui {

const Theme& CurrentTheme();
// The same, read as a reactive value: a memo or effect that reads it runs
// again once the theme changes. UI thread only.
const Theme& TrackedTheme();
// Replaces the theme source (nullptr: the system's) and repaints every element.
void SetThemeSource(std::function<Theme()> source);
// The theme derived from the application palette.
Theme SystemTheme();
// Reads the source again and repaints every element (on a palette change).
void RefreshTheme();

inline QColor ToQColor(Rgba c) { return QColor(c.r, c.g, c.b, c.a); }

// base with the current theme's colours for Qt's own widgets (native
// fields, menus, the menu bar). transparentBase: the field's background is
// drawn by its element.
QPalette ThemePalette(QPalette base, bool transparentBase = false);

}  // namespace ostrel::ui
