/*
 * Builds and runs a tree of QWidget elements. Builder functions create elements at a global build
 * position, which names the parent and the slot to join; slots keep siblings in order while parts
 * are rebuilt, and their flattened content is what layout sees. Style layers merge into one
 * resolved style, and changes mark the layout caches stale up to the root, which queues a single
 * layout for many changes. Effects rerun the parts that depend on signals, and owner clean-ups
 * remove what an earlier run created. Input handlers run behind a guard that logs exceptions.
 */
#include "ui/element.h"

#include <QApplication>
#include <QContextMenuEvent>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QHelpEvent>
#include <QMenu>
#include <QMimeData>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QScrollArea>
#include <QScrollBar>
#include <QToolTip>
#include <QUrl>

#include <algorithm>
#include <array>
#include <cmath>
#include <string_view>
#include <unordered_map>

#include "base/log.h"
#include "ui/core/async.h"
#include "ui/scroll_bar.h"
#include "ui/theme.h"

namespace ostrel::ui {

QColor Painter::Color(const ColorRef& c) const { return ToQColor(theme.Resolve(c)); }

namespace {
// Handlers run from Qt's event loop, which exceptions must not cross.
template <class F>
void guarded(const char* what, F&& f) {
  try {
    f();
  } catch (const std::exception& e) {
    base::Logf("ui: %s handler failed: %s", what, e.what());
  } catch (...) {
    base::Logf("ui: %s handler failed", what);
  }
}
}  // namespace

// ---- Slots and the build position.

namespace detail {

// Elements can outlive their slot, so their back pointers are cleared; otherwise ~Element would
// call into a slot that is gone.
Slot::~Slot() {
  for (auto& e : entries)
    if (e.el) e.el->ownerSlot_ = nullptr;
}

// Walks the slot tree in entry order, depth first. An entry holds either an element or a sub-slot,
// and hidden elements are left out so that they take no room in the layout.
void Slot::flatten(std::vector<Element*>& out) const {
  for (const auto& e : entries) {
    if (e.el) {
      if (!e.el->isHidden()) out.push_back(e.el);
    } else if (e.sub) {
      e.sub->flatten(out);
    }
  }
}

// The slot lists elements without owning them, while sub-slots are owned by their entry.
void Slot::add(Element* e) {
  entries.push_back(Entry{e, nullptr});
  e->ownerSlot_ = this;
  changed();
}

void Slot::remove(Element* e) {
  auto it = std::find_if(entries.begin(), entries.end(), [e](const Entry& x) { return x.el == e; });
  if (it == entries.end()) return;
  entries.erase(it);
  e->ownerSlot_ = nullptr;
  changed();
}

// A new sub-slot is empty, so the layout need not hear of it. Its address stays the same when
// entries grows or is sorted, because the entry holds it by unique_ptr.
Slot* Slot::addSub() {
  entries.push_back(Entry{nullptr, std::make_unique<Slot>(owner, this)});
  return entries.back().sub.get();
}

// Destroys the sub-slot with everything nested in it. The elements listed there only lose their
// back pointer; deleting them is left to their own clean-up.
void Slot::removeSub(Slot* s) {
  auto it = std::find_if(entries.begin(), entries.end(), [s](const Entry& x) { return x.sub.get() == s; });
  if (it == entries.end()) return;
  entries.erase(it);
  changed();
}

// Sub-slots that are not in order are destroyed: A, B, C with the order {C, A} leaves C, A.
void Slot::reorder(const std::vector<Slot*>& order) {
  std::unordered_map<Slot*, size_t> at;
  at.reserve(order.size());
  for (size_t i = 0; i < order.size(); ++i) at.emplace(order[i], i);
  // Plain elements first, then the sub-slots in the given order; others go.
  std::vector<Entry> next(order.size());
  std::vector<Entry> plain;
  for (auto& e : entries) {
    if (!e.sub) {
      plain.push_back(std::move(e));
      continue;
    }
    auto it = at.find(e.sub.get());
    if (it != at.end()) next[it->second] = std::move(e);
  }
  entries = std::move(plain);
  // A place in next stays empty when order names a slot that is not an entry here, and is skipped.
  for (auto& e : next)
    if (e.sub) entries.push_back(std::move(e));
  changed();
}

// A slot counts as hidden when it or a slot above it is.
bool Slot::anyHidden() const {
  for (const Slot* s = this; s; s = s->up)
    if (s->hidden) return true;
  return false;
}

void Slot::setHidden(bool h) {
  if (hidden == h) return;
  hidden = h;
  // Asked after the flag is set and over the whole chain, so showing a slot inside a hidden one
  // leaves its elements hidden.
  bool show = !anyHidden();
  // Stops at sub-slots that are hidden by their own flag; they must stay hidden when this one is
  // shown.
  std::function<void(Slot&)> apply = [&](Slot& s) {
    for (auto& e : s.entries) {
      if (e.el) e.el->setVisible(show);
      else if (e.sub && !e.sub->hidden) apply(*e.sub);
    }
  };
  apply(*this);
  changed();
}

void Slot::changed() {
  if (!owner) return;
  // The flat list is not rebuilt here but at the next call of Children(), so many changes in a row
  // cost one walk.
  owner->flatStale_ = true;
  owner->InvalidateLayout();
}

namespace {
// Where the next element goes. It is one plain global without a lock, so building belongs on a
// single thread.
Pos gPos;
}

Pos& pos() { return gPos; }

// Guards nest: each one restores the position it found, also when a builder throws.
PosGuard::PosGuard(Element* parent, Slot* slot) : saved_(gPos) { gPos = Pos{parent, slot}; }
PosGuard::~PosGuard() { gPos = saved_; }

namespace {
int gBatches = 0;
// Shared by nested batches, each of which owns the part from its from_ onwards. The pointers are
// guarded because an element may be deleted before its batch ends.
std::vector<QPointer<Element>> gToShow;
}  // namespace

ShowBatch::ShowBatch() : from_(gToShow.size()) { ++gBatches; }

ShowBatch::~ShowBatch() {
  --gBatches;
  // Takes this batch's part off the list before anything is shown; the entries of outer batches
  // stay in front.
  std::vector<QPointer<Element>> mine(std::make_move_iterator(gToShow.begin() + static_cast<ptrdiff_t>(from_)),
                                      std::make_move_iterator(gToShow.end()));
  gToShow.resize(from_);
  for (const QPointer<Element>& p : mine) {
    Element* e = p.data();
    // Left alone when something showed or hid it meanwhile.
    if (!e || !e->ownerSlot_ || e->ownerSlot_->anyHidden() || e->testAttribute(Qt::WA_WState_ExplicitShowHide))
      continue;
    e->setVisible(true);
    // Layout lists only shown children.
    e->ownerSlot_->changed();
  }
}

// Puts a new element at the build position, shows it or queues it for the running batch, and ties
// its life to the current owner.
void adopt(Element* e) {
  Owner* here = currentOwner();
  // A child created in the same owner as its parent is deleted by the
  // parent, so only the outermost needs a clean-up.
  e->createdIn_ = here;
  Pos p = gPos;
  if (p.slot) {
    e->setLayoutParent(p.parent);
    p.slot->add(e);
    const bool show = !p.slot->anyHidden();
    QWidget* up = e->parentWidget();
    // Waiting pays only under a visible parent. Under a hidden one Qt just notes the wish, and the
    // child appears together with the parent.
    if (show && gBatches > 0 && up && up->isVisible()) {
      gToShow.emplace_back(e);
    } else {
      e->setVisible(show);
    }
  }
  if (p.parent) p.parent->raiseOverlay();  // paint steps and clipped corners stay on top
  bool parentOwns = p.parent && p.parent->createdIn_ == here;
  if (!parentOwns && here) {
    // Qt may delete the element with its parent before the clean-up runs, hence the guarded
    // pointer.
    QPointer<Element> w(e);
    OnCleanup([w] {
      Element* el = w.data();
      if (!el) return;
      // Taken out of the slot at once, though the deletion comes later, so that the next layout no
      // longer counts it.
      if (el->ownerSlot_) el->ownerSlot_->remove(el);
      el->hide();
      // Deferred: the handler that started this rebuild may be running in el.
      el->deleteLater();
    });
  }
}

// Hands a failed build to the nearest error state. Without one, or while that boundary is itself
// still building, the exception goes on up, where the catch in ErrorBoundary can take it.
void buildOrReport(const std::function<void()>& build) {
  try {
    build();
  } catch (const std::exception& e) {
    auto st = ErrorState::Nearest();
    if (!st || st->building) throw;
    st->Fail(base::Error(e.what()));
  }
}

// Reserves a place among the siblings, so content rebuilt later lands where it was and not at the
// end. The place goes away with the current owner; outside a slot the result is null.
Slot* openSlot() {
  Slot* parent = gPos.slot;
  if (!parent) return nullptr;
  Slot* s = parent->addSub();
  OnCleanup([parent, s] { parent->removeSub(s); });
  return s;
}

}  // namespace detail

// ---- Element.

// Draws the paint steps above the element's children.
class OverlayWidget : public QWidget {
 public:
  explicit OverlayWidget(Element* owner) : QWidget(owner), owner_(owner) {
    // The overlay covers the whole element, so clicks must pass through to the children below it.
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setAttribute(Qt::WA_NoSystemBackground);
  }

 protected:
  void paintEvent(QPaintEvent* e) override {
    const StyleData s = owner_->PaintStyle();
    // Clipping matters only with a radius; square corners are cut by Qt's own widget bounds.
    const bool clip = s.clip.value_or(false) && s.radius;
    // A child that repaints inside the box (a web view's every frame) passes
    // the overlay by: neither corner nor border is in the area.
    if (owner_->paintSteps_.empty() && (!clip || !touchesEdge(e->rect(), s))) return;
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    Painter painter{p, RectF{0, 0, static_cast<float>(width()), static_cast<float>(height())}, CurrentTheme()};
    // Steps run in the order they were added, and the clipped corners are painted over them.
    for (auto& step : owner_->paintSteps_) step(painter);
    if (clip) paintClip(p, s);
  }

 private:
  // Whether area reaches the border or a corner of the rounded box.
  bool touchesEdge(const QRect& area, const StyleData& s) const {
    // Takes the furthest reach of border and corners. With a radius of 8 and a border of 1 that is
    // 9, plus one pixel for smoothing: an area at least 10 pixels inside the box needs no overlay.
    float edge = s.borderWidth.value_or(0);
    for (float r : *s.radius) edge = std::max(edge, r + s.borderWidth.value_or(0));
    const int in = static_cast<int>(std::ceil(edge)) + 1;
    return !rect().adjusted(in, in, -in, -in).contains(area);
  }

  // Widget masks are 1-bit, so a box that clips its children to rounded
  // corners paints the corners over them in the colour behind the box, and
  // its border on top.
  void paintClip(QPainter& p, const StyleData& s) {
    const Theme& theme = CurrentTheme();
    QRectF box(0, 0, width(), height());
    QPainterPath outside = detail::roundedCorners(box, *s.radius);
    Rgba behind = theme.Resolve(Color(Role::Background));
    // Looks for the nearest ancestor whose background is fully opaque. Translucent ones are passed
    // over, and with none found the theme's background is used.
    for (Element* e = owner_->LayoutParent(); e; e = e->LayoutParent()) {
      StyleData ps = e->PaintStyle();
      if (ps.background && theme.Resolve(*ps.background).a == 255) {
        behind = theme.Resolve(*ps.background);
        break;
      }
    }
    p.fillPath(outside, ToQColor(behind));
    float bw = s.borderWidth.value_or(0);
    if (bw > 0 && s.borderColor) {
      Radii rad = *s.radius;
      // The pen runs along the middle of the border, so the curve there is tighter by half its
      // width: radius 8 with a border of 2 gives 7.
      for (float& v : rad) v = std::max(0.f, v - bw / 2);
      p.setPen(QPen(ToQColor(theme.Resolve(*s.borderColor)), bw));
      p.setBrush(Qt::NoBrush);
      p.drawPath(detail::roundedPath(box.adjusted(bw / 2, bw / 2, -bw / 2, -bw / 2), rad));
    }
  }

 public:

 private:
  Element* owner_;
};

Element::Element(QWidget* parent) : QWidget(parent), slot_(std::make_unique<detail::Slot>(this)) {
  setAttribute(Qt::WA_Hover, false);
  setMouseTracking(false);
}

Element::~Element() {
  // Children listed in our slots are deleted by Qt with us; forget them first.
  slot_.reset();
  // Already null when the parent is being destroyed, because resetting the parent's slots cleared
  // it.
  if (ownerSlot_) ownerSlot_->remove(this);
}

Element& Element::Key(std::string key) {
  key_ = std::move(key);
  setObjectName(QString::fromStdString(key_));
  return *this;
}

namespace {

// Attributes that only change painting: a change of these needs no layout.
bool sameLayout(const StyleData& a, const StyleData& b) {
// Expands to one comparison for each style field, with the field's name as a string. A new field
// counts as affecting layout unless it is added to paintOnly.
#define OSTREL_UI_LAYOUT_EQ(type, name) \
  if (!paintOnly(#name) && a.name != b.name) return false;
  auto paintOnly = [](std::string_view n) {
    return n == "background" || n == "color" || n == "borderColor" || n == "radius" || n == "clip" ||
           n == "underline" || n == "strike";
  };
  OSTREL_UI_STYLE_FIELDS(OSTREL_UI_LAYOUT_EQ)
#undef OSTREL_UI_LAYOUT_EQ
  return true;
}

// Text attributes that descendants inherit and measure with.
bool sameInheritedFont(const StyleData& a, const StyleData& b) {
  return a.fontSize == b.fontSize && a.weight == b.weight && a.italic == b.italic && a.families == b.families;
}

// Goes through the whole subtree, as a font is inherited over any number of levels.
void invalidateTexts(Element* e) {
  for (Element* k : e->Children()) {
    if (k->IsTextLike()) k->InvalidateLayout();
    invalidateTexts(k);
  }
}

}  // namespace

void Element::restyle() {
  // Merged from nothing each time, in the order the layers were added, so that a layer switched
  // off leaves no trace.
  StyleData d;
  for (const Layer& l : layers_)
    if (l.active && l.style) d.MergeFrom(*l.style);
  if (d == resolved_) return;
  // Both comparisons need the old style and must come before it is replaced.
  bool layoutToo = !sameLayout(d, resolved_);
  bool fonts = !sameInheritedFont(d, resolved_);
  resolved_ = std::move(d);
  if (resolved_.clip.value_or(false) && resolved_.radius) ensureOverlay();
  if (layoutToo) InvalidateLayout(true);
  if (fonts) invalidateTexts(this);
  Repaint();
}

Element& Element::Style(const ui::Style& s) {
  layers_.push_back(Layer{s.Ptr(), true});
  restyle();
  return *this;
}

Element& Element::StyleIf(Getter<bool> when, const ui::Style& s) {
  // The effect keeps the layer's index and not a pointer, since later calls can make layers_ grow
  // and move its contents.
  size_t i = layers_.size();
  layers_.push_back(Layer{s.Ptr(), false});
  Effect([this, i, when = std::move(when)] {
    bool on = when();
    // When the condition reruns with the same result, nothing is merged again.
    if (layers_[i].active == on) return;
    layers_[i].active = on;
    restyle();
  });
  return *this;
}

Element& Element::StyleFrom(Getter<ui::Style> fn) {
  size_t i = layers_.size();
  // Holds the layer's place in the order. restyle skips it while the style is null, until the
  // effect has set one.
  layers_.push_back(Layer{nullptr, true});
  Effect([this, i, fn = std::move(fn)] {
    layers_[i].style = fn().Ptr();
    restyle();
  });
  return *this;
}

Element& Element::OnClick(std::function<void()> fn) {
  onClick_ = std::move(fn);
  setCursor(Qt::PointingHandCursor);
  // Makes the element reachable with Tab, where event() turns Space and Enter into clicks; a mouse
  // press does not move the focus here.
  setFocusPolicy(Qt::TabFocus);
  return *this;
}

Element& Element::OnDoubleClick(std::function<void()> fn) {
  onDoubleClick_ = std::move(fn);
  return *this;
}

namespace {

// One filter on the application sees each press before its target. Qt hands
// a press the target ignores on to the parents as copies of the event; a
// copy reaches the parent of the widget seen last, at the same place and
// time, and is not a new press.
class PressInsideFilter : public QObject {
 public:
  // Installed once, at the first use that finds an application object, which then owns it.
  static void ensure() {
    static PressInsideFilter* f = nullptr;
    if (f || !qApp) return;
    f = new PressInsideFilter();
    f->setParent(qApp);
    qApp->installEventFilter(f);
  }

 protected:
  bool eventFilter(QObject* o, QEvent* e) override {
    // A release ends the press: the next one is new wherever it lands.
    if (e->type() == QEvent::MouseButtonRelease) last_ = nullptr;
    // The filter only watches: returning false lets the event go on to its target.
    if (e->type() != QEvent::MouseButtonPress) return false;
    auto* w = qobject_cast<QWidget*>(o);
    if (!w) return false;
    auto* me = static_cast<QMouseEvent*>(e);
    QWidget* prev = last_.data();
    bool copy = prev && prev->parentWidget() == w && lastAt_ == me->globalPosition() &&
                lastTime_ == me->timestamp() && lastButton_ == me->button();
    // Updated for copies too, so that the copy sent to the next parent is compared with this
    // widget and recognised as well.
    last_ = w;
    lastAt_ = me->globalPosition();
    lastTime_ = me->timestamp();
    lastButton_ = me->button();
    if (copy) return false;
    // The handlers are copied out before the first one runs, because a handler may rebuild or
    // delete elements on the way up.
    std::vector<std::function<void()>> run;
    // Runs from the pressed widget outwards, leaving out disabled elements.
    for (QWidget* p = w; p; p = p->parentWidget())
      if (auto* el = qobject_cast<Element*>(p); el && el->onPressInsideFn() && el->isEnabled())
        run.push_back(el->onPressInsideFn());
    for (auto& fn : run) guarded("press", fn);
    return false;
  }

 private:
  QPointer<QWidget> last_;
  QPointF lastAt_;
  quint64 lastTime_ = 0;
  Qt::MouseButton lastButton_ = Qt::NoButton;
};

}  // namespace

Element& Element::OnPressInside(std::function<void()> fn) {
  PressInsideFilter::ensure();
  onPressInside_ = std::move(fn);
  return *this;
}

Element& Element::OnHover(std::function<void(bool)> fn) {
  onHover_ = std::move(fn);
  return *this;
}

Element& Element::Disabled(Prop<bool> disabled) {
  // A fixed value is set once and needs no effect. Tooltip and Label make the same distinction.
  if (!disabled.Reactive()) {
    setEnabled(!disabled.Get());
    return *this;
  }
  Effect([this, disabled] { setEnabled(!disabled.Get()); });
  return *this;
}

Element& Element::Tooltip(Prop<std::string> text) {
  if (!text.Reactive()) {
    tooltip_ = text.Get();
    return *this;
  }
  Effect([this, text] { tooltip_ = text.Get(); });
  return *this;
}

Element& Element::FullTip() {
  fullTip_ = true;
  return *this;
}

Element& Element::Label(Prop<std::string> name) {
  if (!name.Reactive()) {
    setAccessibleName(QString::fromStdString(name.Get()));
    return *this;
  }
  Effect([this, name] { setAccessibleName(QString::fromStdString(name.Get())); });
  return *this;
}

Element& Element::Checked(Getter<bool> checked) {
  Effect([this, checked = std::move(checked)] {
    bool c = checked();
    // Checked state changes only how the element is drawn; PaintStyle merges the checked style
    // while it is set.
    if (c == checked_) return;
    checked_ = c;
    stateChanged();
  });
  return *this;
}

Element& Element::ContextMenu(std::function<void(Menu&)> fill) {
  // The function is kept and fills a new menu at each opening, so the entries can follow the state
  // at that moment.
  menu_ = std::move(fill);
  return *this;
}

Element& Element::PaintOver(std::function<void(Painter&)> step) {
  paintSteps_.push_back(std::move(step));
  ensureOverlay();
  return *this;
}

void Element::ensureOverlay() {
  if (!overlay_) {
    overlay_ = new OverlayWidget(this);
    overlay_->setGeometry(rect());
    // Qt leaves a child hidden when it is added to a parent that is already shown.
    overlay_->show();
  }
  // Raised on every call, because children created since would lie above it.
  overlay_->raise();
}

void Element::raiseOverlay() {
  if (overlay_) overlay_->raise();
}

Element& Element::OnFileDrag(Signal<bool> over) {
  dragOver_ = over;
  // Qt sends drag events only to widgets that accept drops.
  setAcceptDrops(true);
  return *this;
}

Element& Element::OnDropFiles(std::function<void(const std::vector<std::string>&)> fn) {
  onDrop_ = std::move(fn);
  setAcceptDrops(true);
  return *this;
}

void Element::Repaint() {
  update();
  // The overlay is a widget of its own, and its steps may depend on the same state.
  if (overlay_) overlay_->update();
}

// Stores the function at the root and makes sure a layout is coming, even when nothing is stale.
// layoutPending_ keeps the queue to one call.
void Element::afterLayout(std::function<void()> fn) {
  Element* r = root();
  r->afterLayout_.push_back(std::move(fn));
  if (!r->layoutPending_) {
    r->layoutPending_ = true;
    // The root is the call's context object: if it is destroyed first, Qt drops the call.
    QMetaObject::invokeMethod(r, [r] { r->runLayout(); }, Qt::QueuedConnection);
  }
}

void Element::ScrollIntoView() {
  QPointer<Element> self(this);
  // An element just built has no final frame yet, so scrolling waits for the layout. Only the
  // nearest scroll view moves.
  afterLayout([self] {
    Element* me = self.data();
    if (!me) return;
    for (Element* e = me->up_; e; e = e->up_) {
      if (auto* s = qobject_cast<ScrollElement*>(e)) {
        s->Reveal(*me);
        return;
      }
    }
  });
}

std::string Element::TooltipText() const {
  // An explicit tooltip wins. The text itself serves as one only when FullTip asked for it and the
  // text is cut off.
  if (!tooltip_.empty()) return tooltip_;
  if (IsTextLike()) {
    auto* t = static_cast<const TextElement*>(this);
    if (fullTip_ && t->Truncated()) return t->Text();
  }
  return {};
}

StyleData Element::PaintStyle() const {
  StyleData d = resolved_;
  auto over = [&](const StylePtr& v) {
    if (v) d.MergeFrom(*v);
  };
  // The state styles are read from the resolved style before merging, so a variant cannot bring in
  // further variants.
  StylePtr h = resolved_.hover, pr = resolved_.pressed, ch = resolved_.checked, fo = resolved_.focused;
  // The order sets the priority: pressed is merged last, over hover, focus and checked.
  if (checked_) over(ch);
  if (hasFocus()) over(fo);
  if (hovered_) over(h);
  if (pressed_) over(pr);
  return d;
}

const std::vector<Element*>& Element::Children() const {
  // The list is rebuilt in place when stale, so a reference held by a caller changes its content
  // after slots change.
  if (flatStale_) {
    flat_.clear();
    slot_->flatten(flat_);
    flatStale_ = false;
  }
  return flat_;
}

void Element::Click() {
  if (!isEnabled()) return;
  if (onClick_) {
    auto fn = onClick_;  // the handler may rebuild this element's scope
    guarded("click", fn);
  }
}

void Element::DropFiles(const std::vector<std::string>& paths) {
  // Qt sends no leave event after a drop, so the drag state is ended here.
  SetFileDragOver(false);
  if (onDrop_) guarded("drop", [&] { onDrop_(paths); });
}

void Element::SetFileDragOver(bool over) {
  if (dragOver_) dragOver_->Set(over);
}

size_t Element::LayoutCount() const { return Children().size(); }
LayoutNode* Element::LayoutChild(size_t i) const { return Children()[i]; }

void Element::SetFrame(const RectF& r) {
  // Round the edges, not the sizes, so neighbours meet without gaps.
  int x0 = static_cast<int>(std::lround(r.x)), y0 = static_cast<int>(std::lround(r.y));
  // With x 10.4 and width 10.4 the edges are 10 and 21, which makes the width 11; a neighbour
  // starting at 20.8 also begins at 21.
  int x1 = static_cast<int>(std::lround(r.x + r.w)), y1 = static_cast<int>(std::lround(r.y + r.h));
  QRect g(x0, y0, std::max(0, x1 - x0), std::max(0, y1 - y0));
  // An unchanged frame causes no resize event, and so no further work in the widget.
  if (g != geometry()) setGeometry(g);
}

Element* Element::root() {
  Element* e = this;
  while (e->up_) e = e->up_;
  return e;
}

// Walks up to the root. The element's own cache is dropped, while those above are only told which
// child changed. The root queues one layout however many calls arrive before it runs.
void Element::InvalidateLayout(bool styleChanged) {
  Element* below = nullptr;
  for (Element* e = this; e; below = e, e = e->up_) {
    // A parent reads its children's styles, so a style change makes it stale itself.
    if (e == this || (styleChanged && e == up_)) {
      e->layoutCache.Invalidate();
    } else {
      e->layoutCache.InvalidateBelow(below);
    }
    if (!e->up_) {
      if (!e->layoutPending_) {
        e->layoutPending_ = true;
        QMetaObject::invokeMethod(e, [e] { e->runLayout(); }, Qt::QueuedConnection);
      }
    }
  }
}

void Element::runLayout() {
  // Cleared first, so that a change made during the layout can queue another one.
  layoutPending_ = false;
  Layout(*this, static_cast<float>(width()), static_cast<float>(height()));
  // Taken out before running: a function that calls afterLayout adds to the next round and does
  // not alter the list being walked.
  std::vector<std::function<void()>> fns = std::move(afterLayout_);
  afterLayout_.clear();
  for (auto& f : fns) f();
}

void Element::LayoutNow() {
  Element* r = root();
  // Costs nothing when the tree is up to date and no function is waiting.
  if (r->layoutPending_ || r->layoutCache.dirty || !r->afterLayout_.empty()) r->runLayout();
}

Getter<SizeF> Element::RootSize() {
  Element* r = root();
  // The signal is created at the first request; until then resizeEvent has nothing to report to.
  if (!r->size_) r->size_.emplace(SizeF{static_cast<float>(r->width()), static_cast<float>(r->height())});
  Signal<SizeF> s = *r->size_;
  return s.Reader();
}

void Element::resizeEvent(QResizeEvent* e) {
  QWidget::resizeEvent(e);
  if (overlay_) overlay_->setGeometry(rect());
  // Other elements get their size from the layout of the tree above them, so only the root starts
  // one on resize.
  if (!up_) {
    if (size_) size_->Set(SizeF{static_cast<float>(width()), static_cast<float>(height())});
    runLayout();
  }
}

// The area inside border and padding. At a width of 100, with 8 of padding on both sides and a
// border of 1, it starts at 9 and is 82 wide. It uses the resolved style and not the state styles,
// so hovering cannot shift the content.
RectF Element::contentRect() const {
  const StyleData& s = resolved_;
  float bw = s.borderWidth.value_or(0);
  float l = s.padLeft.value_or(0) + bw, t = s.padTop.value_or(0) + bw;
  float r = s.padRight.value_or(0) + bw, b = s.padBottom.value_or(0) + bw;
  return RectF{l, t, std::max(0.f, static_cast<float>(width()) - l - r),
               std::max(0.f, static_cast<float>(height()) - t - b)};
}

namespace detail {
namespace {
// The radii as drawn: none larger than half the shorter side.
std::array<qreal, 4> drawnRadii(const QRectF& r, const Radii& rad) {
  // In a box of 100 by 20 a radius of 16 is drawn as 10.
  float maxR = static_cast<float>(std::min(r.width(), r.height())) / 2;
  auto c = [&](float v) { return static_cast<qreal>(std::clamp(v, 0.f, maxR)); };
  return {c(rad[0]), c(rad[1]), c(rad[2]), c(rad[3])};
}
}  // namespace

// Gives the four pieces between the box's corners and the curves, as separate closed shapes. The
// overlay fills them to hide what children draw there.
QPainterPath roundedCorners(const QRectF& r, const Radii& rad) {
  auto [tl, tr, br, bl] = drawnRadii(r, rad);
  QPainterPath path;
  // Each corner: from the box's corner along one edge, the arc, back along the other.
  auto corner = [&](QPointF at, QPointF start, const QRectF& circle, qreal angle) {
    // Qt counts angles counter-clockwise from three o'clock: the top left arc starts at 90, the
    // top of its circle, and ends at 180, on the left edge.
    path.moveTo(at);
    path.lineTo(start);
    path.arcTo(circle, angle, 90);
    path.closeSubpath();
  };
  if (tl > 0) corner(r.topLeft(), {r.left() + tl, r.top()}, {r.left(), r.top(), 2 * tl, 2 * tl}, 90);
  if (tr > 0) corner(r.topRight(), {r.right(), r.top() + tr}, {r.right() - 2 * tr, r.top(), 2 * tr, 2 * tr}, 0);
  if (br > 0)
    corner(r.bottomRight(), {r.right() - br, r.bottom()}, {r.right() - 2 * br, r.bottom() - 2 * br, 2 * br, 2 * br}, 270);
  if (bl > 0) corner(r.bottomLeft(), {r.left(), r.bottom() - bl}, {r.left(), r.bottom() - 2 * bl, 2 * bl, 2 * bl}, 180);
  return path;
}

// Goes clockwise from the top left, which is why the arcs turn by -90. With a radius of 0 the arc
// is left out and the two lines meet in the corner.
QPainterPath roundedPath(const QRectF& r, const Radii& rad) {
  QPainterPath path;
  auto [tl, tr, br, bl] = drawnRadii(r, rad);
  path.moveTo(r.left() + tl, r.top());
  path.lineTo(r.right() - tr, r.top());
  if (tr > 0) path.arcTo(r.right() - 2 * tr, r.top(), 2 * tr, 2 * tr, 90, -90);
  path.lineTo(r.right(), r.bottom() - br);
  if (br > 0) path.arcTo(r.right() - 2 * br, r.bottom() - 2 * br, 2 * br, 2 * br, 0, -90);
  path.lineTo(r.left() + bl, r.bottom());
  if (bl > 0) path.arcTo(r.left(), r.bottom() - 2 * bl, 2 * bl, 2 * bl, 270, -90);
  path.lineTo(r.left(), r.top() + tl);
  if (tl > 0) path.arcTo(r.left(), r.top(), 2 * tl, 2 * tl, 180, -90);
  path.closeSubpath();
  return path;
}

QPainterPath elementPath(const QRectF& r, const StyleData& s) {
  return roundedPath(r, s.radius.value_or(Radii{0, 0, 0, 0}));
}
}  // namespace detail

void Element::paintEvent(QPaintEvent*) {
  const StyleData s = PaintStyle();
  const Theme& theme = CurrentTheme();
  // A plain box without a visible background or border draws nothing: no
  // painter for it (the rows and columns that only place their children).
  if (metaObject() == &Element::staticMetaObject) {
    // Only for the class itself, as a subclass may have content to draw. A colour with zero alpha
    // counts as not visible.
    const bool fill = s.background && theme.Resolve(*s.background).a;
    const bool edge = s.borderWidth.value_or(0) > 0 && s.borderColor && theme.Resolve(*s.borderColor).a;
    if (!fill && !edge) return;
  }
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  QRectF box(0, 0, width(), height());
  if (s.background) {
    Rgba c = theme.Resolve(*s.background);
    if (c.a) p.fillPath(detail::elementPath(box, s), ToQColor(c));
  }
  float bw = s.borderWidth.value_or(0);
  if (bw > 0 && s.borderColor) {
    Rgba c = theme.Resolve(*s.borderColor);
    if (c.a) {
      // A pen draws half its width on each side of the path, so the path moves in by that half to
      // keep the border within the widget.
      QRectF inner = box.adjusted(bw / 2, bw / 2, -bw / 2, -bw / 2);
      Radii rad = s.radius.value_or(Radii{0, 0, 0, 0});
      for (float& v : rad) v = std::max(0.f, v - bw / 2);
      p.setPen(QPen(ToQColor(c), bw));
      p.setBrush(Qt::NoBrush);
      p.drawPath(detail::roundedPath(inner, rad));
    }
  }
  // Drawn last in this widget, over background and border; child widgets are painted after it.
  paintContent(p, s, contentRect());
}

void Element::paintContent(QPainter&, const StyleData&, const RectF&) {}

void Element::stateChanged() {
  const StyleData& s = resolved_;
  // Without a style for any state the element looks the same in all of them, and the repaint is
  // saved.
  if (s.hover || s.pressed || s.checked || s.focused) Repaint();
}

void Element::enterEvent(QEnterEvent* e) {
  QWidget::enterEvent(e);
  hovered_ = true;
  stateChanged();
  if (onHover_) guarded("hover", [&] { onHover_(true); });
}

void Element::leaveEvent(QEvent* e) {
  QWidget::leaveEvent(e);
  hovered_ = false;
  // The press is given up, so a later release is not a click.
  pressed_ = false;
  stateChanged();
  if (onHover_) guarded("hover", [&] { onHover_(false); });
}

void Element::mousePressEvent(QMouseEvent* e) {
  // Without a handler the press goes to QWidget, which ignores it and so lets the parent have it.
  if (e->button() == Qt::LeftButton && (onClick_ || onDoubleClick_)) {
    pressed_ = true;
    stateChanged();
    e->accept();
    return;
  }
  QWidget::mousePressEvent(e);
}

void Element::mouseReleaseEvent(QMouseEvent* e) {
  if (e->button() == Qt::LeftButton && pressed_) {
    // Reset before the click, whose handler may rebuild this part of the tree.
    pressed_ = false;
    stateChanged();
    e->accept();
    // Letting go outside the element cancels the click.
    if (rect().contains(e->position().toPoint())) Click();
    return;
  }
  QWidget::mouseReleaseEvent(e);
}

void Element::mouseDoubleClickEvent(QMouseEvent* e) {
  if (e->button() == Qt::LeftButton && onDoubleClick_) {
    // Copied for the same reason as in Click: the handler may replace the stored one while it
    // runs.
    auto fn = onDoubleClick_;
    guarded("double click", fn);
    e->accept();
    return;
  }
  // QWidget treats this event as another press, so on an element with only a click handler two
  // quick clicks count as two.
  QWidget::mouseDoubleClickEvent(e);
}

void Element::contextMenuEvent(QContextMenuEvent* e) {
  if (!menu_) {
    QWidget::contextMenuEvent(e);
    return;
  }
  Menu m;
  guarded("menu", [&] { menu_(m); });
  // Accepted even if the menu turns out empty; otherwise the parent would get the event and could
  // open its own.
  e->accept();
  if (m.Empty()) return;
  QMenu* qm = ToQMenu(m, this);
  // popup returns at once, so the menu has to delete itself when it closes.
  qm->setAttribute(Qt::WA_DeleteOnClose);
  qm->popup(e->globalPos());
}

namespace {
// Takes only URLs that name local files. An empty result, as for a dragged web link, makes the
// callers refuse the drag.
std::vector<std::string> localFiles(const QMimeData* md) {
  std::vector<std::string> out;
  if (!md || !md->hasUrls()) return out;
  for (const QUrl& u : md->urls())
    if (u.isLocalFile()) out.push_back(u.toLocalFile().toStdString());
  return out;
}
}  // namespace

void Element::dragEnterEvent(QDragEnterEvent* e) {
  if (localFiles(e->mimeData()).empty()) {
    e->ignore();
    return;
  }
  e->acceptProposedAction();
  SetFileDragOver(true);
}

void Element::dragLeaveEvent(QDragLeaveEvent* e) {
  QWidget::dragLeaveEvent(e);
  SetFileDragOver(false);
}

void Element::dropEvent(QDropEvent* e) {
  auto files = localFiles(e->mimeData());
  if (files.empty()) {
    e->ignore();
    SetFileDragOver(false);
    return;
  }
  e->acceptProposedAction();
  DropFiles(files);
}

bool Element::event(QEvent* e) {
  if (e->type() == QEvent::ToolTip) {
    auto* he = static_cast<QHelpEvent*>(e);
    std::string tip = TooltipText();
    if (tip.empty()) {
      // Removes a tip left over from before. Ignoring the event lets Qt offer it to the parent,
      // whose tooltip can then show for this child.
      QToolTip::hideText();
      e->ignore();
    } else {
      // Escaped so that text from mail is never read as rich text.
      QString html = QString::fromStdString(tip).toHtmlEscaped().replace("\n", "<br>");
      QToolTip::showText(he->globalPos(), "<p style='white-space:pre-wrap'>" + html + "</p>", this);
    }
    return true;
  }
  if (e->type() == QEvent::FocusIn || e->type() == QEvent::FocusOut) stateChanged();
  if (e->type() == QEvent::KeyPress && onClick_) {
    auto* ke = static_cast<QKeyEvent*>(e);
    if (ke->key() == Qt::Key_Space || ke->key() == Qt::Key_Return || ke->key() == Qt::Key_Enter) {
      Click();
      return true;
    }
  }
  return QWidget::event(e);
}

// ---- Scroll view.

ScrollElement::ScrollElement(QWidget* parent) : Element(parent) {
  area_ = new QScrollArea(this);
  area_->setFrameShape(QFrame::NoFrame);
  area_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  area_->setVerticalScrollBar(new detail::ScrollBar());
  // LaidOut sizes the content itself, and the scroll area must not resize it as well.
  area_->setWidgetResizable(false);
  area_->viewport()->setAutoFillBackground(false);
  area_->setAutoFillBackground(false);
  content_ = new Element();
  content_->setLayoutParent(nullptr);
  area_->setWidget(content_);
  // Has to come after setWidget, which turns background filling on.
  content_->setAutoFillBackground(false);
  // Qt draws the bar from its palette; a theme change sets it again.
  QScrollBar* bar = area_->verticalScrollBar();
  bar->setPalette(ThemePalette(bar->palette()));
}

// The natural height comes from the content at the given width, with no limit from the visible
// height.
std::optional<SizeF> ScrollElement::MeasureContent(std::optional<float> width) {
  return Measure(*content_, width, std::nullopt, width, std::nullopt);
}

void ScrollElement::LaidOut(SizeF) {
  RectF c = contentRect();
  area_->setGeometry(static_cast<int>(c.x), static_cast<int>(c.y), static_cast<int>(c.w), static_cast<int>(c.h));
  const float bar = static_cast<float>(area_->verticalScrollBar()->sizeHint().width());
  // Try the width of the last layout first: each measure walks the whole content.
  float w = barShown_ ? std::max(0.f, c.w - bar) : c.w;
  SizeF want = Measure(*content_, w, std::nullopt, w, c.h);
  bool needBar = want.h > c.h;
  if (needBar != barShown_) {
    barShown_ = needBar;
    // The bar takes width from the content, so a change means measuring again. With 300 by 200
    // available, a bar of 12 and content 260 high, the bar is needed and the width becomes 288.
    w = needBar ? std::max(0.f, c.w - bar) : c.w;
    want = Measure(*content_, w, std::nullopt, w, c.h);
  }
  // Content shorter than the view is stretched to fill it.
  float h = std::max(c.h, want.h);
  content_->resize(static_cast<int>(w), static_cast<int>(std::ceil(h)));
  Layout(*content_, w, h);
}

void ScrollElement::Reveal(Element& e) {
  QPoint p = e.mapTo(content_, QPoint(0, 0));
  // Takes the element's centre with half its size as margins, which asks for the whole element to
  // be visible.
  area_->ensureVisible(p.x() + e.width() / 2, p.y() + e.height() / 2, e.width() / 2, e.height() / 2);
}

int ScrollElement::ScrollY() const { return area_->verticalScrollBar()->value(); }

// ---- Builders.

Element* CurrentParent() { return detail::pos().parent; }

Element& Box(const ui::Style& s, const Builder& children) {
  Element& e = detail::make<Element>();
  e.Style(s);
  if (children) {
    // While the guard lives, new elements become children of e; afterwards the caller's position
    // is back for the next sibling.
    detail::PosGuard g(&e, &e.rootSlot());
    children();
  }
  return e;
}

Element& Row(const ui::Style& s, const Builder& children) {
  static const ui::Style row = ui::Style().Row();
  // Made without children, so that the row direction is the first layer and the caller's style is
  // merged over it. Both are in place before the children are built.
  Element& e = Box(row, {});
  e.Style(s);
  if (children) {
    detail::PosGuard g(&e, &e.rootSlot());
    children();
  }
  return e;
}

Element& Column(const ui::Style& s, const Builder& children) {
  static const ui::Style col = ui::Style().Column();
  Element& e = Box(col, {});
  e.Style(s);
  if (children) {
    detail::PosGuard g(&e, &e.rootSlot());
    children();
  }
  return e;
}

TextElement& Text(Prop<std::string> text, const ui::Style& s) {
  TextElement& t = detail::make<TextElement>();
  t.Style(s);
  // A fixed text is set directly and needs no effect to watch it.
  if (text.Reactive()) {
    TextElement* tp = &t;
    Effect([tp, text] { tp->SetText(text.Get()); });
  } else {
    t.SetText(text.Get());
  }
  return t;
}

TextElement& Spans(Getter<std::vector<TextElement::Span>> spans, const ui::Style& s) {
  TextElement& t = detail::make<TextElement>();
  t.Style(s);
  TextElement* tp = &t;
  Effect([tp, spans = std::move(spans)] { tp->SetSpans(spans()); });
  return t;
}

ImageElement& Image(Prop<QImage> image, Fit fit, const ui::Style& s) {
  ImageElement& e = detail::make<ImageElement>();
  e.Style(s);
  ImageElement* ep = &e;
  Effect([ep, image, fit] { ep->SetImage(image.Get(), fit); });
  return e;
}

IconElement& Icon(const Svg& svg, const ui::Style& s) {
  IconElement& e = detail::make<IconElement>();
  e.Style(s);
  e.SetIcon(svg);
  return e;
}

IconElement& SvgImage(const Svg& svg, const ui::Style& s) {
  IconElement& e = Icon(svg, s);
  e.SetTinted(false);
  return e;
}

ScrollElement& Scroll(const ui::Style& s, const Builder& content) {
  ScrollElement& e = detail::make<ScrollElement>();
  e.Style(s);
  // Links the content to the scroll element, so that a change inside it reaches the root's layout
  // through the parent chain.
  e.Content().setLayoutParent(&e);
  if (content) {
    // Children go into the inner content element, not into the scroll element itself.
    detail::PosGuard g(&e.Content(), &e.Content().rootSlot());
    content();
  }
  return e;
}

void Show(Getter<bool> when, const Builder& then, const Builder& otherwise) {
  // Only the branch that applies is built, and either builder may be left empty.
  Dynamic<bool>(std::move(when), [then, otherwise](const bool& on) {
    if (on && then) then();
    if (!on && otherwise) otherwise();
  });
}

void ErrorBoundary(const Builder& content, std::function<void(const base::Error&, std::function<void()>)> fallback) {
  // Content and fallback are both built into this slot by later runs of the effect, so they keep
  // their place among the siblings.
  detail::Slot* slot = detail::openSlot();
  Element* parent = detail::pos().parent;
  Scope boundary = Scope::Create();
  boundary.Run([&] {
    auto st = ErrorState::Provide();
    std::weak_ptr<ErrorState> weak = st;
    Effect([weak, st, slot, parent, content, fallback] {
      // Read outside Untrack, so a recorded failure or a reset runs the effect again. Signals that
      // the content reads while building must not do so, which is why the rest is untracked.
      std::optional<base::Error> err = st->Error();
      Untrack([&] {
        detail::PosGuard g(parent, slot);
        if (!err) {
          // A scope of its own lets a half-built content be disposed before the fallback is built.
          Scope built = Scope::Create();
          try {
            // Clears the flag on every way out of the try block, exceptions included. While it is
            // set, buildOrReport passes failures on to the catch below.
            struct Building {
              ErrorState& s;
              ~Building() { s.building = false; }
            } building{*st};
            st->building = true;
            built.Run(content);
          } catch (const std::exception& e) {
            st->Fail(base::Error(e.what()));
          }
          // A failure recorded while this run builds does not run it again
          // (its own write), so the fallback is shown here.
          err = st->Peek();
          if (!err) return;
          built.Dispose();  // drops what content built before it failed
        }
        // The fallback may keep this function for long, for example in a button; a weak pointer
        // makes it do nothing once the state is gone.
        fallback(*err, [weak] {
          if (auto s = weak.lock()) s->Reset();
        });
      });
    });
  });
}

void LoadingBoundary(const Builder& content, const Builder& fallback) {
  detail::Slot* slot = detail::openSlot();
  Element* parent = detail::pos().parent;
  Scope boundary = Scope::Create();
  boundary.Run([&] {
    auto st = LoadingState::Provide();
    // Content and fallback get separate slots, so that the content can be hidden without touching
    // the fallback.
    detail::Slot* contentSlot = slot->addSub();
    detail::Slot* fallbackSlot = slot->addSub();
    {
      detail::PosGuard g(parent, contentSlot);
      content();
    }
    // The content is built once and only hidden while something is pending, so it keeps its state;
    // the fallback is built anew for each wait.
    Effect([st, contentSlot] { contentSlot->setHidden(st->Pending()); });
    detail::PosGuard g(parent, fallbackSlot);
    Show([st] { return st->Pending(); }, fallback);
  });
}

Getter<SizeF> WindowSize() {
  Element* p = CurrentParent();
  // Outside a build there is no parent to ask, and the size reads as zero.
  if (!p) return [] { return SizeF{}; };
  return p->RootSize();
}

}  // namespace ostrel::ui
