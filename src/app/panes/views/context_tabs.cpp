/*
 * Builds two keyed virtual lists for one contact: the history of conversations, with header rows
 * between them, and the files received from that contact. Each builder copies its rows out of the
 * profile into a shared vector that the list's getter reads, so a list does not depend on the
 * caller's profile staying alive. Clicks and menus go back through the ContextView by raw pointer,
 * so the view must outlive the lists built from it.
 */
#include <map>
#include <memory>

#include "app/common/views/widgets.h"
#include "app/panes/views/context_panel.h"
#include "ui/controls/buttons.h"
#include "ui/list/list.h"

namespace ostrel::render {

namespace {

using ui::Color;
using ui::Role;

struct HistoryItem {
  model::ContactThread row;
  std::string key;
  bool operator==(const HistoryItem&) const = default;
};

const ui::Style& listStyle() {
  static const ui::Style s = ui::Style().Grow().MinHeight(0).Padding(4, 8, 8, 8);
  return s;
}

}  // namespace

// Returns one key per row, in row order, which contextHistory relies on when it pairs rows and
// keys by index. The two prefixes keep a header from sharing a key with a conversation.
std::vector<std::string> HistoryKeys(const std::vector<model::ContactThread>& rows) {
  // Rows carry only their conversation, so later rows of one conversation
  // are told apart by how many came before.
  std::map<int64_t, int> seen;
  std::vector<std::string> keys;
  keys.reserve(rows.size());
  for (const model::ContactThread& r : rows) {
    if (!r.Header.empty()) {
      keys.push_back("header:" + r.Header);
      continue;
    }
    // A new ID starts at 0 and the old count is returned, so three rows with ID 7 get h-7, h-7.1
    // and h-7.2.
    const int n = seen[r.ID]++;
    keys.push_back("h-" + std::to_string(r.ID) + (n == 0 ? "" : "." + std::to_string(n)));
  }
  return keys;
}

void ContextView::contextHistory(const model::Profile& p) const {
  const ContextView* self = this;
  const std::string who = p.Person.Name.empty() ? p.Person.Email : p.Person.Name;
  auto items = std::make_shared<std::vector<HistoryItem>>();
  const std::vector<std::string> keys = HistoryKeys(p.History);
  for (size_t i = 0; i < p.History.size(); ++i) items->push_back({p.History[i], keys[i]});

  ui::ListOptions<HistoryItem, std::string> opts;
  opts.header = [](const HistoryItem& it) { return !it.row.Header.empty(); };
  opts.rowLabel = [](const HistoryItem& it) { return it.row.Header.empty() ? it.row.Subject : it.row.Header; };
  ui::VirtualList<HistoryItem, std::string>(
      [items] { return *items; }, [](const HistoryItem& it) { return it.key; },
      [self, who](const ui::ListRow<std::string>&, ui::Getter<HistoryItem> item) {
        // Read once without tracking: the texts, label and click below are fixed from this value
        // when the row is built.
        const HistoryItem it = ui::Untrack(item);
        const model::ContactThread& r = it.row;
        if (!r.Header.empty()) {
          ui::Text(r.Header, ui::Style().Bold().FontSize(13).Padding(10, 8, 4, 8).FullWidth()).Key(it.key);
          return;
        }
        ui::Element& row = ui::Clickable(PanelItemStyle, [&] {
          ui::Row(ui::Style().Gap(8).FullWidth(), [&] {
            ui::Text(r.FromThem ? who : std::string("Tú"),
                     ui::Style().FontSize(13).Bold().Lines(1).Ellipsis().Grow().MinWidth(0))
                .FullTip()
                .Key("who");
            ui::Text(r.Time, CaptionStyle.Then(ui::Style().Shrink(0))).Key("time");
          });
          ui::Text(r.Title, SecondaryTextStyle.Then(ui::Style().Lines(1).Ellipsis().FullWidth().MinWidth(0)))
              .FullTip()
              .Key("title");
        }, [self, id = r.ID] {
          // opensThread can still refuse the click for this conversation.
          if (self->OpenThread && self->opensThread(id)) self->OpenThread(id);
        });
        // Thread is called inside the condition, so the highlight follows the open conversation
        // without rebuilding the row.
        row.Key(it.key)
            .StyleIf([self, id = r.ID] { return self->Thread && self->Thread() == id; }, PanelItemCurrentStyle)
            .Label(r.Subject);
        // Whether a row has a menu is settled while it is built; its items are filled in when it
        // opens.
        if (self->ThreadMenu)
          row.ContextMenu([self, id = r.ID, s = r.Subject](ui::Menu& m) { self->ThreadMenu(m, id, s); });
      },
      std::move(opts))
      .Style(listStyle())
      .Key("history");
}

void ContextView::contextAllFiles(const model::Profile& p) const {
  // Without files neither the list nor the gallery button is built.
  if (p.Files.empty()) {
    ui::Text("No te ha enviado archivos.",
             ui::Style().FontSize(13).Color(Color(Role::SecondaryText)).Padding(16))
        .Key("no-files");
    return;
  }
  const ContextView* self = this;
  auto files = std::make_shared<const std::vector<model::ContactFile>>(p.Files);
  ui::Column(ui::Style().Grow().MinHeight(0), [&] {
    ui::VirtualList<model::ContactFile, std::string>(
        [files] { return *files; }, [](const model::ContactFile& f) { return f.Key; },
        [self](const ui::ListRow<std::string>&, ui::Getter<model::ContactFile> item) {
          self->contextFile(true, ui::Untrack(item));
        },
        {.rowLabel = [](const model::ContactFile& f) { return f.Name; }})
        .Style(listStyle())
        .Key("files");
    // Shrink(0) keeps the button at full height while the list above takes the remaining space.
    ui::Box(ui::Style().Padding(8, 16, 12, 16).Shrink(0), [&] {
      ui::Button("Abrir en la galería", [self, email = p.Person.Email] { if (self->Gallery) self->Gallery(email); },
                 ui::ButtonKind::Standard, ui::Style().FontSize(12).FullWidth())
          .Key("gallery");
    });
  });
}

}  // namespace ostrel::render
