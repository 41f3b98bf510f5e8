// The contact panel's texts and model, and its load over a store.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/data/mail_fixture.h"
#include "app/data/profile.h"

namespace ostrel::data {
namespace {

using std::chrono::hours;
using std::chrono::minutes;
using std::chrono::seconds;

// Times are built in base::Zone::Local(), so the labels below follow the zone of the process. The
// noon default keeps a case that gives just a date well away from midnight, where it could slip
// into a neighbouring day.
base::Time madrid(int y, int m, int d, int h = 12, int min = 0) {
  return base::Time::Date(y, m, d, h, min, 0, 0, base::Zone::Local());
}

TEST(ProfileTexts, CountGroupsThousands) {
  // Dots group the thousands, and the singular is for exactly 1: 0 takes the plural. 999 and 1000
  // sit on either side of the first dot.
  const std::pair<int64_t, std::string> cases[] = {
      {0, "0 correos"},         {1, "1 correo"},          {25, "25 correos"},
      {999, "999 correos"},     {1000, "1.000 correos"},  {1234, "1.234 correos"},
      {1234567, "1.234.567 correos"},
  };
  for (const auto& [n, text] : cases) EXPECT_EQ(Count(n), text) << n;
}

TEST(ProfileTexts, ReplyLabels) {
  // Anything under a minute, even a negative length, reads as 1 min. Minutes are cut, so 59 min 59
  // s stays 59 min, but hours and days go to the nearest, halves up: 89 minutes is 1 h and 90 is 2
  // h; 59 hours is 2 días and 60, or 2.5 days, is 3. The switch to days looks at the unrounded
  // length, so 47 h 40 min reads 48 h.
  const std::pair<base::Duration, std::string> cases[] = {
      {seconds(-5), "1 min"},
      {seconds(30), "1 min"},
      {minutes(59) + seconds(59), "59 min"},
      {hours(1), "1 h"},
      {minutes(90), "2 h"},
      {minutes(89), "1 h"},
      {hours(47) + minutes(40), "48 h"},
      {hours(48), "2 días"},
      {hours(59), "2 días"},
      {hours(60), "3 días"},
  };
  for (const auto& [d, text] : cases) {
    EXPECT_EQ(replyLabel(d), text) << std::chrono::duration_cast<seconds>(d).count() << " s";
  }
}

TEST(ProfileTexts, DayLabelsCountCalendarDays) {
  const base::Time now = madrid(2026, 5, 15, 10);
  struct Case {
    base::Time t, now;
    std::string text;
  };
  // What counts is the change of date, not the hours passed: 23:59 on the 14th is already ayer at
  // ten the next morning. A later date reads hoy instead of a negative count. 29 days are still
  // given as days; the 45-day row has the date and months, and the 400-day row has years.
  const Case cases[] = {
      {madrid(2026, 5, 15, 0, 1), now, "hoy"},
      {madrid(2026, 5, 16, 9), now, "hoy"},  // later than now
      {madrid(2026, 5, 14, 23, 59), now, "ayer"},
      {madrid(2026, 5, 13, 11), now, "hace 2 días"},
      {madrid(2026, 4, 16), now, "hace 29 días"},
      {madrid(2026, 3, 31), now, "31 mar 2026 · hace 1 mes"},    // 45 days
      {madrid(2026, 2, 4), now, "4 feb 2026 · hace 3 meses"},     // 100 days
      {madrid(2025, 4, 10), now, "10 abr 2025 · hace 1 año"},     // 400 days
      {madrid(2024, 3, 6), now, "6 mar 2024 · hace 2 años"},      // 800 days
      // Across the spring clock change only 47 hours pass between the
      // starts of the two days, yet they are two days apart.
      {madrid(2026, 3, 28, 23), madrid(2026, 3, 30, 0, 30), "hace 2 días"},
  };
  for (const Case& c : cases) EXPECT_EQ(dayLabel(c.t, c.now), c.text) << c.t.Format("2006-01-02 15:04");
}

TEST(ProfileTexts, PersonDomains) {
  struct Case {
    std::string name, email, display, domain;
  };
  // The domain keeps the spelling of the address, but gmail.com is recognised in any case and
  // gives an empty domain, as does an address without an at sign. With no name, the address is
  // what gets displayed.
  const Case cases[] = {
      {"Ana", "ana@Acme.ES", "Ana", "Acme.ES"},
      {"", "ana@acme.es", "ana@acme.es", "acme.es"},
      {"Ana", "ana@GMAIL.com", "Ana", ""},
      {"Lista", "sin-arroba", "Lista", ""},
  };
  for (const Case& c : cases) {
    model::Person p = Person(c.name, c.email);
    EXPECT_EQ(p, (model::Person{c.name, c.email, c.display, c.domain, false})) << c.email;
  }
}

store::ContactThread thread(int64_t id, std::string subject, base::Time date, bool fromThem) {
  return {id, std::move(subject), date, fromThem};
}

TEST(BuildProfile, PersonWithOneReceivedMessage) {
  const base::Time now = madrid(2026, 5, 15, 10);
  store::ContactProfile p;
  p.Email = "ANA@acme.es";  // the store's spelling; the panel keeps the requested one
  p.Name = "Ana";
  p.Received = 1;
  p.Threads = 1;
  p.First = p.Last = madrid(2026, 5, 13);
  // Slot 11 is the current month and slot 0 the one eleven months before it.
  p.Monthly[11] = 1;
  model::Profile v = BuildProfile(p, "ana@acme.es", now);
  EXPECT_EQ(v.Person, (model::Person{"Ana", "ana@acme.es", "Ana", "acme.es", false}));
  EXPECT_FALSE(v.Empty);
  // The order matters, because the panel shows these as a list. Without reply times there are just
  // these five rows, while a zero count such as Le has escrito still gets its row.
  EXPECT_EQ(v.Stats, (std::vector<model::ContactStat>{{"Primer contacto", "hace 2 días"},
                                                      {"Último contacto", "hace 2 días"},
                                                      {"Te ha escrito", "1 correo"},
                                                      {"Le has escrito", "0 correos"},
                                                      {"Conversaciones", "1"}}));
  EXPECT_EQ(v.ColleaguesTitle, "TAMBIÉN DE ACME.ES");

  // Each reply time set here adds a row at the end, theirs before mine, which takes the list from
  // five to seven.
  p.TheirReply = minutes(90);
  p.MyReply = hours(60);
  v = BuildProfile(p, "ana@acme.es", now);
  // This has to stop the test on failure, since the next lines index rows 5 and 6.
  ASSERT_EQ(v.Stats.size(), 7u);
  EXPECT_EQ(v.Stats[5], (model::ContactStat{"Suele responder en", "2 h"}));
  EXPECT_EQ(v.Stats[6], (model::ContactStat{"Sueles responder en", "3 días"}));
}

TEST(BuildProfile, ListRates) {
  const base::Time now = madrid(2026, 5, 15, 10);
  // Zero and anything between zero and one have their own wording; from one up the rate is rounded
  // to the nearest whole number, so 2.67 gives 3 and 2.4 gives 2.
  const std::pair<double, std::string> cases[] = {
      {0, "Ninguno en 3 meses"}, {0.4, "Menos de uno al mes"}, {1, "Unos 1 al mes"},
      {2.67, "Unos 3 al mes"},   {2.4, "Unos 2 al mes"},
  };
  for (const auto& [rate, text] : cases) {
    store::ContactProfile p;
    p.List = true;
    p.PerMonth = rate;
    p.Received = 1234567;
    p.ReadPercent = 40;
    p.First = madrid(2026, 5, 14);
    model::Profile v = BuildProfile(p, "boletin@tienda.es", now);
    // A list gets its own four rows in place of the contact rows, and Desde takes the day label of
    // First: 14 May seen from 15 May is ayer.
    EXPECT_EQ(v.Stats, (std::vector<model::ContactStat>{{"Recibes", text},
                                                        {"En total", "1.234.567 correos"},
                                                        {"Lees", "40 %"},
                                                        {"Desde", "ayer"}}))
        << rate;
  }
}

TEST(BuildProfile, ActivityBars) {
  const base::Time now = madrid(2026, 2, 10);
  store::ContactProfile p;
  // With nothing exchanged the profile is marked empty but still has its twelve bars, each at the
  // minimum height of 2 so that the row of months stays visible.
  model::Profile v = BuildProfile(p, "nadie@acme.es", now);
  EXPECT_TRUE(v.Empty);
  ASSERT_EQ(v.Activity.size(), 12u);
  for (const model::ContactBar& b : v.Activity) {
    EXPECT_EQ(b.Height, 2.0f);
    EXPECT_TRUE(b.Empty);
    EXPECT_TRUE(b.Tooltip.ends_with(": 0 correos")) << b.Tooltip;
  }
  // The twelve months end with the current one, back across the new year.
  EXPECT_EQ(v.Activity[0].Tooltip, "mar 2025: 0 correos");
  EXPECT_EQ(v.Activity[10].Tooltip, "ene 2026: 0 correos");
  EXPECT_EQ(v.FirstMonth, "mar");
  EXPECT_EQ(v.LastMonth, "feb");

  // Heights are in proportion to the busiest month, which gets 36: with a peak of 8, a count of 2
  // gives 36 * 2 / 8 = 9 and a count of 1 gives 4.5.
  p.Monthly[11] = 8;
  p.Monthly[10] = 2;
  p.Monthly[0] = 1;
  v = BuildProfile(p, "nadie@acme.es", now);
  EXPECT_EQ(v.Activity[11].Height, 36.0f);
  EXPECT_EQ(v.Activity[10].Height, 9.0f);
  EXPECT_EQ(v.Activity[0].Height, 4.5f);
  EXPECT_EQ(v.Activity[11].Tooltip, "feb 2026: 8 correos");
  EXPECT_FALSE(v.Activity[0].Empty);
  // A month without mail keeps the minimum height even when others have some.
  EXPECT_EQ(v.Activity[1].Height, 2.0f);
}

TEST(BuildProfile, HistoryFilesAndLinks) {
  const base::Time now = madrid(2026, 5, 15, 18);
  store::ContactProfile p;
  p.Received = 3;
  p.Sent = 2;
  // Newest first, with thread 1 twice on the same day and another thread between. Entries are not
  // merged by thread, so both stay as rows of their own.
  p.History = {thread(1, "Uno", madrid(2026, 5, 15, 17), true), thread(2, "", madrid(2026, 5, 15, 12), false),
               thread(1, "Uno", madrid(2026, 5, 15, 9, 5), true), thread(3, "Tres", madrid(2026, 5, 14, 20), true),
               thread(3, "Tres", madrid(2026, 5, 14, 8), false)};
  p.Recent = {p.History[0], p.History[1]};
  store::AttachmentInfo a;
  a.MessageID = 812;
  a.PartID = "2";
  a.Filename = "plano.pdf";
  a.ContentType = "application/pdf";
  a.Size = 1234;
  a.Subject = "Planos";
  a.Date = madrid(2026, 5, 15, 9, 5);
  p.Attachments = {a};
  p.Links = {{"https://acme.es/informe", "", "acme.es", madrid(2026, 5, 15, 9, 5), 5, 1, "Uno"},
             {"http://acme.es/a", "", "acme.es", madrid(2026, 5, 15, 9, 5), 5, 1, "Uno"},
             {"https://www.acme.es/b", "El informe", "acme.es", madrid(2026, 5, 14, 9, 5), 6, 3, "Tres"},
             {"ftp://acme.es/c", "", "acme.es", madrid(2026, 5, 14, 9, 5), 6, 3, "Tres"}};
  model::Profile v = BuildProfile(p, "ana@acme.es", now);

  // Here 3 received plus 2 sent equals the five history entries; the day headers added below are
  // not counted.
  EXPECT_EQ(v.HistoryTab, "Historial (5)");
  EXPECT_EQ(v.FilesTab, "Archivos (1)");
  std::vector<std::string> shape;
  // History mixes day headers and entries in one list, and a non-empty Header tells them apart.
  // The "# " mark lets one vector of strings check both kinds and their order.
  for (const model::ContactThread& t : v.History) shape.push_back(t.Header.empty() ? t.Title : "# " + t.Header);
  EXPECT_EQ(shape, (std::vector<std::string>{"# Hoy", "Uno", "(sin asunto)", "Uno", "# Ayer", "Tres", "Tres"}));
  EXPECT_EQ(v.History[0], model::ContactThread{.Header = "Hoy"});
  // The original empty subject is kept beside the title shown in its place. Today's entries show
  // the bare time, and the false from the store turns the wording into Le escribiste.
  EXPECT_EQ(v.History[2], (model::ContactThread{2, "", "(sin asunto)", "", "12:00", "Le escribiste · 12:00", false}));
  EXPECT_EQ(v.History[3].Recent, "Te escribió · 09:05");
  ASSERT_EQ(v.Recent.size(), 2u);
  // Recent holds the same rows without headers, so its first one matches History[1], the row after
  // the Hoy header.
  EXPECT_EQ(v.Recent[0], v.History[1]);

  ASSERT_EQ(v.Files.size(), 1u);
  // The id joins message and part, 812 and 2, because a part number alone repeats between
  // messages. 1234 bytes read as 1.2 kB.
  EXPECT_EQ(v.Files[0],
            (model::ContactFile{"file-812/2", "plano.pdf", "Planos", "1.2 kB", "09:05 · 1.2 kB", "application/pdf", 0}));

  std::vector<std::string> titles;
  for (const model::ContactLink& l : v.Links) titles.push_back(l.Title);
  EXPECT_EQ(titles, (std::vector<std::string>{"acme.es/informe", "acme.es/a", "El informe", "ftp://acme.es/c"}));
  EXPECT_EQ(v.Links[2].Tooltip, "https://www.acme.es/b\nTres");
  // 14 May 2026 is a Thursday, and a date before today puts the weekday ahead of the time.
  EXPECT_EQ(v.Links[2].Detail, "acme.es · jue 09:05");
  EXPECT_EQ(v.Links[2].ThreadID, 3);
}

TEST(BuildProfile, AddressWithoutAt) {
  store::ContactProfile p;
  // Colleagues go through the same rules as the contact: a missing name shows the address, and a
  // gmail.com address has no domain.
  p.Colleagues = {{"luis@acme.es", "Luis", 3, {}}, {"eva@gmail.com", "", 1, {}}};
  model::Profile v = BuildProfile(p, "sin-arroba", madrid(2026, 5, 15));
  EXPECT_EQ(v.Person.Domain, "");
  EXPECT_EQ(v.ColleaguesTitle, "TAMBIÉN DE ");
  EXPECT_EQ(v.Colleagues, (std::vector<model::Person>{{"Luis", "luis@acme.es", "Luis", "acme.es", false},
                                                      {"", "eva@gmail.com", "eva@gmail.com", "", false}}));
}

class ProfileLoad : public testing::MailTest {};

TEST_F(ProfileLoad, FromTheStore) {
  const base::Time now = madrid(2026, 5, 15, 10);
  base::FakeWallClock clock(now);
  // The load takes its present moment from this clock, which is why a message of 14 May falls
  // under Ayer whenever the test runs.
  mail.Clock = &clock;
  store::Account me = account("yo@ejemplo.es");
  store::Message m;
  m.Subject = "Presupuesto";
  m.From = {"Ana Pérez", "ana@acme.es"};
  m.To = {{"", "yo@ejemplo.es"}};
  m.Date = madrid(2026, 5, 14, 9, 30);
  put(me.ID, m);

  auto r = mail.ContactProfile({}, "Ana@Acme.es");
  ASSERT_TRUE(r) << r.error().Text();
  ASSERT_TRUE(r->Raw && r->View);
  EXPECT_EQ(r->Raw->Received, 1);
  EXPECT_EQ(r->View->Person, (model::Person{"Ana Pérez", "Ana@Acme.es", "Ana Pérez", "Acme.es", false}));
  // One message makes two rows: its day header and the entry itself.
  ASSERT_EQ(r->View->History.size(), 2u);
  EXPECT_EQ(r->View->History[0].Header, "Ayer");
  EXPECT_EQ(r->View->History[1].Recent, "Te escribió · jue 09:30");

  // A store failure must come back as an error, not as an empty profile. This goes last because
  // the table is of no use afterwards.
  breakTable("messages");
  EXPECT_FALSE(mail.ContactProfile({}, "ana@acme.es"));
}

}  // namespace
}  // namespace ostrel::data
