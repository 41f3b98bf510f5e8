/*
 * Builds the button family in layers: a Clickable box brings the click handler and the accessible
 * role, a shared look from Buttons() the style, and the builders add the accessible name, the
 * caller's style and a veil for the disabled state. Buttons that open a menu give Clickable an
 * empty handler and attach the real one through OpensMenu, which fills a fresh Menu at the click
 * and shows it with PopupMenu. The looks and the chevron are made on first use and shared from
 * then on.
 */
#include "ui/controls/buttons.h"

#include <QMenu>
#include <QPainter>

#include "ui/controls/access.h"
#include "ui/controls/icons.h"

namespace ostrel::ui {

namespace {

const char* kChevronSvg =
    R"(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 16 16"><path d="M4 6l4 4 4-4" fill="none" stroke="#000" stroke-width="1.6" stroke-linecap="round" stroke-linejoin="round"/></svg>)";

const Svg& chevron() {
  static const Svg s = Svg::FromData(kChevronSvg);
  return s;
}

// A disabled control is drawn faded: a veil in the window colour over it.
void veilWhenDisabled(Element& e) {
  Element* ep = &e;
  // The enabled state is read at paint time, so no separate disabled style is needed. Qt also
  // reports a child of a disabled parent as disabled, so a button inside a disabled group fades
  // too.
  e.PaintOver([ep](Painter& p) {
    if (ep->isEnabled()) return;
    QColor c = p.Color(Color(Role::Background, 50));
    p.p.fillRect(QRectF(0, 0, p.box.w, p.box.h), c);
  });
}

}  // namespace

// The looks are built once, on the first call, and live until the program ends, so callers can
// hold references to them. Standard, primary and danger grow from one base; the icon look is
// separate because it has a fixed square size instead of padding around a label.
const ButtonLooks& Buttons() {
  static const ButtonLooks l = [] {
    ButtonLooks b;
    // A button keeps its label whole: a row that lacks room cuts its texts,
    // never "Deshacer" to "Deshac".
    Style base = Style().Row().CenterBoth().Gap(6).Padding(5, 12).Radius(6).FontSize(13).Shrink(0).Focused(
        Style().Border(2, Color(Role::Accent, 60)));
    b.standard = base.Border(1, Color(Role::Border)).Background(Color(Role::Surface)).Color(Color(Role::Text))
                     .Hover(Style().Background(Color(Role::Text, 6)))
                     .Pressed(Style().Background(Color(Role::Text, 12)));
    b.primary = base.Border(1, Color(Role::Accent)).Background(Color(Role::Accent)).Color(Color(Role::OnAccent))
                    .Weight(600)
                    .Hover(Style().Background(Color(Role::Accent, 90)))
                    .Pressed(Style().Background(Color(Role::Accent, 75)));
    b.danger = base.Border(1, Color(Role::Danger)).Background(Color(Role::Danger)).Color(Color(Role::OnAccent))
                   .Weight(600)
                   .Hover(Style().Background(Color(Role::Danger, 90)))
                   .Pressed(Style().Background(Color(Role::Danger, 75)));
    b.icon = Style().Row().CenterBoth().Size(28, 28).Shrink(0).Radius(6).Color(Color(Role::SecondaryText))
                 .Hover(Style().Background(Color(Role::Text, 8)).Color(Color(Role::Text)))
                 .Pressed(Style().Background(Color(Role::Text, 14)))
                 .Focused(Style().Border(2, Color(Role::Accent, 60)));
    // Grows from the finished standard look, so hover, pressed and focus carry over and only the
    // checked state is added.
    b.toggle = b.standard.Checked(Style().Background(Color(Role::Accent, 14)).BorderColor(Color(Role::Accent))
                                       .Color(Color(Role::Accent)));
    return b;
  }();
  return l;
}

Element& Clickable(const ui::Style& s, const Builder& children, std::function<void()> onClick) {
  Element& e = Box(s, children);
  e.OnClick(std::move(onClick));
  Role(e, AccessRole::Button);
  return e;
}

Element& Button(Prop<std::string> label, std::function<void()> onClick, ButtonKind kind, const ui::Style& s) {
  const ButtonLooks& L = Buttons();
  const Style& look = kind == ButtonKind::Primary ? L.primary : kind == ButtonKind::Danger ? L.danger : L.standard;
  Element& e = Clickable(look, [&] { Text(label, Style().Lines(1)).Key("label"); }, std::move(onClick));
  e.Label(label);
  e.Style(s);
  veilWhenDisabled(e);
  return e;
}

Element& IconButton(const Svg& icon, Prop<std::string> label, std::function<void()> onClick, const ui::Style& s) {
  Element& e = Clickable(Buttons().icon, [&] { Icon(icon, Style().Size(16, 16)).Key("icon"); }, std::move(onClick));
  e.Label(label);
  e.Tooltip(label);
  e.Style(s);
  veilWhenDisabled(e);
  return e;
}

Element& ToggleButton(Prop<std::string> label, Getter<bool> checked, std::function<void()> onClick,
                      const ui::Style& s) {
  Element& e = Clickable(Buttons().toggle, [&] { Text(label, Style().Lines(1)).Key("label"); }, std::move(onClick));
  // Replaces the Button role that Clickable has just set. With this role the accessible state
  // reports the checked getter as pressed; with plain Button it would not be reported at all.
  Role(e, AccessRole::ToggleButton);
  e.Label(label);
  e.Checked(std::move(checked));
  e.Style(s);
  veilWhenDisabled(e);
  return e;
}

// Call this after the children are built: findChildren reaches every depth but sees only the
// widgets that exist now, and one added later keeps its own focus policy.
Element& KeepFocus(Element& e) {
  e.setFocusPolicy(Qt::NoFocus);
  for (QWidget* w : e.findChildren<QWidget*>()) w->setFocusPolicy(Qt::NoFocus);
  return e;
}

// popup returns while the menu is still open, and the menu deletes itself on closing, so the
// returned pointer must not be kept past that. The position is the anchor's lower left corner: an
// anchor 28 high opens its menu at its local point (0, 28).
QMenu* PopupMenu(Element& anchor, const Menu& m) {
  QMenu* qm = ToQMenu(m, &anchor);
  qm->setAttribute(Qt::WA_DeleteOnClose);
  qm->popup(anchor.mapToGlobal(QPoint(0, anchor.height())));
  return qm;
}

Element& OpensMenu(Element& e, std::function<void(Menu&)> fill) {
  Element* ep = &e;
  e.ContextMenu(fill);
  // The menu is filled anew at each click, so its entries reflect the state of that moment. An
  // empty fill, or one that adds nothing, opens no menu.
  e.OnClick([ep, fill] {
    Menu m;
    if (fill) fill(m);
    if (!m.Empty()) PopupMenu(*ep, m);
  });
  return e;
}

Element& MenuButton(Prop<std::string> label, std::function<void(Menu&)> fill, const ui::Style& s) {
  Element& e = Clickable(Buttons().standard, [&] {
    Text(label, Style().Lines(1)).Key("label");
    Icon(chevron(), Style().Size(12, 12));
  }, {});
  e.Label(label);
  OpensMenu(e, std::move(fill));
  e.Style(s);
  veilWhenDisabled(e);
  return e;
}

Element& SplitButton(const SplitButtonProps& p, const ui::Style& s) {
  const ButtonLooks& L = Buttons();
  const Style& look = p.primary ? L.primary : L.standard;
  static const Style outer = Style().Row().AlignItems(Align::Stretch).Shrink(0);
  Element& row = Box(outer, [&] {
    // The main part rounds its outer corners and the arrow part the opposite ones, so the two read
    // as one button with a gap of 1 between them. look is const, so these calls give changed
    // copies and the shared look stays as it is.
    Element& main = Clickable(look.Radius(6, 0, 0, 6), [&] { Text(p.label, Style().Lines(1)).Key("label"); },
                              p.onClick);
    main.Key("main").Label(p.label).Tooltip(p.tooltip);
    // Only the main part is disabled, leaving the menu within reach. This is why each part has its
    // own veil and the row has none.
    if (p.mainDisabled) main.Disabled(p.mainDisabled);
    veilWhenDisabled(main);
    Element& arrow = Clickable(look.Radius(0, 6, 6, 0).Padding(5, 7).MarginLeft(1), [&] {
      Icon(chevron(), Style().Size(12, 12));
    }, {});
    arrow.Key("arrow").Label(p.arrowLabel).Tooltip(p.arrowLabel);
    OpensMenu(arrow, p.menu);
    veilWhenDisabled(arrow);
  });
  Role(row, AccessRole::Group);
  row.Label(p.label);
  row.Style(s);
  return row;
}

}  // namespace ostrel::ui
