/*
 * Lays out the attachments gallery: a title row with count, order and search, a block of filters,
 * and a virtual grid of cards. Gallery reads its state through the getters of GalleryView and
 * reports choices through callbacks; it neither filters nor sorts, and decides for itself only
 * which types get a chip. The grid asks v.Card to fill a cell by index, while GalleryCard builds
 * one card from the plain values of a GalleryFile. Lambdas that run after the build capture
 * copies, whereas the layout bodies that capture by reference rely on running during the call.
 */
#include "app/panes/views/gallery.h"

#include <fmt/format.h>

#include <string>
#include <vector>

#include "ui/controls/buttons.h"
#include "ui/controls/icons.h"
#include "ui/controls/inputs.h"
#include "ui/controls/split.h"
#include "ui/list/grid.h"

namespace ostrel::render {
namespace {

using ui::Color;
using ui::Role;
using ui::Style;

// The split between chips and menu: types before this position get a chip, and the "Más tipos"
// menu starts at it. GalleryVisibleTypes and filterBars must use the same number, or types would
// be missing or listed twice.
constexpr size_t kChipTypes = 10;
// The cell's whole width less the card's margins.
constexpr float kCardWidth = 210 - 12;

const Style kMuted = Style().Color(Color(Role::SecondaryText));
const Style kChip = Style().Row().Center().Gap(5).Padding(4, 9).Radius(12).Shrink(0).Background(Color(Role::Text, 5)).Hover(
    Style().Background(Color(Role::Text, 10)));
const Style kChipOn = Style().Background(Color(Role::Accent));

// Uses find because the map is const and a type may have no entry; such a type counts as 0, so a
// chip for it still shows a number.
int countOf(const std::map<std::string, int>& counts, const std::string& type) {
  auto it = counts.find(type);
  return it == counts.end() ? 0 : it->second;
}

// Clear comes first, so that whoever FilterChanged tells finds the filters already emptied. Both
// "Quitar filtros" buttons come through here.
void clearAll(const GalleryView& v) {
  if (v.Clear) v.Clear();
  if (v.FilterChanged) v.FilterChanged();
}

// Label, count and selected are getters, so a chip updates its text and colours in place. The
// selected style repeats itself as its own hover style; otherwise the pale hover background of
// kChip would replace the accent under the pointer, beneath text coloured for the accent.
ui::Element& chip(std::string key, ui::Getter<std::string> label, ui::Getter<int> count, ui::Getter<bool> selected,
                  std::function<void()> onClick) {
  return ui::Clickable(kChip, [&] {
    ui::Text(label, Style().FontSize(12).Shrink(0).Lines(1)).StyleFrom([selected] {
      return selected() ? Style().Color(Color(Role::OnAccent)) : Style().Color(Color(Role::Text));
    });
    ui::Text([count] { return std::to_string(count()); }, Style().FontSize(12).Shrink(0).Lines(1)).StyleFrom([selected] {
      return selected() ? Style().Color(Color(Role::OnAccent, 80)) : kMuted;
    });
  }, std::move(onClick))
      .StyleIf(selected, kChipOn.Hover(kChipOn))
      .Label(label)
      .Key(std::move(key));
}

void filterBars(const GalleryView& v) {
  ui::Column(Style().Column().Gap(8).Padding(10, 16).Shrink(0), [&] {
    ui::Row(Style().Row().Wrap().Gap(6).Center(), [&] {
      chip(
          "ext-all", [] { return std::string("Todos"); },
          [v] {
            int sum = 0;
            for (const auto& [type, n] : v.ExtCounts()) sum += n;
            return sum;
          },
          [v] { return v.Exts.Size() == 0; },
          [v] {
            if (v.ClearTypes) v.ClearTypes();
          });
      // Reads both Types and Exts, so the row of chips follows either. With 12 types, ticking the
      // twelfth in the menu brings out all 12 chips, and unticking it goes back to the first 10.
      ui::Memo<std::vector<std::string>> visible([v] {
        return GalleryVisibleTypes(v.Types(), [v](const std::string& t) { return v.Exts.Has(t); });
      });
      ui::For<std::string, std::string>(
          [visible] { return visible.Get(); }, [](const std::string& t) { return t; },
          [v](ui::Getter<std::string> item, ui::Getter<size_t>) {
            // The type is its own key in this list, so the item of a given row cannot change to
            // another type, and one untracked read is enough.
            const std::string type = ui::Untrack([&] { return item(); });
            chip(
                "ext-" + type, [v, type] { return v.TypeLabel ? v.TypeLabel(type) : type; },
                [v, type] { return countOf(v.ExtCounts(), type); }, [v, type] { return v.Exts.Has(type); },
                [v, type] {
                  if (v.ToggleType) v.ToggleType(type);
                });
          });
      ui::Show([v] { return v.Types().size() > kChipTypes; }, [v] {
        auto& more = ui::Button("Más tipos", nullptr, ui::ButtonKind::Standard, Style().FontSize(12).Padding(4, 9));
        more.Key("ext-more");
        ui::OpensMenu(more, [v](ui::Menu& menu) {
          // The menu is filled from one untracked reading of types, counts and ticks; opening it
          // must not tie it to later changes.
          const std::vector<std::string> types = ui::Untrack([&] { return v.Types(); });
          const std::map<std::string, int> counts = ui::Untrack([&] { return v.ExtCounts(); });
          // With 12 types the menu lists the eleventh and twelfth. They stay in the menu even
          // while a choice among them has given every type a chip, so they can be unticked from
          // either place.
          for (size_t i = kChipTypes; i < types.size(); ++i) {
            const std::string& t = types[i];
            const std::string label = v.TypeLabel ? v.TypeLabel(t) : t;
            menu.Check(fmt::format("{} ({})", label, countOf(counts, t)), ui::Untrack([&] { return v.Exts.Has(t); }),
                       [v, t] {
                         if (v.ToggleType) v.ToggleType(t);
                       });
          }
        });
      });
    }).Key("gallery-types");
    ui::Row(Style().Row().Gap(8).Center(), [&] {
      Choice<int64_t>(v.Account, v.Accounts, [v](const int64_t& id) {
        if (v.SetAccount) v.SetAccount(id);
      }).Style(Style().Width(260)).Label("Cuenta").Key("gallery-account");
      Choice<int>(v.Date, v.Dates, [v](const int& d) {
        if (v.SetDate) v.SetDate(d);
      }).Style(Style().Width(200)).Label("Fecha").Key("gallery-date");
      Choice<int>(v.Size, v.Sizes, [v](const int& s) {
        if (v.SetSize) v.SetSize(s);
      }).Style(Style().Width(200)).Label("Tamaño").Key("gallery-size");
      ui::Show([v] { return v.Filtered(); }, [v] {
        ui::Button("Quitar filtros", [v] { clearAll(v); }).Key("gallery-clear");
      });
      ui::Box(Style().Grow());
      ui::Show([v] { return v.Shown() > 0; }, [v] {
        ui::Button([v] { return fmt::format("Guardar {}…", v.Shown()); },
                   [v] {
                     if (v.Save) v.Save();
                   })
            .Tooltip("Guardar en una carpeta los adjuntos mostrados")
            .Key("gallery-save");
      });
    }).Key("gallery-choices");
  }).Key("gallery-filters");
}

void grid(const GalleryView& v) {
  ui::VirtualGrid<GalleryCell, std::string>(
      v.Items, [](const GalleryCell& c) { return c.Key; }, ui::SizeF{210, 160},
      [v](const ui::ListRow<std::string>&, ui::Getter<GalleryCell> cell) {
        // The cell keeps its identity by Key, but v.Card knows it by Index. When a file moves from
        // position 3 to 7, its key stays and its index changes, and the card is built again for
        // the new position.
        ui::Dynamic<int>([cell] { return cell().Index; }, [v](const int& i) {
          if (v.Card) v.Card(i);
        });
      })
      .Style(Style().Grow().Padding(10).MinHeight(0))
      .Key("gallery-grid");
}

}  // namespace

std::vector<std::string> GalleryVisibleTypes(const std::vector<std::string>& types,
                                             const std::function<bool(const std::string&)>& chosen) {
  if (types.size() <= kChipTypes) return types;
  // Starts past the chips, since a chosen type among the first ten is visible anyway. A chosen
  // type beyond them brings back the whole list rather than that one type, which keeps the order
  // of the chips unchanged.
  for (size_t i = kChipTypes; i < types.size(); ++i)
    if (chosen(types[i])) return types;
  // The early return above leaves more than kChipTypes entries here, so the end of the range lies
  // within the vector.
  return {types.begin(), types.begin() + kChipTypes};
}

ui::Element& Gallery(const GalleryView& v) {
  return ui::Column(Style().Column().FullSize().Background(Color(Role::Background)).Color(Color(Role::Text)), [&] {
    auto& title = ui::Row(Style().Row().Center().Gap(12).Height(v.TitleHeight).Shrink(0).Padding(0, 16), [&] {
      ui::Text("Adjuntos", Style().FontSize(16).Bold());
      ui::Text(
          [v] {
            // With filters on, the text gives shown and total, as in "12 de 340"; without them
            // just "340".
            return v.Filtered() ? fmt::format("{} de {}", v.Shown(), v.Total()) : std::to_string(v.Total());
          },
          kMuted)
          .Key("gallery-count");
      ui::Box(Style().Grow());
      Choice<int>(v.Sort, v.Sorts, [v](const int& s) {
        if (v.SetSort) v.SetSort(s);
      }).Style(Style().Width(150)).Label("Ordenar").Key("gallery-sort");
      ui::InputOptions o;
      o.placeholder = "Buscar por nombre, remitente o asunto";
      // The field works on v.Query directly and has no setter callback like the other filters, so
      // FilterChanged is what announces new text.
      o.onChange = [v](const std::string&) {
        if (v.FilterChanged) v.FilterChanged();
      };
      ui::SearchField(v.Query, std::move(o), Style().Width(300)).Key("gallery-search");
    });
    ui::DragsWindow(title).Key("gallery-title");
    ui::Divider();
    // Until Loaded is true nothing appears below the divider, so the message for an empty gallery
    // does not show while the files are still awaited.
    ui::Show([v] { return v.Loaded(); }, [v] {
      ui::Show([v] { return v.Total() == 0; },
               [] {
                 ui::Text("Los adjuntos aparecen aquí a medida que se descargan los mensajes.",
                          kMuted.Padding(24))
                     .Key("gallery-none");
               },
               [v] {
                 filterBars(v);
                 ui::Divider();
                 // Total == 0 means there is nothing to filter, so the bars are left out; Shown ==
                 // 0 means the filters exclude everything. The bars are built outside this inner
                 // choice, so they stay in reach when nothing matches.
                 ui::Show([v] { return v.Shown() == 0; },
                          [v] {
                            ui::Column(Style().Column().Grow().CenterBoth().Gap(10), [v] {
                              ui::Text("Ningún adjunto cumple los filtros.", kMuted);
                              ui::Button("Quitar filtros", [v] { clearAll(v); }).Key("clear");
                            }).Key("gallery-nomatch");
                          },
                          [v] { grid(v); });
               });
    });
  }).Key("gallery");
}

// Reads f while building and copies into the handlers just what they need later, so f need not
// outlive the call. The values are plain, not getters, so a changed file needs a new card.
ui::Element& GalleryCard(const GalleryFile& f) {
  // Margin and size must add up to the cell size that grid() gives: 198 + 2 × 6 = 210 across and
  // 148 + 2 × 6 = 160 down. Change them together.
  const Style card = Style()
                         .Column()
                         .Gap(6)
                         .Padding(12)
                         .Margin(6)
                         .Radius(10)
                         .Width(kCardWidth)
                         .Height(148)
                         .Background(Color(Role::Surface))
                         .Border(1, Color(Role::Border, 60))
                         .Hover(Style().BorderColor(Color(Role::Accent)));
  auto& e = ui::Clickable(card, [&] {
    ui::Row(Style().Row().Gap(8).Center().FullWidth(), [&] {
      ui::Box(Style().Size(34, 34).Shrink(0).Radius(8).CenterBoth().Background(f.Color.At(15)), [&] {
        ui::Icon(f.Icon, Style().Size(18, 18).Color(f.Color));
      });
      ui::Text(f.Type, Style().FontSize(11).Bold().Color(f.Color).Shrink(0).Lines(1)).Key("type");
      ui::Box(Style().Grow());
      if (f.Avatar) f.Avatar();
    });
    ui::Text(f.Name, Style().Bold().FontSize(13).Lines(2).MiddleEllipsis().FullWidth().MinWidth(0))
        .FullTip()
        .Key("name");
    ui::Box(Style().Grow());
    ui::Text(f.Detail, Style().FontSize(12).Lines(1).FullWidth().Then(kMuted)).Key("detail");
    ui::Text(f.Sender, Style().FontSize(12).Lines(1).Ellipsis().FullWidth().MinWidth(0).Then(kMuted))
        .FullTip()
        .Key("sender");
  }, [open = f.Open] {
    if (open) open();
  });
  return e.Key(f.Key)
      .Label(f.Name)
      .Tooltip(f.Name + "\n" + f.Subject)
      .ContextMenu([menu = f.Menu, more = f.More, sender = f.Sender](ui::Menu& m) {
        // The file's own entries come first, if it has any; the entry for more from the same
        // sender is always added after them.
        if (menu) menu(m);
        m.Item("Más de " + sender, [more] {
          if (more) more();
        });
      });
}

}  // namespace ostrel::render
