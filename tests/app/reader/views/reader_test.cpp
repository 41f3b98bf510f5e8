/*
 * Mounts the reading pane's message cards, its list of messages and its conversation header, and
 * checks their text, order, colours and callbacks. CardFixture and ReaderFixture keep the view's
 * inputs in signals and log its callbacks, so a test sets a signal, flushes and inspects the tree,
 * or clicks and compares the log in order. The cards in the reader tests are simple labelled
 * texts, which keeps those tests about folding, loading and empty states; the real card is tested
 * on its own.
 */
#include "app/reader/views/reader.h"

#include <gtest/gtest.h>

#include <QAccessible>
#include <string>
#include <vector>

#include "app/common/views/mail_fixture.h"
#include "app/mail/views/mail_views.h"
#include "ui/controls/access.h"
#include "ui/core/async.h"
#include "ui/testing/harness.h"
#include "ui/theme.h"

namespace ostrel::render {
namespace {

using ui::Color;
using ui::Role;

// Colours are named by role, so they are resolved with the current theme before being compared
// with what was drawn.
ui::Rgba resolve(const ui::ColorRef& c) { return ui::CurrentTheme().Resolve(c); }

// The people cover the three forms a chip must handle: Luis has a name of his own, Eva has an
// empty name, and the Cc has a name equal to the address.
model::MessageHeader header(int64_t id) {
  model::MessageHeader h;
  h.ID = id;
  h.Name = "Ana Pérez";
  h.Address = "ana@example.org";
  h.SeparateAddress = true;
  h.Preview = "Te mando las cifras";
  h.Time = "hoy, 10:42";
  h.ShortTime = "10:42";
  h.FullTime = "lunes, 5 de enero de 2026, 10:42";
  h.Recipients = "para mí y Luis";
  h.To = {{.Name = "Luis", .Email = "luis@example.org", .Display = "Luis"},
          {.Name = "", .Email = "eva@example.org", .Display = "eva@example.org"}};
  h.Cc = {{.Name = "pep@example.org", .Email = "pep@example.org", .Display = "pep@example.org"}};
  return h;
}

// The state behind one card, mounted with message ID 3; that ID is the first part of the paths
// used below. It starts open, not active and with its details hidden.
struct CardFixture {
  ui::Harness h;
  ui::Calls calls;
  Mail m = testing::Icons();
  ui::Signal<model::MessageHeader> head{header(3)};
  ui::Signal<bool> open{true}, active{false}, details{false};
  MessageCardView view() {
    return {.Header = head.Reader(),
            .Open = open.Reader(),
            .Active = active.Reader(),
            .Details = details.Reader(),
            .Avatar = [] { ui::Box(ui::Style().Size(32, 32)).Key("avatar"); },
            .Content = [this] { ui::Text("Contenido").Key("content").OnClick(calls.Fn("content")); },
            .Toggle = calls.Fn("toggle"),
            .Activate = calls.Fn("activate"),
            .Reply = calls.Fn("reply"),
            .ReplyAll = calls.Fn("replyall"),
            .ToggleDetails = calls.Fn("details"),
            .HeaderMenu = [](ui::Menu& menu) { menu.Item("Reenviar", {}); },
            .SenderMenu = [](ui::Menu& menu) { menu.Item("Copiar dirección", {}); },
            .RecipientsMenu = [](ui::Menu& menu) { menu.Item("Copiar destinatarios", {}); },
            .PersonMenu =
                [this](ui::Menu& menu, const model::Person& p) {
                  // Logs the address each time the menu is filled, which tells which person the
                  // chip passed.
                  calls.Arg<std::string>("person")(p.Email);
                  menu.Item("Escribir a " + p.Display, {});
                }};
  }
  void mount() {
    h.Mount([this] { ui::Column(ui::Style().FullWidth().Padding(10), [this] { m.MessageCard(3, view()); }); },
            QSize(700, 400));
  }
};

// Folded, the card shows the preview and the short time, with no recipients, reply button or
// content. Opened, the recipients summary replaces the preview and the longer time replaces the
// short one.
TEST(MessageCard, FoldedAndOpenHeaders) {
  CardFixture f;
  f.head.Update([](model::MessageHeader& h) {
    h.Flagged = true;
    h.Attachments = true;
  });
  f.open.Set(false);
  f.mount();
  EXPECT_EQ(f.h.Text("3/header/preview"), "Te mando las cifras");
  EXPECT_EQ(f.h.Text("3/header/time"), "10:42");
  EXPECT_EQ(f.h.Tooltip("3/header/time"), "lunes, 5 de enero de 2026, 10:42");
  EXPECT_FALSE(f.h.Exists("3/reply"));
  EXPECT_FALSE(f.h.Exists("3/recipients"));
  EXPECT_FALSE(f.h.Exists("3/content"));
  // The clip and the star come from Attachments and Flagged, which were set above; the time is
  // last.
  EXPECT_EQ(f.h.ChildKeys("3/header/end"), (std::vector<std::string>{"clip", "star", "time"}));
  EXPECT_EQ(f.h.AccessibleName("3/header"), "Ana Pérez");
  EXPECT_EQ(f.h.ContextMenu("3/header").Outline(), "Reenviar\n");
  EXPECT_EQ(f.h.ContextMenu("3/header/name").Outline(), "Copiar dirección\n");
  EXPECT_EQ(f.h.Text("3/header/address"), "ana@example.org");

  f.open.Set(true);
  f.h.Flush();
  EXPECT_FALSE(f.h.Exists("3/header/preview"));
  EXPECT_EQ(f.h.Text("3/header/summary"), "para mí y Luis");
  EXPECT_EQ(f.h.Text("3/header/time"), "hoy, 10:42");
  EXPECT_TRUE(f.h.Exists("3/reply"));
  EXPECT_EQ(f.h.Tooltip("3/reply"), "Responder");
  EXPECT_FALSE(f.h.Exists("3/replyall"));  // not Many
  EXPECT_EQ(f.h.Tooltip("3/more"), "Acciones del mensaje");
  // The button opens the same menu as a right click on the header.
  EXPECT_EQ(f.h.ContextMenu("3/more").Outline(), "Reenviar\n");
  EXPECT_EQ(f.h.Text("3/content"), "Contenido");
  // Reply to all appears only when the header says there are many recipients.
  f.head.Update([](model::MessageHeader& h) { h.Many = true; });
  f.h.Flush();
  EXPECT_EQ(f.h.Tooltip("3/replyall"), "Responder a todos");

  // A press in the card activates it, and its buttons still get their clicks.
  f.calls.Clear();
  f.h.Click("3/reply");
  f.h.Click("3/content");
  f.h.Click("3/header");
  // The activation comes before the action of the thing pressed, for a button, the content and the
  // header alike. A click on the header also folds or unfolds the card.
  EXPECT_EQ(f.calls.Log(),
            (std::vector<std::string>{"activate", "reply", "activate", "content", "activate", "toggle"}));
}

// When the name is the address itself, SeparateAddress is false and the address is not drawn a
// second time. The "more" text depends only on a count above zero.
TEST(MessageCard, SenderWithoutNameAndMoreRecipients) {
  struct Case {
    int more;
    bool separate;
    std::vector<std::string> line;
  };
  for (const Case& c : {Case{0, false, {"name"}}, Case{3, true, {"name", "address"}}}) {
    SCOPED_TRACE(c.more);
    CardFixture f;
    f.head.Update([&](model::MessageHeader& h) {
      h.More = c.more;
      h.SeparateAddress = c.separate;
      if (!c.separate) h.Name = h.Address;
    });
    f.mount();
    // The row has two children in both cases, so the next check is the one that tells whether the
    // address is there.
    EXPECT_EQ(f.h.ChildKeys("3/header/sender").size(), 2u);
    EXPECT_EQ(f.h.Exists("3/header/address"), c.separate);
    EXPECT_EQ(f.h.Exists("3/recipients/more"), c.more > 0);
    if (c.more) {
      EXPECT_EQ(f.h.Text("3/recipients/more"), "y 3 más");
    }
    // The tooltip is the Recipients text alone; the count in More is not added to it.
    EXPECT_EQ(f.h.Tooltip("3/recipients"), "para mí y Luis");
    EXPECT_EQ(f.h.AccessibleName("3/recipients"), "Mostrar los detalles");
  }
}

// The summary must give way first: it is cut with an ellipsis, while "y 2 más" stays whole and
// inside the card. The full list remains in the tooltip.
TEST(MessageCard, ALongRecipientsLineEndsInAnEllipsisInsideTheCard) {
  CardFixture f;
  const std::string full = "para mí, Tom Becker, Priya Natarajan y Maximiliano Fernández de la Vega";
  f.head.Update([&](model::MessageHeader& h) {
    h.Recipients = full;
    h.More = 2;
  });
  // Mounted by hand and not with mount(), because the column has to be 360 wide to force the cut.
  f.h.Mount([&f] { ui::Column(ui::Style().Width(360).Padding(10), [&f] { f.m.MessageCard(3, f.view()); }); },
            QSize(700, 400));
  EXPECT_TRUE(f.h.Truncated("3/header/summary"));
  EXPECT_TRUE(f.h.Shown("3/header/summary").ends_with("…"));
  EXPECT_EQ(f.h.Tooltip("3/recipients"), full);
  const ui::RectF card = f.h.Rect("3/header");
  const ui::RectF more = f.h.Rect("3/recipients/more");
  const ui::RectF line = f.h.Rect("3/recipients");
  // Compares right edges: x plus width of the line, and then of the count, may not pass that of
  // the header.
  EXPECT_LE(line.x + line.w, card.x + card.w);
  EXPECT_LE(more.x + more.w, card.x + card.w);
  EXPECT_EQ(f.h.Shown("3/recipients/more"), "y 2 más");
}

TEST(MessageCard, DetailsChipsAndTheirTooltips) {
  CardFixture f;
  f.details.Set(true);
  f.mount();
  EXPECT_EQ(f.h.AccessibleName("3/recipients"), "Ocultar los detalles");
  EXPECT_TRUE(f.h.Exists("3/recipients/chevron-down"));
  EXPECT_EQ(f.h.Background("3/recipients"), resolve(Color(Role::Text, 7)));
  EXPECT_EQ(f.h.ChildKeys("3/details"), (std::vector<std::string>{"De", "Para", "Cc", "Fecha"}));
  EXPECT_EQ(f.h.Tooltip("3/details/De/Ana Pérez-ana@example.org"), "Ana Pérez <ana@example.org>");
  EXPECT_EQ(f.h.Tooltip("3/details/Para/Luis-luis@example.org"), "Luis <luis@example.org>");
  EXPECT_EQ(f.h.Tooltip("3/details/Para/-eva@example.org"), "eva@example.org");
  EXPECT_EQ(f.h.Tooltip("3/details/Cc/pep@example.org-pep@example.org"), "pep@example.org");
  EXPECT_EQ(f.h.AccessibleName("3/details/Para/-eva@example.org"), "eva@example.org");
  EXPECT_EQ(f.h.Text("3/details/Fecha/date"), "lunes, 5 de enero de 2026, 10:42");
  EXPECT_EQ(f.h.ContextMenu("3/details/Para/Luis-luis@example.org").Outline(), "Escribir a Luis\n");
  // Reading the context menu above already filled it and logged the person, so the log is emptied
  // before the click.
  f.calls.Clear();
  f.h.Click("3/details/Para/Luis-luis@example.org");
  // A plain click opens the same person menu, after the press has activated the card.
  EXPECT_EQ(f.calls.Log(), (std::vector<std::string>{"activate", "person:luis@example.org"}));

  f.head.Update([](model::MessageHeader& h) {
    h.To.clear();
    h.Cc.clear();
  });
  f.h.Flush();
  // Empty To and Cc lose their rows, while the sender and the date remain.
  EXPECT_EQ(f.h.ChildKeys("3/details"), (std::vector<std::string>{"De", "Fecha"}));
  // The details signal is still true here; folding the card is enough to hide the rows.
  f.open.Set(false);
  f.h.Flush();
  EXPECT_FALSE(f.h.Exists("3/details"));
}

// The accent border and the accessible selected state follow Active, and folding the card does not
// change the border.
TEST(MessageCard, AccentBorderFollowsActiveOpenOrFolded) {
  CardFixture f;
  f.mount();
  // Looks the card up on each call, so no element is kept across a Flush.
  auto border = [&] { return resolve(*f.h.Style("3").borderColor); };
  auto selected = [&] { return ui::AccessibleState(f.h.Find("3")).selected; };
  EXPECT_EQ(f.h.Style("3").borderWidth, 1.5f);
  EXPECT_EQ(border(), resolve(Color(Role::Border, 60)));
  EXPECT_FALSE(selected());
  f.active.Set(true);
  f.h.Flush();
  EXPECT_EQ(border(), resolve(Color(Role::Accent)));
  EXPECT_TRUE(selected());
  f.open.Set(false);
  f.h.Flush();
  EXPECT_EQ(border(), resolve(Color(Role::Accent)));
  f.active.Set(false);
  f.h.Flush();
  EXPECT_EQ(border(), resolve(Color(Role::Border, 60)));
}

// The state behind one reader pane. Each message is drawn as a text with the key "card-" and its
// ID.
struct ReaderFixture {
  ui::Harness h;
  ui::Calls calls;
  Mail m = testing::Icons();
  ui::Signal<std::vector<ReaderItem>> items{std::vector<ReaderItem>{}};
  // The range of positions to fold, with the end left out: {1, 4} folds positions 1, 2 and 3. {0,
  // 0} folds nothing.
  ui::Signal<std::pair<int, int>> fold{std::pair<int, int>(0, 0)};
  ReaderView view(int64_t thread) {
    return {.Thread = thread,
            .Items = items.Reader(),
            .Fold = fold.Reader(),
            .Load = calls.Fn("load"),
            .Header = [] { ui::Text("Cabecera").Key("head"); },
            .Summary = [] {},
            .ShowAll =
                [this] {
                  // Logs the call and clears the range, as the owner of the fold would, so that a
                  // click leads to the full list.
                  calls.Fn("showall")();
                  fold.Set({0, 0});
                },
            .Message = [](int64_t id) { ui::Text("Tarjeta").Key("card-" + std::to_string(id)); }};
  }
  // Six messages with IDs 100 to 105 at positions 0 to 5.
  void six() {
    std::vector<ReaderItem> v;
    for (int i = 0; i < 6; ++i) v.push_back({100 + i, i});
    items.Set(v);
  }
  std::vector<std::string> cards() {
    std::vector<std::string> out;
    for (const std::string& k : h.ChildKeys("conversation/")) out.push_back(k);
    return out;
  }
};

// Thread 0 means that nothing is selected: the pane shows a hint and does not run Load. A
// Selection callback wins over a thread that has items. A thread without items runs Load but draws
// neither the header nor the column.
TEST(Reader, EmptySelectionAndEmptyItems) {
  {
    ReaderFixture f;
    f.h.Mount([&] { f.m.Reader(f.view(0)); });
    EXPECT_EQ(f.h.Text("empty/text"), "Ninguna conversación seleccionada");
    EXPECT_TRUE(f.calls.Log().empty());
  }
  {
    ReaderFixture f;
    ReaderView v = f.view(5);
    v.Selection = [] { ui::Text("3 conversaciones").Key("selection"); };
    f.six();
    f.h.Mount([&] { f.m.Reader(v); });
    EXPECT_TRUE(f.h.Exists("selection"));
    EXPECT_FALSE(f.h.Exists("conversation"));
    EXPECT_FALSE(f.h.Exists("empty"));
  }
  ReaderFixture f;
  f.h.Mount([&] { f.m.Reader(f.view(5)); });
  EXPECT_EQ(f.calls.Log(), std::vector<std::string>{"load"});
  EXPECT_FALSE(f.h.Exists("conversation"));
  EXPECT_FALSE(f.h.Exists("head"));
}

// The keys of the conversation column's cards and folded row, in order.
std::vector<std::string> drawn(ui::Harness& h) {
  std::vector<std::string> out;
  // Keeps the last part of each path, which is the element's own key. The folded row's text has
  // the key "text", so that word marks its place among the cards. Without a slash, npos + 1 wraps
  // to 0 and the whole path is kept.
  for (const ui::SeenText& t : h.Texts())
    if (t.kind == "text" && (t.text == "Tarjeta" || t.text.ends_with("mensajes anteriores")))
      out.push_back(t.path.substr(t.path.rfind('/') + 1));
  return out;
}

TEST(Reader, FoldedRunAndShowAll) {
  struct Case {
    std::pair<int, int> fold;
    std::vector<std::string> drawn;
  };
  const std::vector<std::string> all = {"card-100", "card-101", "card-102", "card-103", "card-104", "card-105"};
  // Only {1, 4} folds: card 100 stays, 101 to 103 become one row, and 104 and 105 follow. An empty
  // range such as {3, 3} and a reversed one such as {4, 2} must show every card.
  for (const Case& c : {Case{{1, 4}, {"card-100", "text", "card-104", "card-105"}}, Case{{0, 0}, all},
                        Case{{3, 3}, all}, Case{{4, 2}, all}}) {
    SCOPED_TRACE(c.fold.first * 10 + c.fold.second);
    ReaderFixture f;
    f.six();
    f.fold.Set(c.fold);
    f.h.Mount([&] { f.m.Reader(f.view(5)); });
    EXPECT_EQ(drawn(f.h), c.drawn);
    if (c.fold != std::pair<int, int>(1, 4)) {
      EXPECT_FALSE(f.h.Exists("folded"));
      continue;
    }
    EXPECT_EQ(f.h.Text("folded/text"), "3 mensajes anteriores");
    EXPECT_EQ(f.h.AccessibleName("folded"), "Mostrar 3 mensajes anteriores");
    // The click goes through the fixture's ShowAll, which resets the range; the list is then
    // complete again.
    f.h.Click("folded");
    EXPECT_EQ(f.calls.Log(), (std::vector<std::string>{"load", "showall"}));
    EXPECT_EQ(drawn(f.h), all);
  }
}

// The retry button calls the view's Retry when there is one; without it, the pane simply builds
// its content again, and that succeeds because fail is false by then.
TEST(Reader, LoadFailureShowsTheErrorAndRetries) {
  for (bool withRetry : {true, false}) {
    SCOPED_TRACE(withRetry);
    ReaderFixture f;
    f.six();
    ui::Signal<bool> fail{true};
    ReaderView v = f.view(5);
    if (withRetry) v.Retry = f.calls.Fn("retry");
    // Replaces the fixture's Load with one that reads an async value, whose failure is what the
    // pane shows after its own prefix.
    v.Load = [&f, &fail] {
      auto conv =
          ui::MakeAsync<bool, int>(fail.Reader(), [](const base::Context&, const bool& bad) -> base::Result<int> {
            if (bad) return base::Fail(base::Error("sin conexión"));
            return 1;
          });
      conv.Read();
      f.calls.Fn("load")();
    };
    f.h.Mount([&] { f.m.Reader(v); });
    EXPECT_EQ(f.h.Text("failed/error"), "No se pudo cargar la conversación: sin conexión");
    fail.Set(false);
    f.h.Click("failed/retry");
    if (withRetry) {
      EXPECT_EQ(f.calls.Log().back(), "retry");
    } else {
      EXPECT_FALSE(f.h.Exists("failed"));
      EXPECT_TRUE(f.h.Exists("card-100"));
    }
  }
}

TEST(ConversationHeader, AccountPillTagsAndPlainSubject) {
  ui::Harness h;
  Mail m = testing::Icons();
  ui::Signal<bool> show{false};
  // One tag has a colour and the other an empty one, which falls back to the secondary text
  // colour. The subject contains tags to show that it is drawn as plain text.
  model::ConversationHeader ch{.AccountID = 1, .Subject = "<b>x</b>", .Tags = {{"Trabajo", "#2f855a"}, {"Raro", ""}}};
  h.Mount([&] {
    m.ConversationHeader([ch] { return ch; }, [] { return std::string("ana@example.org"); }, show.Reader(),
                         [] { ui::Box(ui::Style().Size(16, 16)).Key("avatar"); })
        .Key("ch");
  });
  EXPECT_EQ(h.Shown("ch/subject"), "<b>x</b>");
  EXPECT_EQ(h.ChildKeys("ch/top"), (std::vector<std::string>{"Trabajo", "Raro"}));
  // "#2f855a" split into its bytes, with full opacity.
  EXPECT_EQ(h.Background("ch/Trabajo"), (ui::Rgba{0x2f, 0x85, 0x5a, 0xff}));
  EXPECT_EQ(h.Background("ch/Raro"), resolve(Color(Role::SecondaryText)));
  show.Set(true);
  h.Flush();
  // The account pill goes before the tags, and only while the signal is true, so it can appear
  // without a new mount.
  EXPECT_EQ(h.ChildKeys("ch/top"), (std::vector<std::string>{"account", "Trabajo", "Raro"}));
  EXPECT_EQ(h.Text("ch/account/label"), "ana@example.org");
  EXPECT_TRUE(h.Exists("ch/account/avatar"));
}

}  // namespace
}  // namespace ostrel::render
