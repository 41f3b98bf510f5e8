/*
 * Checks the conversions between records and the plain values kept for them: LIKE patterns,
 * address text, Unix seconds and JSON. The first test calls the helpers directly, empty and
 * unreadable input included. The second turns whole records into ordered JSON and pins key names,
 * key order and the values of unset fields.
 */
#include <gtest/gtest.h>

#include "store/fixture.h"
#include "store/internal.h"

namespace ostrel::store::testing {
namespace {

TEST(Records, ValueConventions) {
  // The backslash is doubled too; left single, it would escape whatever follows it in the pattern.
  EXPECT_EQ(escapeLike(R"(50%_off\now)"), R"(50\%\_off\\now)");
  EXPECT_EQ(escapeLike("plain"), "plain");
  // An empty name still leaves its separator, hence the two spaces before b@x.
  EXPECT_EQ(addressText({{"Ana", "a@x"}, {"", "b@x"}}), "Ana a@x  b@x ");
  EXPECT_EQ(addressText({}), "");
  EXPECT_EQ(unix(base::Time()), 0);
  EXPECT_EQ(unix(base::Time::Unix(0)), 0);  // the epoch cannot be told from "none" once stored
  EXPECT_TRUE(timeOf(0).IsZero());
  EXPECT_EQ(timeOf(1700000000).Unix(), 1700000000);
  EXPECT_EQ(mustJSON(std::vector<std::string>{}), "[]");
  EXPECT_EQ(idsJSON({}), "[]");
  EXPECT_EQ(idsJSON({1, -2, 30}), "[1,-2,30]");
  // Stored lists that cannot be read are empty.
  EXPECT_TRUE(addressesOf("null").empty());
  EXPECT_TRUE(addressesOf("[1]").empty());
  EXPECT_TRUE(stringsOf("{").empty());
  EXPECT_EQ(stringsOf(R"(["a","b"])"), (std::vector<std::string>{"a", "b"}));
}

TEST(Records, MessageJSONUsesTheRecordKeysInOrder) {
  store::Message m;
  m.SentByUser = true;
  m.ID = 3;
  m.UID = 9;
  m.From = {"Ana", "a@x"};
  m.Date = base::Time::Unix(1700000000).UTC();
  base::OrderedJson j = m;
  std::vector<std::string> keys;
  for (auto& [k, v] : j.items()) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"id", "accountId", "folderId", "uid", "uidValidity", "messageId",
                                            "inReplyTo", "references", "threadId", "subject", "from", "to", "cc",
                                            "date", "size", "seen", "flagged", "answered", "forwarded", "draft",
                                            "hasAttachments", "snippet", "bodyFetched"}));
  EXPECT_EQ(j["date"], "2023-11-14T22:13:20Z");
  EXPECT_EQ(base::Dump(j["from"]), R"({"name":"Ana","email":"a@x"})");
  EXPECT_EQ(base::Dump(j["to"]), "[]");
  store::Folder f;
  base::OrderedJson fj = f;
  // An unset time is written as year 1, not as the epoch that timeOf(0) would suggest.
  EXPECT_EQ(fj["lastSync"], "0001-01-01T00:00:00Z");
  EXPECT_EQ(fj["serverUnseen"], -1);
}

}  // namespace
}  // namespace ostrel::store::testing
