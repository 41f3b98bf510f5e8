/*
 * Builds the elements of the conversation reader from props records whose getters are read again
 * as the data changes. Mail::Reader picks what fills the pane; for an open conversation it draws
 * the header, the summary and one item per message, and slotOf decides whether an item becomes a
 * card, the folded row or nothing. The application's Message callback stands between the list and
 * the cards: MessageCard is built apart from Reader and puts messageHeader, headerDetails and the
 * content together. No state is kept here: open, active and details flags come in through getters,
 * and presses go out through callbacks.
 */
#include <fmt/format.h>

#include "app/common/views/widgets.h"
#include "app/mail/views/mail_views.h"
#include "ui/controls/access.h"
#include "ui/controls/buttons.h"
#include "ui/controls/sections.h"
#include "ui/controls/split.h"

namespace ostrel::render {

namespace {

using ui::Color;
using ui::Role;

const ui::ColorRef kStar = ui::Hex("#f2b01e");

// Lets the builders call an optional flag without testing it first; an absent getter becomes one
// that reads false.
ui::Getter<bool> orFalse(ui::Getter<bool> g) {
  if (g) return g;
  return [] { return false; };
}

// Returned as const, so builders that chain onto it, as in secondary12().Ellipsis(), derive a
// style of their own and leave the shared one unchanged. Being a function-local static, it is
// ready whenever another static style is first built from it.
const ui::Style& secondary12() {
  static const ui::Style s = ui::Style().FontSize(12).Color(Color(Role::SecondaryText)).Lines(1);
  return s;
}

// What a folded-run position draws: a card, the folded row or nothing.
enum class Slot : uint8_t { Card, Folded, Hidden };

// With a fold of (1, 4), index 0 is a Card, 1 is Folded, 2 and 3 are Hidden and 4 is a Card again.
// An empty range such as (0, 0) makes every index a Card, because no index is both at or after
// first and before end; a reversed range does the same.
Slot slotOf(int index, std::pair<int, int> fold) {
  const auto [first, end] = fold;
  if (first < end && index == first) return Slot::Folded;
  if (index < first || index >= end) return Slot::Card;
  return Slot::Hidden;
}

// Name <address> when the name says more than the address.
std::string personTip(const model::Person& p) {
  if (!p.Name.empty() && p.Name != p.Email) return p.Name + " <" + p.Email + ">";
  return p.Email;
}

}  // namespace

namespace {

// One item of the conversation: its card, the folded row in place of the
// first folded message, or nothing for the other folded ones.
void readerItem(const Mail& m, const ReaderView& v, ui::Getter<ReaderItem> item, ui::Getter<std::pair<int, int>> fold) {
  // Position and fold are reduced to a Slot before the builder sees them, so a change in either
  // that leaves the slot as it was hands the builder an equal value. Both getters are read inside
  // the first function, which ties the slot to later changes of the list and of the fold.
  ui::Dynamic<Slot>([item, fold] { return slotOf(item().Index, fold()); },
                    [&m, v, item, fold](const Slot& s) {
                      if (s == Slot::Card && v.Message) {
                        // The ID is also the key of this item in the list, so it stays the same
                        // for the item's whole life and can be read without tracking.
                        v.Message(ui::Untrack([&] { return item().ID; }));
                      } else if (s == Slot::Folded) {
                        // The count is read through fold each time, so the row follows a range
                        // that changes while it is shown: (1, 4) gives 3. A Folded slot implies
                        // first < end, so the count is at least 1 when the row is built.
                        m.foldedMessages(
                            [fold] {
                              auto [first, end] = fold();
                              return end - first;
                            },
                            v.ShowAll);
                      }
                    });
}

// The open conversation, inside the loading and error boundaries.
void conversation(const Mail& m, const ReaderView& v) {
  // Runs before the items are read below. From here on v is copied into the builders while m is
  // held by reference, so the Mail object must outlive the elements built here.
  if (v.Load) v.Load();
  ui::Getter<std::vector<ReaderItem>> items = v.Items;
  // An absent Items getter and an empty list both draw nothing at all, not even the header and the
  // summary.
  ui::Show([items] { return items && !items().empty(); },
           [&m, v] {
             static const ui::Style column = ui::Style().Column().Padding(18, 22, 28, 22).Gap(12);
             // A new conversation starts at its top.
             ui::KeyedScroll([t = v.Thread] { return std::to_string(t); }, ui::Style().Grow(),
                             [&m, v] {
                               ui::Column(column, [&m, v] {
                                 v.Header();
                                 v.Summary();
                                 ui::Getter<std::pair<int, int>> fold = v.Fold;
                                 // The (0, 0) default is an empty range, so slotOf draws a card
                                 // for every message when no fold is given.
                                 if (!fold) fold = [] { return std::pair<int, int>(0, 0); };
                                 // Keyed by message ID rather than by position, so a message that
                                 // moves in the list keeps its identity and gets its new Index
                                 // through the item getter. Folded messages stay in the list too;
                                 // their slot decides that they draw nothing.
                                 ui::For<ReaderItem, int64_t>(
                                     v.Items, [](const ReaderItem& it) { return it.ID; },
                                     [&m, v, fold](ui::Getter<ReaderItem> item, ui::Getter<size_t>) {
                                       readerItem(m, v, item, fold);
                                     });
                               });
                             })
                 .Key("conversation");
           });
}

}  // namespace

// The cases are tested in order: a Selection builder wins even when a conversation is open, then
// Thread 0 gives the empty notice, and otherwise the conversation is built. The loading boundary
// sits inside the error boundary, so a failure while loading replaces the spinner with the error
// text and its retry button.
ui::Element& Mail::Reader(const ReaderView& v) const {
  return ui::Box(ui::Style().Column().FullSize(), [this, v] {
    if (v.Selection) {
      v.Selection();
      return;
    }
    if (v.Thread == 0) {
      static const ui::Style empty = ui::Style().Column().Grow().CenterBoth().Gap(10);
      ui::Column(empty, [this] {
        ui::Icon(Mail, ui::Style().Size(42, 42).Color(Color(Role::SecondaryText, 50))).Key("icon");
        ui::Text("Ninguna conversación seleccionada", ui::Style().Color(Color(Role::SecondaryText))).Key("text");
      }).Key("empty");
      return;
    }
    ui::ErrorBoundary(
        [this, v] {
          ui::LoadingBoundary([this, v] { conversation(*this, v); },
                              [] {
                                ui::Box(ui::Style().Grow().CenterBoth(), [] {
                                  ui::Spinner().Label("Cargando conversación");
                                }).Key("loading");
                              });
        },
        [v](const base::Error& err, std::function<void()> reset) {
          static const ui::Style box = ui::Style().Column().Grow().Padding(16).Gap(10).CenterBoth();
          ui::Column(box, [&] {
            ui::Text("No se pudo cargar la conversación: " + err.Text(), ui::Style().Color(Color(Role::Danger)))
                .Key("error");
            ui::Button("Reintentar", v.Retry ? v.Retry : reset).Key("retry");
          }).Key("failed");
        });
  });
}

// The visible text and the accessible label share one getter and cannot disagree: a count of 3
// gives "3 mensajes anteriores" and "Mostrar 3 mensajes anteriores". The whole row is clickable,
// not just the pill.
ui::Element& Mail::foldedMessages(ui::Getter<int> count, std::function<void()> show) const {
  static const ui::Style row = ui::Style().Row().Center().Gap(10).Padding(2, 0);
  static const ui::Style rule = ui::Style().Height(1).Grow().Background(Color(Role::Border));
  static const ui::Style pill = ui::Style()
                                    .Row()
                                    .Gap(6)
                                    .Center()
                                    .Padding(4, 12)
                                    .Radius(12)
                                    .Border(1, Color(Role::Border))
                                    .Background(Color(Role::Surface))
                                    .Shrink(0)
                                    .Hover(ui::Style().BorderColor(Color(Role::Accent, 50)));
  auto text = [count] { return fmt::format("{} mensajes anteriores", count()); };
  ui::Element& e = ui::Clickable(
      row,
      [&] {
        // This rule and its twin after the pill both grow, which keeps the pill in the middle; the
        // pill itself does not shrink.
        ui::Box(rule);
        ui::Row(pill, [&] {
          ui::Icon(More, ui::Style().Size(14, 14).Shrink(0).Color(Color(Role::SecondaryText)));
          ui::Text(text, secondary12()).Key("text");
        }).Key("pill");
        ui::Box(rule);
      },
      std::move(show));
  e.Key("folded").Label(ui::Getter<std::string>([text] { return "Mostrar " + text(); }));
  return e;
}

// The border is part of the base style and the active style changes its colour alone, so
// activating a card does not move its content. The highlight and the selected state read the same
// getter and change together.
ui::Element& Mail::MessageCard(int64_t id, const MessageCardView& c) const {
  static const ui::Style card = ui::Style()
                                    .Column()
                                    .Radius(12)
                                    .Background(Color(Role::Surface))
                                    .Clip()
                                    .Border(1.5f, Color(Role::Border, 60))
                                    .Shrink(0);
  static const ui::Style active = ui::Style().BorderColor(Color(Role::Accent));
  ui::Getter<bool> isActive = orFalse(c.Active);
  ui::Getter<bool> open = orFalse(c.Open);
  ui::Getter<bool> details = orFalse(c.Details);
  ui::Element& e = ui::Column(card, [this, c, open, details] {
    messageHeader(c);
    // Needs both flags: closing a card hides its details without touching Details, so they are
    // back when the card opens again if the flag is still set.
    ui::Show([open, details] { return open() && details(); }, [this, c] { headerDetails(c); });
    // Whether there is content is decided once, when the card is built; after that its presence
    // follows open.
    if (c.Content) ui::Show(open, c.Content);
  });
  e.Key(std::to_string(id)).StyleIf(isActive, active);
  ui::SelectedState(e, isActive);
  if (c.Activate) e.OnPressInside(c.Activate);
  return e;
}

// The row has two halves: the sender on the left, the time and tools on the right. Closed, it
// stays on one line with the preview and the short time; open, it shows the recipients, the full
// time and the action buttons and may wrap. The entire row is a button for Toggle, with the
// smaller controls nested inside it.
ui::Element& Mail::messageHeader(const MessageCardView& c) const {
  static const ui::Style button = ui::Style().Row().Center().Gap(12).Padding(12, 10, 12, 16);
  static const ui::Style left = ui::Style().Row().Gap(12).Center().Grow().Basis(0).MinWidth(0);
  // Works together with the Wrap set on the open row. A basis of 0 would never ask for a second
  // line; with 200, a right half 150 wide and the gap of 12 need 362 inside the padding, and below
  // that the right half moves to its own line instead of squeezing the name.
  static const ui::Style leftOpen = ui::Style().Basis(200);
  static const ui::Style texts = ui::Style().Column().Grow().MinWidth(0).Gap(2);
  static const ui::Style first = ui::Style().Row().Gap(8).AlignItems(ui::Align::Baseline);
  static const ui::Style name = ui::Style().Bold().Lines(1).Ellipsis().MinWidth(60);
  static const ui::Style address = secondary12().Ellipsis().Grow().Basis(0).MinWidth(0);
  static const ui::Style preview =
      ui::Style().FontSize(13).Color(Color(Role::SecondaryText)).Lines(1).Ellipsis().MinWidth(0);
  // The automatic left margin pushes this half to the far edge, also when it has wrapped onto a
  // line of its own.
  static const ui::Style right = ui::Style().Row().Gap(8).Center().MarginLeft(ui::kAuto).MinWidth(0);
  static const ui::Style rightOpen = ui::Style().Shrink(0);
  static const ui::Style icon = ui::Style().Size(14, 14).Shrink(0);
  static const ui::Style shortTime = secondary12().Ellipsis().MinWidth(30);
  static const ui::Style time = secondary12().Shrink(0);
  static const ui::Style tools = ui::Style().Row().Center();
  ui::Getter<model::MessageHeader> h = c.Header;
  ui::Getter<bool> open = orFalse(c.Open);
  // Turns a pointer to a member of MessageHeader into a getter that reads the header again on each
  // call, so a text built with it follows later changes of the header.
  auto field = [h](auto member) { return ui::Getter<std::string>([h, member] { return h().*member; }); };
  // An empty function adds no handler, so the optional menus can be passed in without a test at
  // the call.
  auto addMenu = [](ui::Element& e, const std::function<void(ui::Menu&)>& fill) -> ui::Element& {
    if (fill) e.ContextMenu(fill);
    return e;
  };
  ui::Element& e = ui::Clickable(
      button,
      [&] {
        ui::Row(left,
                [&] {
                  if (c.Avatar) c.Avatar();
                  ui::Column(texts, [&] {
                    ui::Row(first, [&] {
                      addMenu(ui::Text(field(&model::MessageHeader::Name), name).FullTip().Key("name"), c.SenderMenu);
                      ui::Show([h] { return h().SeparateAddress; },
                               [&, sender = c.SenderMenu] {
                                 addMenu(
                                     ui::Text(field(&model::MessageHeader::Address), address).FullTip().Key("address"),
                                     sender);
                               });
                    });
                    // The open and closed forms share this place under the name: the recipients
                    // button when open, the preview otherwise.
                    ui::Show(
                        open, [this, c] { recipientsSummary(c); },
                        [field] { ui::Text(field(&model::MessageHeader::Preview), preview).Key("preview"); });
                  });
                })
            .StyleIf(open, leftOpen)
            .Key("sender");
        ui::Row(right,
                [&] {
                  // The clip and the star stand outside the choice on open below, so they show in
                  // both forms of the header.
                  ui::Show([h] { return h().Attachments; },
                           [this] { ui::Icon(Clip, icon.Color(Color(Role::SecondaryText))).Key("clip"); });
                  ui::Show([h] { return h().Flagged; }, [this] { ui::Icon(Star, icon.Color(kStar)).Key("star"); });
                  // Both branches use the key "time" and the full time as tooltip, so the exact
                  // time can be read from a closed card as well.
                  ui::Show(
                      open,
                      [this, c, h, field] {
                        ui::Text(field(&model::MessageHeader::Time), time)
                            .Tooltip(field(&model::MessageHeader::FullTime))
                            .Key("time");
                        ui::Row(tools, [&] {
                          ToolButton("reply", Reply, "Responder").OnClick(c.Reply);
                          // Many is read inside the getter, so the button comes and goes with the
                          // header's data while the card stays open.
                          ui::Show(
                              [h] { return h().Many; },
                              [this, c] { ToolButton("replyall", ReplyAll, "Responder a todos").OnClick(c.ReplyAll); });
                          ui::Element& more = ToolButton("more", More, "Acciones del mensaje");
                          // The same function also fills the context menu of the whole header, set
                          // further down, so the two ways in offer the same items.
                          if (c.HeaderMenu) ui::OpensMenu(more, c.HeaderMenu);
                        }).Key("actions");
                      },
                      [field] {
                        ui::Text(field(&model::MessageHeader::ShortTime), shortTime)
                            .Tooltip(field(&model::MessageHeader::FullTime))
                            .Key("time");
                      });
                })
            .StyleIf(open, rightOpen)
            .Key("end");
      },
      c.Toggle);
  // Wrapping is limited to the open form; a closed header stays on one line and shortens its texts
  // instead.
  e.StyleIf(open, ui::Style().Wrap());
  e.Label(field(&model::MessageHeader::Name));
  addMenu(e, c.HeaderMenu);
  e.Key("header");
  return e;
}

// A button nested in the header's own button: it runs ToggleDetails, while the row around it runs
// Toggle. The list of recipients is cut to one line with an ellipsis, and the tooltip reads the
// same Recipients text without that cut.
ui::Element& Mail::recipientsSummary(const MessageCardView& c) const {
  // The left margin of -4 cancels the left padding of 4, so the text lines up with the name above
  // while the hover background reaches a little past it.
  static const ui::Style button = ui::Style()
                                      .Row()
                                      .Center()
                                      .Gap(4)
                                      .Padding(1, 4)
                                      .MarginLeft(-4)
                                      .Radius(5)
                                      .AlignSelf(ui::Align::Start)
                                      .MinWidth(0)
                                      // Start-aligned, it would keep its natural width past the card.
                                      .MaxWidth(ui::Pct(100))
                                      .Hover(ui::Style().Background(Color(Role::Text, 7)));
  static const ui::Style on = ui::Style().Background(Color(Role::Text, 7));
  static const ui::Style summary = secondary12().Ellipsis().MinWidth(0).Shrink(1);
  // Does not shrink, unlike the summary beside it, so in a narrow card the names are cut and the
  // count stays readable.
  static const ui::Style more = secondary12().Shrink(0);
  ui::Getter<model::MessageHeader> h = c.Header;
  ui::Getter<bool> details = orFalse(c.Details);
  ui::Element& e = ui::Clickable(
      button,
      [&] {
        ui::Text([h] { return h().Recipients; }, summary).Key("summary");
        // With More at 2 this reads "y 2 más"; at 0 the element is absent, so it leaves no gap in
        // the row.
        ui::Show([h] { return h().More > 0; },
                 [h] { ui::Text([h] { return fmt::format("y {} más", h().More); }, more).Key("more"); });
        // The key changes with the direction, so the two chevrons count as different elements.
        ui::Dynamic<bool>(details, [this](const bool& d) {
          ui::Icon(d ? ChevronD : ChevronR, ChevronStyle.Shrink(0)).Key(d ? "chevron-down" : "chevron-right");
        });
      },
      c.ToggleDetails);
  e.StyleIf(details, on);
  e.Label(ui::Getter<std::string>([details] { return details() ? "Ocultar los detalles" : "Mostrar los detalles"; }));
  e.Tooltip(ui::Getter<std::string>([h] { return h().Recipients; }));
  if (c.RecipientsMenu) e.ContextMenu(c.RecipientsMenu);
  e.Key("recipients");
  return e;
}

// Lines of a label and its content. The label has a fixed width, so the chips start at the same
// place on every line, and long lists wrap within their own column instead of running under the
// label.
ui::Element& Mail::headerDetails(const MessageCardView& c) const {
  static const ui::Style column = ui::Style().Column().Gap(6).Padding(0, 16, 12, 64);
  static const ui::Style line = ui::Style().Row().Gap(8).AlignItems(ui::Align::Start);
  static const ui::Style label = secondary12().Width(44).Shrink(0).Padding(2, 0);
  static const ui::Style chips = ui::Style().Row().Wrap().Grow().MinWidth(0).Gap(4);
  ui::Getter<model::MessageHeader> h = c.Header;
  auto menu = c.PersonMenu;
  // The label doubles as the key of its line, so the labels used in one details block must differ.
  auto lineOf = [&](const char* name, const ui::Builder& content) {
    ui::Row(line, [&] {
      ui::Text(name, label);
      ui::Row(chips, content);
    }).Key(name);
  };
  // Chips are keyed by address. personChip takes a plain value and not a getter, so the Dynamic
  // around it is what rebuilds a chip when the name changes under the same address.
  auto people = [this, menu](ui::Getter<std::vector<model::Person>> list) {
    ui::For<model::Person, std::string>(
        std::move(list), [](const model::Person& p) { return p.Email; },
        [this, menu](ui::Getter<model::Person> p, ui::Getter<size_t>) {
          ui::Dynamic<model::Person>(p, [this, menu](const model::Person& person) { personChip(person, menu); });
        });
  };
  return ui::Column(column,
                    [&] {
                      lineOf("De", [&] {
                        // Wraps the sender in a list of one, so it gets the same chip, tooltip and
                        // menu as the recipients. The header is read once into m, which keeps name
                        // and address from the same reading.
                        people([h] {
                          const model::MessageHeader m = h();
                          return std::vector<model::Person>{{.Name = m.Name, .Email = m.Address, .Display = m.Name}};
                        });
                      });
                      // lineOf, people and h are captured by copy because this builder can run
                      // after headerDetails has returned, for instance when an empty list gets its
                      // first recipient.
                      ui::Show([h] { return !h().To.empty(); },
                               [&, lineOf, people, h] { lineOf("Para", [&] { people([h] { return h().To; }); }); });
                      ui::Show([h] { return !h().Cc.empty(); },
                               [&, lineOf, people, h] { lineOf("Cc", [&] { people([h] { return h().Cc; }); }); });
                      lineOf("Fecha", [&] {
                        ui::Text([h] { return h().FullTime; }, ui::Style().FontSize(12).Padding(2, 0).Selectable())
                            .Key("date");
                      });
                    })
      .Key("details");
}

// The click action is empty on purpose of the call: a press does something when OpensMenu is
// attached below, and without a menu the chip just shows its tooltip. p is a reference, so the
// menu callback copies the person it will be handed.
ui::Element& Mail::personChip(const model::Person& p, std::function<void(ui::Menu&, const model::Person&)> menu) const {
  static const ui::Style chip = ui::Style()
                                    .Row()
                                    .Center()
                                    .Justify(ui::Justify::Start)
                                    .Padding(2, 8)
                                    .Radius(6)
                                    .MinWidth(0)
                                    .Shrink(1)
                                    .Background(Color(Role::Text, 5))
                                    .Hover(ui::Style().Background(Color(Role::Text, 11)));
  static const ui::Style text = ui::Style().FontSize(12).Lines(1).Ellipsis().MinWidth(0);
  ui::Element& e = ui::Clickable(chip, [&] { ui::Text(p.Display, text).Key("text"); }, {});
  e.Key(p.Name + "-" + p.Email).Label(p.Display).Tooltip(personTip(p));
  if (menu) ui::OpensMenu(e, [menu, p](ui::Menu& m) { menu(m, p); });
  return e;
}

// The account pill and the tags share a row that wraps, and the subject has its own line under it.
// The texts read their getters when drawn, so a renamed subject or a new tag shows without
// building the header again.
ui::Element& Mail::ConversationHeader(ui::Getter<model::ConversationHeader> header, ui::Getter<std::string> account,
                                      ui::Getter<bool> showAccount, ui::Builder accountAvatar) const {
  static const ui::Style column = ui::Style().Column().Gap(8).Padding(0, 0, 4, 0);
  static const ui::Style top = ui::Style().Row().Wrap().Gap(6).Center();
  static const ui::Style pill =
      ui::Style().Row().Gap(6).Center().Padding(2, 8, 2, 4).Radius(10).Background(Color(Role::Accent, 12)).MinWidth(0);
  static const ui::Style label = ui::Style().FontSize(12).Color(Color(Role::Accent)).Lines(1).MinWidth(0);
  static const ui::Style chip =
      ui::Style().FontSize(12).Color(WhiteColor).Padding(2, 8).Radius(10).Lines(1).MinWidth(0);
  static const ui::Style subject = ui::Style().FontSize(22).Bold().Selectable();
  // Without this getter the pill stays hidden, whatever account holds.
  if (!showAccount) showAccount = [] { return false; };
  return ui::Column(column, [&] {
    ui::Row(top, [&] {
      ui::Show(showAccount, [account, accountAvatar] {
        ui::Row(pill, [&] {
          if (accountAvatar) accountAvatar();
          ui::Text(account ? account : ui::Getter<std::string>([] { return std::string(); }), label).Key("label");
        }).Key("account");
      });
      // Tags are keyed by name, so a tag that changes colour keeps its chip and is repainted
      // through StyleFrom. The name is fixed for the life of a chip, which is why its Key can read
      // it untracked.
      ui::For<model::Tag, std::string>(
          [header] { return header().Tags; }, [](const model::Tag& t) { return t.Name; },
          [](ui::Getter<model::Tag> t, ui::Getter<size_t>) {
            ui::Text([t] { return t().Name; }, chip)
                .StyleFrom([t] { return ui::Style().Background(detail::tagColor(t().Color)); })
                .Key(ui::Untrack([&] { return t().Name; }));
          });
    }).Key("top");
    ui::Text([header] { return header().Subject; }, subject).Key("subject");
  });
}

}  // namespace ostrel::render
