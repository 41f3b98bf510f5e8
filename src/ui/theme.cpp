#include "ui/theme.h"

#include <QApplication>
#include <QPalette>
#include <QWidget>

#include "ui/element.h"

namespace ostrel::ui {
namespace {

std::function<Theme()>& source() {
  static std::function<Theme()> s;
  return s;
}

Theme& current() {
  static Theme t = Theme::Light();
  return t;
}

bool& loaded() {
  static bool l = false;
  return l;
}

}  // namespace

Theme SystemTheme() {
  if (!qApp) return Theme::Light();
  QPalette p = QApplication::palette();
  QColor hi = p.color(QPalette::Highlight);
  Rgba accent{static_cast<uint8_t>(hi.red()), static_cast<uint8_t>(hi.green()), static_cast<uint8_t>(hi.blue()), 255};
  bool dark = p.color(QPalette::Window).lightness() < 128;
  return dark ? Theme::Dark(accent) : Theme::Light(accent);
}

const Theme& CurrentTheme() {
  if (!loaded()) {
    current() = source() ? source()() : SystemTheme();
    loaded() = true;
  }
  return current();
}

void SetThemeSource(std::function<Theme()> s) {
  source() = std::move(s);
  RefreshTheme();
}

void RefreshTheme() {
  loaded() = false;
  CurrentTheme();
  if (!qApp) return;
  for (QWidget* w : QApplication::allWidgets()) {
    if (auto* e = qobject_cast<Element*>(w)) e->Repaint();
  }
}

}  // namespace ostrel::ui
