// Styles as data: colours by theme role, lengths, flex and grid attributes,
// fonts, and state variants. Plain C++ with no Qt. A Style is an immutable
// bundle, cheap to copy and share; later attributes override earlier ones.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ostrel::ui {

struct Rgba {
  uint8_t r = 0, g = 0, b = 0, a = 0;
  bool operator==(const Rgba&) const = default;
};

// Parses "#rgb", "#rgba", "#rrggbb" or "#rrggbbaa" (the "#" optional, either
// case, surrounding blanks ignored); without alpha the colour is opaque.
std::optional<Rgba> ParseHex(std::string_view text);

// The alpha byte of a colour scaled by factor, computed in single precision:
// a / 255 × factor, clamped to 0..1, then round half up of × 255
// (opaque at 0.06 → 15, 0.10 → 26, 0.75 → 191).
uint8_t ScaleAlpha(uint8_t alpha, float factor);

// The colours a view names; resolved from the current theme when painting.
enum class Role : uint8_t {
  Background,
  Surface,
  Border,
  Text,
  SecondaryText,
  Accent,
  OnAccent,
  Danger,
  Warning,
  Success,
  Transparent,
  Fixed,  // a literal colour, not a role
};
inline constexpr int kRoleCount = 11;

// A role or a fixed colour, with an opacity factor.
struct ColorRef {
  Role role = Role::Transparent;
  Rgba fixed{};
  float factor = 1.0f;
  bool operator==(const ColorRef&) const = default;
  // The same colour at percent % of its opacity (12 → alpha × 0.12).
  ColorRef At(int percent) const {
    ColorRef c = *this;
    c.factor = static_cast<float>(percent) / 100.0f;
    return c;
  }
};
inline ColorRef Color(Role r) { return ColorRef{r, {}, 1.0f}; }
inline ColorRef Color(Role r, int percent) { return Color(r).At(percent); }
inline ColorRef Color(Rgba c) { return ColorRef{Role::Fixed, c, 1.0f}; }
// A fixed colour from hexadecimal text; a malformed literal is a programming
// error and stops the program.
ColorRef Hex(std::string_view text);

struct Theme {
  bool dark = false;
  std::array<Rgba, kRoleCount> colors{};
  // The colour to paint: the role's colour (or the fixed one) with its alpha scaled.
  Rgba Resolve(const ColorRef& c) const;
  static Theme Light(Rgba accent = {0x25, 0x63, 0xeb, 0xff});
  static Theme Dark(Rgba accent = {0x4c, 0x8d, 0xff, 0xff});
  bool operator==(const Theme&) const = default;
};

// A length in logical pixels or percent of the parent's content box; auto
// leaves it to the content (margins: takes free space).
struct Length {
  enum class Unit : uint8_t { Auto, Px, Percent };
  float value = 0;
  Unit unit = Unit::Auto;
  Length() = default;
  Length(float px) : value(px), unit(Unit::Px) {}  // NOLINT: plain numbers are pixels
  Length(int px) : value(static_cast<float>(px)), unit(Unit::Px) {}  // NOLINT
  static Length Auto() { return Length(); }
  static Length Pct(float p) {
    Length l;
    l.value = p;
    l.unit = Unit::Percent;
    return l;
  }
  bool IsAuto() const { return unit == Unit::Auto; }
  // The pixel value against base (percent), or empty for auto or a percent without base.
  std::optional<float> Resolve(std::optional<float> base) const {
    if (unit == Unit::Px) return value;
    if (unit == Unit::Percent && base) return *base * value / 100.0f;
    return std::nullopt;
  }
  bool operator==(const Length&) const = default;
};
inline Length Pct(float p) { return Length::Pct(p); }
inline const Length kAuto{};

enum class Dir : uint8_t { Row, Column };
enum class Align : uint8_t { Start, Center, End, Stretch, Baseline };
enum class Justify : uint8_t { Start, Center, End, SpaceBetween, SpaceAround, SpaceEvenly };
enum class Elide : uint8_t { None, End, Middle };

// One grid row: sized to its content, or a fraction of the free height with a minimum.
struct Track {
  float fr = 0;  // 0: sized to content
  float min = 0;
  bool operator==(const Track&) const = default;
};

using Radii = std::array<float, 4>;  // top-left, top-right, bottom-right, bottom-left

// X(type, name): every attribute a style can set.
#define OSTREL_UI_STYLE_FIELDS(X)                        \
  X(Dir, dir)                                            \
  X(bool, wrap)                                          \
  X(float, rowGap)                                       \
  X(float, colGap)                                       \
  X(float, padTop)                                       \
  X(float, padRight)                                     \
  X(float, padBottom)                                    \
  X(float, padLeft)                                      \
  X(Length, marTop)                                      \
  X(Length, marRight)                                    \
  X(Length, marBottom)                                   \
  X(Length, marLeft)                                     \
  X(Align, alignItems)                                   \
  X(Align, alignSelf)                                    \
  X(Justify, justify)                                    \
  X(float, grow)                                         \
  X(float, shrink)                                       \
  X(Length, basis)                                       \
  X(Length, width)                                       \
  X(Length, height)                                      \
  X(Length, minWidth)                                    \
  X(Length, minHeight)                                   \
  X(Length, maxWidth)                                    \
  X(Length, maxHeight)                                   \
  X(bool, absolute)                                      \
  X(Length, insetTop)                                    \
  X(Length, insetRight)                                  \
  X(Length, insetBottom)                                 \
  X(Length, insetLeft)                                   \
  X(int, gridColumns)                                    \
  X(float, gridColumnMin)                                \
  X(std::vector<Track>, gridRows)                        \
  X(ColorRef, background)                                \
  X(ColorRef, color)                                     \
  X(ColorRef, borderColor)                               \
  X(float, borderWidth)                                  \
  X(Radii, radius)                                       \
  X(bool, clip)                                          \
  X(float, fontSize)                                     \
  X(int, weight)                                         \
  X(bool, italic)                                        \
  X(bool, underline)                                     \
  X(bool, strike)                                        \
  X(bool, tabular)                                       \
  X(std::vector<std::string>, families)                  \
  X(int, lines)                                          \
  X(Elide, elide)                                        \
  X(bool, selectable)

struct StyleData;
using StylePtr = std::shared_ptr<const StyleData>;

struct StyleData {
#define OSTREL_UI_DECLARE(type, name) std::optional<type> name;
  OSTREL_UI_STYLE_FIELDS(OSTREL_UI_DECLARE)
#undef OSTREL_UI_DECLARE
  // Attributes that apply only in a state; they change painting, not layout.
  StylePtr hover, pressed, checked, focused;
  // Overrides this with every attribute o sets (variants merged likewise).
  void MergeFrom(const StyleData& o);
  bool operator==(const StyleData& o) const;
};

// An immutable bundle of attributes. Each method returns a new bundle with
// the attribute added; build shared bundles once and reuse them.
class Style {
 public:
  Style();
  const StyleData& Data() const { return *d_; }
  StylePtr Ptr() const { return d_; }
  bool operator==(const Style& o) const { return d_ == o.d_ || *d_ == *o.d_; }
  // This bundle with every attribute of o over it.
  Style Then(const Style& o) const;

  // Flex container.
  Style Row() const;
  Style Column() const;
  Style Wrap(bool on = true) const;
  Style Gap(float g) const;  // both directions
  Style Gap(float row, float column) const;
  Style AlignItems(ui::Align a) const;
  Style Center() const;  // items centred on the cross axis
  Style CenterBoth() const;  // and justified to the centre
  Style Justify(ui::Justify j) const;
  // CSS shorthand order: 1 value all, 2 vertical/horizontal, 3 top/h/bottom, 4 t/r/b/l.
  Style Padding(float all) const;
  Style Padding(float v, float h) const;
  Style Padding(float t, float h, float b) const;
  Style Padding(float t, float r, float b, float l) const;
  Style PaddingTop(float p) const;
  Style PaddingLeft(float p) const;
  Style Margin(Length all) const;
  Style Margin(Length v, Length h) const;
  Style Margin(Length t, Length r, Length b, Length l) const;
  Style MarginTop(Length m) const;
  Style MarginLeft(Length m) const;   // kAuto pushes the element to the end of a row
  Style MarginRight(Length m) const;
  Style MarginBottom(Length m) const;

  // Flex item.
  Style AlignSelf(ui::Align a) const;
  Style Grow(float g = 1) const;
  Style Shrink(float s) const;  // 0: never shrinks
  Style Basis(Length b) const;
  Style Width(Length w) const;
  Style Height(Length h) const;
  Style Size(Length w, Length h) const;
  Style MinWidth(Length w) const;
  Style MinHeight(Length h) const;
  Style MaxWidth(Length w) const;
  Style MaxHeight(Length h) const;
  Style FullWidth() const { return Width(Pct(100)); }
  Style FullSize() const { return Width(Pct(100)).Height(Pct(100)); }
  // Taken out of the flow and placed by insets in the parent's padding box.
  Style Absolute(Length top, Length right, Length bottom, Length left) const;

  // Grid container: columns equal fractions of the width, at least min wide;
  // rows sized to content unless given.
  Style Grid(int columns, float columnMin = 0) const;
  Style GridRows(std::vector<Track> rows) const;

  // Painting.
  Style Background(ColorRef c) const;
  Style Color(ColorRef c) const;
  Style Border(float width, ColorRef c) const;
  Style BorderColor(ColorRef c) const;
  Style Radius(float r) const;
  Style Radius(float tl, float tr, float br, float bl) const;
  // Clips the children to the box's rounded corners.
  Style Clip(bool on = true) const;

  // Text.
  Style FontSize(float px) const;
  Style Weight(int w) const;
  Style Bold() const { return Weight(700); }
  Style Italic(bool on = true) const;
  Style Underline(bool on = true) const;
  Style Strike(bool on = true) const;
  // Tabular digits; Qt 6.4 cannot select font features, so the font's default is drawn.
  Style Tabular(bool on = true) const;
  Style Families(std::vector<std::string> f) const;
  Style Lines(int n) const;  // 1: single line; 0: wraps without limit
  Style Ellipsis() const;    // cut at the end with "…"
  Style MiddleEllipsis() const;
  Style Selectable(bool on = true) const;

  // State variants.
  Style Hover(const Style& s) const;
  Style Pressed(const Style& s) const;
  Style Checked(const Style& s) const;
  Style Focused(const Style& s) const;

 private:
  explicit Style(StylePtr d) : d_(std::move(d)) {}
  template <class F>
  Style with(F&& f) const;
  StylePtr d_;
};

// The empty bundle, shared.
const Style& NoStyle();

}  // namespace ostrel::ui
