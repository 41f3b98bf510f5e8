/*
 * Lays out the split panes and builds the sidebar's parts: its frame, folding sections, item rows,
 * tag dots and the sync button. Fold state and widths live in signals the caller passes in; a
 * click flips the signal, and the elements that read it follow. Sidebar fixes the order from top
 * to bottom and calls the caller's builders for the title, the rows and the footer. SidebarSection
 * and SidebarItem add their elements to whichever parent is being built.
 */
#include "app/mail/views/sidebar.h"

#include <charconv>
#include <system_error>

#include "app/common/views/widgets.h"
#include "ui/controls/buttons.h"
#include "ui/controls/icons.h"
#include "ui/controls/sections.h"
#include "ui/controls/split.h"

namespace ostrel::render {

namespace {

const ui::Style& secondary() {
  static const ui::Style s = ui::Style().Color(ui::Color(ui::Role::SecondaryText));
  return s;
}

}  // namespace

// The content's minimum adds the list's room to the same ReaderMinWidth that MailPanes sets for
// its second pane. Change these constants with both splits in mind, or the content could become
// too narrow for the panes.
ui::Element& Workspace(ui::Signal<float> width, const ui::Builder& sidebar, const ui::Builder& content) {
  static const ui::Style pane = ui::Style().FullSize().Background(ui::Color(ui::Role::Background));
  return ui::Split(
      std::move(width), sidebar, [&content] { ui::Box(pane, content).Key("content"); },
      ui::SplitOptions{.resetWidth = 250, .secondMin = ListRoomWidth + 1 + ReaderMinWidth},
      ui::Style().FullSize());
}

ui::Element& MailPanes(ui::Signal<float> width, const ui::Builder& list, const ui::Builder& reader) {
  return ui::Split(std::move(width), list, reader, ui::SplitOptions{.secondMin = ReaderMinWidth},
                   ui::Style().FullSize());
}

ui::Element& Sidebar(const ui::Svg& composeIcon, const ui::Builder& title, std::function<void()> onNew,
                     const ui::Builder& rows, const ui::Builder& footer, float titleHeight, bool translucent) {
  ui::Style column = ui::Style().Column().FullSize();
  // A translucent backdrop shows through; an own background would hide it.
  if (!translucent) column = column.Background(ui::Color(ui::Role::Surface));
  return ui::Column(column, [&] {
    // Built on each call, not static, because the title height and the window's leading inset go
    // into it.
    const ui::Style titleRow = ui::Style()
                                   .Row()
                                   .Center()
                                   .Height(titleHeight)
                                   .Shrink(0)
                                   .Padding(0, 10, 0, 8 + ui::Window::LeadingInset());
    // The growing empty box pushes the title to the far end, and the whole row serves to drag the
    // window.
    ui::DragsWindow(ui::Row(titleRow, [&] {
                      ui::Box(ui::Style().Grow());
                      if (title) title();
                    }).Key("title"));
    ui::Box(ui::Style().Padding(0, 10, 8, 10), [&] {
      ui::Element& b = ui::Clickable(
          ui::Buttons().primary.Then(ui::Style().FullWidth().Row().CenterBoth().Gap(6)),
          [&] {
            ui::Icon(composeIcon, ui::Style().Size(15, 15).Shrink(0)).Key("icon");
            ui::Text("Nuevo mensaje", ui::Style().Lines(1));
          },
          std::move(onNew));
      b.Key("compose").Label("Nuevo mensaje");
    });
    // Takes the height the other parts leave. MinHeight(0) lets it be smaller than its content, so
    // a long list scrolls instead of pushing the footer out.
    ui::Scroll(ui::Style().Grow().MinHeight(0), [&] {
      ui::Column(ui::Style().Column().Padding(0, 8, 12, 8), rows);
    }).Key("rows");
    ui::Divider();
    ui::Box(ui::Style().Padding(6, 8), footer).Key("footer");
  });
}

// Returns the header alone. The rows are not inside it: they follow it in the same parent and
// exist only while open is true, so a style put on the result does not reach them.
ui::Element& SidebarSection(const std::string& id, const std::string& title, ui::Signal<bool> open,
                            const ui::Svg& folded, const ui::Svg& opened, const ui::Builder& trailing,
                            const ui::Builder& rows) {
  static const ui::Style header = ui::Style().Row().Center().Gap(6).Padding(12, 10, 4, 10);
  static const ui::Style button = ui::Style().Row().Center().Justify(ui::Justify::Start).Gap(6).Grow();
  static const ui::Style titleStyle =
      ui::Style().FontSize(12).Bold().Color(ui::Color(ui::Role::SecondaryText)).Lines(1);
  ui::Element& head = ui::Row(header, [&] {
    ui::Element& b = ui::Clickable(
        button,
        [&] {
          ui::Show(
              open.Reader(), [opened] { ui::Icon(opened, ChevronStyle).Key("open"); },
              [folded] { ui::Icon(folded, ChevronStyle).Key("closed"); });
          ui::Text(title, titleStyle).Key("title");
        },
        [open] { open.Set(!open.Peek()); });
    b.Key("toggle").Label(title);
    // Built beside the toggle, not within it, so a click on the trailing part is not a click on
    // the toggle.
    if (trailing) trailing();
  });
  // The id keeps the headers of several sections apart in one parent: "tags" gives the key
  // "section-tags".
  head.Key("section-" + id);
  ui::Show(open.Reader(), rows);
  return head;
}

ui::Element& SidebarItem(const ui::Svg& folded, const ui::Svg& unfolded, const SidebarRow& row) {
  static const ui::Style labelStyle = ui::Style().Lines(1).Ellipsis().Grow().MinWidth(0);
  static const ui::Style foldStyle = ui::Style().Size(14, 14).Shrink(0).CenterBoth();
  // The indent is added to the left padding, so an indented row stays clickable and highlighted
  // over its full width. An Indent of 16 gives a left padding of 26.
  const ui::Style style = SidebarRowStyle.Then(ui::Style().Padding(5, 10, 5, 10 + row.Indent));
  ui::Element& e = ui::Clickable(
      style,
      [&] {
        if (row.Fold) {
          // Copied out of row because the inner lambdas run again on later changes, when the row
          // passed in may no longer exist. The count below is copied for the same reason.
          ui::Signal<bool> fold = *row.Fold;
          ui::Element& f = ui::Clickable(
              foldStyle,
              [&] {
                ui::Show(
                    fold.Reader(), [unfolded] { ui::Icon(unfolded, ChevronStyle).Key("open"); },
                    [folded] { ui::Icon(folded, ChevronStyle).Key("closed"); });
              },
              [fold] { fold.Set(!fold.Peek()); });
          f.Key("fold").Label("Desplegar");
        }
        ui::Box(IconBoxStyle, row.Icon).Key("icon");
        ui::Text(row.Label, labelStyle).FullTip().Key("label");
        if (row.Count) {
          ui::Getter<int64_t> count = row.Count;
          // Strong is read once, while the row is built; the number itself follows its getter.
          const ui::Style countStyle = row.Strong ? CountStyle.Then(CountStrongStyle) : CountStyle;
          // At zero the whole element goes away, so no "0" is drawn.
          ui::Show([count] { return count() > 0; },
                   [count, countStyle] {
                     ui::Text([count] { return CompactCount(count()); }, countStyle).Key("count");
                   });
        }
      },
      row.OnClick);
  e.Key(row.Key);
  e.Label(row.Label);
  if (row.Selected) e.StyleIf(row.Selected, SidebarRowSelectedStyle);
  if (row.Menu) e.ContextMenu(row.Menu);
  return e;
}

// Exact below 10000, then thousands with one decimal: 9999 stays "9999", 10000 gives "10.0k" and
// 12345 gives "12.3k". There is no larger unit, so 1234567 gives "1234.6k". Negative numbers take
// the exact branch.
std::string CompactCount(int64_t n) {
  char buf[32];
  std::to_chars_result r{};
  // to_chars ignores the process locale (Qt sets the C locale from the
  // environment, which may write a decimal comma) and rounds as printf does.
  if (n < 10000) {
    r = std::to_chars(buf, buf + sizeof buf, n);
  } else {
    // The end is given one char early to keep room for the 'k'. Even the largest int64_t needs
    // just 18 characters here, well within the buffer.
    r = std::to_chars(buf, buf + sizeof buf - 1, static_cast<double>(n) / 1000.0, std::chars_format::fixed, 1);
    if (r.ec == std::errc{}) *r.ptr++ = 'k';
  }
  // The string is bounded by r.ptr because to_chars writes no terminating zero.
  return std::string(buf, r.ptr);
}

// Holds its own copy of the icon, since the returned builder runs after this call.
ui::Builder SidebarIcon(const ui::Svg& icon) {
  return [icon] { ui::Icon(icon, ui::Style().Size(16, 16).Then(secondary())).Key("icon"); };
}

ui::Element& TagDot(const std::string& color) {
  // A colour that does not parse falls back to the secondary text colour, so the tag still gets a
  // dot.
  const std::optional<ui::Rgba> rgba = ui::ParseHex(color);
  const ui::ColorRef fill = rgba ? ui::Color(*rgba) : ui::Color(ui::Role::SecondaryText);
  return ui::Box(ui::Style().Size(10, 10).Shrink(0).Radius(5).Background(fill));
}

ui::Element& SyncIndicator(ui::Getter<SyncState> state, const ui::Svg& alert, const ui::Svg& refresh,
                           std::function<void()> syncNow, std::function<void()> operations) {
  static const ui::Style button = ui::Style().Size(28, 28).CenterBoth().Radius(6).Hover(
      ui::Style().Background(ui::Color(ui::Role::Text, 6)));
  enum class Kind { Idle, Syncing, Failing };
  ui::Element& e = ui::Clickable(
      button,
      [&] {
        ui::Dynamic<Kind>(
            [state] {
              // A failure outranks a running sync: with both set, the alert is shown. The click
              // handler and the tooltip below test Failing first as well, and the three have to
              // agree.
              const SyncState s = state();
              if (!s.Failing.empty()) return Kind::Failing;
              return s.Syncing ? Kind::Syncing : Kind::Idle;
            },
            [alert, refresh](const Kind& k) {
              switch (k) {
                case Kind::Failing:
                  ui::Icon(alert, ui::Style().Size(16, 16).Color(ui::Color(ui::Role::Danger))).Key("alert");
                  break;
                case Kind::Syncing:
                  ui::Spinner().Key("spinner");
                  break;
                case Kind::Idle:
                  ui::Icon(refresh, ui::Style().Size(15, 15).Then(secondary())).Key("refresh");
                  break;
              }
            });
      },
      // A failing account's mark leads to the operations window, where the
      // technical text is.
      [state, syncNow = std::move(syncNow), operations] {
        // Reads the state at the moment of the click. While an account fails, a click never starts
        // a sync, even if operations is absent. A click during a running sync still calls syncNow.
        if (!state().Failing.empty()) {
          if (operations) operations();
        } else if (syncNow) {
          syncNow();
        }
      });
  e.Label("Sincronizar");
  e.Tooltip([state]() -> std::string {
    const SyncState s = state();
    // The failure text itself becomes the tooltip.
    if (!s.Failing.empty()) return s.Failing;
    return s.Syncing ? "Sincronizando…" : "Sincronizar ahora";
  });
  // operations is still usable here because the click handler took a copy; only syncNow was moved.
  e.ContextMenu([operations](ui::Menu& m) { m.Item("Operaciones…", operations); });
  return e;
}

// addAccount is moved into the button from inside the content lambda, so that lambda must run only
// once and before this call returns.
ui::Element& EmptySidebar(std::function<void()> addAccount) {
  return ui::Column(ui::Style().Padding(16, 8).Gap(10), [&] {
    ui::Text("Añade una cuenta para empezar.", secondary());
    ui::Button("Añadir cuenta…", std::move(addAccount)).Key("add");
  });
}

ui::Element& FilterSidebarHint() {
  return ui::Text("Agrupa el correo por remitente, asunto o destinatario.",
                  ui::Style().FontSize(12).Padding(2, 12).Then(secondary()));
}

}  // namespace ostrel::render
