/*
 * Builds the search field and its key handling, the sender popover under it, and the row with the
 * scope and the result. The field comes first because the popover is anchored to it, so its key
 * handler is made before the suggestions exist. The two sides meet in shared state: active holds
 * the position of the lit row, and shown holds the getter of the current senders. The keys move
 * active and the rows light up from it. A choice by Enter or by click ends in v.Choose.
 */
#include "app/mail/views/search.h"

#include <fmt/format.h>

#include <QPointer>
#include <QWidget>
#include <algorithm>
#include <memory>
#include <string>
#include <utility>

#include "ui/controls/buttons.h"
#include "ui/controls/choice.h"
#include "ui/controls/inputs.h"
#include "ui/controls/overlays.h"
#include "ui/controls/shortcuts.h"

namespace ostrel::render {

void searchSuggestions(ui::Getter<std::vector<model::Sender>> senders, const SearchView& v, ui::Element& field,
                       ui::Signal<int> active) {
  static const ui::Style heading =
      ui::Style().FontSize(11).Bold().Color(ui::Color(ui::Role::SecondaryText)).Padding(4, 8);
  static const ui::Style row = ui::Style().Row().Center().Gap(10).Padding(6, 8).Radius(6).Hover(
      ui::Style().Background(ui::Color(ui::Role::Text, 6)));
  static const ui::Style names = ui::Style().Column().Grow(1).MinWidth(0);
  static const ui::Style display = ui::Style().Lines(1).Ellipsis().MinWidth(0);
  static const ui::Style email =
      ui::Style().FontSize(12).Color(ui::Color(ui::Role::SecondaryText)).Lines(1).Ellipsis().MinWidth(0);
  static const ui::Style count = ui::Style().FontSize(11).Color(ui::Color(ui::Role::SecondaryText)).Lines(1).Shrink(0);
  static const ui::Style lit = ui::Style().Background(ui::Color(ui::Role::Accent, 14));
  ui::Text("Remitentes", heading).Key("heading");
  // QPointer turns null when the editor widget is destroyed, so a late click skips the focus step
  // instead of touching a dead widget.
  QPointer<QWidget> editor = ui::EditorOf(field);
  ui::For<model::Sender, std::string>(
      std::move(senders), [](const model::Sender& s) { return s.Email; },
      [v, editor, active](ui::Getter<model::Sender> sender, ui::Getter<size_t> index) {
        // Read once, for the parts built once: the avatar, the key and the label. The name,
        // address and count below go through the getter and follow later changes.
        const model::Sender first = sender();
        // Reads the sender at click time, not at build time. Choose runs before the focus returns,
        // and editor is tested after it, in case the choice removed the field.
        auto choose = [v, sender, editor] {
          if (v.Choose) v.Choose(sender());
          if (editor) editor->setFocus(Qt::OtherFocusReason);
        };
        ui::Clickable(
            row,
            [&] {
              if (v.Avatar) v.Avatar(first);
              ui::Column(names, [&] {
                ui::Text([sender] { return sender().Display; }, display).Key("name").FullTip();
                ui::Text([sender] { return sender().Email; }, email).Key("email").FullTip();
              });
              ui::Text([sender] { return sender().Count; }, count).Key("count");
            },
            std::move(choose))
            .Key(first.Email)
            .Label(first.Email)
            .StyleFrom([active, index] {
              // No index is negative, so at -1 no row is lit; at 2 it is the third.
              return static_cast<int>(index()) == active.Get() ? lit : ui::Style();
            });
      });
}

void Search(const SearchView& v) {
  static const ui::Style column = ui::Style().Column().Gap(6).Padding(0, 12, 10, 12);
  static const ui::Style panel = ui::Style()
                                     .Padding(6)
                                     .Radius(10)
                                     .Background(ui::Color(ui::Role::Background))
                                     .Border(1, ui::Color(ui::Role::Border))
                                     .MinWidth(320);
  // The segments share the control's width and bring none of their own.
  static const ui::Style segmented = ui::Style().Width(240).MinWidth(0);
  static const ui::Style scopeRow = ui::Style().Row().Center().Gap(8);
  static const ui::Style result = ui::Style().FontSize(11).Color(ui::Color(ui::Role::SecondaryText)).Lines(1);
  ui::Column(column, [v] {
    ui::InputOptions o;
    o.placeholder = "Buscar: texto, from:persona, has:attachment…";
    o.label = "Buscar";
    o.focus = v.Focus;
    // An absent callback leaves the option unset. Wrapping it regardless would call an empty
    // std::function, which throws.
    if (v.Changed) o.onChange = [changed = v.Changed](const std::string&) { changed(); };
    if (v.Submitted) o.onSubmit = [submitted = v.Submitted](const std::string&) { submitted(); };
    // The suggestion ↓/↑ have reached (-1: none, the field's own text),
    // and the list they walk, set once the suggestions are built.
    ui::Signal<int> active(-1);
    // Shared by pointer because the key handler is created before v.Suggestions() is called, yet
    // must see the getter stored later. While it is empty the handler counts 0 senders.
    auto shown = std::make_shared<ui::Getter<std::vector<model::Sender>>>();
    o.onKey = [show = v.ShowSuggest, active, shown, choose = v.Choose](const ui::KeyPress& k) {
      // A key with a modifier, or any key while the popover is closed, is declined before the
      // switch. Inside it, the arrows and Escape return true even when nothing moves.
      if (k.mods != 0 || !show.Peek()) return false;
      const int n = *shown ? static_cast<int>(ui::Untrack(*shown).size()) : 0;
      switch (k.key) {
        case ui::kKeyEscape:
          show.Set(false);
          return true;
        case ui::kKeyDown:
          // Stops at the last sender without wrapping: with 3 senders, repeated presses go -1, 0,
          // 1, 2 and stay at 2.
          if (n > 0) active.Set(std::min(active.Peek() + 1, n - 1));
          return true;
        case ui::kKeyUp:
          // Goes one step above the first row, to -1, where no row is lit and Enter is declined
          // again.
          active.Set(std::max(active.Peek() - 1, -1));
          return true;
        case ui::kKeyEnter: {
          const int at = active.Peek();
          // The upper bound matters too: the list may have become shorter than the position in
          // active.
          if (at < 0 || at >= n) return false;
          // A copy, so the sender stays valid if choose changes the list it came from.
          const model::Sender s = ui::Untrack(*shown)[static_cast<size_t>(at)];
          active.Set(-1);
          if (choose) choose(s);
          return true;
        }
        default:
          return false;
      }
    };
    // Opening and closing both clear the position, so a reopened popover starts with no row lit.
    ui::Watch<bool>([show = v.ShowSuggest] { return show.Get(); }, [active](const bool&) { active.Set(-1); });
    ui::Element& field = ui::SearchField(v.Query, std::move(o), ui::Style().FullWidth()).Key("search");
    ui::ErrorBoundary(
        [v, &field, active, shown] {
          ui::Getter<std::vector<model::Sender>> senders = v.Suggestions();
          *shown = senders;
          // The key handler lives as long as the field, longer than this block may. Emptying the
          // getter makes it count 0 senders instead of reading suggestions that were torn down.
          ui::OnCleanup([shown] { *shown = nullptr; });
          // A position means another sender once the addresses change: with a, b, c and position 1
          // on b, losing a would move the light to c. Names and counts are left out of the watched
          // value, so a change in them alone does not alter it.
          ui::Watch<std::vector<std::string>>(
              [senders] {
                std::vector<std::string> emails;
                for (const auto& s : senders()) emails.push_back(s.Email);
                return emails;
              },
              [active](const std::vector<std::string>&) { active.Set(-1); });
          ui::Popover(field, v.ShowSuggest,
                      [senders, v, &field, active] {
                        // Kept inside the window, so long names are cut rather than drawn past its edge.
                        ui::Getter<ui::SizeF> window = ui::WindowSize();
                        // Leaves 24 free beside the popover but never goes below the panel's own
                        // minimum of 320: a window 1000 wide allows 976, one 300 wide still gives
                        // 320.
                        if (ui::Element* layer = ui::CurrentParent())
                          layer->StyleFrom([window] { return ui::Style().MaxWidth(std::max(320.f, window().w - 24)); });
                        searchSuggestions(senders, v, field, active);
                      },
                      {.key = "suggestions", .matchAnchorWidth = true, .panel = panel});
        },
        [](const base::Error&, const std::function<void()>&) {});
    // Without a Searching getter the condition is constantly false and the row is not built.
    ui::Show(v.Searching ? v.Searching : ui::Getter<bool>([] { return false; }), [v] {
      ui::Row(scopeRow, [v] {
        ui::Segmented(v.Scope, {{"Esta carpeta", 0}, {"Todo el correo", 1}}, segmented)
            .Key("scope")
            .Label("Ámbito de la búsqueda");
        ui::Box(ui::Style().Grow(1));
        // Empty until the count comes.
        ui::Text([count = v.Count, ms = v.Milliseconds] {
          // An absent count reads as 0, not as uncounted, so it still prints a line. A count of 12
          // in 34 ms gives "12 · 34 ms"; -1 gives an empty text.
          int n = count ? count() : 0;
          return n < 0 ? std::string() : fmt::format("{} · {} ms", n, ms ? ms() : 0);
        },
                 result)
            .Key("result");
      }).Key("scoperow");
    });
  }).Key("searchbar");
}

}  // namespace ostrel::render
