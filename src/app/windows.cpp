/*
 * Opens a window at most once per owning pointer and remembers its rectangle in QSettings.
 * showOrOpen installs the geometry callbacks through keepGeometry before the options are moved
 * into the new window.
 */
#include "app/windows.h"

#include <QSettings>

#include <optional>
#include <string>

namespace ostrel::app {

void keepGeometry(ui::WindowOptions& o) {
  o.restore = [](const std::string& key) -> std::optional<QRect> {
    QVariant v = QSettings().value(QString::fromStdString("geometry/" + key));
    if (!v.isValid()) return std::nullopt;
    QRect r = v.toRect();
    // A stored value that is no usable rectangle is treated as absent.
    if (!r.isValid()) return std::nullopt;
    return r;
  };
  o.save = [](const std::string& key, const QRect& r) {
    QSettings().setValue(QString::fromStdString("geometry/" + key), r);
  };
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
  // Without a callback, o.onClose stays as the caller set it.
  if (onClose) o.onClose = [onClose = std::move(onClose), id] { onClose(id); };
  win = std::make_unique<ui::Window>(std::move(o), build);
  win->Show();
  return true;
}

}  // namespace ostrel::app
