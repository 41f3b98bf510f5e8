/*
 * Draws the operations window as three tabs over getters supplied by the caller, so a change in
 * the accounts, errors or log reaches the screen without the window being rebuilt. Build lays out
 * the tab strip and hands each tab a builder; list and errors turn their vectors into keyed rows,
 * and logView copies the log into a text area. Build, list and errors capture a copy of the view,
 * because their callbacks run after the call has returned. Apart from the selected tab, only the
 * sign-in request travels outward, through RequestSignIn with the account's ID.
 */
#include "app/settings/views/operations.h"

#include <fmt/format.h>

#include <chrono>
#include <optional>
#include <utility>

#include "ui/controls/buttons.h"
#include "ui/controls/icons.h"
#include "ui/controls/inputs.h"
#include "ui/controls/sections.h"
#include "ui/core/style.h"

namespace ostrel::render {

namespace {

const ui::ColorRef& orange() {
  static const ui::ColorRef c = ui::Hex("#f2994a");
  return c;
}

const ui::Style& secondaryLine() {
  static const ui::Style s =
      ui::Style().FontSize(13).Color(ui::Color(ui::Role::SecondaryText)).Lines(1).Ellipsis();
  return s;
}

const ui::Style& emptyNote() {
  static const ui::Style s = ui::Style().Color(ui::Color(ui::Role::SecondaryText)).Padding(16, 0);
  return s;
}

const ui::Style& panelScroll() {
  static const ui::Style s = ui::Style().Grow(1).MinHeight(0);
  return s;
}

// Draws a badge for a busy or failed account and nothing otherwise. base is const, so Background
// yields a separate style and both kinds keep the same geometry.
void badge(const OperationsView& v, ui::Getter<OperationAccount> row) {
  static const ui::Style base = ui::Style()
                                    .Absolute(ui::kAuto, 0, 0, ui::kAuto)
                                    .Size(20, 20)
                                    .Radius(10)
                                    .CenterBoth()
                                    .Border(2, ui::Color(ui::Role::Background));
  static const ui::Style icon = ui::Style().Size(11, 11).Color(ui::Hex("#ffffff"));
  enum class Kind { None, Busy, Failed };
  // Reduces the row to the one value the badge depends on, so progress numbers or text are not
  // what decides a rebuild. Busy is tested first: a row both busy and failed shows the turning
  // icon, not the alert.
  ui::Memo<Kind> kind([row] {
    const OperationAccount a = row();
    return a.Busy ? Kind::Busy : a.Failed ? Kind::Failed : Kind::None;
  });
  ui::Dynamic<Kind>(kind.Reader(), [v](const Kind& k) {
    if (k == Kind::Busy) {
      ui::Box(base.Background(orange()), [&] {
        ui::Getter<float> turn = ui::Loop(std::chrono::milliseconds(1500));
        ui::TurningIcon(v.Refresh, [turn] { return turn() * 360.0f; }, icon).Key("icon");
      }).Key("badge");
    } else if (k == Kind::Failed) {
      ui::Box(base.Background(ui::Color(ui::Role::Danger)), [&] { ui::Icon(v.Alert, icon).Key("icon"); })
          .Key("badge");
    }
  });
}

void accountRow(const OperationsView& v, ui::Getter<OperationAccount> row) {
  // Untracked, since the row's other fields are followed one by one below. The ID is the list key,
  // so a single read holds for the life of the row.
  const OperationAccount first = ui::Untrack([&] { return row(); });
  const int64_t id = first.ID;
  ui::Column(ui::Style().Column(), [&] {
    ui::Show([row] { return row().Index > 0; }, [] { ui::Divider().Key("divider"); });
    ui::Row(ui::Style().Row().Gap(14).Center().Padding(14, 0), [&] {
      // The badge hangs 3 past the avatar's corner; a child widget is clipped
      // to its parent, so the corner room belongs to a frame around it.
      ui::Box(ui::Style().Padding(0, 3, 3, 0).Shrink(0).MarginRight(-3).MarginBottom(-3), [&] {
        // The frame is 44 plus 3 on the right and bottom, 47 in all, and its margins of -3 give
        // that back, so the layout around it still counts 44.
        ui::Box(ui::Style().Size(44, 44), [&] {
          if (v.Avatar) v.Avatar(id, 44);
        }).Key("avatar");
        badge(v, row);
      }).Key("avatar-frame");
      ui::Column(ui::Style().Column().Gap(4).Grow(1).MinWidth(0), [&] {
        ui::Text([row] { return row().Label; }, ui::Style().Bold().Lines(1).Ellipsis()).Key("label").FullTip();
        ui::Text([row] { return row().Text; }, secondaryLine()).Key("text");
        ui::Show([row] { return !row().SignIn; }, [row] {
          // Either flag makes the bar orange: an account no longer busy that still has a Total
          // keeps the colour. A row waiting for sign-in has no bar at all, only the button further
          // down.
          ui::Memo<bool> busy([row] { return row().Busy; });
          ui::Memo<bool> measured([row] { return row().Total > 0; });
          // The fill is fixed per bar, so a change between orange and the
          // default colours builds the bar again.
          ui::Dynamic<bool>(
              [busy, measured] { return busy.Get() || measured.Get(); },
              [row](const bool& tinted) {
                ui::ProgressBar(
                    [row]() -> ui::Progress {
                      const OperationAccount a = row();
                      // A known Total wins over Busy: Done 3 of Total 12 fills 0.25 even while
                      // busy. Busy with Total 0 gives no fraction, and an idle row gives 0. The
                      // test also keeps a zero Total out of the division, and the casts stop 3 /
                      // 12 from becoming 0.
                      if (a.Total > 0) return {static_cast<float>(a.Done) / static_cast<float>(a.Total)};
                      if (a.Busy) return {std::nullopt};
                      return {0.0f};
                    },
                    4, tinted ? std::optional<ui::ColorRef>(orange()) : std::nullopt)
                    .Key("progress");
              });
        });
        ui::Show([row] { return !row().Disk.empty(); }, [row] {
          ui::Text([row] { return row().Disk; },
                   ui::Style().FontSize(12).Color(ui::Color(ui::Role::SecondaryText)).Lines(2))
              .Key("disk");
        });
      }).Key("body");
      ui::Show([row] { return row().SignIn; }, [v, row, id] {
        auto request = v.RequestSignIn;
        ui::Button("Volver a iniciar sesión", [request, id] {
          if (request) request(id);
        }, ui::ButtonKind::Standard, ui::Style().Shrink(0))
            .Key("signin")
            .Disabled([row] { return row().SignInDisabled; });
      });
    });
  }).Key(std::to_string(id));
}

}  // namespace

// No errors gives plain "Errores"; 3 gives "Errores (3)".
std::string ErrorsTabLabel(size_t n) { return n == 0 ? std::string("Errores") : fmt::format("Errores ({})", n); }

ui::Element& OperationsView::Build() const {
  const OperationsView v = *this;
  return ui::Column(ui::Style().Column().Grow(1).MinHeight(0).Background(ui::Color(ui::Role::Background)), [v] {
    auto errs = v.Errors;
    ui::Memo<std::string> errorsLabel([errs] { return ErrorsTabLabel(errs ? errs().size() : 0); });
    // The order of the entries is what gives Tab its meaning, so moving one changes the panel an
    // index opens.
    ui::Tabs(v.Tab,
             {
                 {"Operaciones", [v] { v.list(); }, ""},
                 {errorsLabel.Reader(), [v] { v.errors(); }, ""},
                 {"Registro", [v] { v.logView(); }, ""},
             },
             ui::Style().Grow(1).MinHeight(0))
        .Key("tabs");
  });
}

ui::Element& OperationsView::list() const {
  const OperationsView v = *this;
  return ui::Scroll(panelScroll(), [v] {
    // An unset Accounts becomes an empty list, which leads to the note rather than to a call on an
    // empty getter.
    ui::Memo<std::vector<OperationAccount>> rows(
        [a = v.Accounts] { return a ? a() : std::vector<OperationAccount>{}; });
    ui::Column(ui::Style().Column().Padding(8, 16), [&] {
      ui::Show([rows] { return rows.Get().empty(); }, [] { ui::Text("No hay cuentas.", emptyNote()).Key("empty"); });
      ui::For<OperationAccount, int64_t>(
          rows.Reader(), [](const OperationAccount& a) { return a.ID; },
          [v](ui::Getter<OperationAccount> row, ui::Getter<size_t>) { accountRow(v, row); });
    });
  }).Key("list");
}

ui::Element& OperationsView::errors() const {
  const OperationsView v = *this;
  return ui::Scroll(panelScroll(), [v] {
    ui::Memo<std::vector<OperationError>> rows(
        [e = v.Errors] { return e ? e() : std::vector<OperationError>{}; });
    ui::Column(ui::Style().Column().Padding(8, 16).Gap(2), [&] {
      ui::Show([rows] { return rows.Get().empty(); }, [] { ui::Text("Sin errores.", emptyNote()).Key("empty"); });
      ui::For<OperationError, int>(
          rows.Reader(), [](const OperationError& e) { return e.Index; },
          [v](ui::Getter<OperationError> row, ui::Getter<size_t>) {
            // Index is both the list key and part of the widget key, so it must differ between
            // errors; Label and Text are read live instead.
            const int index = ui::Untrack([&] { return row().Index; });
            ui::Row(ui::Style().Row().Gap(10).AlignItems(ui::Align::Start).Padding(8, 0), [&] {
              ui::Icon(v.Alert, ui::Style().Size(16, 16).Shrink(0).Color(ui::Color(ui::Role::Danger))).Key("icon");
              ui::Column(ui::Style().Column().Gap(2).Grow(1).MinWidth(0), [&] {
                ui::Text([row] { return row().Label; },
                         ui::Style().FontSize(12).Color(ui::Color(ui::Role::SecondaryText)))
                    .Key("label");
                ui::Text([row] { return row().Text; }, ui::Style().FontSize(13).Selectable()).Key("text");
              });
            }).Key("error-" + std::to_string(index));
          });
    });
  }).Key("errors");
}

ui::Element& OperationsView::logView() const {
  // A read-only plain-text editor rather than a label: it lays out and paints
  // only the visible lines, so a long log stays fast; it scrolls itself.
  ui::Signal<std::string> text(std::string{});
  // The text area works on a signal, so Watch feeds the log into one. Nothing flows back: the
  // field is read-only and Log has no setter.
  ui::Watch<std::string>([log = Log] { return log ? log() : std::string(); },
                         [text](const std::string& t) { text.Set(t); });
  return ui::Column(ui::Style().Column().Grow(1).MinHeight(0).Padding(10, 16), [&] {
    ui::TextArea(text, {.label = "Registro", .minLines = 3, .maxLines = 3, .readOnly = true, .monospace = true},
                 ui::Style().Grow(1).MinHeight(0).FontSize(11).Color(ui::Color(ui::Role::SecondaryText)))
        .Key("text");
  }).Key("log");
}

}  // namespace ostrel::render
