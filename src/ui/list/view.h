// The scrolling part shared by the virtual list and the virtual grid: a
// viewport with its own scroll bar in which only some rows exist as
// widgets. The row logic (keys, selection, which rows exist) is in the
// templates of list.h; this part owns the widgets, the scroll
// position, wheel, keys and focus.
#pragma once

#include <QWidget>

#include <chrono>
#include <cstdint>
#include <functional>
#include <vector>

#include "ui/controls/shortcuts.h"
#include "ui/element.h"

class QScrollBar;

namespace ostrel::ui {

// Row heights in whole pixels with their prefix sums (a Fenwick tree), so
// offsets of a list of any length cost O(log n) to read and to change.
class RowHeights {
 public:
  // O(n).
  void Assign(std::vector<int> heights);
  size_t Size() const { return h_.size(); }
  int Height(size_t i) const { return h_[i]; }
  // O(log n).
  void Set(size_t i, int h);
  // The sum of the heights before row i (i may be Size()).
  int64_t Top(size_t i) const;
  int64_t Total() const { return Top(h_.size()); }
  // The row that covers offset y: the first whose bottom is past y; Size()
  // when y is at or past the end, 0 for a negative y.
  size_t At(int64_t y) const;

 private:
  std::vector<int> h_;
  std::vector<int64_t> tree_;  // 1-based
};

class VirtualView;

namespace detail {

// The element a row is built into. A left click that no element inside
// takes (buttons take their own) selects the row through its view.
class RowHost : public Element {
  Q_OBJECT

 public:
  RowHost(QWidget* parent, VirtualView* view);
  size_t index = 0;  // the row's position, kept by the view

 protected:
  void mousePressEvent(QMouseEvent* e) override;

 private:
  VirtualView* view_;
  uint8_t mods_ = 0;
};

}  // namespace detail

// Where ScrollTo puts a row.
enum class ScrollAlign : uint8_t { Nearest, Start, Center };

class VirtualView : public Element {
  Q_OBJECT

 public:
  explicit VirtualView(QWidget* parent = nullptr);
  ~VirtualView() override;

  // The view is a leaf of the flex layout: it fills the box it is given and
  // places its rows itself. Its natural height is that of all rows (measured
  // ones and estimates), so it is meant to grow or be sized by its parent.
  bool IsLeaf() const override { return true; }
  bool Scrolls() const override { return true; }
  std::optional<SizeF> MeasureContent(std::optional<float> width) override;
  void LaidOut(SizeF size) override;

  // The scroll offset in pixels from the top of the content.
  int ScrollY() const { return y_; }
  // The same, tracked.
  Getter<int> ScrollPosition() const { return scroll_.Reader(); }
  // Moves the view (clamped); this is not a user's scroll, so it calls no
  // near-end callback. A reveal still held by the list gives way.
  void SetScrollY(int y);
  // Rows that exist as widgets now (those in view plus the overscan).
  virtual size_t MountedCount() const = 0;

  // Draws the whole view at opacity while dim() is true, from once it has
  // held for grace on (a refresh done sooner paints nothing): a wash of the
  // colour behind the view laid over it, which looks the same as the view
  // drawn translucent over that colour but is one fill instead of the view
  // drawn again into a buffer of its own at every change under it.
  VirtualView& Dim(Getter<bool> dim, float opacity = 0.5f, std::chrono::milliseconds grace = {});
  // The opacity the view is drawn at now (1 unless dimmed).
  float Opacity() const;
  // Builds content over the viewport (an empty-list text, say); it takes no
  // pointer input, so wheel and clicks reach the rows.
  VirtualView& Overlay(const Builder& content);

  // Internal: a click on a row host.
  virtual void rowClicked(detail::RowHost& row, uint8_t mods) = 0;

 protected:
  // The height of everything the view scrolls, padding included.
  virtual int64_t contentHeight() = 0;
  // Makes the rows for the current offset exist, measured and placed.
  virtual void sync() = 0;
  // A key the view has the focus for; true when it was used.
  virtual bool key(const KeyPress& k) = 0;
  // After a scroll made by the user (wheel, scroll bar, keys).
  virtual void userScrolled() = 0;
  // Runs once the view has a size, after each layout.
  virtual void afterLaidOut() {}
  // The offset is being set from outside or by the user: whatever the rows'
  // logic still aims at gives way.
  virtual void offsetTaken() {}
  // Asks for painted() once the window has painted what is pending now;
  // one call however many requests come before it.
  void afterPaint();
  virtual void painted() {}

  // The viewport: rows are children of it, clipped to it.
  QWidget* canvas() const { return canvas_; }
  float viewWidth() const { return static_cast<float>(canvas_->width()); }
  float viewHeight() const { return static_cast<float>(canvas_->height()); }
  // Sets the offset without syncing (for anchoring inside sync); clamped.
  void setY(int64_t y);
  // Scrolls as the user did: syncs, then calls userScrolled.
  void userScrollTo(int64_t y);
  // Brings the scroll bar in line with contentHeight().
  void updateBar();
  Getter<bool> focusedReader() const { return focused_.Reader(); }
  // The scope rows and effects of this view live in; disposed with the view.
  const Scope& scope() const { return scope_; }
  detail::Slot* rowSlot() const { return rowSlot_; }

  void wheelEvent(QWheelEvent* e) override;
  void keyPressEvent(QKeyEvent* e) override;
  void focusInEvent(QFocusEvent* e) override;
  void focusOutEvent(QFocusEvent* e) override;

 private:
  void place(SizeF size);
  QScrollBar* bar_;
  QWidget* canvas_;
  Element* overlay_ = nullptr;
  QWidget* dim_ = nullptr;  // the wash; shown while dimmed
  bool paintDue_ = false;
  Scope scope_;
  detail::Slot* rowSlot_;
  detail::Slot* overlaySlot_;
  int y_ = 0;
  bool settingBar_ = false;
  bool barShown_ = false;
  Signal<int> scroll_{0};
  Signal<bool> focused_{false};
};

}  // namespace ostrel::ui
