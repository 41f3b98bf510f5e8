// The element tree. Builders add an element at the current position and
// return the outermost element, on which the caller sets more with the
// modifiers below (each returns the element, so they chain). Elements paint
// their own background, border and radius, and our flex engine (layout.h)
// places them.
//
// Ownership: each widget has one owner that deletes it. An element created in
// the same scope as its parent is deleted by its parent (Qt); one created in
// a scope of its own (inside Show, Dynamic or a For row) is deleted by that
// scope when it is disposed, with deferred deletion, so a rebuild started by
// an event handler never deletes the widget whose handler is running.
// Modifiers are called while the scope that built the element is current.
#pragma once

#include <QImage>
#include <QPointer>
#include <QWidget>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "base/error.h"
#include "ui/core/layout.h"
#include "ui/core/reactive.h"
#include "ui/core/style.h"
#include "ui/menu.h"

class QPainter;
class QPainterPath;
class QSvgRenderer;
class QScrollArea;

namespace ostrel::ui {

class Element;

namespace detail {
struct Slot;
// The outline of a box with the style's corner radii.
QPainterPath roundedPath(const QRectF& r, const Radii& radii);
// What lies outside roundedPath inside r: the four corners.
QPainterPath roundedCorners(const QRectF& r, const Radii& radii);
QPainterPath elementPath(const QRectF& r, const StyleData& s);
}  // namespace detail
// The font and colour a text or icon draws with: its own attributes, else
// those of the nearest element above that sets them.
QFont textFont(const Element* e);
ColorRef textColor(const Element* e);

// What a paint step draws with: the painter, the element's box and the
// current theme's colours.
struct Painter {
  QPainter& p;
  RectF box;  // the element's whole box, in its own coordinates
  const Theme& theme;
  QColor Color(const ColorRef& c) const;
};

class Element : public QWidget, public LayoutNode {
  Q_OBJECT

 public:
  explicit Element(QWidget* parent = nullptr);
  ~Element() override;

  // Identity across rebuilds; tests find elements by key paths.
  Element& Key(std::string key);
  const std::string& KeyName() const { return key_; }

  // Adds a style layer over the earlier ones.
  Element& Style(const ui::Style& s);
  // A layer applied while when() is true.
  Element& StyleIf(Getter<bool> when, const ui::Style& s);
  // A layer computed from reactive values.
  Element& StyleFrom(Getter<ui::Style> fn);

  Element& OnClick(std::function<void()> fn);
  Element& OnDoubleClick(std::function<void()> fn);
  Element& OnHover(std::function<void(bool)> fn);
  // Runs fn for a press (any button) anywhere inside the element: on it or
  // on any widget within, children built later and native ones (a web view)
  // included, before the press reaches its own target, which still gets it
  // (a card that activates on any press while its buttons keep their
  // clicks). Not while the element is disabled.
  Element& OnPressInside(std::function<void()> fn);
  // Disabled elements (and everything inside them) take no input.
  Element& Disabled(Prop<bool> disabled);
  // Shown as plain text: text that looks like HTML is not rendered.
  Element& Tooltip(Prop<std::string> text);
  // For a text: shows its full text as a tooltip only while it is drawn truncated.
  Element& FullTip();
  // Accessible name.
  Element& Label(Prop<std::string> name);
  // Checked state: selects the checked style variant; IsChecked reports it.
  Element& Checked(Getter<bool> checked);
  // Filled each time the context menu opens (secondary click).
  Element& ContextMenu(std::function<void(Menu&)> fill);
  // Drawn over the element's children, in order.
  Element& PaintOver(std::function<void(Painter&)> step);
  // over is true while files are dragged over the element.
  Element& OnFileDrag(Signal<bool> over);
  // Makes the element a drop target for files (local paths).
  Element& OnDropFiles(std::function<void(const std::vector<std::string>&)> fn);

  // Asks for a new paint of the element and its paint steps.
  void Repaint();
  // Scrolls the nearest scroll view so that the element is visible (after
  // the pending layout, if any).
  void ScrollIntoView();

  // State, for painting and for tests.
  bool Hovered() const { return hovered_; }
  bool IsPressed() const { return pressed_; }
  bool IsChecked() const { return checked_; }
  bool Clickable() const { return static_cast<bool>(onClick_); }
  std::string TooltipText() const;  // what a tooltip would show now (empty: none)
  // The style in force now: layers and the variants of the current states.
  StyleData PaintStyle() const;
  const StyleData& LayoutStyle() const override { return resolved_; }
  std::function<void(Menu&)> MenuFiller() const { return menu_; }
  const std::function<void()>& onPressInsideFn() const { return onPressInside_; }
  Element* LayoutParent() const { return up_; }
  // Children in layout order.
  const std::vector<Element*>& Children() const;
  // Runs the click handler (as a click would).
  void Click();
  void DropFiles(const std::vector<std::string>& paths);
  void SetFileDragOver(bool over);

  // Layout plumbing.
  size_t LayoutCount() const override;
  LayoutNode* LayoutChild(size_t i) const override;
  void SetFrame(const RectF& r) override;
  // Marks this element's layout stale up to the root and schedules a layout.
  // styleChanged: its layout attributes changed (its parent must lay it out again).
  void InvalidateLayout(bool styleChanged = false);
  // Lays out the tree now, when this is a root with a stale layout.
  void LayoutNow();
  // A reactive size of the root this element belongs to.
  Getter<SizeF> RootSize();

  // Internal: the build position and ownership.
  detail::Slot& rootSlot() { return *slot_; }
  detail::Slot* ownerSlot_ = nullptr;  // the slot listing this element
  const void* createdIn_ = nullptr;    // the owner that created it
  void setLayoutParent(Element* up) { up_ = up; }
  void afterLayout(std::function<void()> fn);
  void raiseOverlay();
  virtual bool IsTextLike() const { return false; }

 protected:
  virtual void paintContent(QPainter& p, const StyleData& s, const RectF& content);
  void paintEvent(QPaintEvent* e) override;
  void enterEvent(QEnterEvent* e) override;
  void leaveEvent(QEvent* e) override;
  void mousePressEvent(QMouseEvent* e) override;
  void mouseReleaseEvent(QMouseEvent* e) override;
  void mouseDoubleClickEvent(QMouseEvent* e) override;
  void contextMenuEvent(QContextMenuEvent* e) override;
  void dragEnterEvent(QDragEnterEvent* e) override;
  void dragLeaveEvent(QDragLeaveEvent* e) override;
  void dropEvent(QDropEvent* e) override;
  void resizeEvent(QResizeEvent* e) override;
  bool event(QEvent* e) override;
  void restyle();
  RectF contentRect() const;

 private:
  struct Layer {
    StylePtr style;
    bool active = true;
  };
  void stateChanged();
  void runLayout();
  void ensureOverlay();
  Element* root();

  std::string key_;
  std::vector<Layer> layers_;
  StyleData resolved_;
  std::unique_ptr<detail::Slot> slot_;
  Element* up_ = nullptr;
  mutable std::vector<Element*> flat_;
  mutable bool flatStale_ = true;
  friend struct detail::Slot;

  std::function<void()> onClick_, onDoubleClick_, onPressInside_;
  std::function<void(bool)> onHover_;
  std::function<void(Menu&)> menu_;
  std::function<void(const std::vector<std::string>&)> onDrop_;
  std::optional<Signal<bool>> dragOver_;
  std::vector<std::function<void(Painter&)>> paintSteps_;
  QWidget* overlay_ = nullptr;
  std::string tooltip_;
  bool hovered_ = false, pressed_ = false, checked_ = false, fullTip_ = false;
  bool layoutPending_ = false;
  std::vector<std::function<void()>> afterLayout_;
  std::optional<Signal<SizeF>> size_;
  friend class TextElement;
  friend class OverlayWidget;
};

// A text. Plain text only: texts from mail are never read as HTML or
// mnemonics. Wraps unless the style sets Lines; Ellipsis / MiddleEllipsis cut
// a line that does not fit; Lines(n) clamps to n lines with "…".
class TextElement : public Element {
  Q_OBJECT

 public:
  struct Span {
    std::string text;
    std::optional<ColorRef> color;
    std::optional<int> weight;
    std::optional<ColorRef> background;  // painted behind the run with radius 3
    bool operator==(const Span&) const = default;
  };
  explicit TextElement(QWidget* parent = nullptr);
  ~TextElement() override;
  void SetText(std::string t);
  void SetSpans(std::vector<Span> spans);
  const std::string& Text() const { return text_; }
  // True while the text is drawn cut (by an ellipsis or the line clamp).
  bool Truncated() const { return truncated_; }
  // The text as drawn now (with the ellipsis, lines joined by "\n").
  std::string Shown() const;

  bool IsLeaf() const override { return true; }
  std::optional<SizeF> MeasureContent(std::optional<float> width) override;
  float Baseline() const override;
  void LaidOut(SizeF size) override;
  bool IsTextLike() const override { return true; }

 protected:
  void paintContent(QPainter& p, const StyleData& s, const RectF& content) override;

 private:
  QFont font() const;
  std::vector<std::string> shownLines(float width, bool& truncated) const;
  void paintSpans(QPainter& p, const RectF& content);
  std::string text_;
  std::vector<Span> spans_;
  // The shaped lines of the last paint, kept while the text, font, width,
  // cut and colours stay the same (shaping was most of painting a text).
  struct Drawn;
  std::unique_ptr<Drawn> drawn_;
  bool truncated_ = false;
  QWidget* label_ = nullptr;  // a selectable text is a read-only label
  friend class Element;
};

enum class Fit { Cover, Contain };

class ImageElement : public Element {
  Q_OBJECT

 public:
  explicit ImageElement(QWidget* parent = nullptr);
  void SetImage(QImage img, Fit fit);
  bool IsLeaf() const override { return true; }
  std::optional<SizeF> MeasureContent(std::optional<float> width) override;

 protected:
  void paintContent(QPainter& p, const StyleData& s, const RectF& content) override;

 private:
  QImage image_;
  Fit fit_ = Fit::Contain;
};

// An SVG icon, shared by every element that draws it.
class Svg {
 public:
  Svg() = default;
  // From SVG source text; a source that does not parse draws nothing and is
  // logged once.
  static Svg FromData(std::string_view svg);
  static Svg FromFile(const std::string& path);
  bool Valid() const;
  QSvgRenderer* renderer() const { return r_.get(); }

 private:
  std::shared_ptr<QSvgRenderer> r_;
};

// Draws an SVG: tinted, in the element's text colour (its own colours are
// replaced; icons), or in its own colours, scaled to fit the content box
// with its aspect kept and centred (provider marks, logos).
class IconElement : public Element {
  Q_OBJECT

 public:
  explicit IconElement(QWidget* parent = nullptr);
  void SetIcon(Svg svg);
  void SetTinted(bool tinted);
  bool IsLeaf() const override { return true; }
  std::optional<SizeF> MeasureContent(std::optional<float> width) override;

 protected:
  void paintContent(QPainter& p, const StyleData& s, const RectF& content) override;

 private:
  Svg svg_;
  bool tinted_ = true;
};

// A vertical scroll view. Its content is laid out at the view's width.
class ScrollElement : public Element {
  Q_OBJECT

 public:
  explicit ScrollElement(QWidget* parent = nullptr);
  Element& Content() { return *content_; }
  bool IsLeaf() const override { return true; }
  bool Scrolls() const override { return true; }
  std::optional<SizeF> MeasureContent(std::optional<float> width) override;
  void LaidOut(SizeF size) override;
  void Reveal(Element& e);
  int ScrollY() const;

 private:
  QScrollArea* area_;
  Element* content_;
  bool barShown_ = false;
};

// ---- Builders: each adds at the current position and returns the element.

Element& Box(const ui::Style& s = NoStyle(), const Builder& children = {});
Element& Row(const ui::Style& s = NoStyle(), const Builder& children = {});     // Box with Row()
Element& Column(const ui::Style& s = NoStyle(), const Builder& children = {});  // Box with Column()
TextElement& Text(Prop<std::string> text, const ui::Style& s = NoStyle());
TextElement& Spans(Getter<std::vector<TextElement::Span>> spans, const ui::Style& s = NoStyle());
ImageElement& Image(Prop<QImage> image, Fit fit, const ui::Style& s = NoStyle());
// Icon tints the drawing in the text colour; SvgImage keeps its colours.
IconElement& Icon(const Svg& svg, const ui::Style& s = NoStyle());
IconElement& SvgImage(const Svg& svg, const ui::Style& s = NoStyle());
ScrollElement& Scroll(const ui::Style& s, const Builder& content);

// Builds then() while when() is true and otherwise() while it is false; the
// subtree is disposed when the condition flips.
void Show(Getter<bool> when, const Builder& then, const Builder& otherwise = {});

// Builds build(value) now and again, from scratch, whenever value() changes
// by equal.
template <class T>
void Dynamic(Getter<T> value, std::function<void(const T&)> build, Equal<T> equal = detail::defaultEqual<T>());

// Keyed rows: one row per item, built once per key and kept (moved, with its
// inner state intact) while the key stays in the list; a row whose item
// changes sees it through its item getter. Rows whose key leaves are disposed.
// Cost of a change: one pass over the keys and items (cheap: no widget is
// touched for an unchanged row), plus the rows that come or go and the
// reactive updates of rows whose item changed. Keys must be unique (a
// repeated key keeps its first row), hashable by std::hash or ordered by operator<.
template <class T, class K>
void For(Getter<std::vector<T>> items, std::function<K(const T&)> key,
         std::function<void(Getter<T> item, Getter<size_t> index)> row);
// The same over a signal, read in place without copying the list.
template <class T, class K>
void For(const Signal<std::vector<T>>& items, std::function<K(const T&)> key,
         std::function<void(Getter<T> item, Getter<size_t> index)> row);

// Shows fallback(error, reset) instead of content when building content (or
// rebuilding a Dynamic or Show in it) throws or an async value read inside it
// fails; reset builds content again and fetches the failed values again.
void ErrorBoundary(const Builder& content, std::function<void(const base::Error&, std::function<void()>)> fallback);
// Shows fallback while an async value read (Read) inside content is loading;
// content stays built, hidden, meanwhile.
void LoadingBoundary(const Builder& content, const Builder& fallback);

// The size of the root element (the window's content) the view is built in.
Getter<SizeF> WindowSize();
// A looping value that goes from 0 to 1 over each period, driven by the
// frame clock (a fake one in tests).
Getter<float> Loop(std::chrono::milliseconds period);

// The element being built into (the current position's parent), or nullptr.
Element* CurrentParent();

}  // namespace ostrel::ui

#include "ui/element_impl.h"
