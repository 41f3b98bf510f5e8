/*
 * Stores window rectangles and pane widths in QSettings, and opens or raises single windows.
 * showOrOpen runs keepGeometry on the options before it builds the window, so a new window can get
 * its old rectangle back. Each access makes a short-lived QSettings object, which takes its names
 * from the application.
 */
#include "app/shell/windows.h"

#include <QSettings>

#include <optional>
#include <string>

#include "app/common/services.h"

namespace ostrel::app {

void keepGeometry(ui::WindowOptions& o) {
  o.restore = [](const std::string& key) -> std::optional<QRect> {
    QVariant v = QSettings().value(QString::fromStdString("geometry/" + key));
    if (!v.isValid()) return std::nullopt;
    QRect r = v.toRect();
    // An empty or inverted rectangle counts as nothing stored.
    if (!r.isValid()) return std::nullopt;
    return r;
  };
  o.save = [](const std::string& key, const QRect& r) {
    QSettings().setValue(QString::fromStdString("geometry/" + key), r);
  };
}

float keptPaneWidth(const std::string& key, float fallback) {
  bool ok = false;
  float w = QSettings().value(QString::fromStdString("panes/" + key)).toFloat(&ok);
  // A missing or non-numeric value leaves ok false; 0.5, 20000 or NaN fails the range test. All
  // give fallback.
  return ok && w >= 1 && w <= 10000 ? w : fallback;
}

void keepPaneWidth(const std::string& key, float width) {
  QSettings().setValue(QString::fromStdString("panes/" + key), static_cast<double>(width));
}

bool showOrOpen(std::unique_ptr<ui::Window>& win, uint64_t& opened, ui::WindowOptions o,
                std::function<void(uint64_t)> onClose, const ui::Builder& build) {
  if (win) {
    win->Show();
    win->Raise();
    return false;
  }
  uint64_t id = ++opened;
  keepGeometry(o);
  // The number is captured by value: with opened at 4 this window reports 5, even after a later
  // opening makes it 6.
  if (onClose) o.onClose = [onClose = std::move(onClose), id] { onClose(id); };
  win = std::make_unique<ui::Window>(std::move(o), build);
  win->Show();
  return true;
}

void showMainWindow(Services& s) {
  // The closure holds s by reference, so s must still exist when it runs.
  s.update([&s] {
    if (!s.win) return;
    s.win->Show();
    s.win->Raise();
  });
}

}  // namespace ostrel::app
