/*
 * Builds the mail list: the group headers, thread rows and message rows, the states around them,
 * and the helpers that colour them. A row reads its message once, while it is built, so a change
 * to the name, the flag or the unread mark needs a new row. Selection is different: it arrives as
 * a getter and is passed on to the styles, so it can change under an existing row. Match excerpts
 * may be fixed or reactive, and ThreadRow handles both.
 */
#include "app/render/list.h"

#include <fmt/format.h>

#include "app/render/mail_views.h"
#include "app/render/widgets.h"
#include "ui/controls/buttons.h"
#include "ui/controls/sections.h"

namespace ostrel::render {

namespace {

using ui::Color;
using ui::Role;

// Used for the star and, thinned, as the background of highlighted matches in rows that are not
// selected.
const ui::ColorRef kStar = ui::Hex("#f2b01e");

// Time, preview and clip of a row: lighter while the row is selected.
ui::Element& timeColored(ui::Element& e, const ui::Getter<bool>& selected) {
  static const ui::Style plain = ui::Style().Color(Color(Role::SecondaryText));
  static const ui::Style on = ui::Style().Color(Color(Role::OnAccent, 85));
  // selected must be callable here. ThreadRow and MessageRow replace an empty getter before they
  // build anything.
  return e.Style(plain).StyleIf(selected, on);
}

// The unread dot in the accent colour, or text-on-accent while selected.
void unreadDot(const ui::Getter<bool>& selected) {
  static const ui::Style dot = ui::Style().Size(8, 8).Radius(4).Background(Color(Role::Accent));
  static const ui::Style on = ui::Style().Background(Color(Role::OnAccent));
  ui::Box(dot).Key("unread").StyleIf(selected, on);
}

// A single line that is cut with "…" and shows its whole text when cut.
ui::Style cutLine() { return ui::Style().Lines(1).Ellipsis().Grow().MinWidth(0); }

}  // namespace

namespace detail {

// A tag whose colour cannot be parsed still gets a chip, in the secondary text colour.
ui::ColorRef tagColor(const std::string& hex) {
  if (auto c = ui::ParseHex(hex)) return Color(*c);
  return Color(Role::SecondaryText);
}

// Maps spans one to one and in order, so joining the results gives back the whole excerpt.
// Highlighted parts get weight 600 and a background; the others leave both unset and take what the
// element has. When on is true, each colour comes from OnAccent, to stay readable on the selected
// row.
std::vector<ui::TextElement::Span> matchSpans(const std::vector<model::MatchSpan>& spans, bool on) {
  const ui::ColorRef hiText = on ? Color(Role::OnAccent) : Color(Role::Text);
  const ui::ColorRef plain = on ? Color(Role::OnAccent, 85) : Color(Role::SecondaryText);
  const ui::ColorRef hiBack = on ? Color(Role::OnAccent, 25) : kStar.At(30);
  std::vector<ui::TextElement::Span> out;
  out.reserve(spans.size());
  for (const model::MatchSpan& s : spans) {
    if (s.Highlight) {
      out.push_back({s.Text, hiText, 600, hiBack});
    } else {
      out.push_back({s.Text, plain, std::nullopt, std::nullopt});
    }
  }
  return out;
}

ui::Style mailListStyle() { return ui::Style().Grow().Padding(0, 6, 8, 6); }
ui::Style mailRowStyle() { return ui::Style().Hover(ui::Style().Background(Color(Role::Text, 5))); }

// The old rows stay visible but dimmed while new ones are fetched. The label changes along with
// it, so the wait is also told to those who cannot see the dimming.
void dimWhilePending(ui::VirtualView& list, ui::Getter<bool> pending) {
  list.Dim(pending, 0.5f);
  list.Label(ui::Getter<std::string>([pending] { return pending() ? "Actualizando mensajes" : "Mensajes"; }));
}

// The getter decides both whether and what to show: an empty string means there is nothing to say,
// for example while rows exist, and the overlay then holds no text.
void emptyOverlay(ui::VirtualView& list, ui::Getter<std::string> empty) {
  list.Overlay([empty] {
    static const ui::Style s = ui::Style().FullWidth().Padding(24).Color(Color(Role::SecondaryText));
    ui::Show([empty] { return !empty().empty(); }, [empty] { ui::Text(empty, s).Key("empty"); });
  });
}

}  // namespace detail

// The loading boundary sits inside the error boundary, so a failure while loading replaces the
// spinner with the message and a button.
void MailboxResults(std::function<void()> retry, ui::Builder content) {
  ui::ErrorBoundary(
      [content] {
        ui::LoadingBoundary(content, [] {
          static const ui::Style s = ui::Style().Row().FullWidth().Padding(24).Justify(ui::Justify::Center);
          ui::Row(s, [] { ui::Spinner().Label("Cargando mensajes"); }).Key("loading");
        });
      },
      [retry](const base::Error& err, std::function<void()>) {
        static const ui::Style column = ui::Style().Column().FullWidth().Padding(24).Gap(8).Center();
        static const ui::Style title = ui::Style().Color(Color(Role::Danger));
        static const ui::Style text = ui::Style().Color(Color(Role::SecondaryText)).Lines(3).MaxWidth(ui::Pct(100));
        ui::Column(column, [&] {
          ui::Text("No se pudo cargar el buzón", title).Key("title");
          ui::Text(err.Text(), text).Key("error");
          // Runs the caller's retry; the reset that the boundary offers is left unused.
          ui::Button("Reintentar", retry).Key("retry");
        }).Key("failed");
      });
}

// Reads the spans and the selection in one getter, so a change in either recolours the text. An
// empty selected counts as not selected.
ui::TextElement& matchText(ui::Prop<std::vector<model::MatchSpan>> spans, ui::Getter<bool> selected) {
  return ui::Spans(
      [spans = std::move(spans), selected] { return detail::matchSpans(spans.Get(), selected && selected()); });
}

// Folded state and count are plain values, so folding a group needs a new header. The count
// appears just while the group is folded and its rows are out of sight.
ui::Element& Mail::GroupHeader(const std::string& title, int count, bool folded, std::function<void()> toggle) const {
  static const ui::Style row = ui::Style()
                                   .Row()
                                   .Center()
                                   .Justify(ui::Justify::Start)
                                   .Gap(8)
                                   .Padding(14, 10, 6, 10)
                                   .Background(Color(Role::Background));
  static const ui::Style titleStyle = ui::Style().FontSize(15).Bold().Lines(1);
  static const ui::Style countStyle = ui::Style().FontSize(12).Color(Color(Role::SecondaryText));
  ui::Element& e = ui::Clickable(
      row,
      [&] {
        // The key differs between the two states, so the two chevrons are not taken for the same
        // element.
        ui::Icon(folded ? ChevronR : ChevronD, ChevronStyle).Key(folded ? "chevron-right" : "chevron-down");
        ui::Text(title, titleStyle).Key("title");
        if (folded) ui::Text(std::to_string(count), countStyle).Key("count");
      },
      std::move(toggle));
  e.Label(title);
  return e;
}

// The pill shows a bare number and a chevron, so the label and tooltip spell out what a click
// does: with a count of 4, a closed thread says "Mostrar los 4 mensajes".
ui::Element& Mail::threadCount(int count, bool open, ui::Getter<bool> selected, std::function<void()> toggle) const {
  static const ui::Style pill =
      ui::Style().Row().Center().Gap(2).Padding(1, 3, 1, 6).Radius(5).Border(1, Color(Role::Transparent));
  static const ui::Style number = ui::Style().FontSize(11).Bold().Lines(1);
  const std::string text = open ? std::string("Ocultar los mensajes") : fmt::format("Mostrar los {} mensajes", count);
  // Wraps the getter so that the style functions below can call it even if none was given.
  auto sel = [selected] { return selected && selected(); };
  auto countColor = [sel] { return ui::Style().Color(sel() ? Color(Role::OnAccent) : Color(Role::Text)); };
  ui::Element& e = ui::Clickable(
      pill,
      [&] {
        ui::Text(std::to_string(count), number).Key("n").StyleFrom(countColor);
        ui::Icon(open ? ChevronD : ChevronR, ui::Style().Size(11, 11))
            .Key(open ? "chevron-down" : "chevron-right")
            .StyleFrom(countColor);
      },
      std::move(toggle));
  e.StyleFrom([sel, open] {
    const bool on = sel();
    const ui::ColorRef base = on ? Color(Role::OnAccent) : Color(Role::Text);
    ui::ColorRef edge = on ? Color(Role::OnAccent, 85) : Color(Role::SecondaryText);
    // Scales the factor that the colour already carries, so while selected the border ends at half
    // of the 85 set above. The static pill style reserves the border's width, and just its colour
    // changes here.
    edge.factor *= 0.5f;
    // An open thread keeps the tint that a closed one gets on hover, and so hovering over an open
    // one changes nothing.
    return ui::Style()
        .BorderColor(edge)
        .Background(open ? base.At(12) : Color(Role::Transparent))
        .Hover(ui::Style().Background(base.At(12)));
  });
  e.Key("count").Label(text).Tooltip(text);
  return e;
}

// The nested builders borrow t and a by reference, so they must run before this returns. Whatever
// runs later, such as the clicks, the menu and the preview, captures copies instead.
ui::Element& Mail::ThreadRow(const model::ListThread& t, ui::Prop<std::vector<model::MatchSpan>> spans,
                             ui::Getter<bool> selected, bool open, const ListActions& a) const {
  static const ui::Style row =
      ui::Style().Row().AlignItems(ui::Align::Start).Gap(10).Padding(9, 10, 9, 6).Radius(8).Then(ListRowStyle);
  static const ui::Style marker = ui::Style().Width(8).Height(40).CenterBoth().Shrink(0);
  static const ui::Style content = ui::Style().Column().Grow().MinWidth(0).Gap(2);
  static const ui::Style line = ui::Style().Row().Center().Gap(6);
  static const ui::Style star = ui::Style().Size(13, 13).Shrink(0).Color(kStar);
  static const ui::Style time = ui::Style().FontSize(12).Lines(1).Tabular().Shrink(0);
  static const ui::Style chip = ui::Style().FontSize(11).Color(WhiteColor).Padding(1, 6).Radius(4).Lines(1).Shrink(0);
  static const ui::Style preview = cutLine().FontSize(13);
  static const ui::Style clip = ui::Style().Size(13, 13).Shrink(0);
  const model::ListMessage& m = t.Message;
  // Filled in before any builder captures it, since the styles below call it without testing it.
  if (!selected) selected = [] { return false; };
  ui::Element& e = ui::Row(row, [&] {
    ui::Box(marker, [&] {
      // The marker box is built for read messages too, so its fixed width keeps the names of all
      // rows in line.
      if (m.Unread) unreadDot(selected);
    }).Key("marker");
    if (a.SenderAvatar) a.SenderAvatar(m.AvatarName, m.AvatarAddress);
    ui::Column(content, [&] {
      ui::Row(line, [&] {
        ui::Text(m.Name, cutLine().Weight(m.Unread ? 700 : 400)).FullTip().Key("name");
        if (m.Flagged) ui::Icon(Star, star).Key("star");
        timeColored(ui::Text(m.Time, time), selected).Key("time");
      }).Key("line1");
      ui::Row(line, [&] {
        ui::Text(m.Subject, cutLine().Weight(m.Unread ? 700 : 400)).FullTip().Key("subject");
        // A thread with a single message has nothing to unfold and gets no pill.
        if (t.Count >= 2) {
          std::function<void()> toggle;
          // Takes the function and the ID rather than a and t, which are references that may be
          // gone when the click comes.
          if (a.ToggleThread) toggle = [fn = a.ToggleThread, id = t.ID] { fn(id); };
          threadCount(t.Count, open, selected, std::move(toggle));
        }
      }).Key("line2");
      ui::Row(line, [&] {
        // Keyed by position, so two tags with the same name do not share a key.
        for (size_t i = 0; i < t.Tags.size(); ++i)
          ui::Text(t.Tags[i].Name, chip.Background(detail::tagColor(t.Tags[i].Color))).Key(fmt::format("tag-{}", i));
        // The two variants of the third line share the key "preview". Each captures copies,
        // because a reactive row may build them again after this function has returned.
        auto excerpt = [spans, selected] { matchText(spans, selected).Style(preview).Key("preview"); };
        auto plain = [text = m.Preview, selected] {
          timeColored(ui::Text(text, preview), selected).Key("preview");
        };
        // Fixed spans are judged once, here; reactive ones need a Show, because an excerpt can
        // arrive or vanish while the row stays.
        if (spans.Reactive()) {
          // Excerpts come after the row: only their coming or going swaps this one element.
          ui::Show([spans] { return !spans.Get().empty(); }, excerpt, plain);
        } else if (!spans.Get().empty()) {
          excerpt();
        } else {
          plain();
        }
        if (m.Attachments) timeColored(ui::Icon(Clip, clip), selected).Key("clip");
        if (a.AccountAvatar) a.AccountAvatar(t.AccountID);
      }).Key("line3");
    });
  });
  e.StyleIf(selected, ListRowSelectedStyle);
  if (a.ThreadMenu) e.ContextMenu([fn = a.ThreadMenu, id = t.ID](ui::Menu& menu) { fn(menu, id); });
  return e;
}

// A single message inside an open thread: smaller type, no subject, tags or avatar, and a left
// margin that sets it in from the thread rows.
ui::Element& Mail::MessageRow(const model::ListMessage& m, ui::Getter<bool> selected,
                              std::function<void(ui::Menu&)> menu) const {
  static const ui::Style row =
      ui::Style().Row().Center().Gap(10).Padding(6, 10, 6, 6).MarginLeft(46).Radius(8).Then(ListRowStyle);
  static const ui::Style marker = ui::Style().Width(8).CenterBoth().Shrink(0);
  static const ui::Style content = ui::Style().Column().Grow().MinWidth(0).Gap(1);
  static const ui::Style line = ui::Style().Row().Center().Gap(6);
  static const ui::Style icon = ui::Style().Size(12, 12).Shrink(0);
  static const ui::Style time = ui::Style().FontSize(11).Lines(1).Tabular().Shrink(0);
  static const ui::Style preview = ui::Style().FontSize(12).Lines(1).Ellipsis().MinWidth(0);
  if (!selected) selected = [] { return false; };
  ui::Element& e = ui::Row(row, [&] {
    ui::Box(marker, [&] {
      if (m.Unread) unreadDot(selected);
    }).Key("marker");
    ui::Column(content, [&] {
      ui::Row(line, [&] {
        ui::Text(m.Name, cutLine().FontSize(13).Weight(m.Unread ? 700 : 400)).FullTip().Key("name");
        if (m.Flagged) ui::Icon(Star, icon.Color(kStar)).Key("star");
        if (m.Attachments) timeColored(ui::Icon(Clip, icon), selected).Key("clip");
        timeColored(ui::Text(m.Time, time), selected).Key("time");
      }).Key("line1");
      timeColored(ui::Text(m.Preview, preview), selected).Key("preview");
    });
  });
  e.StyleIf(selected, ListRowSelectedStyle);
  // An empty menu function adds no context menu. It is moved here, as nothing after this needs it.
  if (menu) e.ContextMenu(std::move(menu));
  return e;
}

}  // namespace ostrel::render
