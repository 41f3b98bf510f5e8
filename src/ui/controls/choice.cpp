/*
 * Builds controls that draw their state from getters and pass choices back to the caller. Switch
 * and Checkbox paint their marks over plain boxes and work out the new value at the click. Select
 * wraps a native combo box, with an effect that keeps its entries, a parallel list of keys and the
 * current index in step with the getters. Segmented has no callback: its clicks and its arrow-key
 * filter both write straight to the signal that its segments read.
 */
#include "ui/controls/choice.h"

#include <QComboBox>
#include <QKeyEvent>
#include <QPainter>

#include "ui/controls/access.h"
#include "ui/controls/native.h"

namespace ostrel::ui {

namespace {

// Arrow keys on a focused element, for segmented controls.
class ArrowKeys : public QObject {
 public:
  ArrowKeys(QObject* parent, std::function<void(int)> move) : QObject(parent), move_(std::move(move)) {}

 protected:
  // Returning true swallows the key, so the watched element never sees it. Combinations with Ctrl,
  // Alt or Meta pass through for shortcuts, but Shift is not tested, so Shift+Left still moves.
  bool eventFilter(QObject*, QEvent* e) override {
    if (e->type() != QEvent::KeyPress) return false;
    auto* ke = static_cast<QKeyEvent*>(e);
    if (ke->modifiers() & (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier)) return false;
    if (ke->key() == Qt::Key_Left) {
      move_(-1);
      return true;
    }
    if (ke->key() == Qt::Key_Right) {
      move_(1);
      return true;
    }
    return false;
  }

 private:
  std::function<void(int)> move_;
};

}  // namespace

Element& Switch(Getter<bool> on, std::function<void(bool)> change, const ui::Style& s) {
  static const Style track = Style().Width(34).Height(20).Shrink(0).Radius(10).Background(Color(Role::Text, 20))
                                 .Checked(Style().Background(Color(Role::Accent)))
                                 .Focused(Style().Border(2, Color(Role::Accent, 50)));
  Element& e = Box(track);
  Element* ep = &e;
  e.Checked(on);
  e.OnClick([on, change] {
    if (change) change(!on());
  });
  e.PaintOver([ep](Painter& p) {
    // The knob slides to the right while on.
    const float d = p.box.h - 4;
    // At the default 34 by 20 the knob is 16 across; it sits at x = 2 while off and at 34 - 16 - 2
    // = 16 while on, which leaves a margin of 2 on either side.
    float x = ep->IsChecked() ? p.box.w - d - 2 : 2;
    p.p.setPen(Qt::NoPen);
    p.p.setBrush(ep->isEnabled() ? QColor(Qt::white) : QColor(230, 230, 230));
    p.p.drawEllipse(QRectF(x, 2, d, d));
    if (!ep->isEnabled()) p.p.fillRect(QRectF(0, 0, p.box.w, p.box.h), p.Color(Color(Role::Background, 40)));
  });
  Role(e, AccessRole::Switch);
  e.Style(s);
  return e;
}

Element& Checkbox(Prop<std::string> label, Getter<bool> on, std::function<void(bool)> change, const ui::Style& s) {
  static const Style row = Style().Row().Center().Gap(8).Focused(Style().Background(Color(Role::Accent, 8))).Radius(4);
  static const Style box = Style().Size(16, 16).Shrink(0).Radius(4).Border(1, Color(Role::Border))
                               .Background(Color(Role::Surface));
  static const Style boxOn = Style().Background(Color(Role::Accent)).BorderColor(Color(Role::Accent));
  // The whole row takes the click and carries the role and the name; the inner box only shows the
  // state.
  Element& e = Box(row, [&] {
    Element& b = Box(box);
    b.Key("box");
    b.StyleIf(on, boxOn);
    b.PaintOver([on](Painter& p) {
      if (!Untrack(on)) return;
      QPen pen(p.Color(Color(Role::OnAccent)), 2);
      pen.setCapStyle(Qt::RoundCap);
      pen.setJoinStyle(Qt::RoundJoin);
      p.p.setPen(pen);
      const float w = p.box.w, h = p.box.h;
      // The points are fractions of the box, so the mark scales with it. At 16 by 16 they fall
      // near (4, 8.3), (6.9, 11.2) and (12.2, 5.1): a short stroke down, then a long one up.
      QPointF pts[3] = {{w * 0.25, h * 0.52}, {w * 0.43, h * 0.7}, {w * 0.76, h * 0.32}};
      p.p.drawPolyline(pts, 3);
    });
    Text(label, Style().Lines(1)).Key("label");
  });
  e.Checked(on);
  e.Label(label);
  e.OnClick([on, change] {
    if (change) change(!on());
  });
  Role(e, AccessRole::CheckBox);
  e.Style(s);
  return e;
}

Element& Select(Getter<std::string> value, Getter<std::vector<SelectOption>> options,
                std::function<void(const std::string&)> pick, const ui::Style& s) {
  auto* combo = new QComboBox();
  combo->setFocusPolicy(Qt::StrongFocus);
  NativeElement& e = Native(combo, Style().MinWidth(80));
  e.FollowTheme(false);
  combo->setFont(textFont(&e));
  // The combo box holds labels only; this list holds the key for each index. It is shared because
  // both the activated handler and the effect below outlive this call, and the two must stay the
  // same length and order.
  auto keys = std::make_shared<std::vector<std::string>>();
  // activated fires for every choice made in the list, also of the shown entry.
  QObject::connect(combo, &QComboBox::activated, combo, [keys, pick](int i) {
    if (pick && i >= 0 && i < static_cast<int>(keys->size())) pick((*keys)[static_cast<size_t>(i)]);
  });
  Memo<std::vector<SelectOption>> opts(std::move(options));
  Effect([combo, keys, opts, value] {
    const std::vector<SelectOption>& list = opts.Get();
    std::string v = value();
    // Refilling the list and moving the index would otherwise signal changes that nobody made by
    // hand.
    QSignalBlocker quiet(combo);
    // Keys and labels are both compared, so a mere change of value skips the refill and just moves
    // the index, while a relabelled option under the same key still rebuilds the list.
    bool same = list.size() == keys->size();
    for (size_t i = 0; same && i < list.size(); ++i)
      same = (*keys)[i] == list[i].key && combo->itemText(static_cast<int>(i)).toStdString() == list[i].label;
    if (!same) {
      combo->clear();
      keys->clear();
      for (const SelectOption& o : list) {
        // Item texts are plain: a combo box reads no mnemonics or markup.
        combo->addItem(QString::fromStdString(o.label));
        keys->push_back(o.key);
      }
    }
    // Index 0 stands when no key matches. With keys a, b, c the value b gives 1 and x gives 0; of
    // duplicate keys the last one wins, as the loop runs to the end. An empty list gets no index
    // set.
    int at = 0;
    for (size_t i = 0; i < keys->size(); ++i)
      if ((*keys)[i] == v) at = static_cast<int>(i);
    if (!keys->empty()) combo->setCurrentIndex(at);
  });
  Role(e, AccessRole::ComboBox);
  e.Style(s);
  return e;
}

void PickIndex(Element& select, int i) {
  auto* n = qobject_cast<NativeElement*>(&select);
  auto* combo = n ? qobject_cast<QComboBox*>(n->Widget()) : nullptr;
  if (!combo || !select.isEnabled() || i < 0 || i >= combo->count()) return;
  combo->setCurrentIndex(i);
  // Qt emits activated only for a choice made by the user, not for setCurrentIndex, so it is
  // emitted by hand to run pick. A disabled select, an index out of range or an element that wraps
  // no combo box has returned above.
  emit combo->activated(i);
}

Element& Segmented(Signal<int> value, std::vector<Segment> segments, const ui::Style& s) {
  static const Style bar = Style().Row().Padding(2).Gap(2).Radius(7).Background(Color(Role::Text, 6))
                               .Focused(Style().Border(1, Color(Role::Accent, 60)));
  static const Style seg = Style().Row().CenterBoth().Grow().Basis(0).Padding(4, 10).Radius(5).FontSize(12)
                               .Color(Color(Role::SecondaryText))
                               .Hover(Style().Color(Color(Role::Text)))
                               .Checked(Style().Background(Color(Role::Surface)).Color(Color(Role::Text))
                                            .Border(1, Color(Role::Border)));
  Element& row = Box(bar, [&] {
    for (const Segment& sg : segments) {
      // Copied because the handlers below outlive the segments parameter that sg refers to.
      int v = sg.value;
      Element& b = Box(seg, [&] { Text(sg.label, Style().Lines(1)); });
      b.Key("seg-" + std::to_string(v));
      b.Label(sg.label);
      b.Checked([value, v] { return value.Get() == v; });
      // Segments take no Tab stop each: the bar is one stop moved by the arrows.
      b.OnClick([value, v] { value.Set(v); });
      b.setFocusPolicy(Qt::NoFocus);
      Role(b, AccessRole::RadioButton);
      SelectedState(b, [value, v] { return value.Get() == v; });
    }
  });
  std::vector<int> values;
  for (const Segment& sg : segments) values.push_back(sg.value);
  row.setFocusPolicy(Qt::TabFocus);
  // The filter is a child of the row and is deleted with it. It captures its own copy of the
  // values, in display order.
  row.installEventFilter(new ArrowKeys(&row, [value, values](int step) {
    if (values.empty()) return;
    int cur = value.Peek();
    size_t i = 0;
    while (i < values.size() && values[i] != cur) ++i;
    // A value that belongs to no segment has no neighbours, so either arrow goes to the first
    // segment.
    if (i == values.size()) {
      value.Set(values.front());
      return;
    }
    // Signed, so that a step left from index 0 gives -1 and is refused instead of wrapping to a
    // huge number. With values 10, 20, 30 and 20 current, Right gives index 2 and sets 30; another
    // Right gives 3 and does nothing.
    long next = static_cast<long>(i) + step;
    if (next < 0 || next >= static_cast<long>(values.size())) return;
    value.Set(values[static_cast<size_t>(next)]);
  }));
  Role(row, AccessRole::Group);
  row.Style(s);
  return row;
}

Element& ToggleGroup(Prop<std::string> name, const Builder& children, const ui::Style& s) {
  static const Style group = Style().Row().Center().Gap(2);
  Element& e = Box(group, children);
  e.Label(name);
  Role(e, AccessRole::Group);
  e.Style(s);
  return e;
}

}  // namespace ostrel::ui
