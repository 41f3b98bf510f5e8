/*
 * Draws the message list's rows and date headers, the frame for its loading and failed states, and
 * the styling that the MailList templates apply. Row builders read their record through getters
 * and memos, so a change of data reaches the elements that read it and a row can be handed another
 * record in place. The selected getter is passed down from a row to its dot, texts, icons and
 * count, which pick their colours from it. Fixed styles are function-local statics built once and
 * shared between rows; what depends on state is laid over them with StyleIf or StyleFrom.
 */
#include "app/mail/views/list.h"

#include <fmt/format.h>

#include "app/common/views/widgets.h"
#include "app/mail/views/mail_views.h"
#include "ui/controls/buttons.h"
#include "ui/controls/sections.h"

namespace ostrel::render {

namespace {

using ui::Color;
using ui::Role;

// Used for the star icons at full strength and, through At(30), as the tint behind highlighted
// search text, so changing it alters both.
const ui::ColorRef kStar = ui::Hex("#f2b01e");

// Time, preview and clip of a row: lighter while the row is selected.
ui::Element& timeColored(ui::Element& e, const ui::Getter<bool>& selected) {
  static const ui::Style plain = ui::Style().Color(Color(Role::SecondaryText));
  static const ui::Style on = ui::Style().Color(Color(Role::OnAccent, 85));
  return e.Style(plain).StyleIf(selected, on);
}

// The unread dot in the accent colour, or text-on-accent while selected.
void unreadDot(const ui::Getter<bool>& selected) {
  // The first style carries size and radius, while the selected one replaces only the background.
  // The dot itself does not test for unread; callers wrap it in a ui::Show.
  static const ui::Style dot = ui::Style().Size(8, 8).Radius(4).Background(Color(Role::Accent));
  static const ui::Style on = ui::Style().Background(Color(Role::OnAccent));
  ui::Box(dot).Key("unread").StyleIf(selected, on);
}

// A single line that is cut with "…" and shows its whole text when cut.
ui::Style cutLine() { return ui::Style().Lines(1).Ellipsis().Grow().MinWidth(0); }

}  // namespace

namespace detail {

ui::ColorRef tagColor(const std::string& hex) {
  if (auto c = ui::ParseHex(hex)) return Color(*c);
  return Color(Role::SecondaryText);
}

// The four colours depend only on the row state, so they are chosen once before the loop; each
// span then gives exactly one run, in order. For an unselected row, {"fac", highlighted} and
// {"tura", plain} become "fac" in the text colour at weight 600 on the star tint, and "tura" in
// the secondary colour. std::nullopt gives a plain run no weight or background of its own. No
// spans give an empty vector.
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

void dimWhilePending(ui::VirtualView& list, ui::Getter<bool> pending) {
  // A refresh done within a few frames shows no dimming: it would only flicker.
  list.Dim(pending, 0.5f, kDimGrace);
  // The label reads pending directly and has no grace period, so it can change before the list
  // dims: a refresh of 100 ms switches the label but stays under the 150 ms of kDimGrace.
  list.Label(ui::Getter<std::string>([pending] { return pending() ? "Actualizando mensajes" : "Mensajes"; }));
}

// The getter serves both as condition and as text, so an empty string removes the element instead
// of leaving a blank padded box. The row count is not looked at here.
void emptyOverlay(ui::VirtualView& list, ui::Getter<std::string> empty) {
  list.Overlay([empty] {
    static const ui::Style s = ui::Style().FullWidth().Padding(24).Color(Color(Role::SecondaryText));
    ui::Show([empty] { return !empty().empty(); }, [empty] { ui::Text(empty, s).Key("empty"); });
  });
}

}  // namespace detail

// The loading boundary sits inside the error boundary, so the failure view takes the place of the
// spinner as well as of the content. Both closures hold copies of retry and content, since they
// can run after this call has returned.
void MailboxResults(std::function<void()> retry, ui::Builder content) {
  ui::ErrorBoundary(
      [content] {
        ui::LoadingBoundary(content, [] {
          static const ui::Style s = ui::Style().Row().FullWidth().Padding(24).Justify(ui::Justify::Center);
          ui::Row(s, [] { ui::Spinner().Label("Cargando mensajes"); }).Key("loading");
        });
      },
      [retry](const base::Error& err, std::function<void()>) {
        // The function that the boundary passes as second argument is left unnamed; the button
        // runs the caller's retry instead.
        static const ui::Style column = ui::Style().Column().FullWidth().Padding(24).Gap(8).Center();
        static const ui::Style title = ui::Style().Color(Color(Role::Danger));
        static const ui::Style text = ui::Style().Color(Color(Role::SecondaryText)).Lines(3).MaxWidth(ui::Pct(100));
        ui::Column(column, [&] {
          ui::Text("No se pudo cargar el buzón", title).Key("title");
          ui::Text(err.Text(), text).Key("error");
          ui::Button("Reintentar", retry).Key("retry");
        }).Key("failed");
      });
}

// Both spans and selected are read inside the getter, so a change of either computes the runs
// again. An empty selected getter counts as not selected.
ui::TextElement& matchText(ui::Prop<std::vector<model::MatchSpan>> spans, ui::Getter<bool> selected) {
  return ui::Spans(
      [spans = std::move(spans), selected] { return detail::matchSpans(spans.Get(), selected && selected()); });
}

ui::Element& Mail::GroupHeader(ui::Prop<std::string> title, ui::Prop<int> count, ui::Prop<bool> folded,
                               std::function<void()> toggle) const {
  static const ui::Style row = ui::Style()
                                   .Row()
                                   .Center()
                                   .Justify(ui::Justify::Start)
                                   .Gap(8)
                                   .Padding(14, 10, 6, 10)
                                   .Background(Color(Role::Background));
  static const ui::Style titleStyle = ui::Style().FontSize(15).Bold().Lines(1);
  static const ui::Style countStyle = ui::Style().FontSize(12).Color(Color(Role::SecondaryText));
  // Wraps the property as a getter, the form that both ui::Dynamic and ui::Show below take, so the
  // chevron and the count follow the same value.
  ui::Getter<bool> isFolded = [folded] { return folded.Get(); };
  ui::Element& e = ui::Clickable(
      row,
      [&] {
        // The two states use different keys, so the right and down chevrons count as different
        // elements rather than one that is altered.
        ui::Dynamic<bool>(isFolded, [this](const bool& f) {
          ui::Icon(f ? ChevronR : ChevronD, ChevronStyle).Key(f ? "chevron-right" : "chevron-down");
        });
        ui::Text(title, titleStyle).Key("title");
        // The count is drawn only while the group is folded. Its text reads count through a
        // getter, so a new number changes the text without building the header again.
        ui::Show(isFolded, [count] {
          ui::Text(ui::Getter<std::string>([count] { return std::to_string(count.Get()); }), countStyle).Key("count");
        });
      },
      std::move(toggle));
  // The label is the title alone; neither the count nor the folded state is part of it.
  e.Label(title);
  return e;
}

ui::Element& Mail::threadCount(ui::Prop<int> count, ui::Prop<bool> open, ui::Getter<bool> selected,
                               std::function<void()> toggle) const {
  // The border width is fixed here with a transparent colour, and the state style further down
  // supplies only the colour. The pill therefore keeps its size when the edge changes.
  static const ui::Style pill =
      ui::Style().Row().Center().Gap(2).Padding(1, 3, 1, 6).Radius(5).Border(1, Color(Role::Transparent));
  static const ui::Style number = ui::Style().FontSize(11).Bold().Lines(1);
  ui::Getter<bool> isOpen = [open] { return open.Get(); };
  // Label and tooltip share this text, which names the effect of a click: a closed conversation
  // with count 3 gives "Mostrar los 3 mensajes", an open one "Ocultar los mensajes".
  ui::Getter<std::string> text = [count, isOpen] {
    return isOpen() ? std::string("Ocultar los mensajes") : fmt::format("Mostrar los {} mensajes", count.Get());
  };
  // Tests the getter before calling it, so the pill can also be drawn for a row that has no
  // selection. The closures below use sel, not selected.
  auto sel = [selected] { return selected && selected(); };
  // Number and chevron both take their colour from this function through StyleFrom, which keeps
  // them alike when the selection changes.
  auto countColor = [sel] { return ui::Style().Color(sel() ? Color(Role::OnAccent) : Color(Role::Text)); };
  ui::Element& e = ui::Clickable(
      pill,
      [&] {
        ui::Text(ui::Getter<std::string>([count] { return std::to_string(count.Get()); }), number)
            .Key("n")
            .StyleFrom(countColor);
        ui::Dynamic<bool>(isOpen, [this, countColor](const bool& o) {
          ui::Icon(o ? ChevronD : ChevronR, ui::Style().Size(11, 11))
              .Key(o ? "chevron-down" : "chevron-right")
              .StyleFrom(countColor);
        });
      },
      std::move(toggle));
  // Selection decides the base colour and open decides the fill: an open pill permanently has the
  // tint that a closed one gets only under the pointer.
  e.StyleFrom([sel, isOpen] {
    const bool on = sel();
    const ui::ColorRef base = on ? Color(Role::OnAccent) : Color(Role::Text);
    ui::ColorRef edge = on ? Color(Role::OnAccent, 85) : Color(Role::SecondaryText);
    // Scales the factor that the chosen colour already carries, so the edge is halved for selected
    // and plain rows alike. edge is a local copy, so nothing else is affected.
    edge.factor *= 0.5f;
    return ui::Style()
        .BorderColor(edge)
        .Background(isOpen() ? base.At(12) : Color(Role::Transparent))
        .Hover(ui::Style().Background(base.At(12)));
  });
  e.Key("count").Label(text).Tooltip(text);
  return e;
}

namespace {

// A part of a row's record, as its own memo: what reads it runs again only
// when that part changes, not at every change of the record.
template <class T, class R, class F>
ui::Getter<T> part(const ui::Memo<R>& record, F pick) {
  // The cast makes the memo hold a T by value, detached from the record. If only the preview of a
  // conversation changes, the memo for Unread computes true again, and the elements reading it
  // have nothing to redo.
  ui::Memo<T> m([record, pick] { return static_cast<T>(pick(record.Get())); });
  return m.Reader();
}

}  // namespace

// Lays out the unread marker, the optional avatar and a column of three lines: name, star and
// time; subject and message count; tags, preview, clip and optional account avatar. Which
// callbacks exist in the actions is checked while the row is built, and those present are copied
// into the closures, so the ListActions object need not outlive the call. A callback added to it
// later has no effect on a row already drawn.
ui::Element& Mail::ThreadRow(ui::Prop<model::ListThread> thread, ui::Prop<std::vector<model::MatchSpan>> spans,
                             ui::Getter<bool> selected, ui::Prop<bool> open, const ListActions& a) const {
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
  static const ui::Style bold = ui::Style().Weight(700);
  static const ui::Style plainWeight = cutLine().Weight(400);
  // Has to come before the closures below, which copy selected: from here on it can be called
  // without a test.
  if (!selected) selected = [] { return false; };
  // Every part follows the record, so a list may give the row to another
  // conversation in place.
  ui::Memo<model::ListThread> t([thread] { return thread.Get(); });
  // Kept as a getter, not read into a number. The toggle and the context menu ask for the id when
  // they run, and so name the conversation that the row shows then, even after it has been given
  // another one.
  ui::Getter<int64_t> id = part<int64_t>(t, [](const model::ListThread& x) { return x.ID; });
  ui::Getter<bool> unread = part<bool>(t, [](const model::ListThread& x) { return x.Message.Unread; });
  ui::Getter<bool> flagged = part<bool>(t, [](const model::ListThread& x) { return x.Message.Flagged; });
  ui::Getter<bool> attachments = part<bool>(t, [](const model::ListThread& x) { return x.Message.Attachments; });
  ui::Getter<int> count = part<int>(t, [](const model::ListThread& x) { return x.Count; });
  // The layout builders capture by reference, which relies on their running within this call.
  // Getters, conditional parts and callbacks run later and therefore capture by value; a new
  // closure of that kind must do so too.
  ui::Element& e = ui::Row(row, [&] {
    ui::Box(marker, [&] { ui::Show(unread, [selected] { unreadDot(selected); }); }).Key("marker");
    if (a.SenderAvatar) {
      using Sender = std::pair<std::string, std::string>;
      // Name and address are joined in one pair so that the avatar is drawn again when either
      // changes, but not when only the time or preview does.
      ui::Dynamic<Sender>(
          [t] {
            const model::ListMessage& m = t.Get().Message;
            return Sender{m.AvatarName, m.AvatarAddress};
          },
          [fn = a.SenderAvatar](const Sender& s) { fn(s.first, s.second); });
    }
    ui::Column(content, [&] {
      ui::Row(line, [&] {
        ui::Text(ui::Getter<std::string>([t] { return t.Get().Message.Name; }), plainWeight)
            .StyleIf(unread, bold)
            .FullTip()
            .Key("name");
        ui::Show(flagged, [this] { ui::Icon(Star, star).Key("star"); });
        timeColored(ui::Text(ui::Getter<std::string>([t] { return t.Get().Message.Time; }), time), selected)
            .Key("time");
      }).Key("line1");
      ui::Row(line, [&] {
        ui::Text(ui::Getter<std::string>([t] { return t.Get().Message.Subject; }), plainWeight)
            .StyleIf(unread, bold)
            .FullTip()
            .Key("subject");
        // A conversation of one message has nothing to expand, so the pill starts at two. Should
        // the count fall from 2 to 1, the condition removes it.
        ui::Show([count] { return count() >= 2; }, [this, count, open, selected, id, fn = a.ToggleThread] {
          std::function<void()> toggle;
          // Untrack reads the id without making whatever runs the callback depend on it. Without a
          // ToggleThread callback, toggle stays empty and the pill is still drawn as a plain
          // count.
          if (fn) toggle = [fn, id] { fn(ui::Untrack(id)); };
          threadCount(count, ui::Getter<bool>([open] { return open.Get(); }), selected, std::move(toggle));
        });
      }).Key("line2");
      ui::Row(line, [&] {
        ui::Dynamic<std::vector<model::Tag>>(part<std::vector<model::Tag>>(t, [](const model::ListThread& x) {
                                               return x.Tags;
                                             }),
                                             [](const std::vector<model::Tag>& tags) {
                                               // Chips are keyed by position, "tag-0", "tag-1" and
                                               // so on, so two tags with the same name do not
                                               // collide. Setting the background on the const chip
                                               // style yields a new style and leaves the shared one
                                               // as it is.
                                               for (size_t i = 0; i < tags.size(); ++i)
                                                 ui::Text(tags[i].Name, chip.Background(detail::tagColor(tags[i].Color)))
                                                     .Key(fmt::format("tag-{}", i));
                                             });
        // Search excerpt and ordinary preview are alternatives for the same place and carry the
        // same key. New excerpt text while spans stay non-empty goes through the getter inside
        // matchText and needs no swap.
        auto excerpt = [spans, selected] { matchText(spans, selected).Style(preview).Key("preview"); };
        auto plain = [t, selected] {
          timeColored(ui::Text(ui::Getter<std::string>([t] { return t.Get().Message.Preview; }), preview), selected)
              .Key("preview");
        };
        // Excerpts come after the row: only their coming or going swaps this one element.
        ui::Show([spans] { return !spans.Get().empty(); }, excerpt, plain);
        ui::Show(attachments, [this, selected] { timeColored(ui::Icon(Clip, clip), selected).Key("clip"); });
        // The test is made once, while the line is built; the account id inside is followed, so a
        // row given to another account's conversation draws that avatar.
        if (a.AccountAvatar)
          ui::Dynamic<int64_t>(part<int64_t>(t, [](const model::ListThread& x) { return x.AccountID; }),
                               [fn = a.AccountAvatar](const int64_t& account) { fn(account); });
      }).Key("line3");
    });
  });
  // Styles the row itself only. Dot, time, preview, clip and pill each read selected on their own,
  // so a new coloured part has to be given it as well.
  e.StyleIf(selected, ListRowSelectedStyle);
  if (a.ThreadMenu) e.ContextMenu([fn = a.ThreadMenu, id](ui::Menu& menu) { fn(menu, ui::Untrack(id)); });
  return e;
}

// A compact counterpart of ThreadRow with two lines and no subject, tags or count. The menu
// callback receives just the menu and no id, so the caller has to bind the message itself, and
// look it up when the menu opens if the row may be given another one.
ui::Element& Mail::MessageRow(ui::Prop<model::ListMessage> message, ui::Getter<bool> selected,
                              std::function<void(ui::Menu&)> menu) const {
  static const ui::Style row =
      ui::Style().Row().Center().Gap(10).Padding(6, 10, 6, 6).MarginLeft(46).Radius(8).Then(ListRowStyle);
  static const ui::Style marker = ui::Style().Width(8).CenterBoth().Shrink(0);
  static const ui::Style content = ui::Style().Column().Grow().MinWidth(0).Gap(1);
  static const ui::Style line = ui::Style().Row().Center().Gap(6);
  static const ui::Style icon = ui::Style().Size(12, 12).Shrink(0);
  static const ui::Style time = ui::Style().FontSize(11).Lines(1).Tabular().Shrink(0);
  static const ui::Style preview = ui::Style().FontSize(12).Lines(1).Ellipsis().MinWidth(0);
  static const ui::Style name = cutLine().FontSize(13).Weight(400);
  static const ui::Style bold = ui::Style().Weight(700);
  if (!selected) selected = [] { return false; };
  // The property is read through one memo, from which the texts and the smaller parts take their
  // values; reading a field out here would freeze it at its first value.
  ui::Memo<model::ListMessage> m([message] { return message.Get(); });
  ui::Getter<bool> unread = part<bool>(m, [](const model::ListMessage& x) { return x.Unread; });
  ui::Element& e = ui::Row(row, [&] {
    ui::Box(marker, [&] { ui::Show(unread, [selected] { unreadDot(selected); }); }).Key("marker");
    ui::Column(content, [&] {
      ui::Row(line, [&] {
        ui::Text(ui::Getter<std::string>([m] { return m.Get().Name; }), name).StyleIf(unread, bold).FullTip().Key("name");
        // Star and clip each depend on a memo of their own flag, so a new time or preview does not
        // touch them. They share the icon style: the star adds its fixed colour to a copy, while
        // the clip follows the selection.
        ui::Show(part<bool>(m, [](const model::ListMessage& x) { return x.Flagged; }),
                 [this] { ui::Icon(Star, icon.Color(kStar)).Key("star"); });
        ui::Show(part<bool>(m, [](const model::ListMessage& x) { return x.Attachments; }),
                 [this, selected] { timeColored(ui::Icon(Clip, icon), selected).Key("clip"); });
        timeColored(ui::Text(ui::Getter<std::string>([m] { return m.Get().Time; }), time), selected).Key("time");
      }).Key("line1");
      timeColored(ui::Text(ui::Getter<std::string>([m] { return m.Get().Preview; }), preview), selected)
          .Key("preview");
    });
  });
  e.StyleIf(selected, ListRowSelectedStyle);
  // Without a callback no context menu is attached to the row.
  if (menu) e.ContextMenu(std::move(menu));
  return e;
}

}  // namespace ostrel::render
