/*
 * Builds the pane for the selected range: its title, then the counts, person chips and message
 * list inside a loading boundary. DaysRange is the entry point, and readyContent puts the body
 * together once RangeReady is true. Chips and the message menu narrow the mail through Filter,
 * while a click on a message goes to Open. Getters in the view may be unset, so they are tested
 * before use and replaced by empty or zero values.
 */
#include <fmt/format.h>

#include <string>
#include <vector>

#include "app/common/views/widgets.h"
#include "app/panes/views/days.h"
#include "ui/controls/buttons.h"
#include "ui/controls/icons.h"
#include "ui/controls/sections.h"
#include "ui/list/list.h"

namespace ostrel::render {
namespace {

using ui::Color;
using ui::Role;
using ui::Style;

constexpr size_t kFoldedChips = 8;

const Style kOneLine = Style().FullWidth().MinWidth(0).Lines(1).Ellipsis();
const Style kHeading =
    Style().FontSize(11).Bold().Background(Color(Role::Surface)).Padding(8, 12).FullWidth();
const Style kMailRow = Style().Row().Center().Gap(10).Padding(12).FullWidth().Hover(
    Style().Background(Color(Role::Accent, 10)));

// Draws through the getter, so name and count change in place. The key is read untracked and holds
// because DaysChips identifies people by the same Email.
void personChip(const DaysView& v, ui::Getter<model::DayPerson> person) {
  ui::Clickable(Style().Row().CenterBoth().Gap(6).MaxWidth(220).MinWidth(0), [person] {
    ui::Text([person] { return person().Display; }, Style().FontSize(11).Lines(1).Ellipsis().MinWidth(0).Shrink(1))
        .FullTip()
        .Key("name");
    ui::Badge([person] { return person().CountText; }, Style().Shrink(0)).Key("count");
  }, [v, person] {
    // The address is read at the click, without making anything depend on it.
    if (v.Filter) v.Filter(ui::Untrack([&] { return person().Email; }));
  })
      .Style(ui::Buttons().standard)
      .Key(ui::Untrack([&] { return "participant-" + person().Email; }))
      .Label([person] { return person().Label; })
      .Tooltip([person] { return person().Email; })
      .ContextMenu([v, person](ui::Menu& menu) {
        // One snapshot serves the whole menu, so its text and the address it filters by belong to
        // the same person.
        const model::DayPerson p = ui::Untrack([&] { return person(); });
        menu.Item("Solo de " + p.Display, [v, email = p.Email] {
          if (v.Filter) v.Filter(email);
        });
        menu.Separator();
        if (v.PersonMenu) v.PersonMenu(menu, p.Name, p.Email);
      });
}

void readyContent(const DaysView& v) {
  // Never shrunk: the message list below takes what is left, and a header
  // squeezed by it would cut its last row of chips.
  ui::Column(Style().Column().Padding(6, 16, 16).Gap(6).Shrink(0), [&] {
    ui::Text(
        [v] {
          // An unset counter reads as 0 and gives "0 correos"; only exactly 1 takes the singular.
          int n = v.MessageCount ? v.MessageCount() : 0;
          return n == 1 ? std::string("1 correo") : fmt::format("{} correos", n);
        },
        Style().Color(Color(Role::SecondaryText)))
        .Key("days-count");
    ui::Show([v] { return v.Capped && v.Capped(); }, [] {
      ui::Text("Mostrando los 2000 más recientes · participantes parciales", kOneLine.FontSize(11))
          .Key("days-capped");
    });
    DaysChips(v);
  });
  ui::Divider();
  // Needs a counter that is set and reads 0, so an unset one shows no such line. The message list
  // below is built in either case.
  ui::Show([v] { return v.MessageCount && v.MessageCount() == 0; }, [] { DaysStatus("Ningún correo en estas fechas").Key("days-empty"); });
  DaysMessageList(v);
}

}  // namespace

void DaysChips(const DaysView& v) {
  // Works on its own copy of the people, so cutting it to the folded size leaves the full list
  // available for the button's count.
  ui::Memo<std::vector<model::DayPerson>> shown([v] {
    std::vector<model::DayPerson> all = v.People ? v.People() : std::vector<model::DayPerson>{};
    // With 11 people the folded row keeps the first 8 and the button reads "+3 más"; with exactly
    // 8 nothing is cut and no button appears.
    if (!v.Expanded.Get() && all.size() > kFoldedChips) all.resize(kFoldedChips);
    return all;
  });
  ui::Row(Style().Row().Wrap().Gap(4).FullWidth(), [&] {
    ui::For<model::DayPerson, std::string>(
        [shown] { return shown.Get(); }, [](const model::DayPerson& p) { return p.Email; },
        [v](ui::Getter<model::DayPerson> person, ui::Getter<size_t>) { personChip(v, std::move(person)); });
    ui::Show(
        [v] {
          // Has to use the same limit as the cut above, or people would be hidden with no button
          // to reveal them.
          const size_t n = v.People ? v.People().size() : 0;
          return n > kFoldedChips && !v.Expanded.Get();
        },
        [v] {
          // The subtraction is unsigned and would wrap below 8 people; it relies on the
          // surrounding Show, which requires more than 8.
          ui::Button([v] { return fmt::format("+{} más", (v.People ? v.People().size() : 0) - kFoldedChips); },
                     [v] {
                       if (v.Expand) v.Expand();
                     },
                     ui::ButtonKind::Standard, Style().FontSize(11))
              .Key("days-more");
        });
  }).Key("days-chips");
}

// Three identifiers are in play: Key names the row to the list, ID goes to the message menu, and
// ThreadID is what a click opens.
void DaysMessageList(const DaysView& v) {
  ui::ListOptions<model::DayMail, int64_t> opts;
  // A non-empty Header marks a heading row; the label and the row builder apply the same test, so
  // the three must change together.
  opts.header = [](const model::DayMail& r) { return !r.Header.empty(); };
  opts.single = v.SelectedMail;
  opts.rowLabel = [](const model::DayMail& r) { return r.Header.empty() ? r.Subject : r.Header; };
  ui::VirtualList<model::DayMail, int64_t>(
      v.Rows ? v.Rows : ui::Getter<std::vector<model::DayMail>>([] { return std::vector<model::DayMail>{}; }),
      [](const model::DayMail& r) { return r.Key; },
      [v](const ui::ListRow<int64_t>&, ui::Getter<model::DayMail> row) {
        // Settles once whether the row is a heading or a message and feeds the avatar and the
        // element key. The texts read the getter instead and follow updates.
        const model::DayMail r0 = ui::Untrack([&] { return row(); });
        if (!r0.Header.empty()) {
          ui::Text([row] { return row().Header; }, kHeading);
          return;
        }
        ui::Clickable(kMailRow, [v, row, r0] {
          if (v.Avatar) v.Avatar(r0.SenderName, r0.SenderEmail);
          ui::Column(Style().Column().Grow().MinWidth(0).Gap(4), [row] {
            ui::Text([row] { return row().Name; }, kOneLine.Bold()).FullTip().Key("name");
            ui::Text([row] { return row().Subject; }, kOneLine).FullTip().Key("subject");
          });
          ui::Text([row] { return row().Clock; }, Style().FontSize(11).Color(Color(Role::SecondaryText)).Shrink(0))
              .Key("clock");
        }, [v, row] {
          // Read at the click, so the row's current conversation is opened.
          if (v.Open) v.Open(ui::Untrack([&] { return row().ThreadID; }));
        })
            .Key(std::to_string(r0.ID))
            .Label([row] { return row().Subject; })
            .ContextMenu([v, row](ui::Menu& menu) {
              const model::DayMail r = ui::Untrack([&] { return row(); });
              if (v.MessageMenu) v.MessageMenu(menu, r.ID);
              menu.Separator();
              // The filter item is left out when the sender's address is already the filter in
              // force, as choosing it would change nothing.
              if (v.Sender.Peek() == r.SenderEmail) return;
              // The label prefers the name, but the filter is given the address.
              menu.Item("Solo de " + (r.SenderName.empty() ? r.SenderEmail : r.SenderName), [v, email = r.SenderEmail] {
                if (v.Filter) v.Filter(email);
              });
            });
      },
      std::move(opts))
      .Style(Style().Grow().MinHeight(0))
      .Key("days-messages");
}

void DaysRange(const DaysView& v) {
  ui::Column(Style().Column().Padding(16, 16, 0), [&] {
    ui::Text([v] { return v.Title ? v.Title() : std::string(); }, kOneLine.Bold()).FullTip().Key("days-title");
  }).Key("days-range");
  // The body as a builder, so that it can be run directly or handed over to be wrapped.
  auto rest = [v] {
    ui::LoadingBoundary(
        [v] {
          ui::Column(Style().Column().Grow().MinHeight(0).FullWidth(), [v] {
            // The updating line shows only while there is no ready content; a ready range that is
            // pending again keeps its messages on screen.
            ui::Show([v] { return v.Pending && v.Pending() && !(v.RangeReady && v.RangeReady()); },
                     [] { DaysStatus("Actualizando…").Key("days-updating"); });
            ui::Show([v] { return v.RangeReady && v.RangeReady(); }, [v] { readyContent(v); });
          });
        },
        [] { DaysStatus("Cargando…").Key("days-loading"); });
  };
  // When a boundary is supplied it receives the body and decides where to build it; otherwise the
  // body is built in place.
  if (v.RangeBoundary)
    v.RangeBoundary(rest);
  else
    rest();
}

}  // namespace ostrel::render
