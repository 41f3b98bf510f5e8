// The thread list gives the widgets of rows that leave to rows that come: a
// row recycled across a reload shows exactly what a row built anew shows.
#include <gtest/gtest.h>

#include <QPointer>

#include <fmt/format.h>

#include <mutex>

#include "app/mail_fixture_list.h"
#include "base/strings.h"
#include "ui/list/view.h"
#include "ui/theme.h"

namespace ostrel::app::testing {
namespace {

struct Conv {
  int64_t id;
  std::string group;
  std::string sender;
  std::string subject;
  bool unread = false;
  bool flagged = false;
  bool attachments = false;
  int count = 1;
  std::vector<model::Tag> tags = {};
};

// Builds a page in the order of convs, with a summary and a row for each. The latest message's ID
// is ten times the conversation's, so an excerpt given for conversation 3 is filed under message
// 30. Passing any excerpts also marks the page as a text search.
data::Mailbox mailbox(const std::vector<Conv>& convs, std::map<int64_t, std::string> excerpts = {}) {
  data::Mailbox m;
  for (const Conv& c : convs) {
    store::ThreadSummary s;
    s.Latest.ID = c.id * 10;
    s.Latest.ThreadID = c.id;
    s.Latest.AccountID = 1;
    s.Count = c.count;
    m.Threads.push_back(s);
    model::ListThread row;
    row.ID = c.id;
    row.AccountID = 1;
    row.Group = c.group;
    row.Count = c.count;
    row.Tags = c.tags;
    // The time is derived from the ID, so that rows differ in it: 101 gives hour 8 + 1 and minute
    // 41, "9:41".
    row.Message = {.Name = c.sender,
                   .AvatarName = c.sender,
                   .AvatarAddress = base::ToLower(c.sender) + "@example.org",
                   .Subject = c.subject,
                   .Preview = "Vista previa de " + c.subject,
                   .Time = fmt::format("{}:{:02}", 8 + c.id % 10, c.id % 60),
                   .Unread = c.unread,
                   .Flagged = c.flagged,
                   .Attachments = c.attachments};
    m.Rows[c.id] = row;
  }
  for (const auto& [id, text] : excerpts) m.Matches[id * 10] = model::Match{text, data::MatchSpans(text)};
  m.TextSearch = !excerpts.empty();
  m.Paged = static_cast<int>(convs.size());
  m.Total = m.Paged;
  return m;
}

// What a person sees of an element and everything inside it, one line each.
void describe(ui::Element& e, const QWidget& row, const std::string& path, std::vector<std::string>& out) {
  // Colours are compared as the theme resolves them, so two references that give the same colour
  // count as equal; an unset one is written "-".
  const ui::Theme& theme = ui::CurrentTheme();
  auto rgba = [&](const std::optional<ui::ColorRef>& c) {
    if (!c) return std::string("-");
    ui::Rgba v = theme.Resolve(*c);
    return fmt::format("{},{},{},{}", v.r, v.g, v.b, v.a);
  };
  const ui::StyleData s = e.PaintStyle();
  // Positions are taken relative to the row, which must be the element itself or an ancestor of
  // it. Where the row stands in the list therefore makes no difference.
  QRect at(e.mapTo(&row, QPoint(0, 0)), e.size());
  std::string text;
  if (auto* t = dynamic_cast<ui::TextElement*>(&e)) text = t->Text() + " [" + t->Shown() + "]";
  out.push_back(fmt::format("{} {} hidden={} at={},{},{}x{} text={} tip={} label={} fg={} bg={} border={} weight={} "
                            "size={}",
                            path, e.metaObject()->className(), e.isHidden(), at.x(), at.y(), at.width(), at.height(),
                            text, e.TooltipText(), e.accessibleName().toStdString(), rgba(s.color),
                            rgba(s.background), rgba(s.borderColor), s.weight.value_or(0), s.fontSize.value_or(0)));
  // Parents come before their children, in child order, so two descriptions can be compared line
  // by line.
  for (ui::Element* c : e.Children()) describe(*c, row, path + "/" + c->KeyName(), out);
}

// The order of the checks matters: a key with both a message and a thread is named after its
// message.
std::string rowName(const RowKey& k) {
  if (!k.header.empty()) return "group-" + k.header;
  if (k.msg != 0) return "msg-" + std::to_string(k.msg);
  return "thread-" + std::to_string(k.thread);
}

std::vector<RowKey> visibleKeys(App& a) {
  ThreadList::Element* list = a.mailList->list.list.data();
  return list ? list->VisibleKeys()() : std::vector<RowKey>{};
}

// The visible rows of the list, each described from its row host down.
std::map<std::string, std::vector<std::string>> visibleRows(MailFixture& f) {
  std::map<std::string, std::vector<std::string>> out;
  for (const RowKey& k : visibleKeys(*f.app)) {
    ui::Element* row = f.h.Find(rowName(k));
    EXPECT_NE(row, nullptr) << rowName(k);
    // A missing row has already failed the test; the others are still described.
    if (!row) continue;
    auto* host = static_cast<ui::Element*>(row->parentWidget());
    describe(*host, *host, rowName(k), out[rowName(k)]);
  }
  return out;
}

TEST(RecycledRows, ShowWhatRowsBuiltAnewShow) {
  MailFixture f;
  // Guards shown, which the mailbox loader reads away from the test's thread while the test swaps
  // in the second page.
  std::mutex mu;
  data::Mailbox shown;
  const model::Tag work{"Trabajo", "#2f855a"}, urgent{"Urgente", "#c53030"};
  std::vector<Conv> before;
  // The different divisors give the rows different mixes of marks: 12 is unread, flagged and
  // counts 3 messages, while 7 only has a tag.
  for (int64_t id = 1; id <= 16; ++id)
    before.push_back({id, id <= 5 ? "Hoy" : id <= 10 ? "Ayer" : "Esta semana", "Remitente " + std::to_string(id),
                      "Asunto " + std::to_string(id), id % 3 == 0, id % 4 == 0, id % 5 == 0, id % 6 == 0 ? 3 : 1,
                      id % 7 == 0 ? std::vector<model::Tag>{work} : std::vector<model::Tag>{}});
  {
    std::lock_guard l(mu);
    shown = mailbox(before);
  }
  f.open(QSize(1280, 800), {}, [&](App& a) {
    a.mailQueries.mailbox = std::make_shared<query::Endpoint<data::MailboxKey, data::Mailbox>>(
        [&a](std::function<void()> fn) { a.update(std::move(fn)); },
        [&](const base::Context&, const data::MailboxKey&) -> base::Result<data::Mailbox> {
          std::lock_guard l(mu);
          return shown;
        });
    a.mailQueries.fragments = std::make_shared<query::Endpoint<data::FragmentKey, std::map<int64_t, model::Match>>>(
        [&a](std::function<void()> fn) { a.update(std::move(fn)); },
        [](const base::Context&, const data::FragmentKey&) -> base::Result<std::map<int64_t, model::Match>> {
          // No excerpts come from here, so the ones shown can only be those carried by the mailbox
          // page.
          return std::map<int64_t, model::Match>{};
        });
  });
  App& a = *f.app;
  // 16 conversations and 3 group headers make 19 rows.
  ASSERT_TRUE(f.until([&] { return a.mailList->list.list && a.mailList->list.rows.Peek().size() == 19; }));
  f.h.Flush();
  // The selection holds a conversation that goes: its widgets go to another
  // row, which must not look selected.
  a.mailList->list.selection.Assign({threadKey(2)});
  f.h.Flush();
  // Remembers which host showed each key before the reload. QPointer turns null when a host is
  // destroyed, so a later widget at the same address is not mistaken for it.
  std::map<RowKey, QPointer<ui::Element>> hosts;
  for (const RowKey& k : visibleKeys(a))
    hosts[k] = static_cast<ui::Element*>(f.h.Find(rowName(k))->parentWidget());
  ASSERT_GE(hosts.size(), 8u);

  // Removed (2, 5, 8), inserted (101 on top, 102 among "Ayer" with tags, a
  // flag, a count and an excerpt), changed (3 read with a new subject and an
  // attachment, 4 tagged and counted, 6 moved to "Ayer"), a new group, and
  // conversation 9 expanded into message rows.
  std::vector<Conv> after;
  after.push_back({101, "Hoy", "Nueva", "Recién llegado", true, false, false, 1, {urgent}});
  for (Conv c : before) {
    if (c.id == 2 || c.id == 5 || c.id == 8) continue;
    if (c.id == 3) {
      c.unread = false;
      c.subject = "Asunto cambiado";
      c.attachments = true;
    }
    if (c.id == 4) {
      c.tags = {work, urgent};
      c.count = 2;
    }
    if (c.id == 6) c.group = "Ayer";
    // Added just before 7 itself, so 102 stands between 6 and 7.
    if (c.id == 7) after.push_back({102, "Ayer", "Otra", "Insertado", false, true, true, 4, {work}});
    if (c.id == 11) c.group = "Anteriores";
    after.push_back(c);
  }
  ListSubthread sub;
  // Conversation 9's latest message is 90, so 91 and 92 clash with no other ID. One is unread and
  // the other flagged, to tell the two message rows apart.
  for (int64_t m : {91, 92}) {
    store::Message msg;
    msg.ID = m;
    msg.ThreadID = 9;
    sub.messages.push_back(msg);
    sub.cards[m] = {.Name = "Mensaje " + std::to_string(m), .Preview = "Texto " + std::to_string(m),
                    .Time = "10:00", .Unread = m == 91, .Flagged = m == 92};
  }
  {
    std::lock_guard l(mu);
    // The characters \x02 and \x03 enclose the matched word, which MatchSpans locates. These
    // excerpts belong to a changed row and an inserted one.
    shown = mailbox(after, {{3, "el \x02informe\x03 de ayer"}, {102, "un \x02informe\x03"}});
  }
  // Both changes go in together, so the list does not see conversation 9 open without its
  // messages.
  ui::Batch([&] {
    a.mailList->list.open.Add(9);
    a.mailList->list.subs.Set({{9, sub}});
  });
  a.mailList->reloadPage();
  // Only the second page has 101, so finding it shows that the reload has arrived and not the old
  // page.
  ASSERT_TRUE(f.until([&] {
    PagePtr p = a.mailList->list.page.Peek();
    return p && p->mailbox->Rows.count(101) > 0;
  }));
  f.h.Flush();
  int recycled = 0;
  // Counts the surviving hosts that now show a different key. If there were none, the comparison
  // below would pass without having tested a recycled row.
  for (const auto& [was, host] : hosts) {
    if (!host) continue;
    for (const RowKey& k : visibleKeys(a))
      if (!(k == was) && f.h.Find(rowName(k))->parentWidget() == host.data()) ++recycled;
  }
  EXPECT_GT(recycled, 0) << "no row was given to another conversation";
  // Has to be read before the list is unmounted below, since it describes the live widgets.
  std::map<std::string, std::vector<std::string>> reused = visibleRows(f);
  ASSERT_FALSE(reused.empty());

  // The same page in a list built anew.
  f.h.Mount([] {});
  // Lets the empty mount take effect first, so the next list starts without the old one's
  // elements.
  f.h.Flush();
  // The size is the one the window was opened with, because the descriptions include positions and
  // sizes.
  f.h.Mount([&a] { a.View(); }, QSize(1280, 800));
  f.h.Flush();
  std::map<std::string, std::vector<std::string>> fresh = visibleRows(f);
  ASSERT_EQ(fresh.size(), reused.size());
  for (const auto& [name, lines] : fresh) {
    // A name that is missing from reused yields an empty list here, which the size check then
    // reports.
    const std::vector<std::string>& got = reused[name];
    EXPECT_EQ(got.size(), lines.size()) << name;
    // Stops at the shorter list, so a differing number of lines still shows which of the common
    // ones differ.
    for (size_t i = 0; i < std::min(got.size(), lines.size()); ++i) EXPECT_EQ(got[i], lines[i]);
  }
}

}  // namespace
}  // namespace ostrel::app::testing
