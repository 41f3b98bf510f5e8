// The explore section's rows and its word search.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "app/data/mail_fixture.h"

namespace ostrel::data {
namespace {

using Explore = testing::MailTest;

TEST(ExploreHits, RowsOfTheStoreHits) {
  auto hit = [](std::string subject, mime::Address from, base::Time date, std::string fragment) {
    store::ExploreHit h;
    h.Message.ThreadID = 42;
    h.Message.Subject = std::move(subject);
    h.Message.From = std::move(from);
    h.Message.Date = date;
    h.Fragment = std::move(fragment);
    return h;
  };
  // 23:30 UTC on the 4th is already the 5th in Madrid.
  const base::Time lateUTC = base::Time::Date(2026, 1, 4, 23, 30, 0, 0, base::Zone::UTC());
  const base::Time summer = base::Time::Date(2025, 7, 31, 22, 30, 0, 0, base::Zone::UTC());
  auto rows = exploreHits({
      hit("Factura", {"Ana", "ana@ejemplo.es"}, lateUTC, "la factura de enero"),
      hit("", {"", "luis@ejemplo.es"}, summer, ""),
  });
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0], (model::ExploreHit{42, "Factura", "Ana", "05/01/2026", "la factura de enero"}));
  EXPECT_EQ(rows[1], (model::ExploreHit{42, "(Sin asunto)", "luis@ejemplo.es", "01/08/2025", ""}));
  EXPECT_TRUE(exploreHits({}).empty());
}

TEST_F(Explore, WordSearchUnderTheFilters) {
  store::Account a = account("yo@ejemplo.es");
  store::Account b = account("otra@ejemplo.es");
  auto msg = [&](int64_t acc, std::string subject, std::string fromEmail) {
    store::Message m = store::testing::message(0, 0, 0, "");
    m.Subject = std::move(subject);
    m.From = {"", std::move(fromEmail)};
    return put(acc, m);
  };
  store::Message luz = msg(a.ID, "Factura de la luz", "luz@compania.es");
  store::Message agua = msg(b.ID, "Factura del agua", "agua@ejemplo.es");
  msg(a.ID, "Cena del viernes", "ana@ejemplo.es");

  auto threads = [](const std::vector<model::ExploreHit>& hits) {
    std::vector<int64_t> ids;
    for (const auto& h : hits) ids.push_back(h.ThreadID);
    std::sort(ids.begin(), ids.end());
    return ids;
  };
  struct Case {
    const char* what;
    ExploreKey key;
    std::vector<int64_t> want;
  };
  std::vector<int64_t> both = {luz.ThreadID, agua.ThreadID};
  std::sort(both.begin(), both.end());
  const Case cases[] = {
      {"every account", {"factura", {}}, both},
      {"one account", {"factura", {a.ID, "", {}}}, {luz.ThreadID}},
      {"a sender", {"factura", {0, "agua@", {}}}, {agua.ThreadID}},
      {"a prefix", {"fact", {}}, both},
      {"no text terms", {"   ", {}}, {}},
      {"empty", {"", {}}, {}},
  };
  for (const Case& c : cases) {
    auto got = mail.ExploreText({}, c.key);
    ASSERT_TRUE(got) << c.what << ": " << got.error().Text();
    EXPECT_EQ(threads(*got), c.want) << c.what;
  }
  auto one = mail.ExploreText({}, {"luz", {}});
  ASSERT_TRUE(one);
  ASSERT_EQ(one->size(), 1u);
  EXPECT_EQ((*one)[0].Subject, "Factura de la luz");
  EXPECT_EQ((*one)[0].Sender, "luz@compania.es");

  auto [ended, cancel] = base::WithCancel(base::Context());
  cancel();
  EXPECT_FALSE(mail.ExploreText(ended, {"factura", {}}));
}

}  // namespace
}  // namespace ostrel::data
