/*
 * Turns hexadecimal text into colours, builds the two theme palettes and resolves colour
 * references against them, and implements the style bundles. Style setters end up in with(), which
 * copies the current StyleData, edits the copy and wraps it in a new Style, so bundles that share
 * the old data never see a change. Then() layers one bundle over another through
 * StyleData::MergeFrom, which also descends into the state variants. Attributes are optionals, so
 * "not set" differs from "set to zero or false" in both merging and comparison. Since later calls
 * win, the order of a chain matters.
 */
#include "ui/core/style.h"

#include <cstdio>
#include <cstdlib>

#include "base/codecs.h"

namespace ostrel::ui {
namespace {

// A fixed ASCII set that does not depend on the locale and, unlike std::isspace, is well defined
// for negative char values.
bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

}  // namespace

std::optional<Rgba> ParseHex(std::string_view t) {
  while (!t.empty() && isBlank(t.front())) t.remove_prefix(1);
  while (!t.empty() && isBlank(t.back())) t.remove_suffix(1);
  // Just one "#" is dropped, and only after the blanks are gone, so " #fff " parses. Empty text or
  // a lone "#" leaves no digits and falls through to the default case below.
  if (!t.empty() && t.front() == '#') t.remove_prefix(1);
  std::vector<int> d;
  for (char c : t) {
    int v = base::HexValue(c);
    if (v < 0) return std::nullopt;
    d.push_back(v);
  }
  // The index counts hex digits, not channels, so the long forms step by two. A single digit is
  // doubled: a gives 10 * 17 = 170, the same as aa (10 * 16 + 10). The caller must have checked
  // the digit count, as there is no bounds check here.
  auto byte = [&](size_t i, bool single) {
    return static_cast<uint8_t>(single ? d[i] * 17 : d[i] * 16 + d[i + 1]);
  };
  switch (d.size()) {
    case 3:
    case 4: {
      Rgba c{byte(0, true), byte(1, true), byte(2, true), 255};
      if (d.size() == 4) c.a = byte(3, true);
      return c;
    }
    case 6:
    case 8: {
      Rgba c{byte(0, false), byte(2, false), byte(4, false), 255};
      if (d.size() == 8) c.a = byte(6, false);
      return c;
    }
    default:
      return std::nullopt;
  }
}

uint8_t ScaleAlpha(uint8_t alpha, float factor) {
  float r = static_cast<float>(alpha) / 255.0f * factor;
  // The two early returns keep r strictly between 0 and 1, so the cast below stays in range;
  // converting an out-of-range float to uint8_t is undefined. Alpha 128 at 0.5 gives r of about
  // 0.251, then 64.5 before truncation, so 64.
  if (r <= 0.0f) return 0;
  if (r >= 1.0f) return 255;
  return static_cast<uint8_t>(r * 255.0f + 0.5f);
}

ColorRef Hex(std::string_view text) {
  auto c = ParseHex(text);
  if (!c) {
    // A string_view need not end in a null character, so the length is passed as the precision.
    std::fprintf(stderr, "ui: bad colour literal %.*s\n", static_cast<int>(text.size()), text.data());
    std::abort();
  }
  return Color(*c);
}

Rgba Theme::Resolve(const ColorRef& c) const {
  // Fixed must be tested before indexing: its value equals kRoleCount, one past the end of colors.
  // The result is a copy, so scaling its alpha leaves the theme untouched.
  Rgba base = c.role == Role::Fixed ? c.fixed : colors[static_cast<size_t>(c.role)];
  if (c.factor != 1.0f) base.a = ScaleAlpha(base.a, c.factor);
  return base;
}

namespace {
// Both palettes fill all eleven roles. Accent comes from the caller, while OnAccent and
// Transparent are the same in light and dark. A new role needs an entry here, or it stays at the
// zero-initialised, fully transparent colour.
Theme makeTheme(bool dark, Rgba accent) {
  Theme t;
  t.dark = dark;
  auto set = [&](Role r, Rgba c) { t.colors[static_cast<size_t>(r)] = c; };
  if (dark) {
    set(Role::Background, {0x1e, 0x1f, 0x22, 0xff});
    set(Role::Surface, {0x2a, 0x2b, 0x2f, 0xff});
    set(Role::Border, {0x3d, 0x3f, 0x45, 0xff});
    set(Role::Text, {0xe8, 0xe9, 0xec, 0xff});
    set(Role::SecondaryText, {0x9b, 0x9e, 0xa6, 0xff});
    set(Role::Danger, {0xf8, 0x71, 0x71, 0xff});
    set(Role::Warning, {0xfb, 0xbf, 0x24, 0xff});
    set(Role::Success, {0x4a, 0xde, 0x80, 0xff});
  } else {
    set(Role::Background, {0xff, 0xff, 0xff, 0xff});
    set(Role::Surface, {0xf5, 0xf6, 0xf8, 0xff});
    set(Role::Border, {0xdd, 0xdf, 0xe3, 0xff});
    set(Role::Text, {0x1f, 0x23, 0x28, 0xff});
    set(Role::SecondaryText, {0x65, 0x6d, 0x76, 0xff});
    set(Role::Danger, {0xd1, 0x24, 0x2f, 0xff});
    set(Role::Warning, {0xbf, 0x87, 0x00, 0xff});
    set(Role::Success, {0x1a, 0x7f, 0x37, 0xff});
  }
  set(Role::Accent, accent);
  set(Role::OnAccent, {0xff, 0xff, 0xff, 0xff});
  set(Role::Transparent, {0, 0, 0, 0});
  return t;
}
}  // namespace

Theme Theme::Light(Rgba accent) { return makeTheme(false, accent); }
Theme Theme::Dark(Rgba accent) { return makeTheme(true, accent); }

void StyleData::MergeFrom(const StyleData& o) {
// Tests whether the optional holds a value, not the value itself, so an explicit false or 0 in o
// still overrides. Lists such as gridRows and families are replaced whole, not joined.
#define OSTREL_UI_MERGE(type, name) \
  if (o.name) name = o.name;
  OSTREL_UI_STYLE_FIELDS(OSTREL_UI_MERGE)
#undef OSTREL_UI_MERGE
  auto mergeVariant = [](StylePtr& mine, const StylePtr& theirs) {
    if (!theirs) return;
    if (!mine) {
      // With nothing to combine, the pointer is shared instead of copying the data, which is fine
      // because it points to const.
      mine = theirs;
      return;
    }
    // Other styles may hold the same variant, so the merge goes into a fresh copy. MergeFrom
    // recurses here, so variants nested inside variants are combined too.
    auto m = std::make_shared<StyleData>(*mine);
    m->MergeFrom(*theirs);
    mine = std::move(m);
  };
  mergeVariant(hover, o.hover);
  mergeVariant(pressed, o.pressed);
  mergeVariant(checked, o.checked);
  mergeVariant(focused, o.focused);
}

bool StyleData::operator==(const StyleData& o) const {
#define OSTREL_UI_EQ(type, name) \
  if (name != o.name) return false;
  OSTREL_UI_STYLE_FIELDS(OSTREL_UI_EQ)
#undef OSTREL_UI_EQ
  auto same = [](const StylePtr& a, const StylePtr& b) { return a == b || (a && b && *a == *b); };
  return same(hover, o.hover) && same(pressed, o.pressed) && same(checked, o.checked) && same(focused, o.focused);
}

const Style& NoStyle() {
  static const Style s;
  return s;
}

// Default styles share one empty StyleData, so creating one allocates nothing after the first, and
// d_ can be dereferenced straight away by Data() and with().
Style::Style() {
  static const StylePtr empty = std::make_shared<StyleData>();
  d_ = empty;
}

// The edit happens while the copy is still private and mutable; wrapping it in a Style makes it
// const. Variants are copied as pointers, so their data stays shared. Each call allocates, so a
// long chain makes one copy per step.
template <class F>
Style Style::with(F&& f) const {
  auto d = std::make_shared<StyleData>(*d_);
  f(*d);
  return Style(std::move(d));
}

// Row().Gap(8) followed by Then(Style().Gap(4)) keeps the row direction and ends with both gaps at
// 4.
Style Style::Then(const Style& o) const {
  return with([&](StyleData& d) { d.MergeFrom(*o.d_); });
}

Style Style::Row() const { return with([](StyleData& d) { d.dir = Dir::Row; }); }
Style Style::Column() const { return with([](StyleData& d) { d.dir = Dir::Column; }); }
Style Style::Wrap(bool on) const { return with([&](StyleData& d) { d.wrap = on; }); }
Style Style::Gap(float g) const { return Gap(g, g); }
Style Style::Gap(float row, float column) const {
  return with([&](StyleData& d) {
    d.rowGap = row;
    d.colGap = column;
  });
}
Style Style::AlignItems(ui::Align a) const { return with([&](StyleData& d) { d.alignItems = a; }); }
Style Style::Center() const { return AlignItems(Align::Center); }
Style Style::CenterBoth() const { return AlignItems(Align::Center).Justify(Justify::Center); }
// Inside the class the method name hides the enum, hence ui::Justify for the parameter.
// Justify::Center above still finds the enum, because lookup before "::" ignores functions.
Style Style::Justify(ui::Justify j) const { return with([&](StyleData& d) { d.justify = j; }); }
Style Style::Padding(float all) const { return Padding(all, all, all, all); }
Style Style::Padding(float v, float h) const { return Padding(v, h, v, h); }
// Padding(4, 8, 2) becomes top 4, right 8, bottom 2, left 8.
Style Style::Padding(float t, float h, float b) const { return Padding(t, h, b, h); }
Style Style::Padding(float t, float r, float b, float l) const {
  return with([&](StyleData& d) {
    d.padTop = t;
    d.padRight = r;
    d.padBottom = b;
    d.padLeft = l;
  });
}
// Touches one side only, so it belongs after Padding: Padding(8).PaddingTop(2) ends with top 2,
// while the reverse order ends with 8.
Style Style::PaddingTop(float p) const { return with([&](StyleData& d) { d.padTop = p; }); }
Style Style::PaddingLeft(float p) const { return with([&](StyleData& d) { d.padLeft = p; }); }
Style Style::Margin(Length all) const { return Margin(all, all, all, all); }
Style Style::Margin(Length v, Length h) const { return Margin(v, h, v, h); }
Style Style::Margin(Length t, Length r, Length b, Length l) const {
  return with([&](StyleData& d) {
    d.marTop = t;
    d.marRight = r;
    d.marBottom = b;
    d.marLeft = l;
  });
}
Style Style::MarginTop(Length m) const { return with([&](StyleData& d) { d.marTop = m; }); }
Style Style::MarginLeft(Length m) const { return with([&](StyleData& d) { d.marLeft = m; }); }
Style Style::MarginRight(Length m) const { return with([&](StyleData& d) { d.marRight = m; }); }
Style Style::MarginBottom(Length m) const { return with([&](StyleData& d) { d.marBottom = m; }); }
Style Style::AlignSelf(ui::Align a) const { return with([&](StyleData& d) { d.alignSelf = a; }); }
Style Style::Grow(float g) const { return with([&](StyleData& d) { d.grow = g; }); }
Style Style::Shrink(float s) const { return with([&](StyleData& d) { d.shrink = s; }); }
Style Style::Basis(Length b) const { return with([&](StyleData& d) { d.basis = b; }); }
Style Style::Width(Length w) const { return with([&](StyleData& d) { d.width = w; }); }
Style Style::Height(Length h) const { return with([&](StyleData& d) { d.height = h; }); }
Style Style::Size(Length w, Length h) const { return Width(w).Height(h); }
Style Style::MinWidth(Length w) const { return with([&](StyleData& d) { d.minWidth = w; }); }
Style Style::MinHeight(Length h) const { return with([&](StyleData& d) { d.minHeight = h; }); }
Style Style::MaxWidth(Length w) const { return with([&](StyleData& d) { d.maxWidth = w; }); }
Style Style::MaxHeight(Length h) const { return with([&](StyleData& d) { d.maxHeight = h; }); }
// All four insets become set, even those passed as kAuto, so merging this over another style
// replaces each of its insets.
Style Style::Absolute(Length top, Length right, Length bottom, Length left) const {
  return with([&](StyleData& d) {
    d.absolute = true;
    d.insetTop = top;
    d.insetRight = right;
    d.insetBottom = bottom;
    d.insetLeft = left;
  });
}
Style Style::Grid(int columns, float columnMin) const {
  return with([&](StyleData& d) {
    d.gridColumns = columns;
    d.gridColumnMin = columnMin;
  });
}
Style Style::GridRows(std::vector<Track> rows) const { return with([&](StyleData& d) { d.gridRows = rows; }); }
Style Style::Background(ColorRef c) const { return with([&](StyleData& d) { d.background = c; }); }
Style Style::Color(ColorRef c) const { return with([&](StyleData& d) { d.color = c; }); }
Style Style::Border(float width, ColorRef c) const {
  return with([&](StyleData& d) {
    d.borderWidth = width;
    d.borderColor = c;
  });
}
Style Style::BorderColor(ColorRef c) const { return with([&](StyleData& d) { d.borderColor = c; }); }
Style Style::Radius(float r) const { return Radius(r, r, r, r); }
// The four corners form a single attribute, so a merge replaces them together and cannot change
// just one.
Style Style::Radius(float tl, float tr, float br, float bl) const {
  return with([&](StyleData& d) { d.radius = Radii{tl, tr, br, bl}; });
}
Style Style::Clip(bool on) const { return with([&](StyleData& d) { d.clip = on; }); }
Style Style::FontSize(float px) const { return with([&](StyleData& d) { d.fontSize = px; }); }
Style Style::Weight(int w) const { return with([&](StyleData& d) { d.weight = w; }); }
Style Style::Italic(bool on) const { return with([&](StyleData& d) { d.italic = on; }); }
Style Style::Underline(bool on) const { return with([&](StyleData& d) { d.underline = on; }); }
Style Style::Strike(bool on) const { return with([&](StyleData& d) { d.strike = on; }); }
Style Style::Tabular(bool on) const { return with([&](StyleData& d) { d.tabular = on; }); }
Style Style::Families(std::vector<std::string> f) const { return with([&](StyleData& d) { d.families = f; }); }
Style Style::Lines(int n) const { return with([&](StyleData& d) { d.lines = n; }); }
Style Style::Ellipsis() const {
  return with([&](StyleData& d) {
    d.elide = Elide::End;
    // Fills in a single line only when no count was set: Lines(3).Ellipsis() keeps 3, whereas
    // MiddleEllipsis() forces 1.
    if (!d.lines) d.lines = 1;
  });
}
Style Style::MiddleEllipsis() const {
  return with([&](StyleData& d) {
    d.elide = Elide::Middle;
    d.lines = 1;
  });
}
Style Style::Selectable(bool on) const { return with([&](StyleData& d) { d.selectable = on; }); }
// Replaces any earlier hover variant outright, as the other three state setters do for theirs:
// Hover(a).Hover(b) keeps only b. To combine them, use Then() with a style that carries the second
// variant.
Style Style::Hover(const Style& s) const { return with([&](StyleData& d) { d.hover = s.d_; }); }
Style Style::Pressed(const Style& s) const { return with([&](StyleData& d) { d.pressed = s.d_; }); }
Style Style::Checked(const Style& s) const { return with([&](StyleData& d) { d.checked = s.d_; }); }
Style Style::Focused(const Style& s) const { return with([&](StyleData& d) { d.focused = s.d_; }); }

}  // namespace ostrel::ui
