/*
 * Builds menus as plain data, then searches, prints, runs or converts them. The builder calls
 * append to one item list and return the menu, so they chain. Find, Activate and Outline work on
 * that data without Qt widgets, while ToQMenu walks the same tree to make a QMenu with nested
 * submenus. Two-line items reach Qt as one text, label, newline, subtitle, tab, hint, which a
 * proxy style takes apart again when measuring and drawing; fillQMenu and the style must agree on
 * that layout.
 */
#include "ui/menu.h"

#include <QAction>
#include <QKeySequence>
#include <QMenu>
#include <QPainter>
#include <QProxyStyle>
#include <QString>
#include <QStyleOptionMenuItem>

#include <exception>

#include "base/log.h"
#include "ui/theme.h"

namespace ostrel::ui {

Menu& Menu::Item(std::string label, std::function<void()> run, std::string shortcut, bool enabled) {
  MenuItem it;
  it.label = std::move(label);
  it.run = std::move(run);
  it.shortcut = std::move(shortcut);
  it.enabled = enabled;
  items_.push_back(std::move(it));
  return *this;
}

// Item appends the entry, so back() is the one to complete; Check relies on the same order.
Menu& Menu::TwoLineItem(std::string label, std::string subtitle, std::function<void()> run, bool enabled) {
  Item(std::move(label), std::move(run), {}, enabled);
  items_.back().subtitle = std::move(subtitle);
  return *this;
}

Menu& Menu::Check(std::string label, bool checked, std::function<void()> run, std::string shortcut, bool enabled) {
  Item(std::move(label), std::move(run), std::move(shortcut), enabled);
  items_.back().kind = MenuItem::Kind::Check;
  items_.back().checked = checked;
  return *this;
}

// fill runs before this returns, so what it captures by reference need only live through the call.
// A null fill gives an empty submenu.
Menu& Menu::Submenu(std::string label, const std::function<void(Menu&)>& fill, bool enabled) {
  Menu sub;
  if (fill) fill(sub);
  MenuItem it;
  it.kind = MenuItem::Kind::Submenu;
  it.label = std::move(label);
  it.enabled = enabled;
  it.items = std::move(sub.items_);
  items_.push_back(std::move(it));
  return *this;
}

Menu& Menu::Separator() {
  MenuItem it;
  it.kind = MenuItem::Kind::Separator;
  items_.push_back(std::move(it));
  return *this;
}

namespace {

// Takes one label per level: "Mover a/Archivo" looks for "Mover a" here, then for "Archivo" among
// its items. The first item with a matching label decides. If the rest is not found below it,
// later items of the same label are not tried.
const MenuItem* findIn(const std::vector<MenuItem>& items, std::string_view path) {
  size_t slash = path.find('/');
  std::string_view head = path.substr(0, slash);
  for (const MenuItem& it : items) {
    if (it.kind == MenuItem::Kind::Separator || it.label != head) continue;
    if (slash == std::string_view::npos) return &it;
    return findIn(it.items, path.substr(slash + 1));
  }
  return nullptr;
}

// A checked item at depth 1 comes out as two spaces, "[x] " and its label. Marks are added in a
// fixed order: subtitle, disabled note, then the hint after a tab.
void outline(const std::vector<MenuItem>& items, int depth, std::string& out) {
  for (const MenuItem& it : items) {
    out.append(static_cast<size_t>(depth) * 2, ' ');
    if (it.kind == MenuItem::Kind::Separator) {
      out += "-\n";
      continue;
    }
    if (it.kind == MenuItem::Kind::Check) out += it.checked ? "[x] " : "[ ] ";
    out += it.label;
    if (!it.subtitle.empty()) out += " · " + it.subtitle;
    if (!it.enabled) out += " (disabled)";
    if (!it.shortcut.empty()) out += "\t" + it.shortcut;
    out += "\n";
    if (it.kind == MenuItem::Kind::Submenu) outline(it.items, depth + 1, out);
  }
}

// Qt reads a single "&" as a mnemonic mark, so "Q&A" must be passed as "Q&&A" to show as written.
QString escapeMnemonic(const std::string& s) { return QString::fromStdString(s).replace("&", "&&"); }

// Qt draws one line per item: a second line travels in the action's text
// after a newline (user texts have theirs turned into spaces) and this style
// draws it below the label in the secondary colour.
class TwoLineStyle : public QProxyStyle {
 public:
  // Draws the item in three passes of the base style: first everything but the words, then the
  // label, then the subtitle one line lower. Items without a newline take the base path untouched.
  void drawControl(ControlElement el, const QStyleOption* opt, QPainter* p, const QWidget* w) const override {
    const auto* mi = qstyleoption_cast<const QStyleOptionMenuItem*>(opt);
    if (el != CE_MenuItem || !mi || !mi->text.contains('\n')) {
      QProxyStyle::drawControl(el, opt, p, w);
      return;
    }
    const Parts parts = split(mi->text);
    QStyleOptionMenuItem base = *mi;
    base.text = parts.tail;  // background, check and hint over the whole item
    QProxyStyle::drawControl(el, &base, p, w);
    const int line = mi->fontMetrics.height();
    // Centres the pair of lines in the item: with a height of 44 and a line of 16 the label starts
    // 6 below the top and the subtitle at 22.
    const int top = mi->rect.y() + (mi->rect.height() - 2 * line) / 2;
    // The lines are drawn over what is there: no background of their own.
    QStyleOptionMenuItem text = *mi;
    // The first pass has already drawn the check mark, so the text passes must not draw it again.
    text.checkType = QStyleOptionMenuItem::NotCheckable;
    for (QPalette::ColorRole r : {QPalette::Window, QPalette::Button, QPalette::Base, QPalette::Highlight})
      text.palette.setBrush(r, Qt::transparent);
    text.rect = QRect(mi->rect.x(), top, mi->rect.width(), line);
    text.text = parts.label;
    QProxyStyle::drawControl(el, &text, p, w);
    text.rect.translate(0, line);
    text.text = parts.subtitle;
    const QColor secondary = ToQColor(CurrentTheme().Resolve(Color(Role::SecondaryText)));
    for (QPalette::ColorRole r : {QPalette::Text, QPalette::WindowText, QPalette::ButtonText})
      text.palette.setColor(r, secondary);
    QProxyStyle::drawControl(el, &text, p, w);
  }

  // Must test for the newline just as drawControl does, or an item would be drawn with two lines
  // in room for one. The base style measures a one-line item as wide as the longer line, with the
  // hint kept in its text, and one line height is added after.
  QSize sizeFromContents(ContentsType t, const QStyleOption* opt, const QSize& size, const QWidget* w) const override {
    const auto* mi = qstyleoption_cast<const QStyleOptionMenuItem*>(opt);
    if (t != CT_MenuItem || !mi || !mi->text.contains('\n')) return QProxyStyle::sizeFromContents(t, opt, size, w);
    const Parts parts = split(mi->text);
    QStyleOptionMenuItem one = *mi;
    one.text = parts.label + parts.tail;
    const QFontMetrics& fm = mi->fontMetrics;
    const int width = std::max(fm.horizontalAdvance(parts.label), fm.horizontalAdvance(parts.subtitle));
    QSize s = QProxyStyle::sizeFromContents(t, &one, QSize(width, fm.height()), w);
    s.rheight() += fm.height();
    return s;
  }

 private:
  struct Parts {
    QString label, subtitle, tail;  // tail: "\t" and the hint, or empty
  };
  // "Ana\nCasa\tCtrl+N" gives the label "Ana", the subtitle "Casa" and the tail "\tCtrl+N".
  // Callers check for a newline first; without one, label and subtitle would both hold the whole
  // line.
  static Parts split(const QString& text) {
    const qsizetype tab = text.indexOf('\t');
    const QString lines = tab < 0 ? text : text.left(tab);
    const qsizetype nl = lines.indexOf('\n');
    return {lines.left(nl), lines.mid(nl + 1), tab < 0 ? QString() : text.mid(tab)};
  }
};

QString oneLine(const std::string& s) {
  QString q = escapeMnemonic(s);
  q.replace('\n', ' ');
  return q;
}

// Looks at this level only. Each submenu is a QMenu of its own and is asked again when it is
// filled.
bool hasSubtitle(const std::vector<MenuItem>& items) {
  for (const MenuItem& it : items)
    if (!it.subtitle.empty() && it.kind != MenuItem::Kind::Separator) return true;
  return false;
}

// The style draws second lines; menus without them keep the plain style.
void styleFor(QMenu* qm, const std::vector<MenuItem>& items) {
  if (!hasSubtitle(items)) return;
  // setStyle does not take ownership, so the menu is made the parent and the style is freed with
  // it.
  auto* style = new TwoLineStyle;
  style->setParent(qm);
  qm->setStyle(style);
}

// Recurses into submenus, each of which gets its style and palette before its own items are added,
// so the palette passes down level by level.
void fillQMenu(QMenu* qm, const std::vector<MenuItem>& items) {
  for (const MenuItem& it : items) {
    switch (it.kind) {
      case MenuItem::Kind::Separator:
        qm->addSeparator();
        break;
      case MenuItem::Kind::Submenu: {
        QMenu* sub = qm->addMenu(escapeMnemonic(it.label));
        styleFor(sub, it.items);
        // A submenu is a popup window of its own: the palette does not reach it.
        sub->setPalette(qm->palette());
        sub->setEnabled(it.enabled);
        fillQMenu(sub, it.items);
        break;
      }
      case MenuItem::Kind::Action:
      case MenuItem::Kind::Check: {
        QString text = escapeMnemonic(it.label);
        // Newlines inside the label or subtitle become spaces here, since the style takes the
        // first newline as the border between the two lines.
        if (!it.subtitle.empty()) text = oneLine(it.label) + "\n" + oneLine(it.subtitle);
        // The hint is drawn by Qt after a tab; the menu owns no real shortcut.
        if (!it.shortcut.empty()) text += "\t" + QString::fromStdString(it.shortcut);
        QAction* a = qm->addAction(text);
        a->setEnabled(it.enabled);
        if (it.kind == MenuItem::Kind::Check) {
          a->setCheckable(true);
          a->setChecked(it.checked);
        }
        // The action keeps its own copy of the callback, so the Menu it was built from may be gone
        // by the time the item is chosen.
        auto run = it.run;
        QObject::connect(a, &QAction::triggered, a, [run] {
          if (!run) return;
          // Run from Qt's event loop, which exceptions must not cross.
          try {
            run();
          } catch (const std::exception& e) {
            base::Logf("ui: menu item failed: %s", e.what());
          }
        });
        break;
      }
    }
  }
}

}  // namespace

const MenuItem* Menu::Find(std::string_view path) const { return findIn(items_, path); }

// An enabled item without a callback still counts as activated. Exceptions from the callback reach
// the caller here, unlike in the Qt menu, where they are logged.
bool Menu::Activate(std::string_view path) const {
  const MenuItem* it = Find(path);
  if (!it || !it->enabled || it->kind == MenuItem::Kind::Submenu) return false;
  if (it->run) it->run();
  return true;
}

std::string Menu::Outline() const {
  std::string out;
  outline(items_, 0, out);
  return out;
}

// The palette is set before filling because submenus copy it from their parent menu while they are
// added.
QMenu* ToQMenu(const Menu& m, QWidget* parent) {
  auto* qm = new QMenu(parent);
  styleFor(qm, m.Items());
  qm->setPalette(ThemePalette(qm->palette()));
  fillQMenu(qm, m.Items());
  return qm;
}

}  // namespace ostrel::ui
