#include "ui/controls/shortcuts.h"

#include <QAbstractSpinBox>
#include <QApplication>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPointer>
#include <QTextEdit>

#include <list>
#include <string>

namespace ostrel::ui {

namespace {

struct Pair {
  uint16_t ours;
  int qt;
};

const Pair kNamed[] = {
    {kKeyEnter, Qt::Key_Return},   {kKeyEscape, Qt::Key_Escape}, {kKeyBackspace, Qt::Key_Backspace},
    {kKeyTab, Qt::Key_Tab},        {kKeySpace, Qt::Key_Space},   {kKeyDelete, Qt::Key_Delete},
    {kKeyHome, Qt::Key_Home},      {kKeyEnd, Qt::Key_End},       {kKeyPageUp, Qt::Key_PageUp},
    {kKeyPageDown, Qt::Key_PageDown}, {kKeyLeft, Qt::Key_Left},  {kKeyRight, Qt::Key_Right},
    {kKeyUp, Qt::Key_Up},          {kKeyDown, Qt::Key_Down},     {kKeyMinus, Qt::Key_Minus},
    {kKeyEqual, Qt::Key_Equal},    {kKeyComma, Qt::Key_Comma},   {kKeyPeriod, Qt::Key_Period},
    {kKeySlash, Qt::Key_Slash},
};

uint16_t fromQtKey(int k) {
  if (k == Qt::Key_Enter) return kKeyEnter;
  for (const Pair& p : kNamed)
    if (p.qt == k) return p.ours;
  if (k >= Qt::Key_F1 && k <= Qt::Key_F12) return static_cast<uint16_t>(kKeyF1 + (k - Qt::Key_F1));
  if (k >= Qt::Key_0 && k <= Qt::Key_9) return static_cast<uint16_t>(kKey0 + (k - Qt::Key_0));
  if (k >= Qt::Key_A && k <= Qt::Key_Z) return static_cast<uint16_t>(kKeyA + (k - Qt::Key_A));
  return kKeyNone;
}

int toQtKey(uint16_t k) {
  for (const Pair& p : kNamed)
    if (p.ours == k) return p.qt;
  if (k >= kKeyF1 && k < kKeyF1 + 12) return Qt::Key_F1 + (k - kKeyF1);
  if (k >= kKey0 && k < kKey0 + 10) return Qt::Key_0 + (k - kKey0);
  if (k >= kKeyA && k <= kKeyZ) return Qt::Key_A + (k - kKeyA);
  return 0;
}

// What Shift with a digit or "/" types on the US layout, which is what Qt
// reports as the key; the key itself is what a shortcut names.
const Pair kShifted[] = {
    {kKey0 + 1, Qt::Key_Exclam},     {kKey0 + 2, Qt::Key_At},        {kKey0 + 3, Qt::Key_NumberSign},
    {kKey0 + 4, Qt::Key_Dollar},     {kKey0 + 5, Qt::Key_Percent},   {kKey0 + 6, Qt::Key_AsciiCircum},
    {kKey0 + 7, Qt::Key_Ampersand},  {kKey0 + 8, Qt::Key_Asterisk},  {kKey0 + 9, Qt::Key_ParenLeft},
    {kKey0, Qt::Key_ParenRight},     {kKeySlash, Qt::Key_Question},
};

uint16_t shiftedKey(const QKeyEvent& e) {
#ifdef _WIN32
  // The virtual key names the key whatever the layout types with Shift.
  quint32 vk = e.nativeVirtualKey();
  if (vk >= 0x30 && vk <= 0x39) return static_cast<uint16_t>(kKey0 + (vk - 0x30));
  if (vk == 0xBF) return kKeySlash;  // VK_OEM_2
#endif
  for (const Pair& p : kShifted)
    if (p.qt == e.key()) return p.ours;
  return kKeyNone;
}

// The character a shortcut without Ctrl, Alt or Meta names, as the US
// layout types it ("e", "E", "#", "?", "/"); "" for keys that type none
// (Enter, arrows) and for combinations with Ctrl, Alt or Meta, which keep
// matching by key.
std::string namedChar(uint8_t mods, uint16_t key) {
  if (mods & (kModCtrl | kModAlt | kModMeta)) return "";
  const bool shift = mods & kModShift;
  if (key >= kKeyA && key <= kKeyZ) return std::string(1, static_cast<char>((shift ? 'A' : 'a') + (key - kKeyA)));
  if (key >= kKey0 && key < kKey0 + 10) {
    static const char kUS[] = ")!@#$%^&*(";
    return std::string(1, shift ? kUS[key - kKey0] : static_cast<char>('0' + (key - kKey0)));
  }
  switch (key) {
    case kKeySpace: return " ";
    case kKeyMinus: return shift ? "_" : "-";
    case kKeyEqual: return shift ? "+" : "=";
    case kKeyComma: return shift ? "<" : ",";
    case kKeyPeriod: return shift ? ">" : ".";
    case kKeySlash: return shift ? "?" : "/";
    default: return "";
  }
}

// The one printable character the key typed, "" for none (control
// characters, dead keys, composed strings). Where the layout needs AltGr
// for it, Windows reports Ctrl+Alt with the text ("#" on a Spanish
// keyboard); altGr then says so.
std::string typedChar(const QKeyEvent& e, bool* altGr) {
  *altGr = false;
  const QString t = e.text();
  if (t.size() != 1 || !t[0].isPrint()) return "";
  const Qt::KeyboardModifiers m = e.modifiers();
  const bool ctrlAlt = (m & Qt::ControlModifier) && (m & Qt::AltModifier);
  if (m & Qt::MetaModifier) return "";
  if ((m & (Qt::ControlModifier | Qt::AltModifier)) && !ctrlAlt) return "";
  *altGr = ctrlAlt;
  return t.toStdString();
}

const char* const kReadOnly = "ostrel.ui.readOnly";

bool insideReadOnly(const QWidget* w) {
  for (; w; w = w->parentWidget())
    if (w->property(kReadOnly).toBool()) return true;
  return false;
}

// True while a modal dialog covers owner: its shortcuts wait until it closes.
bool underModal(Element* owner) {
  Element* root = owner;
  for (QWidget* w = owner; w; w = w->parentWidget())
    if (auto* e = qobject_cast<Element*>(w)) root = e;
  for (QObject* c : root->children()) {
    auto* w = qobject_cast<QWidget*>(c);
    if (!w || !w->isVisible() || !w->property("ostrel.ui.modal").toBool()) continue;
    bool inside = false;
    for (QWidget* p = owner; p && !inside; p = p->parentWidget()) inside = p == w;
    if (!inside) return true;
  }
  return false;
}

struct Entry {
  QPointer<Element> owner;
  uint8_t mods;
  uint16_t key;
  std::string ch;  // namedChar: when set, matched by the text typed
  std::function<void()> fn;
  std::function<bool()> when;
  std::shared_ptr<bool> alive;
};

// One filter on the application sees every key before the focused widget,
// as Qt's own shortcut map does, but with rules we can state and test.
class ShortcutMap : public QObject {
 public:
  std::list<Entry> entries;

 protected:
  bool eventFilter(QObject* o, QEvent* e) override {
    if (e->type() != QEvent::KeyPress) return false;
    auto* w = qobject_cast<QWidget*>(o);
    if (!w) return false;
    // A key travels from the focus widget up to the window; act at its first stop only.
    QWidget* focus = w->window()->focusWidget();
    if (focus ? w != focus : !w->isWindow()) return false;
    auto* ke = static_cast<QKeyEvent*>(e);
    KeyPress k = FromQt(*ke);
    // A key that types a character is that character, whatever the layout
    // and the modifiers it took ("/" is Shift+7 on a Spanish keyboard).
    bool altGr = false;
    const std::string typed = typedChar(*ke, &altGr);
    if (k.key == kKeyNone && typed.empty()) return false;
    QWidget* win = w->window();
    QWidget* field = w;
    bool plain = (k.mods & (kModCtrl | kModAlt | kModMeta)) == 0 || altGr;
    if (plain && TakesText(field)) return false;
    auto matches = [&](const Entry& en, bool byChar) {
      if (byChar) return !en.ch.empty() && en.ch == typed;
      return en.ch.empty() && en.mods == k.mods && en.key == k.key;
    };
    // AltGr's Ctrl+Alt may still name a Ctrl+Alt shortcut when no
    // character shortcut takes what it typed.
    if (!typed.empty() && fire(ke, win, field, [&](const Entry& en) { return matches(en, true); })) return true;
    if (!typed.empty() && (k.mods & (kModCtrl | kModAlt | kModMeta)) == 0) return false;
    if (k.key == kKeyNone) return false;
    return fire(ke, win, field, [&](const Entry& en) { return matches(en, false); });
  }

 private:
  // Runs the first live entry that match takes; false when none did.
  bool fire(QKeyEvent* ke, QWidget* win, QWidget* field, const std::function<bool(const Entry&)>& match) {
    for (auto it = entries.begin(); it != entries.end(); ++it) {
      Element* owner = it->owner.data();
      if (!owner || !*it->alive || !match(*it)) continue;
      if (owner->window() != win || !owner->isVisible() || !owner->isEnabled() || underModal(owner)) continue;
      if (it->when && !it->when()) continue;
      // The focused widget may claim the combination (copy in a field).
      QKeyEvent over(QEvent::ShortcutOverride, ke->key(), ke->modifiers(), ke->text());
      over.ignore();
      if (field != owner && TakesText(field)) {
        QApplication::sendEvent(field, &over);
        if (over.isAccepted()) return false;
      }
      auto fn = it->fn;
      fn();
      return true;
    }
    return false;
  }
};

ShortcutMap& shortcutMap() {
  static ShortcutMap* m = [] {
    auto* map = new ShortcutMap();
    if (qApp) {
      map->setParent(qApp);
      qApp->installEventFilter(map);
    }
    return map;
  }();
  return *m;
}

class KeyFilter : public QObject {
 public:
  KeyFilter(QObject* parent, std::function<bool(const KeyPress&)> h) : QObject(parent), h_(std::move(h)) {}

 protected:
  bool eventFilter(QObject*, QEvent* e) override {
    if (e->type() != QEvent::KeyPress) return false;
    return h_(FromQt(*static_cast<QKeyEvent*>(e)));
  }

 private:
  std::function<bool(const KeyPress&)> h_;
};

}  // namespace

KeyPress FromQt(const QKeyEvent& e) {
  KeyPress k;
  k.key = fromQtKey(e.key());
  Qt::KeyboardModifiers m = e.modifiers();
  if (m & Qt::ShiftModifier) {
    if (uint16_t base = shiftedKey(e); base != kKeyNone) k.key = base;
  }
  if (m & Qt::ShiftModifier) k.mods |= kModShift;
  if (m & Qt::ControlModifier) k.mods |= kModCtrl;
  if (m & Qt::AltModifier) k.mods |= kModAlt;
  if (m & Qt::MetaModifier) k.mods |= kModMeta;
  k.text = e.text().toStdString();
  return k;
}

QKeyCombination ToQt(uint8_t mods, uint16_t key) {
  int k = toQtKey(key);
  if (!k) return QKeyCombination();
  Qt::KeyboardModifiers m;
  if (mods & kModShift) m |= Qt::ShiftModifier;
  if (mods & kModCtrl) m |= Qt::ControlModifier;
  if (mods & kModAlt) m |= Qt::AltModifier;
  if (mods & kModMeta) m |= Qt::MetaModifier;
  return QKeyCombination(m, static_cast<Qt::Key>(k));
}

bool TakesText(const QWidget* w) {
  if (!w || insideReadOnly(w)) return false;
  return qobject_cast<const QLineEdit*>(w) || qobject_cast<const QPlainTextEdit*>(w) ||
         qobject_cast<const QTextEdit*>(w) || qobject_cast<const QAbstractSpinBox*>(w) ||
         w->testAttribute(Qt::WA_InputMethodEnabled);
}

void MarkReadOnly(QWidget* w) {
  if (w) w->setProperty(kReadOnly, true);
}

void Shortcut(Element& owner, uint8_t mods, uint16_t key, std::function<void()> fn) {
  Shortcut(owner, mods, key, std::move(fn), nullptr);
}

void Shortcut(Element& owner, uint8_t mods, uint16_t key, std::function<void()> fn, std::function<bool()> when) {
  if (mods == 0 && key == kKeyNone) return;
  ShortcutMap& map = shortcutMap();
  auto alive = std::make_shared<bool>(true);
  map.entries.push_back(Entry{&owner, mods, key, namedChar(mods, key), std::move(fn), std::move(when), alive});
  auto it = std::prev(map.entries.end());
  auto drop = [it, alive] {
    if (!*alive) return;
    *alive = false;
    shortcutMap().entries.erase(it);
  };
  OnCleanup(drop);
  QObject::connect(&owner, &QObject::destroyed, &map, drop);
}

void OnKey(Element& e, std::function<bool(const KeyPress&)> handler) {
  auto* f = new KeyFilter(&e, std::move(handler));
  e.installEventFilter(f);
  for (QWidget* w : e.findChildren<QWidget*>())
    if (!qobject_cast<Element*>(w)) w->installEventFilter(f);
}

}  // namespace ostrel::ui
