/*
 * Mounts the attachment gallery in a UI harness and checks the texts, menus, colours and callbacks
 * it produces. GalleryFixture owns the signals and fills a GalleryView whose getters read them, so
 * a test sets a signal, flushes the harness and looks elements up by key. The view's callbacks
 * write names to one shared log, which the tests compare in order. The last test only takes
 * pictures, in both themes.
 */
#include "app/panes/views/gallery.h"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <map>
#include <string>
#include <vector>

#include "app/common/views/shots.h"
#include "ui/testing/harness.h"
#include "ui/theme.h"

namespace ostrel::render {
namespace {

using ui::Color;
using ui::Role;

// The order matters: the type at index i gets count i + 1, and card i gets type i % 12, so "jpg"
// belongs to card 1 and "eml" has count 12.
const char* const kTypes[12] = {"pdf", "jpg", "png", "docx", "xlsx", "zip", "txt", "csv", "pptx", "mp3", "ics", "eml"};

// The getters hold copies of the signals that share state with the members, so total.Set in a test
// reaches the view. ToggleType and Card capture this, so a fixture must not be copied or moved
// once its view is in use.
struct GalleryFixture {
  ui::Calls calls;
  ui::Signal<int> total{40}, shown{40};
  ui::Signal<bool> loaded{true}, filtered{false};
  ui::Signal<std::vector<std::string>> types{std::vector<std::string>{}};
  ui::Signal<std::map<std::string, int>> counts{std::map<std::string, int>{}};
  ui::Signal<std::vector<GalleryCell>> items{std::vector<GalleryCell>{}};
  ui::SignalSet<std::string> exts;
  GalleryView v;
  ui::Svg icon = ui::Svg::FromData(
      R"(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 16 16"><path d="M4 1h6l3 3v11H4z" fill="#000"/></svg>)");

  // nTypes may be at most 12, as the range is read straight from kTypes; nItems may be larger
  // because Card wraps its index.
  explicit GalleryFixture(int nTypes = 3, int nItems = 6) {
    std::vector<std::string> t(kTypes, kTypes + nTypes);
    types.Set(t);
    std::map<std::string, int> c;
    for (int i = 0; i < nTypes; ++i) c[kTypes[i]] = i + 1;
    counts.Set(c);
    std::vector<GalleryCell> cells;
    for (int i = 0; i < nItems; ++i) cells.push_back({i, fmt::format("att-{}", i)});
    items.Set(cells);
    v.Query = ui::Signal<std::string>(std::string());
    v.Sort = [] { return 0; };
    v.Date = [] { return 0; };
    v.Size = [] { return 0; };
    v.Account = [] { return int64_t{0}; };
    v.Sorts = Options<int>({0, 1}, {"Más recientes", "Más grandes"});
    v.Dates = Options<int>({0, 1}, {"Cualquier fecha", "Últimos 30 días"});
    v.Sizes = Options<int>({0, 1}, {"Cualquier tamaño", "Más de 1 MB"});
    v.Accounts = Options<int64_t>({0, 3}, {"Todas las cuentas", "ana@ejemplo.es"});
    v.SetSort = calls.Arg<int>("sort");
    v.SetDate = calls.Arg<int>("date");
    v.SetSize = calls.Arg<int>("size");
    v.SetAccount = calls.Arg<int64_t>("account");
    v.Types = [s = types] { return s.Get(); };
    v.TypeLabel = [](const std::string& type) {
      std::string up = type;
      // toupper is undefined for negative values other than EOF, which a plain char can hold for
      // non-ASCII bytes, hence the cast first.
      for (char& ch : up) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
      return up;
    };
    v.ExtCounts = [s = counts] { return s.Get(); };
    v.Exts = exts;
    v.Items = [s = items] { return s.Get(); };
    v.Total = [s = total] { return s.Get(); };
    v.Shown = [s = shown] { return s.Get(); };
    v.Loaded = [s = loaded] { return s.Get(); };
    v.Filtered = [s = filtered] { return s.Get(); };
    v.Clear = calls.Fn("clear");
    v.ClearTypes = calls.Fn("clear-types");
    v.FilterChanged = calls.Fn("changed");
    // Unlike ClearTypes, which only logs, this also changes the set the view reads through Exts,
    // so a click on a chip really alters the selection.
    v.ToggleType = [this](const std::string& type) {
      calls.Arg<std::string>("toggle")(type);
      exts.Toggle(type);
    };
    v.Save = calls.Fn("save");
    // Card 1, for example, is a jpg of "121 KB" that logs "open-1" or "more-1". The & and <> in
    // the texts would come out changed if they were taken as markup or mnemonics.
    v.Card = [this](int i) {
      const std::string type = kTypes[i % 12];
      GalleryCard({fmt::format("card-{}", i), fmt::format("informe_trimestral_{}_R&D_version_final.{}", i, type),
                   "Cierre & presupuesto", "Ana López <ana@ejemplo.es>", v.TypeLabel(type),
                   fmt::format("{} KB · 12 mar 2027", 120 + i), icon, ui::Hex(i % 2 ? "#d9480f" : "#1c7ed6"),
                   [] { ui::Box(ui::Style().Size(24, 24).Radius(12).Background(ui::Hex("#7c9cc4"))); },
                   calls.Fn(fmt::format("open-{}", i)), calls.Fn(fmt::format("more-{}", i)),
                   [](ui::Menu& m) { m.Item("Guardar como…", [] {}); }});
    };
  }
};

TEST(Gallery, StatesBeforeLoadingWithoutAttachmentsAndWithoutMatches) {
  ui::Harness h;
  GalleryFixture f;
  f.loaded.Set(false);
  h.Mount([&] { Gallery(f.v); }, QSize(1000, 700));
  EXPECT_EQ(h.Text("gallery-count"), "40");
  EXPECT_FALSE(h.Exists("gallery-filters"));
  EXPECT_FALSE(h.Exists("gallery-none"));
  EXPECT_FALSE(h.Exists("gallery-grid"));

  // With no attachments at all, the empty message wins over the no-match one, even though a filter
  // is set.
  f.loaded.Set(true);
  f.total.Set(0);
  f.shown.Set(0);
  f.filtered.Set(true);
  h.Flush();
  EXPECT_EQ(h.Text("gallery-none"), "Los adjuntos aparecen aquí a medida que se descargan los mensajes.");
  EXPECT_FALSE(h.Exists("gallery-filters"));

  // Only total changes; shown is still 0 and filtered still true, which makes this the no-match
  // state.
  f.total.Set(40);
  h.Flush();
  EXPECT_TRUE(h.Exists("gallery-filters"));
  EXPECT_EQ(h.Text("gallery-nomatch"), "Ningún adjunto cumple los filtros. Quitar filtros");
  EXPECT_FALSE(h.Exists("gallery-grid"));
  EXPECT_FALSE(h.Exists("gallery-save"));
  // Clear only logs, so the filters stay set and the second button is still there to click. Both
  // ways must clear first and then report the change.
  h.Click("gallery-nomatch/clear");
  h.Click("gallery-choices/gallery-clear");
  EXPECT_EQ(f.calls.Log(), (std::vector<std::string>{"clear", "changed", "clear", "changed"}));
}

TEST(Gallery, TitleCountSaveAndTheGridOfCards) {
  ui::Harness h;
  GalleryFixture f;
  h.Mount([&] { Gallery(f.v); }, QSize(1000, 700));
  EXPECT_EQ(h.Text("gallery-count"), "40");
  EXPECT_FALSE(h.Exists("gallery-clear"));
  EXPECT_EQ(h.Text("gallery-save"), "Guardar 40…");
  EXPECT_EQ(h.Tooltip("gallery-save"), "Guardar en una carpeta los adjuntos mostrados");
  f.filtered.Set(true);
  // Only the number changes: items still holds six cells, so card-1 stays in the grid.
  f.shown.Set(3);
  h.Flush();
  EXPECT_EQ(h.Text("gallery-count"), "3 de 40");
  EXPECT_EQ(h.Text("gallery-save"), "Guardar 3…");
  h.Click("gallery-save");
  const std::string card = "gallery-grid/card-1";
  ASSERT_TRUE(h.Exists(card));
  EXPECT_EQ(h.Rect(card).w, 210 - 12);
  EXPECT_EQ(h.Rect(card).h, 148);
  EXPECT_EQ(h.AccessibleName(card), "informe_trimestral_1_R&D_version_final.jpg");
  EXPECT_EQ(h.Tooltip(card), "informe_trimestral_1_R&D_version_final.jpg\nCierre & presupuesto");
  // The fixture's menu callback adds only the first entry; the one naming the sender comes from
  // the view's side and runs the "more" callback.
  EXPECT_EQ(h.ContextMenu(card).Outline(), "Guardar como…\nMás de Ana López <ana@ejemplo.es>\n");
  h.Click(card);
  h.ContextMenu(card).Activate("Más de Ana López <ana@ejemplo.es>");
  EXPECT_EQ(f.calls.Log(), (std::vector<std::string>{"save", "open-1", "more-1"}));
  h.Type("gallery-search", "ab");
  EXPECT_EQ(f.v.Query.Peek(), "ab");
  EXPECT_EQ(f.calls.Log().back(), "changed");
}

// Keys of the chips in display order; children without a key are left out so that they don't count
// as chips.
std::vector<std::string> typeChips(ui::Harness& h) {
  std::vector<std::string> out;
  for (const std::string& k : h.ChildKeys("gallery-types"))
    if (!k.empty()) out.push_back(k);
  return out;
}

// Ten types fit without folding. With twelve, the row holds "all", ten types and "more", 12 chips;
// choosing a folded type opens the row to 1 + 12 + 1 = 14.
TEST(Gallery, TypeChipsFoldAfterTenUntilALaterTypeIsChosen) {
  {
    ui::Harness h;
    GalleryFixture f(10);
    h.Mount([&] { Gallery(f.v); }, QSize(1400, 700));
    EXPECT_EQ(typeChips(h).size(), 11u);  // "Todos" and ten types
    EXPECT_FALSE(h.Exists("ext-more"));
  }
  ui::Harness h;
  GalleryFixture f(12);
  h.Mount([&] { Gallery(f.v); }, QSize(1400, 700));
  std::vector<std::string> chips = typeChips(h);
  EXPECT_EQ(chips.size(), 12u);
  EXPECT_EQ(chips.front(), "ext-all");
  EXPECT_EQ(chips.back(), "ext-more");
  EXPECT_EQ(h.ContextMenu("ext-more").Outline(), "[ ] ICS (11)\n[ ] EML (12)\n");
  h.ContextMenu("ext-more").Activate("EML (12)");
  EXPECT_EQ(f.calls.Log(), std::vector<std::string>{"toggle:eml"});
  chips = typeChips(h);
  EXPECT_EQ(chips.size(), 14u);
  // Index 0 is "ext-all", so the twelfth type sits at index 12, just before "ext-more".
  EXPECT_EQ(chips[12], "ext-eml");
  EXPECT_EQ(h.ContextMenu("ext-more").Outline(), "[ ] ICS (11)\n[x] EML (12)\n");
}

TEST(Gallery, AllIsSelectedExactlyWhileNoTypeIsChosen) {
  ui::Harness h;
  GalleryFixture f(4);
  h.Mount([&] { Gallery(f.v); }, QSize(1200, 700));
  const ui::Rgba accent = ui::CurrentTheme().Resolve(Color(Role::Accent));
  EXPECT_EQ(h.Text("ext-all"), "Todos 10");  // 1 + 2 + 3 + 4
  EXPECT_EQ(h.Text("ext-docx"), "DOCX 4");
  EXPECT_EQ(h.Background("ext-all"), accent);
  EXPECT_NE(h.Background("ext-pdf"), accent);
  h.Click("ext-pdf");
  EXPECT_NE(h.Background("ext-all"), accent);
  EXPECT_EQ(h.Background("ext-pdf"), accent);
  // The log is all that can be checked here: the fixture's ClearTypes leaves "pdf" in the set.
  h.Click("ext-all");
  EXPECT_EQ(f.calls.Log(), (std::vector<std::string>{"toggle:pdf", "clear-types"}));
}

TEST(GalleryShots, ChipsAndCards) {
  InBothThemes([](ui::Harness& h, const std::string& dir, const std::string& mode) {
    // Twelve types with only "pdf" chosen, one of the first ten, keep the row folded in the
    // picture; forty cards go through the type list more than three times.
    GalleryFixture f(12, 40);
    f.filtered.Set(true);
    f.shown.Set(40);
    f.total.Set(112);
    f.exts.Add("pdf");
    h.Mount([&] { Gallery(f.v); }, QSize(1150, 720));
    EXPECT_TRUE(h.Screenshot(dir + "/gallery-" + mode + ".png"));
  });
}

}  // namespace
}  // namespace ostrel::render
