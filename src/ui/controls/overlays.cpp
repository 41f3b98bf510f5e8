/*
 * Shows popovers, modal dialogs, alerts and notices as layers in the window's root element.
 * Popover and Modal build their layer while the open signal is true, and the cleanups registered
 * in that scope remove the layer and its input watches when it turns false. Alert is a Modal with
 * a row of buttons and a default answer to Enter. Notices keep their list in a shared State: Show
 * and Close replace the list, and the layer made by WithNotices draws one card per entry.
 */
#include "ui/controls/overlays.h"

#include <QApplication>
#include <QFontMetricsF>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPointer>
#include <QTimer>

#include <algorithm>
#include <cmath>

#include "ui/controls/access.h"
#include "ui/controls/buttons.h"
#include "ui/window.h"

namespace ostrel::ui {

namespace {

// The window's root element: the outermost element above the build position
// (a scroll view's content is not laid out by its parent, so walk widgets).
Element* windowRoot() {
  Element* root = nullptr;
  for (QWidget* w = CurrentParent(); w; w = w->parentWidget())
    if (auto* e = qobject_cast<Element*>(w)) root = e;
  return root;
}

// A widget counts as within itself. A null top matches nothing, so a layer that is already gone
// contains no widget.
bool within(QWidget* w, QWidget* top) {
  for (; w; w = w->parentWidget())
    if (w == top) return true;
  return false;
}

// Builds a layer (an absolute element in the root) owned by the current scope.
Element* buildLayer(Element* root, const ui::Style& s, const Builder& content) {
  if (!root) return nullptr;
  detail::Slot* slot = root->rootSlot().addSub();
  QPointer<Element> rootPtr(root);
  Element* layer = nullptr;
  {
    detail::PosGuard g(root, slot);
    layer = &Box(s, content);
  }
  QPointer<Element> lp(layer);
  // Tied to the scope that is current here, so the layer goes when the caller's scope ends. It is
  // hidden at once but deleted later, because the cleanup may run inside an event handler of the
  // layer itself.
  OnCleanup([rootPtr, slot, lp] {
    if (Element* l = lp.data()) {
      l->hide();
      l->deleteLater();
    }
    if (Element* r = rootPtr.data()) r->rootSlot().removeSub(slot);
  });
  // Puts the layer above its sibling widgets, and so above layers opened earlier.
  layer->raise();
  return layer;
}

// Watches the application's input while a layer is open.
class InputWatch : public QObject {
 public:
  std::function<bool(QObject*, QEvent*)> fn;
  bool active = true;
  // Installed on the application, so it sees the events of every window; handlers have to check
  // the window or the ancestry themselves.
  explicit InputWatch(std::function<bool(QObject*, QEvent*)> f) : fn(std::move(f)) { qApp->installEventFilter(this); }

 protected:
  bool eventFilter(QObject* o, QEvent* e) override {
    if (!active) return false;
    // A copy: the handler may close the layer, which retires this watch.
    auto f = fn;
    // True swallows the event for the whole application.
    return f(o, e);
  }
};

void watchInput(std::function<bool(QObject*, QEvent*)> fn) {
  auto* w = new InputWatch(std::move(fn));
  QPointer<InputWatch> p(w);
  OnCleanup([p] {
    if (InputWatch* iw = p.data()) {
      // The flag silences the watch at once, whatever still reaches it before the deferred
      // deletion.
      iw->active = false;
      qApp->removeEventFilter(iw);
      iw->deleteLater();  // its handler may be running now
    }
  });
}

const Style& panelLook() {
  static const Style s = Style().Column().Padding(6).Radius(10).Background(Color(Role::Background))
                             .Border(1, Color(Role::Border));
  return s;
}

}  // namespace

void Popover(Element& anchorRef, Signal<bool> open, const Builder& content, PopoverOptions o) {
  QPointer<Element> anchor(&anchorRef);
  Show(open.Reader(), [anchor, open, content, o] {
    Element* root = windowRoot();
    if (!root || !anchor) return;
    // Holds the layer's position, with the anchor's width in w; the height is not used. The style
    // below reads it, so setting it moves the layer.
    Signal<RectF> at{RectF{0, 0, 0, 0}};
    Style base = panelLook().Then(o.panel);
    Element* layer = buildLayer(root, Style(), [&] {});
    if (!layer) return;
    layer->Key(o.key);
    layer->Style(base);
    layer->StyleFrom([at, o] {
      RectF r = at.Get();
      Style s = Style().Absolute(r.y, kAuto, kAuto, r.x);
      if (o.matchAnchorWidth) s = s.MinWidth(r.w);
      return s;
    });
    {
      detail::PosGuard g(layer, &layer->rootSlot());
      content();
    }
    QPointer<Element> lp(layer), rp(root);
    // Placed after each layout: the anchor's box is known only then.
    auto place = std::make_shared<std::function<void()>>();
    *place = [anchor, lp, rp, at, o] {
      Element *a = anchor.data(), *l = lp.data(), *r = rp.data();
      if (!a || !l || !r) return;
      QPoint p = a->mapTo(r, QPoint(0, 0));
      float x = static_cast<float>(p.x());
      // Below starts at the anchor's lower edge, Above at its upper edge less the popover's
      // height. An anchor at y 30 with a popover 100 high and an offset of 4 gives -74 above,
      // which is then held at 0.
      float y = o.placement == Placement::Below ? static_cast<float>(p.y() + a->height()) + o.offset
                                                : static_cast<float>(p.y() - l->height()) - o.offset;
      // Keeps the right edge inside the root: an anchor at 700 in a root 800 wide, with a popover
      // of 200, gives 600. The outer max comes last, so a popover wider than the root starts at 0
      // and its left edge stays visible.
      x = std::max(0.f, std::min(x, static_cast<float>(r->width() - l->width())));
      y = std::max(0.f, y);
      at.Set(RectF{x, y, static_cast<float>(a->width()), 0});
    };
    Getter<SizeF> size = root->RootSize();
    Effect([size, lp, place] {
      // Read only to subscribe: a change of the root's size runs the effect again and places the
      // popover anew.
      size();
      if (Element* l = lp.data()) {
        auto fn = place;
        l->afterLayout([fn] { (*fn)(); });
        l->afterLayout([fn, lp] {
          // Once more, now that the popover has its own size.
          if (Element* l2 = lp.data()) l2->afterLayout([fn] { (*fn)(); });
        });
      }
    });
    if (o.closeOnOutside) {
      watchInput([open, lp, anchor](QObject* obj, QEvent* e) {
        if (e->type() != QEvent::MouseButtonPress) return false;
        auto* w = qobject_cast<QWidget*>(obj);
        // A press on the anchor is left to the anchor. If it closed the popover here, a click
        // handler that toggles the signal would open it again.
        if (!w || within(w, lp.data()) || within(w, anchor.data())) return false;
        if (!lp || w->window() != lp->window()) return false;
        open.Set(false);
        // Not swallowed, so the press still acts on whatever it hit.
        return false;
      });
    }
    watchInput([open, lp](QObject* obj, QEvent* e) {
      if (e->type() != QEvent::KeyPress || static_cast<QKeyEvent*>(e)->key() != Qt::Key_Escape) return false;
      auto* w = qobject_cast<QWidget*>(obj);
      // Escape counts only when it goes to a widget inside the popover; elsewhere it keeps its
      // usual meaning.
      if (!w || !within(w, lp.data())) return false;
      open.Set(false);
      return true;
    });
  });
}

void Modal(Signal<bool> open, const Builder& content, ModalOptions o) {
  Show(open.Reader(), [open, content, o] {
    Element* root = windowRoot();
    if (!root) return;
    static const Style scrim = Style().Absolute(0, 0, 0, 0).Column().CenterBoth().Background(Hex("#00000059"));
    static const Style panel = Style().Column().Padding(20).Gap(12).Radius(12).Background(Color(Role::Background))
                                   .Border(1, Color(Role::Border)).MaxWidth(Pct(90)).MaxHeight(Pct(90));
    Element* panelEl = nullptr;
    Element* layer = buildLayer(root, scrim, [&] {
      Element& p = Box(panel, content);
      // Without a width the panel takes its size from the content, up to 90 percent of the root.
      if (o.width > 0) p.Style(Style().Width(o.width));
      p.Key("panel");
      // Without a name of its own the content may have named the panel.
      if (o.label.Reactive() || !o.label.Get().empty()) p.Label(o.label);
      Role(p, AccessRole::Dialog);
      // Presses on the panel stay there: only the dimmed area around closes.
      p.OnClick([] {});
      // Follows OnClick so that these settings have the last word: the panel shows no cursor of
      // its own and cannot take the focus itself.
      p.unsetCursor();
      p.setFocusPolicy(Qt::NoFocus);
      panelEl = &p;
    });
    if (!layer) return;
    layer->Key(o.key);
    layer->setProperty("ostrel.ui.modal", true);
    if (o.dismissable) layer->OnClick([open] { open.Set(false); });
    layer->unsetCursor();
    layer->setFocusPolicy(Qt::NoFocus);
    // Read before the timer below moves the focus into the dialog. The guarded pointer turns null
    // if that widget is destroyed while the dialog is open.
    QPointer<QWidget> before(root->window()->focusWidget());
    QPointer<Element> pp(panelEl), lp(layer);
    // The first focusable control, once the panel is shown.
    QTimer::singleShot(0, layer, [pp] {
      if (!pp) return;
      // Takes the first enabled, visible child that accepts Tab, in findChildren's order.
      // isVisibleTo looks no higher than the panel, so the state of the widgets above it does not
      // matter.
      for (QWidget* w : pp->findChildren<QWidget*>())
        if ((w->focusPolicy() & Qt::TabFocus) && w->isVisibleTo(pp) && w->isEnabled()) {
          w->setFocus(Qt::PopupFocusReason);
          return;
        }
    });
    OnCleanup([before] {
      if (QWidget* w = before.data()) w->setFocus(Qt::PopupFocusReason);
    });
    // Tab stays inside the dialog: focus that lands under it goes back to the panel.
    watchInput([pp, lp](QObject* obj, QEvent* e) {
      if (e->type() != QEvent::FocusIn || !pp || !lp) return false;
      auto* w = qobject_cast<QWidget*>(obj);
      // Focus in another window is left alone, which includes pop-ups that are windows of their
      // own, such as a calendar.
      if (!w || w->window() != lp->window() || within(w, lp.data())) return false;
      for (QWidget* c : pp->findChildren<QWidget*>())
        if ((c->focusPolicy() & Qt::TabFocus) && c->isVisibleTo(pp) && c->isEnabled()) {
          // Queued, because the FocusIn event is still being delivered and moving the focus now
          // would nest one change in another. With c as the context, the call is dropped if c is
          // destroyed first.
          QMetaObject::invokeMethod(c, [c] { c->setFocus(Qt::TabFocusReason); }, Qt::QueuedConnection);
          break;
        }
      return false;
    });
    if (o.dismissable) {
      // Unlike a popover, a dialog takes Escape from any widget in its window. Qt asks the filter
      // installed last first, so a layer opened on top of this one gets the key before it.
      watchInput([open, lp](QObject* obj, QEvent* e) {
        if (e->type() != QEvent::KeyPress || static_cast<QKeyEvent*>(e)->key() != Qt::Key_Escape) return false;
        auto* w = qobject_cast<QWidget*>(obj);
        if (!w || !lp || w->window() != lp->window()) return false;
        open.Set(false);
        return true;
      });
    }
  });
}

namespace {

// Wide enough for the buttons on one row: a row too narrow clips their
// labels. Measured in the buttons' font (13 px, the heavier weight).
float alertWidth(const std::vector<AlertButton>& buttons) {
  QFont f = QApplication::font();
  f.setPixelSize(13);
  f.setWeight(QFont::DemiBold);
  QFontMetricsF fm(f);
  // These numbers repeat the panel's padding in Modal and the row's gap in Alert, so they must
  // change together. Four labels 80 wide need 44 + 106 + 3 * 114 = 492; two of 60 and 80 need 244
  // and get the minimum of 340.
  float need = 2 * 20 + 4;  // the panel's padding and border, with room for rounding
  for (size_t i = 0; i < buttons.size(); ++i)
    need += static_cast<float>(std::ceil(fm.horizontalAdvance(QString::fromStdString(buttons[i].label)))) +
            2 * 12 + 2 + (i ? 8 : 0);  // padding, border, gap
  return std::max(340.f, std::ceil(need));
}

}  // namespace

void Alert(Signal<bool> open, AlertProps p) {
  // The last button that is not destructive becomes the default: a destructive "Delete" followed
  // by "Cancel" gives 1. It stays -1 when there is no such button.
  int def = -1;
  for (size_t i = 0; i < p.buttons.size(); ++i)
    if (!p.buttons[i].destructive) def = static_cast<int>(i);
  auto run = [open](const std::function<void()>& action) {
    return [open, action] {
      // Closed first, so the action may open another dialog.
      open.Set(false);
      if (action) action();
    };
  };
  ModalOptions mo;
  mo.key = p.key;
  mo.label = p.title;
  mo.width = alertWidth(p.buttons);
  Modal(
      open,
      [p, def, run, open] {
        Text(p.title, Style().FontSize(15).Bold()).Key("title");
        Text(p.message, Style().FontSize(13).Color(Color(Role::SecondaryText))).Key("message");
        Row(Style().Gap(8).Justify(Justify::End).MarginTop(4), [&] {
          for (size_t i = 0; i < p.buttons.size(); ++i) {
            const AlertButton& b = p.buttons[i];
            ButtonKind kind = b.destructive ? ButtonKind::Danger
                              : static_cast<int>(i) == def ? ButtonKind::Primary
                                                           : ButtonKind::Standard;
            Button(b.label, run(b.action), kind).Key(b.label);
          }
        });
        // The panel is the current parent because this code runs as its content builder. With no
        // default button there is no watch either, so a destructive action is never bound to Enter
        // here.
        if (Element* panel = CurrentParent(); panel && def >= 0) {
          Role(*panel, AccessRole::Alert);
          QPointer<Element> pp(panel);
          auto action = run(p.buttons[static_cast<size_t>(def)].action);
          watchInput([pp, action](QObject* obj, QEvent* e) {
            if (e->type() != QEvent::KeyPress) return false;
            int k = static_cast<QKeyEvent*>(e)->key();
            // Qt reports the main key as Key_Return and the one on the number pad as Key_Enter.
            if (k != Qt::Key_Return && k != Qt::Key_Enter) return false;
            auto* w = qobject_cast<QWidget*>(obj);
            if (!w || !pp || w->window() != pp->window()) return false;
            // Enter on a focused button presses that one instead.
            if (auto* el = qobject_cast<Element*>(w); el && el->Clickable() && within(el, pp.data())) return false;
            action();
            return true;
          });
        }
      },
      mo);
}

}  // namespace ostrel::ui

// ---- Notices.

namespace ostrel::ui {

namespace {

// Only its address is used, as a unique key for the context; the value does not matter.
const char kNoticesKey = 0;

const char* kClose =
    R"(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 16 16"><path d="M4 4l8 8M12 4l-8 8" fill="none" stroke="#000" stroke-width="1.6" stroke-linecap="round"/></svg>)";

ColorRef kindColour(NoticeKind k) {
  switch (k) {
    case NoticeKind::Success: return Color(Role::Success);
    case NoticeKind::Warning: return Color(Role::Warning);
    case NoticeKind::Error: return Color(Role::Danger);
    case NoticeKind::Default: break;
  }
  return Color(Role::Accent);
}

}  // namespace

struct Notices::State {
  struct Entry {
    Notice n;
    // The number of the Show call that last wrote this entry. A timer closes the entry only if the
    // number is still its own.
    uint64_t gen = 0;
  };
  Signal<std::vector<Entry>> shown{std::vector<Entry>{}, nullptr};
  Scope scope;  // the layer's: timers go with it
  uint64_t next = 0;
};

// Adds a notice, or replaces the one with the same id, and starts its timer. If "a" is shown as
// number 1 and again as number 2, the first timer finds 2 and leaves it, and the second one closes
// it.
void Notices::Show(Notice n) {
  if (!st_) return;
  std::shared_ptr<State> st = st_;
  std::vector<State::Entry> list = st->shown.Peek();
  uint64_t gen = ++st->next;
  auto it = std::find_if(list.begin(), list.end(), [&](const State::Entry& e) { return e.n.id == n.id; });
  // A zero or negative duration means the default one.
  std::chrono::milliseconds d = n.duration.count() > 0 ? n.duration : kNoticeDuration;
  // Copied now, because n is moved into the list before the timer needs the id.
  std::string id = n.id;
  if (it != list.end()) {
    // Replaced in place, so the notice keeps its position in the stack. The old onClose goes with
    // the old notice and is not called.
    it->n = std::move(n);
    it->gen = gen;
  } else {
    list.push_back({std::move(n), gen});
  }
  st->shown.Set(std::move(list));
  if (!st->scope.Alive()) return;
  // Weak, because the state holds the scope that the timer runs in; a strong pointer would let the
  // two keep each other alive.
  std::weak_ptr<State> w = st;
  st->scope.Run([&] {
    After(d, [w, id, gen] {
      auto s = w.lock();
      if (!s) return;
      // A replaced notice has a new time of its own.
      const auto& l = s->shown.Peek();
      auto e = std::find_if(l.begin(), l.end(), [&](const State::Entry& x) { return x.n.id == id; });
      if (e == l.end() || e->gen != gen) return;
      // A temporary handle on the same state, so that a timeout goes through Close and runs
      // onClose like any other closing.
      Notices self;
      self.st_ = s;
      self.Close(id);
    });
  });
}

void Notices::Close(std::string_view id) {
  if (!st_) return;
  std::vector<State::Entry> list = st_->shown.Peek();
  auto it = std::find_if(list.begin(), list.end(), [&](const State::Entry& e) { return e.n.id == id; });
  // An unknown id does nothing, so closing a notice twice runs onClose once.
  if (it == list.end()) return;
  std::function<void()> onClose = it->n.onClose;
  list.erase(it);
  st_->shown.Set(std::move(list));
  // Called last, from a copy: the callback already finds the notice gone from the list and may
  // show another.
  if (onClose) onClose();
}

std::vector<std::string> Notices::Shown() const {
  std::vector<std::string> out;
  if (st_)
    for (const auto& e : st_->shown.Peek()) out.push_back(e.n.id);
  return out;
}

std::shared_ptr<Notices> WithNotices(const Builder& content) {
  auto notices = std::make_shared<Notices>();
  notices->st_ = std::make_shared<Notices::State>();
  // Provided before the content is built, so that the content can look it up while building.
  ProvideContext(&kNoticesKey, notices);
  if (content) content();
  // The layer comes after the content, so raising it puts the notices above what was built before.
  Element* root = windowRoot();
  if (!root) return notices;
  static const Style stack = Style().Absolute(kAuto, kAuto, 16, 16).Column().Gap(8).MaxWidth(380);
  static const Style card = Style().Row().Gap(10).AlignItems(Align::Center).Padding(10, 12).Radius(10)
                                .Background(Color(Role::Surface)).Border(1, Color(Role::Border)).Width(340);
  std::weak_ptr<Notices> wn = notices;
  Element* layer = buildLayer(root, stack, [&] {
    // Taken inside the layer's builder, so the timers started by Show belong to the layer and end
    // with it.
    notices->st_->scope = CurrentScope();
    For<Notices::State::Entry, std::string>(
        notices->st_->shown, [](const Notices::State::Entry& e) { return e.n.id; },
        [wn](Getter<Notices::State::Entry> entry, Getter<size_t>) {
          // The id is the entry's key and stays the same for the life of the card, so it is read
          // once without subscribing. The other fields are read through entry, so a replaced
          // notice updates its card.
          std::string id = Untrack([&] { return entry().n.id; });
          Element& c = Box(card, [&] {
            Box(Style().Width(4).AlignSelf(Align::Stretch).Radius(2)).StyleFrom([entry] {
              return Style().Background(kindColour(entry().n.kind));
            });
            Column(Style().Gap(2).Grow().MinWidth(0), [&] {
              Text([entry] { return entry().n.title; }, Style().Bold()).Key("title");
              Show([entry] { return !entry().n.description.empty(); }, [entry] {
                Text([entry] { return entry().n.description; },
                     Style().FontSize(12).Color(Color(Role::SecondaryText)))
                    .Key("description");
              });
            });
            Show([entry] { return !entry().n.actionLabel.empty(); }, [entry, wn, id] {
              Button([entry] { return entry().n.actionLabel; }, [entry, wn, id] {
                // Fetched before Close, which removes the entry it is read from. The notice's
                // onClose therefore runs before the action.
                auto action = Untrack([&] { return entry().n.action; });
                if (auto n = wn.lock()) n->Close(id);
                if (action) action();
              }).Key("action");
            });
            IconButton(Svg::FromData(kClose), "Cerrar", [wn, id] {
              if (auto n = wn.lock()) n->Close(id);
            }, Style().Size(22, 22)).Key("close");
          });
          c.Key(id);
          Role(c, AccessRole::Alert);
          c.Label([entry] { return entry().n.title; });
        });
  });
  if (layer) layer->Key("notices");
  return notices;
}

std::shared_ptr<Notices> CurrentNotices() { return FindContext<Notices>(&kNoticesKey); }

}  // namespace ostrel::ui
