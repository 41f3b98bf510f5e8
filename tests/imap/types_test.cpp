/*
 * Checks the IMAP value types and the readers that build them from wire text. The reader tests put
 * several tokens on one line and consume them in order through a Dec, with SP() taking the space
 * between, so a misread token upsets the checks after it. The other tests build values in memory
 * and check their lookups, merging and text forms.
 */
#include "imap/types.h"

#include <gtest/gtest.h>

#include "imap/decoder.h"

namespace ostrel::imap {
namespace {

// br is given the address of src, and dec the address of br. Members initialise in declaration
// order, so these three must stay in this order.
struct Dec {
  base::StringReader src;
  base::BufferedReader br;
  Decoder dec;
  explicit Dec(std::string in) : src(std::move(in)), br(&src), dec(&br, ConnSide::Client) {}
};

TEST(CapSet, Implications) {
  CapSet rev2{"IMAP4rev2"};
  for (const char* c : {"MOVE", "LITERAL-", "CHILDREN", "IDLE", "SASL-IR", "STATUS=SIZE"}) EXPECT_TRUE(rev2.Has(c)) << c;
  // IMAP4rev2 implies LITERAL- but not the stronger LITERAL+. The implication runs the other way,
  // as the next check shows.
  for (const char* c : {"LITERAL+", "CONDSTORE", "SPECIAL-USE", "IMAP4rev1"}) EXPECT_FALSE(rev2.Has(c)) << c;
  EXPECT_TRUE(CapSet{"LITERAL+"}.Has("LITERAL-"));
  EXPECT_TRUE(CapSet{"QRESYNC"}.Has("CONDSTORE"));
  EXPECT_TRUE(CapSet{"UTF8=ONLY"}.Has("UTF8=ACCEPT"));

  struct Case {
    CapSet caps;
    std::optional<uint32_t> limit;
    bool ok;
  };
  // The bare name means a limit exists but is not given here, hence nullopt with ok true. Zero is
  // treated like an absent capability: UINT32_MAX with ok false, and Has agrees.
  for (const Case& tc : {Case{{"APPENDLIMIT=35651584"}, 35651584u, true}, Case{{"APPENDLIMIT"}, std::nullopt, true},
                         Case{{"APPENDLIMIT=0"}, UINT32_MAX, false}, Case{{}, UINT32_MAX, false}}) {
    auto [limit, ok] = tc.caps.AppendLimit();
    EXPECT_EQ(limit, tc.limit);
    EXPECT_EQ(ok, tc.ok);
    EXPECT_EQ(tc.caps.Has("APPENDLIMIT"), tc.ok);
  }
  CapSet auth{"AUTH=PLAIN", "AUTH=XOAUTH2", "THREAD=REFS", "QUOTA=RES-STORAGE"};
  auto mechs = auth.AuthMechanisms();
  // Sorting keeps the comparison independent of the order AuthMechanisms returns.
  std::sort(mechs.begin(), mechs.end());
  EXPECT_EQ(mechs, (std::vector<std::string>{"PLAIN", "XOAUTH2"}));
  EXPECT_EQ(auth.ThreadAlgorithms(), (std::vector<std::string>{"REFS"}));
  // The prefix removed here is QUOTA=RES-, not just QUOTA=, so RES-STORAGE comes back as STORAGE.
  EXPECT_EQ(auth.QuotaResourceTypes(), (std::vector<std::string>{"STORAGE"}));
}

TEST(Readers, CapsFlagsAndAttributes) {
  // Known names come back in their canonical case whatever the input, while $Custom is kept as
  // written. The first list has a leading and a doubled space, which must not yield empty flags.
  Dec d("imap4REV1 auth=plain \\SEEN $junk $Custom \\* \\junk snoozed ( \\Seen  \\Draft) () (\\Noselect \\HasChildren)\r\n");
  EXPECT_EQ(*ExpectCap(d.dec), "IMAP4rev1");
  d.dec.SP();
  EXPECT_EQ(*ExpectCap(d.dec), "AUTH=PLAIN");
  d.dec.SP();
  EXPECT_EQ(*ExpectFlag(d.dec), "\\Seen");
  d.dec.SP();
  EXPECT_EQ(*ExpectFlag(d.dec), "$Junk");
  d.dec.SP();
  EXPECT_EQ(*ExpectFlag(d.dec), "$Custom");
  d.dec.SP();
  EXPECT_EQ(*ExpectFlag(d.dec), "\\*");
  d.dec.SP();
  EXPECT_EQ(*ExpectMailboxAttr(d.dec), "\\Junk");
  d.dec.SP();
  // An attribute may lack the backslash: snoozed gains its capital and nothing else.
  EXPECT_EQ(*ExpectMailboxAttr(d.dec), "Snoozed");
  d.dec.SP();
  EXPECT_EQ(*ExpectFlagList(d.dec), (std::vector<Flag>{"\\Seen", "\\Draft"}));
  d.dec.SP();
  EXPECT_TRUE(ExpectFlagList(d.dec)->empty());
  d.dec.SP();
  EXPECT_EQ(*ExpectMailboxAttrList(d.dec), (std::vector<MailboxAttr>{"\\Noselect", "\\HasChildren"}));

  // The backslash is accepted, then an atom must follow; the parenthesis cannot start one. The
  // error carries the outer context first, then the decoder's own message.
  Dec bad("\\(\r\n");
  auto f = ExpectFlag(bad.dec);
  ASSERT_FALSE(f);
  EXPECT_EQ(f.error().Text(), "in flag: imapwire: expected atom, got \"(\"");
}

TEST(Readers, Dates) {
  {
    Dec d("\" 7-Jul-2024 09:05:00 +0200\" \"17-jul-2024 09:05:00 -0000\" 7-Jul-2024 \"31-Feb-2024 00:00:00 +0000\"\r\n");
    auto t = DecodeDateTime(d.dec);
    ASSERT_TRUE(t);
    // 09:05 at +0200 is 07:05 UTC, and the offset is kept in seconds: 2 * 3600 = 7200.
    EXPECT_EQ(t->Unix(), base::Time::DateOffset(2024, 7, 7, 7, 5, 0, 0, 0).Unix());
    EXPECT_EQ(t->Offset(), 7200);
    // A one-digit day is padded with a space in a date-time; FormatDate below writes it without
    // padding.
    EXPECT_EQ(FormatDateTime(*t), " 7-Jul-2024 09:05:00 +0200");
    d.dec.SP();
    t = DecodeDateTime(d.dec);
    ASSERT_TRUE(t);
    // The lower-case month is accepted and written back as Jul, and -0000 becomes +0000.
    EXPECT_EQ(FormatDateTime(*t), "17-Jul-2024 09:05:00 +0000");
    d.dec.SP();
    auto zero = DecodeDateTime(d.dec);  // unquoted: nothing consumed
    ASSERT_TRUE(zero);
    EXPECT_TRUE(zero->IsZero());
    // Reading the same token as a plain date succeeds because the optional date-time read left it
    // in place.
    auto day = ExpectDate(d.dec);
    ASSERT_TRUE(day);
    EXPECT_EQ(day->Unix(), base::Time::Date(2024, 7, 7, 0, 0, 0, 0, nullptr).Unix());
    EXPECT_EQ(FormatDate(*day), "7-Jul-2024");
    d.dec.SP();
    // The text is well formed but February has no day 31, so the value is rejected rather than
    // rolled over into March.
    auto badDay = DecodeDateTime(d.dec);
    ASSERT_FALSE(badDay);
    EXPECT_EQ(badDay.error().Text().substr(0, 14), "in date-time: ");
  }
  {
    Dec d("7-Jul-2024\r\n");
    // Where DecodeDateTime gives a zero time for an unquoted token, ExpectDateTime fails.
    auto e = ExpectDateTime(d.dec);
    ASSERT_FALSE(e);
    EXPECT_EQ(e.error().Text(), "imapwire: expected date-time, got \"7\"");
  }
  Dec d("nonsense\r\n");
  auto t = ExpectDate(d.dec);
  ASSERT_FALSE(t);
  EXPECT_EQ(t.error().Text().substr(0, 9), "in date: ");
}

TEST(Types, ErrorsStatesRightsAddresses) {
  EXPECT_EQ((Error{"NO", "", ""}).Message(), "imap: NO <unknown>");
  EXPECT_EQ((Error{"NO", "TRYCREATE", "Mailbox doesn't exist"}).Message(),
            "imap: NO [TRYCREATE] Mailbox doesn't exist");
  base::Error e = Error{"NO", "AUTHENTICATIONFAILED", "bad"}.AsError();
  // The typed error survives the conversion to base::Error, so callers can still reach its Code
  // through As.
  ASSERT_TRUE(base::As<Error>(e));
  EXPECT_EQ(base::As<Error>(e)->Code, "AUTHENTICATIONFAILED");
  EXPECT_EQ(String(ConnState::NotAuthenticated), "not authenticated");
  EXPECT_EQ(String(ConnState::Logout), "logout");

  RightSet a{"lrs"}, b{"swi"};
  // Add appends just the rights that are new: s is already in lrs, so swi contributes w and i.
  EXPECT_EQ(a.Add(b).String(), "lrswi");
  EXPECT_EQ(a.Remove(b).String(), "lr");
  // Equality ignores order and repeats, so srll equals lrs.
  EXPECT_TRUE((RightSet{"lrs"}).Equal(RightSet{"srll"}));
  EXPECT_FALSE(a.Equal(b));

  // A mailbox without a host starts a group and an address with both empty ends it. Addr() is
  // empty for the group start, as it has no host to join.
  Address group{"", "undisclosed-recipients", ""};
  EXPECT_TRUE(group.IsGroupStart());
  EXPECT_EQ(group.Addr(), "");
  EXPECT_TRUE((Address{}).IsGroupEnd());
  EXPECT_EQ((Address{"Ana", "ana", "example.org"}).Addr(), "ana@example.org");
}

TEST(Types, BodyStructureWalk) {
  auto single = [](const char* type, const char* sub) {
    BodyStructureSinglePart p;
    p.Type = type;
    p.Subtype = sub;
    return BodyStructure{p};
  };
  BodyStructureMultiPart alt;
  alt.Subtype = "ALTERNATIVE";
  alt.Children = {single("TEXT", "PLAIN"), single("TEXT", "HTML")};
  BodyStructureMultiPart mixed;
  mixed.Subtype = "mixed";
  mixed.Children = {single("text", "plain"), BodyStructure{alt}};
  BodyStructure root{mixed};
  std::vector<std::vector<int>> paths;
  std::vector<std::string> types;
  root.Walk([&](const std::vector<int>& path, const BodyStructure& part) {
    paths.push_back(path);
    types.push_back(part.MediaType());
    return true;
  });
  // The walk is depth first with the parent before its children. The root has the empty path and
  // children count from 1, so {2, 1} is the first child of the second part.
  EXPECT_EQ(paths, (std::vector<std::vector<int>>{{}, {1}, {2}, {2, 1}, {2, 2}}));
  EXPECT_EQ(types, (std::vector<std::string>{"multipart/mixed", "text/plain", "multipart/alternative", "text/plain",
                                             "text/html"}));
  int visits = 0;
  root.Walk([&](const std::vector<int>&, const BodyStructure&) {
    ++visits;
    // Returning false keeps the walk out of the children, so just the root is counted.
    return false;
  });
  EXPECT_EQ(visits, 1);

  BodyStructureSinglePart att;
  att.Params["name"] = "a.pdf";
  EXPECT_EQ(att.Filename(), "a.pdf");
  att.Extended = BodyStructureSinglePartExt{BodyStructureDisposition{"attachment", {{"filename", "b.pdf"}}}, {}, ""};
  // The disposition's filename wins over the name parameter, which serves as the fallback above.
  EXPECT_EQ(att.Filename(), "b.pdf");
  EXPECT_EQ(BodyStructure{att}.Disposition()->Value, "attachment");
}

TEST(Types, SearchCriteriaAndAndResults) {
  SearchCriteria c, o;
  c.Since = base::Time::Date(2024, 3, 1, 0, 0, 0, 0, nullptr);
  o.Since = base::Time::Date(2024, 3, 5, 0, 0, 0, 0, nullptr);
  c.Before = base::Time::Date(2024, 5, 10, 0, 0, 0, 0, nullptr);
  o.Before = base::Time::Date(2024, 5, 1, 0, 0, 0, 0, nullptr);
  o.SentSince = base::Time::Date(2024, 1, 1, 0, 0, 0, 0, nullptr);
  o.Larger = 500;
  c.Smaller = 100;
  o.Smaller = 50;
  o.Flag = {"\\Seen"};
  c.Flag = {"\\Draft"};
  // And narrows c to what satisfies both: the later Since (5 March), the earlier Before (1 May)
  // and the lower Smaller (50). Fields unset in c are taken from o, and flags are appended.
  c.And(o);
  EXPECT_EQ(c.Since, o.Since);
  EXPECT_EQ(c.Before, o.Before);
  EXPECT_EQ(c.SentSince, o.SentSince);
  EXPECT_EQ(c.Larger, 500);
  EXPECT_EQ(c.Smaller, 50);
  EXPECT_EQ(c.Flag, (std::vector<Flag>{"\\Draft", "\\Seen"}));

  SearchData d;
  d.All = NumSet(UIDSet::Of(3, 4, 5, 9));
  EXPECT_EQ(*d.AllUIDs(), (std::vector<UID>{3, 4, 5, 9}));
  // Asking a UID result for sequence numbers gives an empty list, not a missing one.
  EXPECT_TRUE(d.AllSeqNums()->empty());
  UIDSet open;
  // With 0 as its stop the range has no end that can be listed, so AllUIDs returns no value.
  open.AddRange(5, 0);
  d.All = NumSet(open);
  EXPECT_FALSE(d.AllUIDs());
}

}  // namespace
}  // namespace ostrel::imap
