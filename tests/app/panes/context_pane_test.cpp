// The contact panel over the demo mail: the people it offers, the person it
// presents, the profile loads behind it, and writing to a person.
#include "app/panes/context_pane.h"

#include <QBuffer>
#include <QImage>

#include "app/mail_fixture_panes.h"
#include "app/mail_fixture_reader.h"
#include "base/codecs.h"
#include "base/strings.h"
#include "engine/outbox.h"

namespace ostrel::app {
namespace {

using testing::PanesFixture;

mime::Address addr(std::string name, std::string email) { return {std::move(name), std::move(email)}; }

// Sets just the fields that contextPeopleOf is tested on here. The cases below list messages
// oldest first, so the last element of the vector counts as the newest message.
store::Message msg(int64_t id, mime::Address from, std::vector<mime::Address> to, std::vector<mime::Address> cc = {}) {
  store::Message m;
  m.ID = id;
  m.From = std::move(from);
  m.To = std::move(to);
  m.Cc = std::move(cc);
  return m;
}

std::vector<std::string> emails(const std::vector<model::Person>& people) {
  std::vector<std::string> out;
  for (auto& p : people) out.push_back(p.Email + (p.Wrote ? "*" : ""));
  return out;
}

TEST(ContextPeople, SendersFirstEachOnceWithoutTheUser) {
  auto mine = [](std::string_view a) { return base::EqualFold(a, "yo@casa.example"); };
  struct Case {
    const char* name;
    std::vector<store::Message> messages;
    std::vector<std::string> want;
    std::string firstName;
  };
  // In the first case message 2 is the newest and comes from the user, so its recipient eva leads,
  // followed by ana and luis from message 1, none of them starred. In the second, message 3 gives
  // Bea her place, spelling and name. The "BEA" in Cc and the older "bea" fold into that entry.
  // Carlos is a recipient of message 3 but still gets the star, because he sent message 2.
  std::vector<Case> cases = {
      {"only the user wrote: the first recipient, not marked",
       {msg(1, addr("Yo", "yo@casa.example"), {addr("Ana", "ana@x.example"), addr("", "luis@y.example")}),
        msg(2, addr("", "YO@casa.example"), {addr("", "eva@z.example")})},
       {"eva@z.example", "ana@x.example", "luis@y.example"},
       ""},
      {"sender and Cc in another case: once, as a sender, newest sender's name",
       {msg(1, addr("Bea Vieja", "bea@x.example"), {addr("", "yo@casa.example")}),
        msg(2, addr("Carlos", "carlos@x.example"), {addr("", "yo@casa.example")}, {addr("B", "BEA@x.example")}),
        msg(3, addr("Bea Nueva", "Bea@X.example"), {addr("", "carlos@x.example")})},
       {"Bea@X.example*", "carlos@x.example*"},
       "Bea Nueva"},
      {"empty addresses skipped", {msg(1, addr("Nadie", ""), {addr("", ""), addr("", "ana@x.example")})},
       {"ana@x.example"}, ""},
      {"nobody but the user", {msg(1, addr("", "yo@casa.example"), {addr("", "Yo@Casa.example")})}, {}, ""},
  };
  for (const Case& c : cases) {
    auto people = contextPeopleOf(c.messages, mine);
    EXPECT_EQ(emails(people), c.want) << c.name;
    // The name is checked where the case gives one. The empty check matters because the EXPECT
    // above does not stop the test, and people[0] on an empty list would be undefined behaviour.
    if (!c.firstName.empty() && !people.empty()) { EXPECT_EQ(people[0].Name, c.firstName) << c.name; }
  }
}

// An empty choice falls back to the first person and a match ignores case. An address outside the
// list still gives a person, with that address and no name, and an empty list with no choice gives
// an empty address rather than a failure.
TEST(ContextPeople, WantedAndPresentedPerson) {
  std::vector<model::Person> people = {data::Person("Ana", "ana@x.example"), data::Person("Luis", "luis@x.example")};
  EXPECT_EQ(contextWanted(people, "").Email, "ana@x.example");
  EXPECT_EQ(contextWanted(people, "LUIS@x.example").Name, "Luis");
  model::Person stranger = contextWanted(people, "eva@y.example");
  EXPECT_EQ(stranger.Email, "eva@y.example");
  EXPECT_EQ(stranger.Name, "");
  EXPECT_EQ(contextWanted({}, "").Email, "");

  model::Profile shown;
  shown.Person = data::Person("Eva García", "eva@y.example");
  // Known only by address: the profile's name.
  EXPECT_EQ(contextPerson(stranger, &shown).Name, "Eva García");
  // Another person's profile still on show: it stays presented while the next loads.
  EXPECT_EQ(contextPerson(people[0], &shown).Email, "eva@y.example");
  // Same address in another case, so the profile belongs to the wanted person. A name already
  // known from the conversation wins: "Ana" stays and "Ana P." is not used.
  shown.Person = data::Person("Ana P.", "ANA@x.example");
  EXPECT_EQ(contextPerson(people[0], &shown).Name, "Ana");
  EXPECT_EQ(contextPerson(people[0], nullptr).Name, "Ana");
}

// With a single account there is nothing to tell apart, so the text is empty. With two, the
// addresses follow the order of the profile's Accounts: {2, 1, 9} gives trabajo before casa, and 9
// matches no account and is passed over.
TEST(ContextPeople, ViaNamesTheProfilesAccountsOnlyWithSeveral) {
  store::Account one, two;
  one.ID = 1;
  one.Email = "yo@casa.example";
  two.ID = 2;
  two.Email = "yo@trabajo.example";
  model::Profile p;
  p.Accounts = {2, 1, 9};  // 9 was removed
  EXPECT_EQ(contextVia(&p, {one}), "");
  EXPECT_EQ(contextVia(&p, {one, two}), "Por yo@trabajo.example, yo@casa.example");
  EXPECT_EQ(contextVia(nullptr, {one, two}), "");
}

// Feeds the panel from a signal the test sets instead of from an open reader, and wraps the
// profile endpoint so that fetches are counted and recorded before going on to the demo mail data.
struct ContextFixture : PanesFixture {
  // The comparison answers false for any pair, so no two message lists are taken as equal and
  // setting the same conversation again is still a change.
  ui::Signal<std::vector<store::Message>> conversation{std::vector<store::Message>{}, [](auto&, auto&) {
                                                         return false;
                                                       }};
  // Counts fetches that reach the endpoint, not requests answered from its cache. It is atomic,
  // and asked is kept under mu, because a fetch may run off the test's thread.
  std::atomic<int> loads{0};
  std::mutex mu;
  std::vector<std::string> asked;

  ContextFixture() {
    a->context->reader.messages = [this] { return conversation.Get(); };
    auto mail = a->mailQueries.mailData;
    // Replaced in the constructor, before a test mounts the panel, so the very first load is
    // already counted.
    a->mailQueries.profiles = endpoint<std::string, data::ContactProfile>(
        [this, mail](const base::Context& ctx, const std::string& address) {
          ++loads;
          {
            std::lock_guard l(mu);
            asked.push_back(address);
          }
          return mail->ContactProfile(ctx, address);
        });
  }
  // The signal holds the messages as they are stored at this moment. Mail that a later sync adds
  // to the thread reaches the panel when open is called again.
  void open(int64_t thread) {
    conversation.Set(messagesOf(thread));
    h.Flush();
  }
  // Both conditions are needed: the previous person stays presented while the next one loads, so
  // neither the address nor the loading flag alone shows that the new profile has arrived. The
  // address is compared exactly, case included.
  bool shows(const std::string& email) {
    return until([&] {
      auto v = a->context->view.Peek();
      return v && v->Person.Email == email && !a->context->loading.Peek();
    });
  }
};

TEST(ContextPanel, LoadsTheNewestSenderAndReloadsAfterSwitchingBack) {
  ContextFixture f;
  f.mount([&] { f.a->context->contextView(); }, QSize(300, 700));
  f.startMail();
  int64_t q3 = f.threadOf("Re: Q3 roadmap review");
  // threadOf gives 0 when no thread has that subject; stopping here keeps a missing demo message
  // from looking like a panel fault.
  ASSERT_NE(q3, 0);
  f.open(q3);
  ASSERT_TRUE(f.shows("maya.chen@northwind.example"));
  // The panel offers several people but loads the profile of the presented one alone.
  EXPECT_EQ(f.loads.load(), 1);
  // Tom sent and was copied: one chip each.
  EXPECT_TRUE(f.h.Exists("person-tom.becker@northwind.example"));
  f.shoot("context-panel");

  // Setting chosen does what a click on a chip is for: the wanted person changes and a load
  // follows.
  f.a->context->chosen.Set("tom.becker@northwind.example");
  ASSERT_TRUE(f.shows("tom.becker@northwind.example"));
  f.a->context->chosen.Set("maya.chen@northwind.example");
  ASSERT_TRUE(f.shows("maya.chen@northwind.example"));
  // Leaving Maya dropped her cached profile: she was read again.
  EXPECT_EQ(f.loads.load(), 3);
  std::lock_guard l(f.mu);
  // Checks the order as well as the count: the second entry for Maya comes after Tom's, so it is
  // the switch back that read her again.
  EXPECT_EQ(f.asked, (std::vector<std::string>{"maya.chen@northwind.example", "tom.becker@northwind.example",
                                               "maya.chen@northwind.example"}));
}

TEST(ContextPanel, AReplyInTheConversationReloadsTheProfile) {
  ContextFixture f;
  f.mount([&] { f.a->context->contextView(); }, QSize(300, 700));
  f.startMail();
  int64_t q3 = f.threadOf("Re: Q3 roadmap review");
  f.open(q3);
  ASSERT_TRUE(f.shows("maya.chen@northwind.example"));
  // Baseline taken once her profile is on show, so the later check does not depend on how many
  // messages the demo holds. Peek is not null here because shows has just succeeded.
  int64_t before = f.a->context->profile.Peek()->Received;

  // Maya answers through the demo's SMTP server; the engine files it in the conversation.
  engine::Credentials creds;
  creds.Password = f.srv->Password;
  // In-Reply-To and References name messages of the demo thread, which is what ties this mail to
  // it. Without them the wait for five messages in q3 could not rely on the threading.
  std::string raw =
      "From: Maya Chen <maya.chen@northwind.example>\r\nTo: " + f.srv->Email +
      "\r\nSubject: Re: Q3 roadmap review\r\nMessage-ID: <q3-more@northwind.example>\r\n"
      "In-Reply-To: <q3-roadmap-final@northwind.example>\r\nReferences: <q3-roadmap@northwind.example> "
      "<q3-roadmap-final@northwind.example>\r\nDate: Mon, 5 Jan 2026 10:00:00 +0100\r\n\r\nUna cosa más.\r\n";
  auto sent = engine::SendRaw(f.srv->SMTP, f.srv->Email, "maya.chen@northwind.example", creds, {f.srv->Email}, raw);
  ASSERT_TRUE(sent) << sent.error().Text();
  f.a->mailOps->syncMail(0);
  ASSERT_TRUE(f.until([&] { return f.messagesOf(q3).size() == 5; }));
  // Opens the same thread again because the signal still holds the four messages from before the
  // sync.
  f.open(q3);
  ASSERT_TRUE(f.until([&] {
    auto p = f.a->context->profile.Peek();
    // Waiting for the new count and for loading to end avoids accepting the old profile, which may
    // stay on show during the reload.
    return p && p->Received == before + 1 && !f.a->context->loading.Peek();
  }));
  // One load for opening the conversation and one for the reply; a higher number would mean the
  // panel reloads without a new message.
  EXPECT_EQ(f.loads.load(), 2);
}

TEST(ContextPanel, AFailedLoadIsRetriedAfterItsBackOff) {
  ContextFixture f;
  auto mail = f.a->mailQueries.mailData;
  std::atomic<int> calls{0};
  // Takes the place of the fixture's own endpoint, so loads stays at 0 in this test and calls does
  // the counting. It has to be in place before the mount, or the failing first call could be
  // missed.
  f.a->mailQueries.profiles = f.endpoint<std::string, data::ContactProfile>(
      [&, mail](const base::Context& ctx, const std::string& address) -> base::Result<data::ContactProfile> {
        // calls++ yields the value before the increment, so the first call sees 0 and fails, and
        // later ones go on to the demo data.
        if (calls++ == 0) return base::Fail(base::Error("disco lleno"));
        return mail->ContactProfile(ctx, address);
      });
  f.mount([&] { f.a->context->contextView(); }, QSize(300, 700));
  f.startMail();
  f.open(f.threadOf("Re: Lunch this weekend?"));
  ASSERT_TRUE(f.until([&] { return f.a->context->failed.Peek(); }));
  EXPECT_TRUE(f.logged("contact profile leo.martins@mailbox.example: disco lleno"));
  EXPECT_TRUE(f.h.Text("").find("No se pudo cargar el perfil") != std::string::npos);
  // The retry hangs on time, not on a user action: moving the clock by two seconds is enough to
  // pass the first back-off. The final count of 2 shows one retry and no more.
  f.advance(2s);
  ASSERT_TRUE(f.shows("leo.martins@mailbox.example"));
  EXPECT_FALSE(f.a->context->failed.Peek());
  EXPECT_EQ(calls.load(), 2);
}

TEST(ContextPanel, OnlyTheUserMeansNothingLoaded) {
  ContextFixture f;
  f.mount([&] { f.a->context->contextView(); }, QSize(300, 400));
  f.startMail();
  // Sender and recipient are both the user, so the list of people is empty and there is no address
  // to ask for. The message is not in the store, hence the signal is set directly instead of
  // through open.
  store::Message own;
  own.ID = 99;
  own.From = addr("", f.srv->Email);
  own.To = {addr("", f.srv->Email)};
  f.conversation.Set({own});
  f.h.Flush();
  EXPECT_EQ(f.loads.load(), 0);
  EXPECT_TRUE(f.h.Text("").find("En esta conversación solo estás tú.") != std::string::npos) << f.h.Text("");
}

TEST(ContextPanel, UnsubscribeHandsOverTheNewestListMessageWithAWay) {
  ContextFixture f;
  f.mount([&] { f.a->context->contextView(); }, QSize(300, 700));
  f.startMail();
  std::string raw =
      "From: Boletín <boletin@lista.example>\r\nTo: " + f.srv->Email +
      "\r\nSubject: Issue 213\r\nMessage-ID: <n-213@lista.example>\r\n"
      "List-Unsubscribe: <mailto:baja@lista.example?subject=baja>\r\n"
      "Precedence: bulk\r\nDate: Mon, 5 Jan 2026 09:00:00 +0100\r\n\r\nHola.\r\n";
  ASSERT_TRUE(f.srv->Deliver("INBOX", raw));
  f.a->mailOps->syncMail(0);
  ASSERT_TRUE(f.until([&] { return f.threadOf("Issue 213") != 0; })) << f.stored();
  int64_t thread = f.threadOf("Issue 213");
  auto list = f.messagesOf(thread);
  ASSERT_EQ(list.size(), 1u);
  auto parsed = f.a->mailQueries.mailData->ParseMessage(list[0]);
  ASSERT_TRUE(parsed) << parsed.error().Text();
  auto shared = std::make_shared<const mime::Parsed>(*parsed);
  std::vector<int64_t> handed;
  // Stands in for the reader: it has a parsed body for the list's message alone and answers null
  // for any other id.
  f.a->context->reader.parsed = [&](int64_t id) { return id == list[0].ID ? shared : nullptr; };
  f.a->context->reader.unsubscribe = [&](const store::Message& m, std::shared_ptr<const mime::Parsed> p) {
    // Compares pointers, not contents: the panel has to pass on the very object the reader gave
    // it.
    EXPECT_EQ(p, shared);
    handed.push_back(m.ID);
  };
  f.open(thread);
  ASSERT_TRUE(f.shows("boletin@lista.example"));
  // The list mark needs its stored bodies; they arrive in the background.
  ASSERT_TRUE(f.until([&] {
    // Dereferencing view is fine after shows succeeded. A profile read before the bodies were
    // stored lacks the list mark, so each failed pass drops the cached one first; load alone could
    // be answered with the same unmarked profile.
    if (f.a->context->view.Peek()->List) return true;
    f.a->mailQueries.profiles->Invalidate("boletin@lista.example");
    f.a->context->load("boletin@lista.example");
    return false;
  }));
  ASSERT_TRUE(f.h.Exists("unsubscribe")) << f.h.Text("");
  f.h.Click("unsubscribe");
  // Comparing the whole vector also proves that one click hands the message over once.
  EXPECT_EQ(handed, std::vector<int64_t>{list[0].ID});
}

TEST(ContextPanel, BesideTheReaderUnsubscribingReachesTheList) {
  const std::string list =
      "From: Boletín <boletin@lista.example>\r\nTo: alex@ostrel.example\r\nSubject: Issue 214\r\n"
      "Message-ID: <n-214@lista.example>\r\nList-Unsubscribe: <mailto:baja@lista.example?subject=baja>\r\n"
      "Precedence: bulk\r\nDate: Mon, 5 Jan 2026 09:00:00 +0100\r\n\r\nHola.\r\n";
  testing::ReaderMail r({list}, {}, false, {{"contextPanel", "on"}});
  App& a = *r.app;

  // A conversation of others: the panel offers its people, newest sender first.
  // At 1280 the reader would keep too little room beside it: it folds away.
  store::Message q3 = r.message("Q3 roadmap review");
  a.reader.open(q3.ThreadID);
  ASSERT_TRUE(r.f.until([&] { return r.f.h.Exists("reader/conversation"); }));
  EXPECT_FALSE(r.f.h.Exists("context-panel"));
  EXPECT_FALSE(r.f.h.Enabled("readerbar/context"));
  EXPECT_FALSE(r.f.h.Checked("readerbar/context"));
  // Nothing is clicked between the two widths: the setting stays "on" and the panel comes back by
  // itself once there is room.
  r.f.h.Resize(QSize(1600, 900));
  ASSERT_TRUE(r.f.until([&] { return r.f.h.Exists("context-panel/header"); }));
  EXPECT_TRUE(r.f.h.Enabled("readerbar/context"));
  EXPECT_TRUE(r.f.h.Checked("readerbar/context"));
  EXPECT_TRUE(r.f.h.Exists("context-panel/person-tom.becker@northwind.example"));
  EXPECT_FALSE(r.f.h.Exists("context-panel/alone"));
  // The panel keeps its width inside the window; the conversation gives way.
  ui::RectF panel = r.f.h.Rect("context-panel/context"), cards = r.f.h.Rect("mail/second/content");
  // In a window 1600 wide the panel takes 300, and the conversation may reach the panel's left
  // edge but not run under it, while keeping at least kReadableWidth.
  EXPECT_EQ(panel.w, 300);
  EXPECT_LE(panel.x + panel.w, 1600);
  EXPECT_LE(cards.x + cards.w, panel.x);
  EXPECT_GE(cards.w, kReadableWidth);
  testing::screenshots(r.f.h, "reader-context");

  // The list's message, its body loaded in the reader: "Darse de baja…" asks,
  // then mails the list's address through the outbox.
  store::Message m = r.message("Issue 214");
  ASSERT_TRUE(r.open(m));
  ASSERT_TRUE(r.f.until([&] {
    auto v = a.context->view.Peek();
    // The address is checked too, because the profile from the Q3 conversation can still be
    // presented while the list's one loads.
    if (v && v->List && v->Person.Email == "boletin@lista.example") return true;
    a.mailQueries.profiles->Invalidate("boletin@lista.example");
    a.context->load("boletin@lista.example");
    return false;
  }));
  ASSERT_TRUE(r.f.until([&] { return r.f.h.Exists("context-panel/unsubscribe"); })) << r.f.h.Text("");
  r.f.h.Click("context-panel/unsubscribe");
  ASSERT_TRUE(r.f.until([&] { return r.f.h.Exists("question/Darse de baja"); }));
  r.f.h.Click("question/Darse de baja");
  // Reads the server's sent mail afresh on each call, since the outbox delivers in the background,
  // and keeps the messages that mention the list's address.
  auto sent = [&] {
    std::vector<std::string> out;
    for (const std::string& raw : r.f.srv->Sent())
      if (raw.find("baja@lista.example") != std::string::npos) out.push_back(raw);
    return out;
  };
  ASSERT_TRUE(r.f.until([&] { return !sent().empty(); }));
  // The subject comes from the "?subject=baja" part of the mailto link in List-Unsubscribe.
  EXPECT_NE(sent()[0].find("Subject: baja"), std::string::npos) << sent()[0];
}

TEST(ContextPanel, TheUsersOwnAddressesInAnyCaseShowTheirAccountsPicture) {
  PanesFixture f;
  // The avatar is mounted before the account has a picture or the alias is known, with a spelling
  // that differs from the identity's, so it has to pick up both later.
  f.mount([&] { f.a->images->senderAvatar("", "alias@OSTREL.example", 36).Key("own"); });
  f.startMail();
  store::Identity alias;
  alias.AccountID = f.account.ID;
  alias.Email = "Alias@Ostrel.Example";
  f.a->idents.Set({{f.account.ID, {alias}}});
  EXPECT_TRUE(f.a->context->mine(base::ToUpper(f.srv->Email)));
  EXPECT_TRUE(f.a->context->mine("alias@ostrel.example"));
  EXPECT_FALSE(f.a->context->mine("maya.chen@northwind.example"));
  // ownerOf returns an account and a found flag; an alias leads to the account that holds it, and
  // an unknown address gives false.
  auto [owner, ok] = f.a->ownerOf("ALIAS@ostrel.example");
  ASSERT_TRUE(ok);
  EXPECT_EQ(owner.ID, f.account.ID);
  EXPECT_FALSE(f.a->ownerOf("maya.chen@northwind.example").second);

  // A message from the alias wears the account's picture, also one drawn
  // before the picture came.
  QImage img(64, 64, QImage::Format_ARGB32);
  img.fill(QColor("#336699"));
  QByteArray bytes;
  QBuffer buf(&bytes);
  buf.open(QIODevice::WriteOnly);
  img.save(&buf, "PNG");
  std::vector<store::Account> accounts = f.a->accounts.Peek();
  ASSERT_EQ(accounts.size(), 1u);
  // The size is passed explicitly because PNG data contains zero bytes, and a string built from
  // the bare pointer would end at the first one.
  accounts[0].Picture =
      "data:image/png;base64," + base::EncodeBase64(std::string(bytes.constData(), static_cast<size_t>(bytes.size())));
  // Confirms that no photo is shown yet, so its later appearance must come from the accounts being
  // set.
  EXPECT_FALSE(f.h.Exists("own/photo"));
  f.a->accounts.Set(accounts);
  // The avatar on show takes the picture once it is loaded.
  ASSERT_TRUE(f.until([&] { return f.h.Exists("own/photo"); }));
  EXPECT_TRUE(f.a->images->senderLook("", "alias@OSTREL.example").Filled);
  EXPECT_FALSE(f.a->images->senderLook("Maya Chen", "maya.chen@northwind.example").Filled);
}

TEST(ContextPanel, SearchFromKeepsTheViewAndItsUnreadFilter) {
  PanesFixture f;
  f.mount([] {});
  store::View v = f.a->view.Peek();
  // Starts from an unread filter and from another section, so the test can tell what searchFrom
  // keeps (filter, kind) from what it changes (section, query, scope).
  v.Unread = true;
  f.a->view.Set(v);
  f.a->section.Set(Section::Days);
  f.a->searchBar->searchFrom("ana@x.example");
  EXPECT_EQ(f.a->section.Peek(), Section::Mail);
  EXPECT_EQ(f.a->mailList->search.query.Peek(), "from:ana@x.example");
  EXPECT_EQ(f.a->mailList->search.scope.Peek(), 1);
  EXPECT_EQ(f.a->view.Peek().Query, "from:ana@x.example");
  EXPECT_TRUE(f.a->view.Peek().Unread);
  EXPECT_EQ(f.a->view.Peek().Kind, v.Kind);
  // The view's own Kind is unchanged, yet currentMailbox answers "all" while the search is on.
  EXPECT_EQ(f.a->mailList->currentMailbox().View.Kind, "all");
}

// Writing to a person from the panel opens a composer through a mailto link
// whose address cannot add fields or headers of its own.
TEST(ContextPanel, WritingToAPersonComposesAMailtoOfTheAddressAlone) {
  PanesFixture f;
  struct Case {
    std::string address, link;
  };
  // In the third case "?" becomes %3F and "=" becomes %3D, so "cc" stays part of the address and
  // does not turn into a mailto field. "&" and the space are encoded likewise, while "+" and "@"
  // are left as they are.
  for (const Case& c : std::vector<Case>{
           {"ana@x.example", "mailto:ana@x.example"},
           {"ana.ruiz+news@x.example", "mailto:ana.ruiz+news@x.example"},
           {"ana@x.example?cc=eve@y.example", "mailto:ana@x.example%3Fcc%3Deve@y.example"},
           {"a b&body=hi@x.example", "mailto:a%20b%26body%3Dhi@x.example"},
       }) {
    // composed gathers links across calls; clearing it lets the comparison also show that one call
    // opens one composer.
    f.composed.clear();
    f.a->context->composeAddress(c.address);
    EXPECT_EQ(f.composed, std::vector<std::string>{c.link}) << c.address;
  }
}

}  // namespace
}  // namespace ostrel::app
