/*
 * Checks what the store reports about one correspondent: counts, reply times, list status,
 * colleagues, links and attachments. The ProfileTest cases share a fixture that prepares one
 * account with five folders; each case adds mail, saves bodies where links or parts matter, and
 * gives ContactProfile a fixed time, so its month windows do not move with the clock. The two
 * ProfileFile cases open a database file themselves: one edits it through a second connection to
 * expose caching, the other reads it from several threads at once.
 */
#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "store/fixture.h"

namespace ostrel::store::testing {
namespace {

using std::chrono::hours;

base::Time at(int y, int mo, int d, int h) { return base::Time::Date(y, mo, d, h, 0, 0, 0, nullptr); }

class ProfileTest : public StoreTest {
 protected:
  void SetUp() override {
    // The base fixture goes first, since the next lines already use s().
    StoreTest::SetUp();
    acct = addAccount(s(), "me@example.com");
    f = setFolders(s(), acct,
                   {{"INBOX", "inbox"}, {"Sent", "sent"}, {"All", "all"}, {"Trash", "trash"}, {"Junk", "junk"}});
  }
  // A message in folder from → to, replying to inReplyTo when set.
  int64_t add(const std::string& folder, const std::string& msgID, base::Time date, const std::string& from,
              const std::string& to, const std::string& inReplyTo = "", bool seen = false,
              const std::string& name = "") {
    // uid rises across folders, so adding the same msgID twice gives two stored messages that can
    // be matched by message ID alone. A folder name not listed in SetUp does not fail here:
    // f[folder] inserts an empty Folder and the message takes its ID.
    auto m = message(acct, f[folder].ID, ++uid, msgID, "Asunto " + msgID, date);
    m.From = {name, from};
    m.To = {{"", to}};
    m.InReplyTo = inReplyTo;
    if (!inReplyTo.empty()) m.References = {inReplyTo};
    m.Seen = seen;
    return addOne(s(), m);
  }
  // The return type must stay void because ASSERT_TRUE returns without a value. It leaves this
  // helper but not the calling test, which carries on after a failed save.
  void body(int64_t id, std::string html, std::string listUnsubscribe = "") {
    store::Body b;
    b.MessageID = id;
    b.HTML = std::move(html);
    b.ListUnsubscribe = std::move(listUnsubscribe);
    auto st = s().SaveBody(b);
    ASSERT_TRUE(st) << st.error().Text();
  }
  int64_t acct = 0;
  uint32_t uid = 0;
  std::map<std::string, store::Folder> f;
};

// An address without mail is a normal answer, not an error, and the address comes back with the
// case it was asked in.
TEST_P(ProfileTest, NoMailGivesOnlyTheAddress) {
  auto p = s().ContactProfile("Nadie@acme.es", at(2026, 6, 15, 12));
  ASSERT_TRUE(p) << p.error().Text();
  EXPECT_EQ(p->Email, "Nadie@acme.es");
  EXPECT_EQ(p->Received + p->Sent + p->Threads, 0);
  EXPECT_TRUE(p->First.IsZero());
  EXPECT_TRUE(p->History.empty() && p->Links.empty() && p->Colleagues.empty());
}

TEST_P(ProfileTest, CorrespondentWithRepliesBothWays) {
  const std::string ana = "ana@acme.es";
  // One conversation: me, then Ana 1 h later, me 2 h later, Ana 3 h later.
  add("Sent", "<t1@x>", at(2026, 6, 1, 10), "me@example.com", ana);
  // The differently cased sender still counts as the same person. This name is older than the one
  // on t4, so it must not win.
  add("INBOX", "<t2@x>", at(2026, 6, 1, 11), "Ana@ACME.es", "me@example.com", "<t1@x>", true, "Ana Old");
  add("All", "<t2@x>", at(2026, 6, 1, 11), "ana@acme.es", "me@example.com", "<t1@x>");  // a copy
  // Sent at 13:00 in answer to the 11:00 message, the one sample behind MyReply.
  add("Sent", "<t3@x>", at(2026, 6, 1, 13), "me@example.com", ana, "<t2@x>");
  add("INBOX", "<t4@x>", at(2026, 6, 1, 16), ana, "me@example.com", "<t3@x>", false, "Ana García");
  // Another: her answer 31 days after mine is no reply time.
  add("Sent", "<u1@x>", at(2026, 4, 20, 10), "me@example.com", ana);
  add("INBOX", "<u2@x>", at(2026, 5, 21, 11), ana, "me@example.com", "<u1@x>", true);
  add("Trash", "<v1@x>", at(2025, 7, 3, 9), ana, "me@example.com");  // trash counts
  add("Junk", "<w1@x>", at(2026, 6, 2, 9), ana, "me@example.com");   // junk does not
  add("INBOX", "<old@x>", at(2025, 6, 10, 9), ana, "me@example.com");  // before the months shown

  auto p = s().ContactProfile(ana, at(2026, 6, 15, 12));
  ASSERT_TRUE(p) << p.error().Text();
  EXPECT_EQ(p->Name, "Ana García");
  // Received holds t2 once despite its copy, then t4, u2, v1 and old; sent holds t1, t3 and u1.
  // The t and u exchanges plus v1 and old on their own make the four threads.
  EXPECT_EQ(p->Received, 5);
  EXPECT_EQ(p->Sent, 3);
  EXPECT_EQ(p->Threads, 4);
  EXPECT_EQ(p->First, at(2025, 6, 10, 9));
  // The junk message is a day later, so counting it would move this date to 2 June.
  EXPECT_EQ(p->Last, at(2026, 6, 1, 16));
  // Slot 11 is the month of the time passed in and slot 0 lies eleven months earlier. Sent and
  // received mail add up together, so June has t1 to t4. The slots sum to 7 of the 8 messages, as
  // June 2025 falls just before slot 0.
  std::array<int64_t, 12> monthly{};
  monthly[0] = 1;   // July 2025
  monthly[9] = 1;   // April 2026
  monthly[10] = 1;  // May
  monthly[11] = 4;  // June
  EXPECT_EQ(p->Monthly, monthly);
  // With an even number of samples the upper middle one is taken, not the 2 h average.
  EXPECT_EQ(p->TheirReply, hours(3));  // median of 1 h and 3 h
  EXPECT_EQ(p->MyReply, hours(2));
  EXPECT_EQ(p->Accounts, std::vector<int64_t>{acct});
  // t2 and u2 are the read ones among five received: 2 / 5 = 40 %.
  EXPECT_EQ(p->ReadPercent, 40);
  EXPECT_DOUBLE_EQ(p->PerMonth, 3 / 3.0);
  ASSERT_EQ(p->Recent.size(), 4u);
  EXPECT_EQ(p->Recent[0].Date, at(2026, 6, 1, 16));
  EXPECT_TRUE(p->Recent[0].FromThem);
  // History joins both directions, 5 + 3, newest first, and reaches back further than Monthly
  // does.
  ASSERT_EQ(p->History.size(), 8u);
  EXPECT_EQ(p->History.back().Date, at(2025, 6, 10, 9));
  EXPECT_FALSE(p->List);
}

TEST_P(ProfileTest, ListDetectionAndColleagues) {
  const std::string news = "news@acme.es";
  std::vector<int64_t> ids;
  for (int i = 0; i < 10; ++i) {
    ids.push_back(add("INBOX", "<n" + std::to_string(i) + "@x>", at(2026, 5, 1 + i, 9), news, "me@example.com"));
  }
  // Six of the eight saved bodies carry the unsubscribe value; the last two messages get no body
  // and stay out of the base of 8.
  for (int i = 0; i < 6; ++i) body(ids[static_cast<size_t>(i)], "<p>hola</p>", "<mailto:baja@acme.es>");
  for (int i = 6; i < 8; ++i) body(ids[static_cast<size_t>(i)], "<p>hola</p>");
  // The first two share the exact domain acme.es whatever its case; a subdomain or another domain
  // does not count.
  for (auto c : {"bob@acme.es", "carla@ACME.es", "x@sub.acme.es", "ana@otra.es"}) {
    ASSERT_TRUE(s().SaveContact({c, "", 0, {}}));
  }
  auto p = s().ContactProfile(news, at(2026, 6, 15, 12));
  ASSERT_TRUE(p) << p.error().Text();
  EXPECT_TRUE(p->List);  // 6 × 2 > 8
  EXPECT_TRUE(p->Colleagues.empty());

  // One message sent to the address is enough to stop it being a list, and its colleagues then
  // appear.
  add("Sent", "<r@x>", at(2026, 6, 2, 9), "me@example.com", news);
  p = s().ContactProfile(news, at(2026, 6, 15, 12));
  ASSERT_TRUE(p);
  EXPECT_FALSE(p->List);
  std::set<std::string> got;
  for (auto& c : p->Colleagues) got.insert(c.Email);
  EXPECT_EQ(got, std::set<std::string>({"bob@acme.es", "carla@ACME.es"}));

  // A free-mail address has no organisation.
  add("INBOX", "<g@x>", at(2026, 6, 3, 9), "pepe@gmail.com", "me@example.com");
  // Same domain as pepe, so without the free-mail exception luis would be listed as a colleague.
  ASSERT_TRUE(s().SaveContact({"luis@gmail.com", "", 0, {}}));
  auto g = s().ContactProfile("pepe@gmail.com", at(2026, 6, 15, 12));
  ASSERT_TRUE(g);
  EXPECT_EQ(g->Received, 1);
  EXPECT_TRUE(g->Colleagues.empty());
}

TEST(GenericDomain, PublicServicesInAnyCase) {
  for (const char* d : {"gmail.com", "GMail.Com", "hotmail.es", "proton.me", "yandex.com"}) {
    EXPECT_TRUE(GenericDomain(d)) << d;
  }
  // The whole domain has to match: a known name as a prefix, under a subdomain or after a space is
  // not generic.
  for (const char* d : {"", "acme.es", "gmail.com.evil.es", "mail.gmail.com", "gmail", " gmail.com"}) {
    EXPECT_FALSE(GenericDomain(d)) << d;
  }
}

TEST_P(ProfileTest, LinksWithoutTrackingBoilerplateOrSignatureLinks) {
  const std::string lin = "lin@acme.es";
  // k runs on across calls, which keeps message IDs unique and dates rising. Calling with first =
  // 10 adds mail without links.
  auto messages = [&](int n, int first) {
    for (int i = 0; i < n; ++i) {
      int k = first + i;
      std::string html = "<p>x</p>";
      if (k == 0) {
        // The tracking parameter goes and the &amp; is decoded, leaving doc?id=7; both meeting
        // links must vanish from the answer.
        html += "<a href=\"https://example.org/doc?utm_source=mail&amp;id=7\">El documento</a>"
                "<a href=\"https://meet.google.com/abc-defg\">Reunión</a>"
                "<a href=\"https://us02web.zoom.us/j/1\">Zoom</a>";
      }
      if (k < 2) html += "<a href=\"https://twice.example.org/\">dos</a>";
      if (k < 3) html += "<a href=\"https://www.sig.example.org/\">firma</a>";
      int64_t id = add("INBOX", "<l" + std::to_string(k) + "@x>", at(2026, 1, 1 + k, 9), lin, "me@example.com");
      body(id, html);
    }
  };
  messages(10, 0);
  auto links = s().ContactLinks(lin, 0);
  ASSERT_TRUE(links) << links.error().Text();
  std::vector<std::string> urls;
  for (auto& l : *links) urls.push_back(l.URL);
  // 3 of 10 is a signature link (15 is not below 10); 2 of 10 is kept.
  EXPECT_EQ(urls, std::vector<std::string>({"https://twice.example.org/", "https://example.org/doc?id=7"}));
  ASSERT_EQ(links->size(), 2u);
  EXPECT_EQ((*links)[1].Text, "El documento");
  EXPECT_EQ((*links)[1].Host, "example.org");
  EXPECT_EQ((*links)[0].Date, at(2026, 1, 2, 9));  // the newest message showing it comes first

  // These bodies add no link, they only lower the share of the existing ones. The same call must
  // now give a different answer, so a result kept from before cannot be reused.
  messages(10, 10);
  links = s().ContactLinks(lin, 0);
  ASSERT_TRUE(links);
  bool sig = false;
  for (auto& l : *links) sig = sig || (l.Host == "sig.example.org");
  EXPECT_TRUE(sig);  // 3 of 20: 15 is below 20

  auto p = s().ContactProfile(lin, at(2026, 6, 15, 12));
  ASSERT_TRUE(p);
  EXPECT_EQ(p->Links.size(), links->size());
}

TEST_P(ProfileTest, AttachmentsAreTheirsWithoutInvitations) {
  auto withParts = [&](const std::string& msgID, const std::string& from, std::vector<mime::Part> parts) {
    int64_t id = add("INBOX", msgID, at(2026, 3, 1, 9), from, "me@example.com");
    store::Body b;
    b.MessageID = id;
    b.Text = "adjunto";
    b.Parts = std::move(parts);
    ASSERT_TRUE(s().SaveBody(b));
  };
  // Three of these are invitations, each by a different sign: the .ics extension, text/calendar,
  // or application/ics, the first and last in mixed case. A harmless name such as cal.txt does not
  // outweigh the type.
  withParts("<a1@x>", "Ana@acme.es",
            {{"2", "informe.pdf", "application/pdf", "", false, 100, ""},
             {"3", "Cita.ICS", "application/octet-stream", "", false, 10, ""},
             {"4", "evento", "text/calendar", "", false, 10, ""},
             {"5", "cal.txt", "Application/ICS", "", false, 10, ""}});
  withParts("<b1@x>", "bob@acme.es", {{"2", "otro.pdf", "application/pdf", "", false, 100, ""}});
  auto p = s().ContactProfile("ana@acme.es", at(2026, 6, 15, 12));
  ASSERT_TRUE(p) << p.error().Text();
  ASSERT_EQ(p->Attachments.size(), 1u);
  EXPECT_EQ(p->Attachments[0].Filename, "informe.pdf");
  EXPECT_EQ(p->Attachments[0].From.Email, "Ana@acme.es");
}

// Runs each TEST_P above once per value of kinds(); the plain TEST cases are not repeated.
INSTANTIATE_TEST_SUITE_P(Kinds, ProfileTest, ::testing::ValuesIn(kinds()));

TEST(ProfileFile, LinksAreCachedWhileTheBodiesStayTheSame) {
  // Declared before the store, so it is destroyed after it.
  TempDir dir;
  auto s = mustOpen(dir.file("mail.db"));
  ASSERT_TRUE(s);
  int64_t acct = addAccount(*s);
  auto f = setFolders(*s, acct, {{"INBOX", "inbox"}});
  auto m = message(acct, f["INBOX"].ID, 1, "<c@x>", "Hola", at(2026, 1, 1, 9));
  m.From = {"", "cache@acme.es"};
  int64_t id = addOne(*s, m);
  store::Body b;
  b.MessageID = id;
  b.HTML = "<a href=\"https://a.example.org/1\">uno</a><a href=\"https://a.example.org/2\">dos</a>";
  ASSERT_TRUE(s->SaveBody(b));
  // The body has two links, but the answer kept from this call covers a limit of 1.
  auto first = s->ContactLinks("cache@acme.es", 1);
  ASSERT_TRUE(first);
  ASSERT_EQ(first->size(), 1u);

  // Same length, so the fingerprint stays: a cached answer shows the old link.
  auto c = rawConn(dir.file("mail.db"));
  ASSERT_TRUE(c->exec("UPDATE bodies SET html = replace(html, '/1', '/9') WHERE message_id = ?", id));
  // The other case of the address must reach the same cached answer.
  auto again = s->ContactLinks("CACHE@acme.es", 1);
  ASSERT_TRUE(again);
  ASSERT_EQ(again->size(), 1u);
  EXPECT_EQ((*again)[0].URL, "https://a.example.org/1");
  // A larger limit than the cached one reads the bodies again.
  auto more = s->ContactLinks("cache@acme.es", 5);
  ASSERT_TRUE(more);
  ASSERT_EQ(more->size(), 2u);
  EXPECT_EQ((*more)[0].URL, "https://a.example.org/9");
}

// Bodies slow to read for links must not keep the store's readers: the link
// panel asked again and again, each ask holding a reader while it parsed, and
// lists, searches and the reader could not load meanwhile.
TEST(ProfileFile, LinksParseWithoutHoldingTheReaders) {
  TempDir dir;
  auto s = mustOpen(dir.file("mail.db"));
  ASSERT_TRUE(s);
  int64_t acct = addAccount(*s);
  auto f = setFolders(*s, acct, {{"INBOX", "inbox"}});
  std::string html;
  // 20,000 links in each of 25 bodies make 500,000 per ask. The work has to outlast the sleep
  // below by a good margin, because the final check expects no ask to have finished.
  for (int i = 0; i < 20000; i++) html += "<a href=\"https://a.example.org/" + std::to_string(i) + "\">l</a>";
  for (int i = 0; i < 25; i++) {
    auto m = message(acct, f["INBOX"].ID, static_cast<uint32_t>(i + 1), "<s" + std::to_string(i) + "@x>", "Hola",
                     at(2026, 1, 1, 9));
    m.From = {"", "slow@acme.es"};
    store::Body b;
    b.MessageID = addOne(*s, m);
    b.HTML = html;
    ASSERT_TRUE(s->SaveBody(b));
  }
  std::atomic<int> done{0};
  // jthread joins when destroyed, and this vector goes before done and s, so the threads end
  // before what they refer to, even when an ASSERT leaves early.
  std::vector<std::jthread> asks;
  for (int i = 0; i < 8; i++) {
    asks.emplace_back([&] {
      auto links = s->ContactLinks("slow@acme.es", 0);
      EXPECT_TRUE(links);
      done++;
    });
  }
  // Lets the asks get into their parsing; without the pause Folders could return before they had
  // started and prove nothing.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  auto folders = s->Folders(acct);
  ASSERT_TRUE(folders);
  EXPECT_EQ(done.load(), 0) << "a plain read waited for the link parsing";
}

}  // namespace
}  // namespace ostrel::store::testing
