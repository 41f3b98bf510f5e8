// The sidebar load, its outbox lines and sender choices, and the status and
// operations loads.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "app/data/mail_fixture.h"

namespace ostrel::data {
namespace {

using testing::MailTest;

// Builds an entry whose ID, subject and recipient are fixed, so the cases below differ only in
// status, error text and send time.
store::OutboxItem outboxItem(std::string status, std::string error, base::Time at) {
  store::OutboxItem o;
  o.ID = 4;
  o.Subject = "Presupuesto";
  o.To = "Ana <ana@ejemplo.es>";
  o.Status = std::move(status);
  o.Error = std::move(error);
  o.SendAt = at;
  return o;
}

TEST(DescribeOutbox, TextsAndActionsByStatus) {
  // Instants in UTC, shown in Madrid's time: 08:05Z in winter and 07:05Z
  // in summer are both 09:05 there.
  const base::Time feb = base::Time::Date(2026, 2, 3, 8, 5, 0, 0, base::Zone::UTC());
  const base::Time jul = base::Time::Date(2026, 7, 3, 7, 5, 0, 0, base::Zone::UTC());
  struct Case {
    std::string status, error;
    base::Time at;
    std::string detail, warning;
    bool retry, send, cancel, edit;
  };
  // The four flags are retry, send, cancel and edit. Only queued offers send, and only failed and
  // unconfirmed offer retry. An unconfirmed message may be retried or cancelled but not edited,
  // and one being sent offers nothing. A status the function does not know, here paused, gets the
  // text of a queued one but no actions.
  const Case cases[] = {
      {"queued", "", feb, "Para Ana <ana@ejemplo.es> · Se enviará el 03/02 a las 09:05", "", false, true, true, true},
      {"queued", "", jul, "Para Ana <ana@ejemplo.es> · Se enviará el 03/07 a las 09:05", "", false, true, true, true},
      {"failed", "535 credenciales no válidas", feb, "Para Ana <ana@ejemplo.es> · Falló: 535 credenciales no válidas",
       "", true, false, true, true},
      {"failed", "", feb, "Para Ana <ana@ejemplo.es> · Falló: ", "", true, false, true, true},
      {"sending", "", feb, "Para Ana <ana@ejemplo.es> · Enviando…", "", false, false, false, false},
      {"unconfirmed", "", feb, "Para Ana <ana@ejemplo.es> · Envío sin confirmar",
       "Revisa Enviados antes de reintentar.", true, false, true, false},
      {"paused", "", feb, "Para Ana <ana@ejemplo.es> · Se enviará el 03/02 a las 09:05", "", false, false, false, false},
  };
  for (const Case& c : cases) {
    model::OutboxDisplay d = describeOutbox(outboxItem(c.status, c.error, c.at));
    // The whole display is compared, so the ID, status and subject must be carried over along with
    // the text built from them.
    EXPECT_EQ(d, (model::OutboxDisplay{4, c.status, "Presupuesto", c.detail, c.warning, c.retry, c.send, c.cancel,
                                     c.edit}))
        << c.status << " " << d.Detail;
  }
}

store::Account acct(int64_t id, std::string email, std::string name) {
  store::Account a;
  a.ID = id;
  a.Email = std::move(email);
  a.DisplayName = std::move(name);
  return a;
}

// Leaves AccountID unset: ComposerSenders learns the owner from the key of the map the identity is
// filed under.
store::Identity ident(std::string email, std::string name) {
  store::Identity i;
  i.Email = std::move(email);
  i.Name = std::move(name);
  return i;
}

// Labels come out account by account, each account's own address first and then its identities.
// Address comparisons ignore case, but a label keeps the spelling that was stored.
TEST(ComposerSenders, LabelsAndSkippedIdentities) {
  // The second account's name is its own address. It must be shown once, bare, and not as an
  // address followed by itself in brackets.
  const std::vector<store::Account> accounts = {
      acct(1, "yo@ejemplo.es", "Yo Mismo"),
      acct(2, "trabajo@empresa.es", "trabajo@empresa.es"),
      acct(3, "casa@ejemplo.es", ""),
  };
  // Of the six identities of account 1, three survive: the alias, Ventas and Comercial. Two are
  // dropped because their address belongs to an account, their own or another, and one because its
  // label is already listed. With the three accounts and the blog identity that makes seven
  // labels.
  const std::map<int64_t, std::vector<store::Identity>> identities = {
      {1,
       {
           ident("alias@ejemplo.es", ""),         // takes the account's name
           ident("YO@Ejemplo.ES", "Otro"),         // the account's own address
           ident("Trabajo@EMPRESA.es", "Jefa"),    // another account's address
           ident("ventas@ejemplo.es", "Ventas"),
           ident("ventas@ejemplo.es", "Ventas"),   // the same label again
           ident("VENTAS@ejemplo.es", "Comercial"),  // the same address, another label
       }},
      {3, {ident("blog@ejemplo.es", "")}},  // no name on either side: the bare address
  };
  model::ComposerSenders s = ComposerSenders(accounts, identities);
  const std::vector<std::string> labels = {
      "Yo Mismo <yo@ejemplo.es>", "Yo Mismo <alias@ejemplo.es>", "Ventas <ventas@ejemplo.es>",
      "Comercial <VENTAS@ejemplo.es>", "trabajo@empresa.es", "casa@ejemplo.es", "blog@ejemplo.es",
  };
  EXPECT_EQ(s.Labels, labels);
  // Equal sizes mean that no two labels are the same, since Emails is keyed by label. A repeated
  // label could not be turned back into one address.
  EXPECT_EQ(s.Emails.size(), labels.size());
  EXPECT_EQ(s.Emails.at("Comercial <VENTAS@ejemplo.es>"), "VENTAS@ejemplo.es");
  EXPECT_EQ(s.Emails.at("Yo Mismo <alias@ejemplo.es>"), "alias@ejemplo.es");
  // Keys here are in lower case, so a lookup does not depend on how the address was written.
  // Ventas and Comercial share one address, so the seven labels give six entries.
  const std::map<std::string, std::string> byAddress = {
      {"yo@ejemplo.es", "Yo Mismo <yo@ejemplo.es>"},
      {"alias@ejemplo.es", "Yo Mismo <alias@ejemplo.es>"},
      {"ventas@ejemplo.es", "Comercial <VENTAS@ejemplo.es>"},  // the later label
      {"trabajo@empresa.es", "trabajo@empresa.es"},
      {"casa@ejemplo.es", "casa@ejemplo.es"},
      {"blog@ejemplo.es", "blog@ejemplo.es"},
  };
  EXPECT_EQ(s.ByAddress, byAddress);
}

using SidebarLoad = MailTest;

// Fills one store with something of each kind the sidebar shows and checks a single load of it.
// Three accounts cover the uneven cases: one with several folders, one with a single folder and an
// identity, and one with neither.
TEST_F(SidebarLoad, OnePassOverTheStore) {
  store::Account a = account("yo@ejemplo.es", "Yo");
  store::Account b = account("otra@ejemplo.es");
  // Added through the store helper and not the fixture's account, which gives its accounts a
  // folder; this one must have none.
  const int64_t bare = store::testing::addAccount(*mail.Store, "sin-carpetas@ejemplo.es");
  // Given with the plain folder in the middle. The load must list Enviados, which has a role,
  // before Archivo, which has none.
  store::testing::setFolders(*mail.Store, a.ID, {{"INBOX", "inbox"}, {"Archivo", ""}, {"Enviados", "sent"}});

  store::Identity i;
  i.AccountID = b.ID;
  i.Email = "alias@ejemplo.es";
  ASSERT_TRUE(mail.Store->SaveIdentity(i));
  store::Tag t;
  t.Name = "Viajes";
  t.Color = "#ff0000";
  ASSERT_TRUE(mail.Store->SaveTag(t));
  store::Filter f;
  f.Name = "Banco";
  f.Conditions = {{"from", "banco"}};
  ASSERT_TRUE(mail.Store->SaveFilter(f));

  store::Message m = store::testing::message(0, 0, 0, "");
  m.From = {"Ana", "ana@ejemplo.es"};
  put(a.ID, m);

  // Queued out of order; the sent one is never listed.
  auto queue = [&](const char* subject, base::Time at, std::string_view status) {
    store::OutboxItem o;
    o.AccountID = a.ID;
    o.Subject = subject;
    o.To = "ana@ejemplo.es";
    o.Recipients = {"ana@ejemplo.es"};
    o.SendAt = at;
    auto id = mail.Store->QueueOutgoing(o);
    EXPECT_TRUE(id) << id.error().Text();
    if (status != store::OutboxQueued) {
      EXPECT_TRUE(mail.Store->SetOutboxStatus(*id, status, ""));
    }
    return *id;
  };
  // Entered as 9, 1 and 2 March. The load has to order by send time, so the failed one of the 2nd
  // comes before the queued one of the 9th.
  const int64_t later = queue("Luego", store::testing::day(2026, 3, 9), store::OutboxQueued);
  queue("Enviado", store::testing::day(2026, 3, 1), store::OutboxSent);
  const int64_t sooner = queue("Antes", store::testing::day(2026, 3, 2), store::OutboxFailed);

  // Covers the three cases of the per-account switch: off for b, a wrongly capitalised On for the
  // bare account, and nothing stored for a. Only the last counts as on.
  ASSERT_TRUE(mail.Store->SetSetting(NotifyAccountKey(b.ID), "off"));
  ASSERT_TRUE(mail.Store->SetSetting(NotifyAccountKey(bare), "On"));

  auto s = mail.Sidebar({});
  ASSERT_TRUE(s) << s.error().Text();
  // Accounts come back in the order they were added, and one without folders is still listed here.
  ASSERT_EQ(s->Accounts.size(), 3u);
  EXPECT_EQ(s->Accounts[0].ID, a.ID);
  EXPECT_EQ(s->Accounts[2].ID, bare);

  ASSERT_EQ(s->Folders.size(), 2u) << "an account without folders has no entry";
  std::vector<std::string> paths;
  for (const auto& fo : s->Folders.at(a.ID)) paths.push_back(fo.Path);
  EXPECT_EQ(paths, (std::vector<std::string>{"INBOX", "Enviados", "Archivo"}));
  // Only the account with the changed folder list has three; this one keeps the single folder it
  // was created with.
  EXPECT_EQ(s->Folders.at(b.ID).size(), 1u);
  EXPECT_EQ(s->Folders.at(a.ID)[0].Unread, 1);

  // One unread message was put in account a, and it must be counted both in its folder and in the
  // total of the account.
  EXPECT_EQ(s->Counts.AccountUnread.at(a.ID), 1);
  ASSERT_EQ(s->Tags.size(), 1u);
  EXPECT_EQ(s->Tags[0].Name, "Viajes");
  ASSERT_EQ(s->Filters.size(), 1u);
  EXPECT_EQ(s->Filters[0].Name, "Banco");

  ASSERT_EQ(s->Identities.size(), 1u) << "accounts without identities have no entry";
  EXPECT_EQ(s->Identities.at(b.ID)[0].Email, "alias@ejemplo.es");
  // The bare account is a possible sender too. The alias belongs to an account without a name, so
  // neither gives it one and its label is just the address.
  EXPECT_EQ(s->ComposerSenders.Labels,
            (std::vector<std::string>{"Yo <yo@ejemplo.es>", "otra@ejemplo.es", "alias@ejemplo.es",
                                      "sin-carpetas@ejemplo.es"}));

  ASSERT_EQ(s->Outbox.size(), 2u);
  EXPECT_EQ(s->Outbox[0].ID, sooner);
  EXPECT_EQ(s->Outbox[0].Detail, "Para ana@ejemplo.es · Falló: ");
  EXPECT_EQ(s->Outbox[1].ID, later);
  EXPECT_TRUE(s->Outbox[1].Send);

  // Each account has an entry, also the one with nothing stored, so a reader of this map need not
  // know the default.
  const std::map<int64_t, bool> notify = {{a.ID, true}, {b.ID, false}, {bare, false}};
  EXPECT_EQ(s->NotifyAccounts, notify);
  EXPECT_TRUE(s->Status.empty()) << "no worker runs";
}

// One read that fails makes the whole load fail. Unlike AccountDetails, Sidebar gives no partial
// result, and the error text names the table concerned.
TEST_F(SidebarLoad, AFailingReadEndsTheLoad) {
  account("yo@ejemplo.es");
  breakTable("tags");
  auto s = mail.Sidebar({});
  ASSERT_FALSE(s);
  EXPECT_NE(s.error().Text().find("tags"), std::string::npos) << s.error().Text();

  // A closed store must remain recognisable through base::Is, so a caller can tell it from a
  // broken table without looking at the text.
  ASSERT_TRUE(mail.Store->Close());
  auto closed = mail.Sidebar({});
  ASSERT_FALSE(closed);
  EXPECT_TRUE(base::Is(closed.error(), store::ErrClosed)) << closed.error().Text();
}

// Operations takes a function that supplies the log lines and returns the load itself. Errors come
// from the engine, in the order they were recorded and with their account.
TEST_F(SidebarLoad, OperationsFromTheEngineAndTheLog) {
  mail.Engine->recordError(3, base::Error("mover: sin conexión"));
  mail.Engine->recordError(0, base::Error("enviar «Hola»: 550"));
  int snapshots = 0;
  // The lambda holds snapshots by reference, so the returned load may only be used while this
  // test's variable exists.
  auto load = mail.Operations([&] {
    ++snapshots;
    return std::vector<std::string>{"2026/03/01 10:00:00 inicio", "2026/03/01 10:00:01 listo"};
  });
  EXPECT_EQ(snapshots, 0) << "the log is read by the load, not when it is made";
  auto o = load({}, {});
  ASSERT_TRUE(o);
  EXPECT_EQ(snapshots, 1);
  EXPECT_EQ(o->Log.size(), 2u);
  ASSERT_EQ(o->Errors.size(), 2u);
  EXPECT_EQ(o->Errors[0].AccountID, 3);
  EXPECT_EQ(o->Errors[0].Text, "mover: sin conexión");
  EXPECT_EQ(o->Errors[1].Text, "enviar «Hola»: 550");
  EXPECT_TRUE(o->Status.empty());

  auto status = mail.MailStatus({});
  ASSERT_TRUE(status);
  EXPECT_TRUE(status->empty());
}

// Coverage compares the messages of an account with those that have a stored body: two messages
// and one saved body give 1 of 2.
TEST_F(SidebarLoad, OfflineCoverageFromTheEngine) {
  store::Account a = account("yo@ejemplo.es");
  store::Message fetched = put(a.ID, store::testing::message(0, 0, 0, ""));
  put(a.ID, store::testing::message(0, 0, 0, ""));
  store::Body b;
  b.MessageID = fetched.ID;
  b.Text = "Hola";
  ASSERT_TRUE(mail.Store->SaveBody(b));

  // The setting is rewritten between calls and the same fixture asked again, so Offline must read
  // it on each call. The range changes only Kept, which is true for all and false for newest; the
  // counts stay at 1 and 2.
  for (const char* range : {"newest", "all"}) {
    ASSERT_TRUE(mail.Store->SetSetting("offline", range));
    auto got = mail.Offline({});
    ASSERT_TRUE(got) << got.error().Text();
    ASSERT_EQ(got->size(), 1u) << range;
    const engine::OfflineStatus& s = got->at(a.ID);
    EXPECT_EQ(s.Fetched, 1) << range;
    EXPECT_EQ(s.Total, 2) << range;
    EXPECT_EQ(s.Kept, std::string(range) == "all") << range;
    EXPECT_FALSE(s.Paused) << range;
  }

  // The counts need the messages table, so breaking it must give an error and not an empty or zero
  // coverage.
  breakTable("messages");
  auto failed = mail.Offline({});
  ASSERT_FALSE(failed);
  EXPECT_NE(failed.error().Text().find("messages"), std::string::npos) << failed.error().Text();
}

}  // namespace
}  // namespace ostrel::data
