/*
 * Tells assistive technology what an element is by way of dynamic properties kept on the widget.
 * The setters write a property, register one interface factory with Qt and drop a generic
 * interface Qt may already hold. The factory answers for an Element that carries at least one of
 * the properties, and the interface it makes reads them back on each query, so it keeps no copies
 * that could go stale. The two read functions at the end go through the same Qt lookup.
 */
#include "ui/controls/access.h"

#include <QAccessibleWidget>
#include <QByteArray>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPointer>
#include <QTextEdit>
#include <QVariant>

#include "ui/controls/native.h"

namespace ostrel::ui {
namespace {

const char kRole[] = "ostrel.ui.role";
const char kSelected[] = "ostrel.ui.selected";
const char kReadOnly[] = "ostrel.ui.readOnly";

// A toggle shares its role with a plain button and a switch with a check box; state() is where
// they differ. The return after the switch covers a stored number that matches no enumerator.
QAccessible::Role qtRole(AccessRole r) {
  switch (r) {
    case AccessRole::None: return QAccessible::Client;
    case AccessRole::Button: return QAccessible::Button;
    case AccessRole::ToggleButton: return QAccessible::Button;
    case AccessRole::CheckBox: return QAccessible::CheckBox;
    case AccessRole::Switch: return QAccessible::CheckBox;
    case AccessRole::RadioButton: return QAccessible::RadioButton;
    case AccessRole::ComboBox: return QAccessible::ComboBox;
    case AccessRole::Tab: return QAccessible::PageTab;
    case AccessRole::TabList: return QAccessible::PageTabList;
    case AccessRole::TabPanel: return QAccessible::Pane;
    case AccessRole::Group: return QAccessible::Grouping;
    case AccessRole::Dialog: return QAccessible::Dialog;
    case AccessRole::Alert: return QAccessible::AlertMessage;
    case AccessRole::ProgressBar: return QAccessible::ProgressBar;
    case AccessRole::Separator: return QAccessible::Separator;
    case AccessRole::List: return QAccessible::List;
    case AccessRole::ListItem: return QAccessible::ListItem;
    case AccessRole::Link: return QAccessible::Link;
    case AccessRole::StaticText: return QAccessible::StaticText;
  }
  return QAccessible::Client;
}

// An element marked only selected or read-only has no role property; it reads as None and so keeps
// Qt's client role.
AccessRole roleOf(QWidget* w) {
  QVariant v = w->property(kRole);
  return v.isValid() ? static_cast<AccessRole>(v.toInt()) : AccessRole::None;
}

class ElementAccessible : public QAccessibleWidget {
 public:
  explicit ElementAccessible(QWidget* w) : QAccessibleWidget(w, qtRole(roleOf(w))) {}
  // The base constructor gets the role of that moment; reading the property again here lets a
  // later Role call show through an interface already made.
  QAccessible::Role role() const override { return qtRole(roleOf(widget())); }
  // Starts from Qt's own widget state, which brings in disabled and focus, and only adds to it: a
  // false property leaves the base flag as it was.
  QAccessible::State state() const override {
    QAccessible::State s = QAccessibleWidget::state();
    QWidget* w = widget();
    AccessRole r = roleOf(w);
    auto* e = qobject_cast<Element*>(w);
    bool on = e && e->IsChecked();
    if (r == AccessRole::ToggleButton) {
      s.checkable = true;
      s.pressed = on;
    } else if (r == AccessRole::CheckBox || r == AccessRole::Switch || r == AccessRole::RadioButton) {
      s.checkable = true;
      s.checked = on;
    }
    if (w->property(kSelected).toBool()) s.selected = true;
    if (w->property(kReadOnly).toBool()) s.readOnly = true;
    return s;
  }
};

// Null passes the object on to Qt's other factories, so elements without our properties keep the
// generic interface.
QAccessibleInterface* factory(const QString&, QObject* o) {
  auto* w = qobject_cast<Element*>(o);
  if (!w) return nullptr;
  // Ours are dynamic properties: their list (mostly empty) answers without
  // property()'s walk through the static ones by name.
  const QList<QByteArray> names = w->dynamicPropertyNames();
  auto has = [&names](const char* name) { return names.contains(QByteArrayView(name)); };
  if (!has(kRole) && !has(kSelected) && !has(kReadOnly)) return nullptr;
  return new ElementAccessible(w);
}

void installFactory() {
  static bool done = false;
  if (done) return;
  done = true;
  QAccessible::installFactory(factory);
}

// Qt keeps the first interface made for a widget (setting a name can make
// one); a generic one made before our properties were set is dropped.
void useOurs(Element& e) {
  // The query makes an interface when the widget has none, so this may create ours on the spot. A
  // deleted generic one is made anew, through the factory, at the next query.
  QAccessibleInterface* i = QAccessible::queryAccessibleInterface(&e);
  if (i && !dynamic_cast<ElementAccessible*>(i)) QAccessible::deleteAccessibleInterface(QAccessible::uniqueId(i));
}

}  // namespace

Element& Role(Element& e, AccessRole role) {
  installFactory();
  e.setProperty(kRole, static_cast<int>(role));
  useOurs(e);
  return e;
}

Element& SelectedState(Element& e, Getter<bool> selected) {
  Element* ep = &e;
  installFactory();
  // False is stored as a value, not removed, so an element that is no longer selected still gets
  // our interface.
  Effect([ep, selected = std::move(selected)] { ep->setProperty(kSelected, selected()); });
  useOurs(e);
  return e;
}

Element& ReadOnlyState(Element& e, Prop<bool> readOnly) {
  installFactory();
  // The read-only property may not exist yet, in which case a generic interface can be made and
  // deleted here; the next query after apply has run finds the property and gets ours.
  useOurs(e);
  auto apply = [](Element* el, bool on) {
    el->setProperty(kReadOnly, on);
    auto* n = qobject_cast<NativeElement*>(el);
    QWidget* w = n ? n->Widget() : nullptr;
    auto selectable = Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard;
    if (auto* le = qobject_cast<QLineEdit*>(w)) {
      le->setReadOnly(on);
    } else if (auto* pe = qobject_cast<QPlainTextEdit*>(w)) {
      pe->setReadOnly(on);
      // setReadOnly chooses interaction flags of its own, so ours must come after it to keep
      // keyboard selection. When turned off, setReadOnly(false) brings the editing flags back by
      // itself.
      if (on) pe->setTextInteractionFlags(selectable);
    } else if (auto* te = qobject_cast<QTextEdit*>(w)) {
      te->setReadOnly(on);
      if (on) te->setTextInteractionFlags(selectable);
    }
  };
  if (!readOnly.Reactive()) {
    apply(&e, readOnly.Get());
    return e;
  }
  // The pointer empties itself when the element is destroyed, so a later run of the effect reads
  // the value and touches nothing.
  QPointer<Element> ep(&e);
  Effect([ep, readOnly, apply] {
    bool on = readOnly.Get();
    if (Element* el = ep.data()) apply(el, on);
  });
  return e;
}

QAccessible::Role AccessibleRole(QWidget* w) {
  installFactory();
  QAccessibleInterface* i = QAccessible::queryAccessibleInterface(w);
  return i ? i->role() : QAccessible::NoRole;
}

QAccessible::State AccessibleState(QWidget* w) {
  installFactory();
  QAccessibleInterface* i = QAccessible::queryAccessibleInterface(w);
  return i ? i->state() : QAccessible::State();
}

}  // namespace ostrel::ui
