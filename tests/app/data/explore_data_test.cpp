// The explore section's rows and its word search.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "app/data/mail_fixture.h"
#include "embed/client.h"
#include "embed/double_vectors.h"
#include "embed/runtime_fixture.h"

namespace ostrel::data {
namespace {

using Explore = testing::MailTest;

// Covers what the explore section shows: hits from the store turned into display rows, a search by
// words, a search by meaning and the indexing status. The first and third tests call plain
// functions with built values; the others go through mail over a filled store. Search by meaning
// turns the question into a vector and compares it with stored ones, so those tests use a fixture
// with a runtime and save vectors next to their messages. Results are compared as sorted thread
// IDs, which leaves ranking unchecked.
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
  // Summer time adds two hours, making this 00:30 on 1 August.
  const base::Time summer = base::Time::Date(2025, 7, 31, 22, 30, 0, 0, base::Zone::UTC());
  auto rows = exploreHits({
      hit("Factura", {"Ana", "ana@ejemplo.es"}, lateUTC, "la factura de enero"),
      hit("", {"", "luis@ejemplo.es"}, summer, ""),
  });
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0], (model::ExploreHit{42, "Factura", "Ana", "05/01/2026", "la factura de enero"}));
  // An empty subject gets a placeholder and a sender without a name is shown by address.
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
    // The stored copy is returned because the expectations need the thread ID it was given.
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
  // An account of 0 in the filter means every account, and a sender can be given by part of the
  // address. Text with no words in it yields an empty list, not an error.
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

  // A canceled context must give an error, which a caller can tell from a search that found
  // nothing.
  auto [ended, cancel] = base::WithCancel(base::Context());
  cancel();
  EXPECT_FALSE(mail.ExploreText(ended, {"factura", {}}));
}

TEST(ExploreStatus, FromTheEngineAndTheSetting) {
  engine::EmbeddingModelStatus m;
  m.Model = "Q4";
  m.Installed = true;
  m.Activated = true;
  m.Bytes = 1234;
  engine::EmbeddingStatus s;
  s.Done = 40;
  s.Total = 90;
  s.Ready = s.More = s.OnBattery = true;
  // 23:30 UTC on 4 January is the 5th in Madrid; 22:30 UTC on 31 July is 1 August.
  const int64_t jan5 = base::Time::Date(2026, 1, 4, 23, 30, 0, 0, base::Zone::UTC()).Unix();
  const int64_t aug1 = base::Time::Date(2025, 7, 31, 22, 30, 0, 0, base::Zone::UTC()).Unix();
  struct Case {
    std::string setting;
    int64_t from, to;
    bool enabled, paused;
    std::string coverage;
  };
  // The setting is matched exactly: "on" enables, "paused" pauses, and anything else, "On"
  // included, does neither. Coverage needs both ends, since 0 means unset, and does not depend on
  // the setting: the paused case still shows its range.
  const Case cases[] = {
      {"on", aug1, jan5, true, false, "Tramo indexado del 01/08/2025 al 05/01/2026"},
      {"paused", aug1, jan5, false, true, "Tramo indexado del 01/08/2025 al 05/01/2026"},
      {"", 0, 0, false, false, ""},
      {"On", aug1, 0, false, false, ""},
      {"on", 0, jan5, true, false, ""},
  };
  for (const Case& c : cases) {
    s.From = c.from;
    s.To = c.to;
    model::ExploreStatus got = exploreStatus(c.setting, m, s, true);
    EXPECT_EQ(got.Model, (model::ExploreModel{"Q4", true, false, false, false, true, 1234})) << c.setting;
    EXPECT_EQ(got.Progress, (model::ExploreProgress{40, 90, true, true, false, false, true, c.coverage})) << c.setting;
    EXPECT_EQ(got.Enabled, c.enabled) << c.setting;
    EXPECT_EQ(got.Paused, c.paused) << c.setting;
    EXPECT_TRUE(got.Available);
  }
}

// An engine whose runtime serves the server double's vectors with Q8 installed.
class Meaning : public testing::MailTest {
 protected:
  // The model is installed and the runtime assigned before the base SetUp, so that what it sets up
  // can use them. The accounts need the store and come after it.
  void SetUp() override {
    rf.install("Q8");
    runtime = rf.runtime();
    testing::MailTest::SetUp();
    a = account("yo@ejemplo.es");
    b = account("otra@ejemplo.es");
  }
  // A message whose stored vector is the one the double gives text.
  store::Message withVector(int64_t acc, const std::string& subject, const std::string& text) {
    store::Message m = store::testing::message(0, 0, 0, "");
    m.Subject = subject;
    m = put(acc, m);
    // The message goes in first because the embedding refers to it by the message ID of the stored
    // copy.
    store::Embedding e{acc, m.MessageID, m.From.Email, m.Date.Unix(), true,
                       embed::Quantize(embed::testing::DoubleVector(text))};
    // Vectors are saved under the space of Q8, the installed model. EXPECT is used because ASSERT
    // cannot return from a function that has a result.
    EXPECT_TRUE(mail.Store->SaveEmbeddings(runtime->Spec("Q8").Space, {e}));
    return m;
  }
  embed::testing::RuntimeFixture rf;
  store::Account a, b;
};

TEST_F(Meaning, ByTheQuestionsVector) {
  store::Message luz = withVector(a.ID, "Factura", "recibos de la luz");
  store::Message otra = withVector(b.ID, "", "recibos de la luz");
  withVector(a.ID, "Cena", "una cena el viernes");

  auto got = mail.ExploreMeaning({}, {"recibos de la luz", {}});
  ASSERT_TRUE(got) << got.error().Text();
  // The question is the same text as two of the vectors, so both match fully. The dinner message
  // is left out altogether, not just ranked lower.
  ASSERT_EQ(got->size(), 2u);
  std::vector<int64_t> threads = {(*got)[0].ThreadID, (*got)[1].ThreadID};
  std::sort(threads.begin(), threads.end());
  std::vector<int64_t> want = {luz.ThreadID, otra.ThreadID};
  std::sort(want.begin(), want.end());
  EXPECT_EQ(threads, want);

  // The account filter applies here as in the word search, leaving only the message without a
  // subject.
  auto one = mail.ExploreMeaning({}, {"recibos de la luz", {b.ID, "", {}}});
  ASSERT_TRUE(one) << one.error().Text();
  ASSERT_EQ(one->size(), 1u);
  EXPECT_EQ((*one)[0].Subject, "(Sin asunto)");

  // The store's failure comes back as it is.
  breakTable("embeddings");
  auto broken = mail.ExploreMeaning({}, {"recibos de la luz", {}});
  ASSERT_FALSE(broken);
  EXPECT_NE(broken.error().Text().find("embeddings"), std::string::npos) << broken.error().Text();

  auto [ended, cancel] = base::WithCancel(base::Context());
  cancel();
  // The table is still broken, so getting ErrCanceled shows that the cancellation is reported in
  // place of the store's failure.
  auto stopped = mail.ExploreMeaning(ended, {"recibos de la luz", {}});
  ASSERT_FALSE(stopped);
  EXPECT_TRUE(base::Is(stopped.error(), base::ErrCanceled)) << stopped.error().Text();
}

TEST_F(Meaning, AQuestionThatCannotBeEmbeddedEndsTheSearchFirst) {
  withVector(a.ID, "Factura", "recibos de la luz");
  // Two failures are set up at once. The error names the 401 and not the table, which shows that
  // the question is embedded before the stored vectors are read.
  breakTable("embeddings");
  rf.setMode("401");  // read when the server starts, at the first question
  auto refused = mail.ExploreMeaning({}, {"recibos de la luz", {}});
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().Text().find("embeddings"), std::string::npos) << refused.error().Text();
  EXPECT_NE(refused.error().Text().find("401"), std::string::npos) << refused.error().Text();
}

TEST_F(Meaning, StatusLoadOverTheRuntime) {
  ASSERT_TRUE(mail.Store->SetSetting("explore.embeddings", "paused"));
  // ExploreStatus takes the runtime and returns the load, which is then called with a context and
  // a key.
  auto got = mail.ExploreStatus(runtime)({}, {});
  ASSERT_TRUE(got);
  EXPECT_EQ(got->Model.Model, "Q8");
  EXPECT_TRUE(got->Model.Installed);
  EXPECT_FALSE(got->Enabled);
  EXPECT_TRUE(got->Paused);
  EXPECT_TRUE(got->Available);
  EXPECT_EQ(got->Progress.Coverage, "") << "nothing indexed yet";

  // The server path names no file, so the status still loads but reports the feature as
  // unavailable.
  auto missing = embed::Runtime::New(dir.file("no-server"), dir.file("models"));
  EXPECT_FALSE(mail.ExploreStatus(missing)({}, {})->Available);
}

// This fixture sets no runtime. The search then ends with ErrCanceled although its context is
// live, and not with an empty list.
TEST_F(Explore, MeaningWithoutAModel) {
  auto got = mail.ExploreMeaning({}, {"facturas", {}});
  ASSERT_FALSE(got);
  EXPECT_TRUE(base::Is(got.error(), base::ErrCanceled)) << got.error().Text();
}

}  // namespace
}  // namespace ostrel::data
