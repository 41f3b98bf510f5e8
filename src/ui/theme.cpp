/*
 * Keeps one theme for the whole process, computed on first use from the injected source or else
 * the application palette. RefreshTheme drops the cached value, computes it anew, bumps a counter
 * for reactive readers and then updates the widgets; SetThemeSource ends in that same path. The
 * cache, its flag, the source and the counter are unlocked statics, so calls belong on the UI
 * thread.
 */
#include "ui/theme.h"

#include <QApplication>
#include <QMenu>
#include <QMenuBar>
#include <QPalette>
#include <QScrollBar>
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

// Bumped on every refresh, for computations that depend on the theme.
Signal<uint64_t>& serial() {
  static Signal<uint64_t> s{0};
  return s;
}

}  // namespace

Theme SystemTheme() {
  if (!qApp) return Theme::Light();
  QPalette p = QApplication::palette();
  QColor hi = p.color(QPalette::Highlight);
  Rgba accent{static_cast<uint8_t>(hi.red()), static_cast<uint8_t>(hi.green()), static_cast<uint8_t>(hi.blue()), 255};
  // Lightness runs from 0 to 255: a window grey of 32 gives dark, 240 light, and exactly 128
  // light.
  bool dark = p.color(QPalette::Window).lightness() < 128;
  return dark ? Theme::Dark(accent) : Theme::Light(accent);
}

// The reference is to the cache itself, which a refresh overwrites in place.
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

const Theme& TrackedTheme() {
  // Read only to subscribe the running memo or effect; the number itself is not used.
  serial().Get();
  return CurrentTheme();
}

void RefreshTheme() {
  loaded() = false;
  CurrentTheme();
  // Set comes after the reload so that dependents it wakes find the new theme. Peek reads without
  // subscribing the caller to the counter it changes.
  serial().Set(serial().Peek() + 1);
  if (!qApp) return;
  for (QWidget* w : QApplication::allWidgets()) {
    if (auto* e = qobject_cast<Element*>(w)) e->Repaint();
    // Qt's own menus, bars and scroll bars are painted from their palettes.
    if (qobject_cast<QMenuBar*>(w) || qobject_cast<QMenu*>(w) || qobject_cast<QScrollBar*>(w))
      w->setPalette(ThemePalette(w->palette()));
  }
}

// Works on a copy; colour roles not set here keep the caller's values.
QPalette ThemePalette(QPalette pal, bool transparentBase) {
  const Theme& t = CurrentTheme();
  auto c = [&](Role r, int pct = 100) { return ToQColor(t.Resolve(Color(r, pct))); };
  for (QPalette::ColorGroup g : {QPalette::Active, QPalette::Inactive, QPalette::Disabled}) {
    pal.setColor(g, QPalette::Window, c(Role::Surface));
    pal.setColor(g, QPalette::WindowText, c(Role::Text));
    pal.setColor(g, QPalette::Base, transparentBase ? QColor(Qt::transparent) : c(Role::Surface));
    pal.setColor(g, QPalette::AlternateBase, c(Role::Background));
    pal.setColor(g, QPalette::Text, c(Role::Text));
    pal.setColor(g, QPalette::Button, c(Role::Surface));
    pal.setColor(g, QPalette::ButtonText, c(Role::Text));
    pal.setColor(g, QPalette::PlaceholderText, c(Role::SecondaryText));
    pal.setColor(g, QPalette::Highlight, c(Role::Accent));
    pal.setColor(g, QPalette::HighlightedText, c(Role::OnAccent));
    pal.setColor(g, QPalette::Light, c(Role::Border));
    pal.setColor(g, QPalette::Mid, c(Role::Border));
    pal.setColor(g, QPalette::Dark, c(Role::Border));
  }
  // Must follow the loop, which gave the disabled group the normal text colours.
  pal.setColor(QPalette::Disabled, QPalette::Text, c(Role::SecondaryText));
  pal.setColor(QPalette::Disabled, QPalette::ButtonText, c(Role::SecondaryText));
  pal.setColor(QPalette::Disabled, QPalette::WindowText, c(Role::SecondaryText));
  // Disabled menu texts are etched with the light colour: the surface hides it.
  pal.setColor(QPalette::Disabled, QPalette::Light, c(Role::Surface));
  return pal;
}

}  // namespace ostrel::ui
