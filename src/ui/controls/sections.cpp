/*
 * Builds tab strips, collapsible sections, page lists, badges, spinners and progress bars out of
 * the UI's elements. The interactive ones keep no selection of their own: a click or key writes
 * the caller's signal, and the checked state, the styles and the panel shown follow from reading
 * it, so a change made elsewhere has the same effect. Arrow keys reach Tabs and Sidebar through
 * event filters on the container, which takes the focus in place of its children. Spinner and
 * ProgressBar instead repaint from an effect that follows a looping phase, and their paint
 * callbacks read that phase untracked.
 */
#include "ui/controls/sections.h"

#include <QKeyEvent>
#include <QPainter>
#include <QPainterPath>

#include <algorithm>

#include "ui/controls/access.h"
#include "ui/controls/buttons.h"
#include "ui/theme.h"
#include "ui/window.h"

namespace ostrel::ui {

namespace {

// Drawn pointing right, from (6,4) to (10,8) and back to (6,12), which suits a closed section;
// Collapsible turns it by 90 degrees for an open one.
const char* kChevronRight =
    R"(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 16 16"><path d="M6 4l4 4-4 4" fill="none" stroke="#000" stroke-width="1.6" stroke-linecap="round" stroke-linejoin="round"/></svg>)";

// Moves the selection with Left and Right. The strip is its QObject parent, so the filter is
// deleted with it.
class StripKeys : public QObject {
 public:
  StripKeys(QObject* parent, Signal<int> sel, int count) : QObject(parent), sel_(std::move(sel)), n_(count) {}

 protected:
  bool eventFilter(QObject*, QEvent* e) override {
    if (e->type() != QEvent::KeyPress) return false;
    int k = static_cast<QKeyEvent*>(e)->key();
    int cur = sel_.Peek();
    // There is no wrapping. With 3 tabs, Right takes 1 to 2; at 2 neither branch applies and the
    // key is passed on unhandled.
    if (k == Qt::Key_Left && cur > 0) sel_.Set(cur - 1);
    else if (k == Qt::Key_Right && cur + 1 < n_) sel_.Set(cur + 1);
    else return false;
    return true;
  }

 private:
  Signal<int> sel_;
  // Fixed when the strip is built, as is the set of tabs.
  int n_;
};

// Name of the dynamic property through which ProgressBar hands its fraction to its own painting
// and to ShownFraction. An unset property means indeterminate.
const char kFraction[] = "ostrel.ui.fraction";

// Moves the selection with Up and Down through the ids of all sections as one run, and records in
// focused_ whether the list has the keyboard focus.
class ListKeys : public QObject {
 public:
  ListKeys(QObject* parent, Signal<std::string> sel, std::vector<std::string> ids, Signal<bool> focused)
      : QObject(parent), sel_(std::move(sel)), ids_(std::move(ids)), focused_(std::move(focused)) {}

 protected:
  bool eventFilter(QObject*, QEvent* e) override {
    // Done before the check for an empty list, so the focus state is right even without items. The
    // event is not consumed, and the list still handles it itself.
    if (e->type() == QEvent::FocusIn || e->type() == QEvent::FocusOut) focused_.Set(e->type() == QEvent::FocusIn);
    if (e->type() != QEvent::KeyPress || ids_.empty()) return false;
    int k = static_cast<QKeyEvent*>(e)->key();
    if (k != Qt::Key_Up && k != Qt::Key_Down) return false;
    auto it = std::find(ids_.begin(), ids_.end(), sel_.Peek());
    // The selection may name no item here, for instance an empty id at the start: Down then enters
    // at the first item and Up at the last.
    if (it == ids_.end()) {
      sel_.Set(k == Qt::Key_Down ? ids_.front() : ids_.back());
    } else if (k == Qt::Key_Down && it + 1 != ids_.end()) {
      sel_.Set(*(it + 1));
    } else if (k == Qt::Key_Up && it != ids_.begin()) {
      sel_.Set(*(it - 1));
    }
    // Up and Down are consumed even at the ends, where nothing moves, unlike Left and Right in
    // StripKeys.
    return true;
  }

 private:
  Signal<std::string> sel_;
  std::vector<std::string> ids_;
  Signal<bool> focused_;
};

}  // namespace

Element& Tabs(Signal<int> selected, std::vector<TabSpec> tabs, const ui::Style& s, TabStrip density) {
  static const Style regularStrip = Style().Row().Gap(2).Padding(0, 8).Shrink(0)
                                        .Focused(Style().Background(Color(Role::Accent, 6)));
  // Compact styles are the regular ones with only the differing values laid over, so a change to
  // the regular look carries over unless it is overridden here.
  static const Style compactStrip = regularStrip.Then(Style().Gap(0).Padding(0, 4));
  // Tabs may shrink below their text so a label too long is cut, not clipped.
  static const Style regularTab = Style().Row().Center().Padding(7, 12).FontSize(13).MinWidth(0)
                                      .Color(Color(Role::SecondaryText))
                                      .Hover(Style().Color(Color(Role::Text)))
                                      .Checked(Style().Color(Color(Role::Text)).Weight(600));
  static const Style compactTab = regularTab.Then(Style().Padding(6, 8).FontSize(12));
  const bool compact = density == TabStrip::Compact;
  const Style& strip = compact ? compactStrip : regularStrip;
  const Style& tab = compact ? compactTab : regularTab;
  Element& col = Column(Style(), [&] {
    Element& st = Box(strip, [&] {
      for (size_t i = 0; i < tabs.size(); ++i) {
        // Copied into the handlers below, which run long after the loop variable is gone.
        int at = static_cast<int>(i);
        Element& t = Box(tab, [&] { Text(tabs[i].label, Style().Lines(1).Ellipsis().MinWidth(0)).FullTip().Key("label");
        });
        t.Key(tabs[i].key.empty() ? "tab-" + std::to_string(i) : tabs[i].key);
        t.Label(tabs[i].label);
        t.Checked([selected, at] { return selected.Get() == at; });
        t.OnClick([selected, at] { selected.Set(at); });
        t.setFocusPolicy(Qt::NoFocus);  // the strip is one Tab stop
        Element* tp = &t;
        // The selected tab is underlined in the accent colour.
        t.PaintOver([tp](Painter& p) {
          // The line is inset by 6 on both sides: a tab 80 wide and 30 high gets it from x 6 to
          // 74, at y 28.
          if (!tp->IsChecked()) return;
          p.p.fillRect(QRectF(6, p.box.h - 2, p.box.w - 12, 2), p.Color(Color(Role::Accent)));
        });
        Role(t, AccessRole::Tab);
        SelectedState(t, [selected, at] { return selected.Get() == at; });
      }
    });
    st.Key("strip");
    st.setFocusPolicy(Qt::TabFocus);
    st.installEventFilter(new StripKeys(&st, selected, static_cast<int>(tabs.size())));
    Role(st, AccessRole::TabList);
    Divider();
    Element& panel = Column(Style().Grow().MinHeight(0), [&] {
      // The builders are copied into shared storage because a panel is built again on later
      // selections, when the tabs parameter no longer exists.
      auto panels = std::make_shared<std::vector<Builder>>();
      for (auto& t : tabs) panels->push_back(t.panel);
      Dynamic<int>(selected.Reader(), [panels](const int& i) {
        // The lower bound is tested before the cast to size_t, which would turn -1 into a huge
        // index. A tab without a builder leaves the panel empty too.
        if (i >= 0 && i < static_cast<int>(panels->size()) && (*panels)[static_cast<size_t>(i)])
          (*panels)[static_cast<size_t>(i)]();
      });
    });
    panel.Key("panel");
    Role(panel, AccessRole::TabPanel);
  });
  col.Style(s);
  return col;
}

Element& Collapsible(Prop<std::string> title, Signal<bool> open, const Builder& content, const ui::Style& s) {
  static const Svg chevron = Svg::FromData(kChevronRight);
  static const Style header = Style().Row().Center().Gap(6).Padding(6, 4).Radius(6)
                                  .Hover(Style().Background(Color(Role::Text, 5)));
  Element& col = Column(Style(), [&] {
    Element& h = Clickable(header, [&] {
      TurningIcon(chevron, [open] { return open.Get() ? 90.f : 0.f; },
                  Style().Size(12, 12).Color(Color(Role::SecondaryText)))
          .Key("chevron");
      Text(title, Style().Bold().Lines(1).Ellipsis().MinWidth(0));
    }, [open] { open.Set(!open.Peek()); });
    h.Key("header");
    h.Label(title);
    h.Checked(open.Reader());
    Role(h, AccessRole::ToggleButton);
    // content is captured by value since it runs again at each opening, after this call has
    // returned. The left padding of 22 lines it up with the title: 4 of header padding, 12 of
    // chevron and 6 of gap.
    Show(open.Reader(), [content] { Column(Style().Padding(4, 0, 4, 22), content).Key("content"); });
  });
  col.Style(s);
  return col;
}

Element& Sidebar(Signal<std::string> selected, std::vector<SidebarSection> sections, const ui::Style& s) {
  // The selected page looks like a selected row of the main sidebar; while
  // the list holds the keyboard focus it takes the accent, as a focused
  // list's selection does, instead of an outline around the list.
  static const Style list = Style().Column().Gap(14);
  static const Style heading = Style().FontSize(11).Weight(700).Color(Color(Role::SecondaryText)).Padding(0, 8, 4, 8)
                                   .Lines(1).Ellipsis();
  static const Style item = Style().Row().Center().Gap(8).Padding(5, 8).Radius(6).FontSize(13)
                                .Hover(Style().Background(Color(Role::Text, 5)));
  // Both keep their colour under the pointer.
  static const Style selectedItem = Style().Background(Color(Role::Text, 10))
                                        .Hover(Style().Background(Color(Role::Text, 10)));
  static const Style focusedItem = Style().Background(Color(Role::Accent, 14)).Color(Color(Role::Accent))
                                       .Hover(Style().Background(Color(Role::Accent, 14)));
  // Filled while the rows are built, in display order across the sections.
  std::vector<std::string> ids;
  Signal<bool> focused{false};
  Element& e = Box(list, [&] {
    for (const SidebarSection& sec : sections) {
      Column(Style().Gap(1), [&] {
        Text(sec.title, heading).Key("title");
        for (const SidebarItem& it : sec.items) {
          ids.push_back(it.id);
          std::string id = it.id;
          Element& row = Box(item, [&] {
            Icon(it.icon, Style().Size(16, 16).Shrink(0));
            Text(it.title, Style().Lines(1).Ellipsis().MinWidth(0)).FullTip();
          });
          row.Key(id);
          row.Label(it.title);
          row.Checked([selected, id] { return selected.Get() == id; });
          row.StyleIf([selected, id] { return selected.Get() == id; }, selectedItem);
          // On a focused list the selected row meets this condition and the one above, so
          // focusedItem is added after selectedItem.
          row.StyleIf([selected, focused, id] { return focused.Get() && selected.Get() == id; }, focusedItem);
          row.OnClick([selected, id] { selected.Set(id); });
          row.setFocusPolicy(Qt::NoFocus);  // the list is one Tab stop
          Role(row, AccessRole::ListItem);
          SelectedState(row, [selected, id] { return selected.Get() == id; });
        }
      }).Key(sec.title);
    }
  });
  e.setFocusPolicy(Qt::TabFocus);
  // The filter takes its own copy of ids, so it must be made after the rows have filled them.
  e.installEventFilter(new ListKeys(&e, selected, ids, focused));
  Role(e, AccessRole::List);
  e.Style(s);
  return e;
}

TextElement& Badge(Prop<std::string> text, const ui::Style& s) {
  static const Style pill = Style().Padding(1, 6).Radius(8).FontSize(11).Weight(700).Tabular().Lines(1)
                                .Background(Color(Role::Accent)).Color(Color(Role::OnAccent)).Shrink(0);
  TextElement& t = Text(std::move(text), pill);
  // Applied after the pill look so that the caller's style can override it.
  t.Style(s);
  return t;
}

Element& Spinner(float size, const ui::Style& s) {
  Element& e = Box(Style().Size(size, size).Shrink(0).Color(Color(Role::SecondaryText)));
  Getter<float> phase = Loop(std::chrono::milliseconds(900));
  Element* ep = &e;
  // Calling phase() here subscribes the effect, so each step of the loop asks for a repaint.
  Effect([ep, phase] {
    phase();
    ep->Repaint();
  });
  e.PaintOver([ep, phase](Painter& p) {
    float a = Untrack(phase);
    // Resolved at each paint from the element's text colour and the current theme, so the ring
    // keeps no colour of its own.
    QColor c = ToQColor(p.theme.Resolve(textColor(ep)));
    const float w = std::max(1.5f, p.box.w / 8);
    // A stroke is centred on its path, so the ring is inset by half its width to stay in the box.
    // At size 16 the stroke is 2 and the ring spans 1 to 15.
    QRectF r(w / 2, w / 2, p.box.w - w, p.box.h - w);
    QColor track = c;
    track.setAlphaF(0.2f);
    p.p.setPen(QPen(track, w));
    p.p.drawEllipse(r);
    QPen pen(c, w);
    pen.setCapStyle(Qt::RoundCap);
    p.p.setPen(pen);
    // Qt counts arc angles in sixteenths of a degree, counter-clockwise from three o'clock; the
    // minus sign makes the ring turn clockwise. A phase of 0.25 starts the 100 degree arc at six
    // o'clock.
    p.p.drawArc(r, static_cast<int>(-a * 360 * 16), 100 * 16);
  });
  Role(e, AccessRole::ProgressBar);
  e.Label("Cargando");
  e.Style(s);
  return e;
}

Element& ProgressBar(Getter<Progress> value, float height, std::optional<ColorRef> fill, const ui::Style& s) {
  Element& e = Box(Style().FullWidth().Height(height).Shrink(0).Radius(height / 2).Background(Color(Role::Text, 10))
                       .Clip());
  Element* ep = &e;
  Memo<Progress> v(std::move(value));
  ColorRef bar = fill.value_or(Color(Role::Accent));
  // The stripe of an indeterminate bar moves only while it is one.
  Memo<bool> moving([v] { return !v.Get().fraction.has_value(); });
  // Shared between the effect, which sets or empties the getter, and the paint callback, which
  // reads it.
  auto phase = std::make_shared<Getter<float>>();
  Effect([ep, v, moving, phase] {
    Progress pr = v.Get();
    // The clamped value is what gets stored, so 1.2 is drawn and reported as 1. Setting an invalid
    // QVariant removes the property.
    ep->setProperty(kFraction, pr.fraction ? QVariant(std::clamp(*pr.fraction, 0.f, 1.f)) : QVariant());
    if (moving.Get()) {
      *phase = Loop(std::chrono::milliseconds(1400));
      Getter<float> ph = *phase;
      // A separate effect follows the phase; if the outer one read it, every step would run it
      // again and start a new loop.
      Effect([ep, ph] {
        ph();
        ep->Repaint();
      });
    } else {
      *phase = nullptr;
    }
    ep->Repaint();
  });
  e.PaintOver([ep, bar, phase](Painter& p) {
    QVariant f = ep->property(kFraction);
    QRectF r;
    if (f.isValid()) {
      r = QRectF(0, 0, p.box.w * f.toFloat(), p.box.h);
    } else {
      float a = *phase ? Untrack(*phase) : 0.f;
      float w = p.box.w * 0.3f;
      // The stripe is 30% of the bar and enters and leaves fully hidden. On a bar 100 wide its
      // left edge runs from -30 at phase 0, through 35 at 0.5, to 100 at 1.
      r = QRectF(-w + (p.box.w + w) * a, 0, w, p.box.h);
    }
    // A fraction of 0 draws nothing, leaving just the background.
    if (r.width() <= 0) return;
    QPainterPath path;
    path.addRoundedRect(r, p.box.h / 2, p.box.h / 2);
    p.p.fillPath(path, p.Color(bar));
  });
  Role(e, AccessRole::ProgressBar);
  e.Style(s);
  return e;
}

// Reads the property last stored by the bar's effect; an element that never had it also gives an
// empty result.
std::optional<float> ShownFraction(Element& bar) {
  QVariant f = bar.property(kFraction);
  if (!f.isValid()) return std::nullopt;
  return f.toFloat();
}

}  // namespace ostrel::ui
