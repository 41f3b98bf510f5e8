// The SEARCH family: search keys and responses, the lines of SEARCH and
// the results of SEARCH and ESEARCH.
#include <future>

#include <gtest/gtest.h>

#include "imap/client.h"
#include "imap/search.h"
#include "script_server.h"
#include "wire.h"

namespace ostrel::imap {
namespace {

using scripted::start;
using testing::Wire;
using testing::ClientWritten;

// Covers SEARCH from the criteria to the results: search keys written as text, SEARCH and ESEARCH
// responses read from text, and both joined in a client that talks to a scripted server. A plain
// SEARCH response carries neither a tag nor the kind of its numbers, so these come from the
// command it is matched to, whereas ESEARCH can state both. The tests therefore look closely at
// what is preset, what is left unset and which command receives the data.
TEST(Search, Keys) {
  auto key = [](const SearchCriteria& c) { return ClientWritten([&](Encoder& e) { WriteSearchKey(e, c); }); };
  EXPECT_EQ(key({}), "ALL");

  SearchCriteria flags;
  flags.NotFlag = {"\\Seen"};
  flags.Flag = {"$Junk", "\\seen", "\\Flagged"};
  // Flags to be present are written before those to be absent. System flags are matched by exact
  // case, so "\seen" goes out as a KEYWORD.
  EXPECT_EQ(key(flags), "KEYWORD $Junk KEYWORD \\seen FLAGGED UNSEEN");

  SearchCriteria hdr;
  hdr.Header = {{"from", "ana"}, {"Message-Id", "<a@b>"}};
  hdr.Larger = 0;
  hdr.Smaller = -3;
  // "from" has a search key of its own, while Message-Id needs the general HEADER form. Sizes of 0
  // and below add nothing to the key.
  EXPECT_EQ(key(hdr), "FROM \"ana\" HEADER \"Message-Id\" \"<a@b>\"");

  auto zone = base::Zone::Load("Europe/Madrid");
  ASSERT_TRUE(zone);
  SearchCriteria on;
  on.Since = base::Time::Date(2025, 3, 1, 0, 0, 0, 0, *zone);
  on.Before = base::Time::Date(2025, 3, 2, 0, 0, 0, 0, *zone);
  // Since and Before are exactly 24 hours apart, so the pair shrinks to a single ON.
  EXPECT_EQ(key(on), "ON \"1-Mar-2025\"");
  on.Before = on.Before.Add(std::chrono::hours(1));
  // With 25 hours between them the pair stays two keys, although both dates print as before, since
  // the time of day is not written.
  EXPECT_EQ(key(on), "SINCE \"1-Mar-2025\" BEFORE \"2-Mar-2025\"");

  SearchCriteria nested;
  nested.UID = {UIDSet::Of(1, 2, 3)};
  SearchCriteria seen;
  seen.Flag = {"\\Seen"};
  nested.Not = {seen};
  SearchCriteria a, b;
  a.Body = {"x"};
  b.Text = {"y"};
  nested.Or = {SearchCriteriaPair{a, b}};
  nested.ModSeq = SearchCriteriaModSeq{620162338, "/flags/\\draft", "all"};
  // The writer sets the order: UID, MODSEQ, NOT, then OR. The backslash is doubled because the
  // entry name goes in a quoted string.
  EXPECT_EQ(key(nested),
            "UID 1:3 MODSEQ \"/flags/\\\\draft\" all 620162338 NOT (SEEN) OR (BODY \"x\") (TEXT \"y\")");

  SearchCriteria utf8;
  utf8.Header = {{"Subject", "caf\xc3\xa9"}};
  EXPECT_FALSE(SearchCriteriaIsASCII(utf8));
  SearchCriteria deep;
  deep.Or = {SearchCriteriaPair{{}, utf8}};
  // The text sits inside an OR pair, so the check has to descend into nested criteria.
  EXPECT_FALSE(SearchCriteriaIsASCII(deep));
  EXPECT_TRUE(SearchCriteriaIsASCII(flags));
}

TEST(Search, Responses) {
  {
    Wire w(" 2 3 4 9 (MODSEQ 917162500)\r\n");
    SearchData d;
    // The caller's empty set decides how the numbers are taken: as UIDs here, as sequence numbers
    // with a SeqSet.
    d.All = NumSet(UIDSet());
    ASSERT_TRUE(ReadSearchResponse(w.dec, &d));
    EXPECT_EQ(d.All->String(), "2:4,9");
    EXPECT_TRUE(d.All->IsUID());
    EXPECT_EQ(d.ModSeq, 917162500u);
  }
  {
    Wire w("\r\n");
    SearchData d;
    d.All = NumSet(SeqSet());
    ASSERT_TRUE(ReadSearchResponse(w.dec, &d));
    // A response without numbers leaves the set present but empty, unlike the ESEARCH with COUNT 0
    // below, where All stays unset.
    EXPECT_TRUE(d.All->Empty());
  }
  {
    Wire w(" (FOO 1)\r\n");
    auto st = ReadSearchResponse(w.dec, nullptr);
    ASSERT_FALSE(st);
    EXPECT_EQ(st.error().Text(), "in search-sort-mod-seq: expected \"MODSEQ\", got \"FOO\"");
  }
  {
    // PARTIAL comes last with a parenthesised value, which must be read without upsetting the
    // items before it.
    Wire w(" (TAG \"T3\") UID COUNT 4 ALL 1:3,5 MIN 1 MAX 5 MODSEQ 7 PARTIAL (1:2 NIL)\r\n");
    auto r = ReadESearchResponse(w.dec);
    ASSERT_TRUE(r) << r.error().Text();
    EXPECT_EQ(r->Tag, "T3");
    EXPECT_TRUE(r->UID);
    EXPECT_EQ(r->Data.Count, 4u);
    EXPECT_EQ(r->Data.Min, 1u);
    EXPECT_EQ(r->Data.Max, 5u);
    EXPECT_EQ(r->Data.ModSeq, 7u);
    ASSERT_TRUE(r->Data.All);
    auto uids = r->Data.AllUIDs();
    ASSERT_TRUE(uids);
    EXPECT_EQ(*uids, (std::vector<UID>{1, 2, 3, 5}));
  }
  {
    Wire w(" (TAG T1) COUNT 0\r\n");
    auto r = ReadESearchResponse(w.dec);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->Data.Count, 0u);
    EXPECT_FALSE(r->Data.All);
  }
  struct {
    const char* wire;
    const char* want;
  } bad[] = {
      {" (tag \"T1\") COUNT 1\r\n", "in search-correlator: name must be TAG, but got \"tag\""},
      {" ALL 1:*\r\n", "imapclient: server returned a dynamic ALL number set in SEARCH response"},
  };
  for (const auto& c : bad) {
    Wire w(c.wire);
    auto r = ReadESearchResponse(w.dec);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().Text(), c.want);
  }
}

TEST(Search, Lines) {
  auto [c, s] = start("IMAP4rev1 ESEARCH");
  scripted::Tags t{s.get()};
  SearchCriteria unseen;
  unseen.NotFlag = {"\\Seen"};
  SearchOptions count;
  count.ReturnCount = true;
  auto se = c->UIDSearch(unseen, &count);
  t.Expect(se, "UID SEARCH RETURN (COUNT) UNSEEN");
  auto all = c->UIDSearch({});
  t.Expect(all, "UID SEARCH ALL");
  SearchCriteria subj;
  subj.Header = {{"Subject", "caf\xc3\xa9"}};
  // This server offers no IMAP4rev2, so the text goes as a literal and Search() waits for "+". It
  // runs on its own thread so that this one can send it.
  auto u8f = std::async(std::launch::async, [&] { return c->Search(subj); });
  // Takes the tag by hand, as Expect() can't handle the stop in the middle of the command.
  std::string tag = t.Next();
  EXPECT_EQ(s->Line(), tag + " SEARCH CHARSET UTF-8 SUBJECT {5}");
  s->Send("+ go\r\n");
  // Four characters make 5 bytes, since the last one takes two in UTF-8; the literal counts bytes.
  EXPECT_EQ(s->Bytes(5), "caf\xc3\xa9");
  EXPECT_EQ(s->Line(), "");
  s->Send(tag + " OK done\r\n");
  EXPECT_TRUE(u8f.get()->Wait());
}

TEST(Search, Results) {
  auto [c, s] = start("IMAP4rev1 ESEARCH");
  auto a = c->UIDSearch({});
  SearchOptions cnt;
  cnt.ReturnCount = true;
  auto b = c->UIDSearch({}, &cnt);
  // Both searches are in flight before the first answer, so the responses have to be told apart.
  EXPECT_EQ(s->Line(), "T1 UID SEARCH ALL");
  EXPECT_EQ(s->Line(), "T2 UID SEARCH RETURN (COUNT) ALL");
  // The ESEARCH names the second search; the plain SEARCH goes to the oldest.
  s->Send("* ESEARCH (TAG \"T2\") UID COUNT 3\r\n* SEARCH 4 5 9\r\nT1 OK\r\nT2 OK\r\n");
  auto da = a->Wait();
  ASSERT_TRUE(da);
  EXPECT_EQ(da->All->String(), "4:5,9");
  auto db = b->Wait();
  ASSERT_TRUE(db);
  EXPECT_EQ(db->Count, 3u);
  EXPECT_FALSE(db->All);
}

}  // namespace
}  // namespace ostrel::imap
