// Screenshots of views in the light and the dark theme, written to the build
// folder for a person to look at (never compared by pixels).
#pragma once

#include <QDir>

#include <functional>
#include <string>

#include "ui/testing/harness.h"
#include "ui/theme.h"

#ifndef OSTREL_RENDER_SHOT_DIR
#define OSTREL_RENDER_SHOT_DIR "."
#endif

namespace ostrel::render {

// Runs shoot once per theme with a fresh harness in that theme, the folder
// to write into and the theme's name ("light" or "dark").
inline void InBothThemes(
    const std::function<void(ui::Harness& h, const std::string& dir, const std::string& mode)>& shoot) {
  const std::string dir = OSTREL_RENDER_SHOT_DIR;
  QDir().mkpath(QString::fromStdString(dir));
  for (bool dark : {false, true}) {
    ui::Harness h;
    h.SetTheme(dark ? ui::Theme::Dark() : ui::Theme::Light());
    shoot(h, dir, dark ? "dark" : "light");
  }
}

}  // namespace ostrel::render
