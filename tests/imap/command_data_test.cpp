// Command arguments and response readers of the mailbox, message, SEARCH,
// LIST and SORT/THREAD families.
#include <gtest/gtest.h>

#include "imap/extensions.h"
#include "imap/list.h"
#include "imap/mailbox.h"
#include "imap/message.h"
#include "imap/search.h"
#include "imap/sort_thread.h"

namespace ostrel::imap {
namespace {

// Feeds a fixed text to a client-side decoder. Each member is built from a pointer to the one
// before it, so the declaration order matters: members are initialised in that order. The texts
// start where the reader under test takes over, after the response name, which is why many begin
// with a space.
struct Wire {
  net::StringReader src;
  net::BufferedReader br;
  Decoder dec;
  explicit Wire(std::string s) : src(std::move(s)), br(&src), dec(&br, ConnSide::Client) {}
};

// What f writes on a client-side encoder.
std::string written(const std::function<void(Encoder&)>& f, bool utf8 = false) {
  // The three layers are chained by pointer, and the string is read from the innermost one at the
  // end.
  net::StringWriter sw;
  net::BufferedWriter bw(&sw);
  Encoder enc(&bw, ConnSide::Client);
  enc.QuotedUTF8 = utf8;
  // Literals then need no "+" from a server, which could not arrive here as nothing is connected.
  enc.LiteralPlus = true;
  f(enc);
  // Also gets the buffered bytes into sw, which is read straight after without a separate flush.
  // The two bytes it adds are cut off again below.
  auto st = enc.CRLF();
  if (!st) return "error: " + st.error().Text();
  std::string s = sw.Str();
  return s.substr(0, s.size() - 2);
}

TEST(Search, Keys) {
  auto key = [](const SearchCriteria& c) { return written([&](Encoder& e) { WriteSearchKey(e, c); }); };
  // A search needs at least one key, so criteria with nothing set become ALL.
  EXPECT_EQ(key({}), "ALL");

  SearchCriteria flags;
  flags.NotFlag = {"\\Seen"};
  // System flags with a search key of their own are matched by exact case: "\\Flagged" becomes
  // FLAGGED, but "\\seen" falls back to KEYWORD like any custom flag. Flags to be absent are
  // written after those to be present, whatever order they were set in.
  flags.Flag = {"$Junk", "\\seen", "\\Flagged"};
  EXPECT_EQ(key(flags), "KEYWORD $Junk KEYWORD \\seen FLAGGED UNSEEN");

  SearchCriteria hdr;
  // Some header names have a short key, here FROM, found regardless of case. Others need the
  // general HEADER form with the name as an argument.
  hdr.Header = {{"from", "ana"}, {"Message-Id", "<a@b>"}};
  // Zero and negative sizes count as not set, so neither LARGER nor SMALLER is written.
  hdr.Larger = 0;
  hdr.Smaller = -3;
  EXPECT_EQ(key(hdr), "FROM \"ana\" HEADER \"Message-Id\" \"<a@b>\"");

  auto zone = base::Zone::Load("Europe/Madrid");
  ASSERT_TRUE(zone);
  SearchCriteria on;
  // Since and Before exactly one day apart describe a single day, which is shortened to ON.
  on.Since = base::Time::Date(2025, 3, 1, 0, 0, 0, 0, *zone);
  on.Before = base::Time::Date(2025, 3, 2, 0, 0, 0, 0, *zone);
  EXPECT_EQ(key(on), "ON \"1-Mar-2025\"");
  // Now 25 hours apart. Before still prints as 2-Mar, so the choice of ON has to rest on the times
  // themselves and not on the printed dates.
  on.Before = on.Before.Add(std::chrono::hours(1));
  EXPECT_EQ(key(on), "SINCE \"1-Mar-2025\" BEFORE \"2-Mar-2025\"");

  // Fields are written in a fixed order, not in the order they are set here. Each nested criteria
  // gets its own parentheses, so several keys inside one would stay together under NOT or OR.
  SearchCriteria nested;
  nested.UID = {UIDSet::Of(1, 2, 3)};
  SearchCriteria seen;
  seen.Flag = {"\\Seen"};
  nested.Not = {seen};
  SearchCriteria a, b;
  a.Body = {"x"};
  b.Text = {"y"};
  nested.Or = {SearchCriteriaPair{a, b}};
  // Name and type go before the number. The backslash in the name is doubled by quoting.
  nested.ModSeq = SearchCriteriaModSeq{620162338, "/flags/\\draft", "all"};
  EXPECT_EQ(key(nested),
            "UID 1:3 MODSEQ \"/flags/\\\\draft\" all 620162338 NOT (SEEN) OR (BODY \"x\") (TEXT \"y\")");

  SearchCriteria utf8;
  utf8.Header = {{"Subject", "caf\xc3\xa9"}};
  EXPECT_FALSE(SearchCriteriaIsASCII(utf8));
  SearchCriteria deep;
  // The non-ASCII text sits in the second half of an OR pair, so the check has to descend into
  // nested criteria.
  deep.Or = {SearchCriteriaPair{{}, utf8}};
  EXPECT_FALSE(SearchCriteriaIsASCII(deep));
  EXPECT_TRUE(SearchCriteriaIsASCII(flags));
}

TEST(Search, Responses) {
  {
    Wire w(" 2 3 4 9 (MODSEQ 917162500)\r\n");
    SearchData d;
    // The caller chooses the kind of set beforehand, because the response does not say whether its
    // numbers are UIDs. The reader adds to what it finds: 2, 3, 4 and 9 become "2:4,9".
    d.All = NumSet(UIDSet());
    ASSERT_TRUE(ReadSearchResponse(w.dec, &d));
    EXPECT_EQ(d.All->String(), "2:4,9");
    EXPECT_TRUE(d.All->IsUID());
    EXPECT_EQ(d.ModSeq, 917162500u);
  }
  {
    // A search without matches has no numbers at all, not even a space before the line end.
    Wire w("\r\n");
    SearchData d;
    d.All = NumSet(SeqSet());
    ASSERT_TRUE(ReadSearchResponse(w.dec, &d));
    EXPECT_TRUE(d.All->Empty());
  }
  {
    Wire w(" (FOO 1)\r\n");
    // A null target is accepted, so a response can be read just to get past it.
    auto st = ReadSearchResponse(w.dec, nullptr);
    ASSERT_FALSE(st);
    EXPECT_EQ(st.error().Text(), "in search-sort-mod-seq: expected \"MODSEQ\", got \"FOO\"");
  }
  {
    // COUNT agrees with ALL: 1:3,5 expands to the four values 1, 2, 3 and 5. The UID word makes
    // them UIDs, which AllUIDs requires. PARTIAL must be consumed for the line to end where the
    // reader expects it.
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
    // The tag may also come as a bare atom. COUNT 0 is a value that was sent, while the missing
    // ALL stays unset.
    Wire w(" (TAG T1) COUNT 0\r\n");
    auto r = ReadESearchResponse(w.dec);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->Data.Count, 0u);
    EXPECT_FALSE(r->Data.All);
  }
  // The first case shows that TAG is compared by exact case. The second has no correlator and
  // still gets as far as ALL, where "1:*" is refused since it has no fixed end and could not be
  // expanded into a list.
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

TEST(Mailbox, Status) {
  {
    // Covers three special items. RECENT is read but not reported, APPENDLIMIT NIL becomes the
    // largest 32-bit value, and the unknown X-FUTURE is skipped together with its parenthesised
    // value. HIGHESTMODSEQ does not fit in 32 bits.
    Wire w("inbox (MESSAGES 3 RECENT 1 UIDNEXT 10 UIDVALIDITY 7 UNSEEN 2 DELETED 0 SIZE 12345 APPENDLIMIT NIL "
           "DELETED-STORAGE 9 HIGHESTMODSEQ 123456789012 X-FUTURE (a b))\r\n");
    auto s = ReadStatus(w.dec, false);
    ASSERT_TRUE(s) << s.error().Text();
    EXPECT_EQ(s->Mailbox, "INBOX");
    EXPECT_EQ(s->NumMessages, 3u);
    EXPECT_FALSE(s->NumRecent);
    EXPECT_EQ(s->UIDNext, 10u);
    EXPECT_EQ(s->UIDValidity, 7u);
    EXPECT_EQ(s->NumUnseen, 2u);
    EXPECT_EQ(s->NumDeleted, 0u);
    EXPECT_EQ(s->Size, 12345);
    EXPECT_EQ(s->AppendLimit, 4294967295u);
    EXPECT_EQ(s->DeletedStorage, 9);
    EXPECT_EQ(s->HighestModSeq, 123456789012u);
  }
  {
    // Mailbox names arrive in modified UTF-7, where "&AO0-" stands for U+00ED.
    Wire w("\"Env&AO0-os\" (UIDVALIDITY 5 APPENDLIMIT 100)\r\n");
    auto s = ReadStatus(w.dec, false);
    ASSERT_TRUE(s) << s.error().Text();
    EXPECT_EQ(s->Mailbox, "Env\xc3\xad" "os");
    EXPECT_EQ(s->AppendLimit, 100u);
    EXPECT_FALSE(s->NumMessages);
    // UIDNext is a plain number, so an absent item reads as 0, whereas NumMessages tells "not
    // sent" apart from zero.
    EXPECT_EQ(s->UIDNext, 0u);
  }
  {
    // Under quoted UTF-8 the name is raw, an "&" included.
    Wire w("\"R&D caf\xc3\xa9\" (MESSAGES 1)\r\n");
    auto s = ReadStatus(w.dec, true);
    ASSERT_TRUE(s) << s.error().Text();
    EXPECT_EQ(s->Mailbox, "R&D caf\xc3\xa9");
  }
  {
    Wire w("INBOX (MESSAGES x)\r\n");
    auto s = ReadStatus(w.dec, false);
    ASSERT_FALSE(s);
    // Each parsing level puts its own context in front, so the outermost comes first.
    EXPECT_NE(s.error().Text().find("in status: in status-att-val: "), std::string::npos) << s.error().Text();
  }
  StatusOptions o;
  // RECENT is left out of the request even when asked for, matching ReadStatus, which does not
  // report it.
  o.NumMessages = o.UIDValidity = o.NumRecent = o.AppendLimit = true;
  EXPECT_EQ(written([&](Encoder& e) { WriteStatusItems(e, o); }), "(MESSAGES UIDVALIDITY APPENDLIMIT)");
  EXPECT_EQ(written([&](Encoder& e) { WriteStatusItems(e, {}); }), "()");
}

TEST(List, Args) {
  auto args = [](const ListOptions* o, bool utf8 = false, std::string_view pattern = "*") {
    return written([&](Encoder& e) { WriteListArgs(e, "", pattern, o); }, utf8);
  };
  // Without options the basic LIST form is written, with neither a selection list nor RETURN.
  EXPECT_EQ(args(nullptr), " \"\" \"*\"");
  ListOptions all;
  // The written order is fixed: SUBSCRIBED comes first although it is the last one assigned here.
  all.SelectSpecialUse = all.SelectRecursiveMatch = all.SelectRemote = all.SelectSubscribed = true;
  all.ReturnSpecialUse = all.ReturnChildren = all.ReturnSubscribed = true;
  all.ReturnStatus = StatusOptions{};
  all.ReturnStatus->UIDNext = true;
  EXPECT_EQ(args(&all),
            " (SUBSCRIBED REMOTE RECURSIVEMATCH SPECIAL-USE) \"\" \"*\" RETURN (SUBSCRIBED CHILDREN STATUS (UIDNEXT) "
            "SPECIAL-USE)");
  ListOptions empty;
  // Setting ReturnStatus is enough to write STATUS, even when no item in it is chosen.
  empty.ReturnStatus = StatusOptions{};
  EXPECT_EQ(args(&empty), " \"\" \"*\" RETURN (STATUS ())");
  // The pattern is encoded like a name, but the wildcard and the "/" pass through unchanged.
  EXPECT_EQ(args(nullptr, false, "Env\xc3\xad" "os/*"), " \"\" \"Env&AO0-os/*\"");
  // Under quoted UTF-8 names go out raw, "&" included.
  EXPECT_EQ(args(nullptr, true, "R&D caf\xc3\xa9"), " \"\" \"R&D caf\xc3\xa9\"");
  // INBOX is a special name that ignores case, so it is normalised even where other names go out
  // raw.
  EXPECT_EQ(args(nullptr, true, "inbox"), " \"\" \"INBOX\"");
}

TEST(List, Responses) {
  struct Case {
    const char* wire;
    bool utf8;
    std::function<void(const ListData&)> check;
  };
  // In order: attributes are brought to their usual spelling, so "\\sent" becomes "\\Sent"; a NIL
  // delimiter reads as 0; the unknown X-OTHER is skipped with its nested lists; OLDNAME is decoded
  // like any other name; and a delimiter of two bytes is accepted because it is one character,
  // U+00B7.
  std::vector<Case> cases = {
      {"(\\HasNoChildren \\sent) \"/\" \"Sent\"\r\n", false,
       [](const ListData& d) {
         EXPECT_EQ(d.Attrs, (std::vector<MailboxAttr>{"\\HasNoChildren", "\\Sent"}));
         EXPECT_EQ(d.Delim, U'/');
         EXPECT_EQ(d.Mailbox, "Sent");
       }},
      {"() NIL inbox\r\n", false,
       [](const ListData& d) {
         EXPECT_EQ(d.Delim, 0u);
         EXPECT_EQ(d.Mailbox, "INBOX");
       }},
      {"(\\NonExistent) \".\" \"Foo\" (CHILDINFO (\"SUBSCRIBED\") X-OTHER ((1 2) (3)))\r\n", false,
       [](const ListData& d) {
         ASSERT_TRUE(d.ChildInfo);
         EXPECT_TRUE(d.ChildInfo->Subscribed);
       }},
      {"() \"/\" \"New\" (\"OLDNAME\" (\"Old&AOk-\"))\r\n", false,
       [](const ListData& d) {
         EXPECT_EQ(d.OldName, "Old\xc3\xa9");
         EXPECT_FALSE(d.ChildInfo);
       }},
      {"() \"\xc2\xb7\" \"R&D\"\r\n", true,
       [](const ListData& d) {
         EXPECT_EQ(d.Delim, U'\u00b7');
         EXPECT_EQ(d.Mailbox, "R&D");
       }},
  };
  for (const auto& c : cases) {
    // The checks run inside the lambdas, where a failure would not otherwise say which case it
    // came from.
    SCOPED_TRACE(c.wire);
    Wire w(c.wire);
    auto d = ReadList(w.dec, c.utf8);
    ASSERT_TRUE(d) << d.error().Text();
    c.check(*d);
  }
  Wire two("() \"ab\" \"x\"\r\n");
  auto d = ReadList(two.dec, false);
  ASSERT_FALSE(d);
  EXPECT_EQ(d.error().Text(), "in LIST: mailbox delimiter must be a single rune");
}

TEST(Message, StoreAndCodes) {
  // The second member asks for silence and adds ".SILENT"; the operation chooses the sign, and Set
  // has none.
  StoreFlags add{StoreFlagsOp::Add, true, {"\\Seen"}};
  EXPECT_EQ(written([&](Encoder& e) { ASSERT_TRUE(WriteStoreArgs(e, add, nullptr)); }), "+FLAGS.SILENT (\\Seen)");
  StoreFlags set{StoreFlagsOp::Set, false, {"\\Answered", "$Forwarded"}};
  StoreOptions since{12345};
  EXPECT_EQ(written([&](Encoder& e) { ASSERT_TRUE(WriteStoreArgs(e, set, &since)); }),
            "(UNCHANGEDSINCE 12345) FLAGS (\\Answered $Forwarded)");
  // A value outside the enum is refused before anything is written. The encoder is built by hand
  // here so that the buffer can be inspected: a half-written command would corrupt the stream.
  StoreFlags bad{static_cast<StoreFlagsOp>(7), false, {}};
  net::StringWriter sw;
  net::BufferedWriter bw(&sw);
  Encoder enc(&bw, ConnSide::Client);
  auto st = WriteStoreArgs(enc, bad, nullptr);
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().Text(), "imapclient: unknown store flags op: 7");
  EXPECT_EQ(bw.Buffered(), 0u);

  // Response codes end at "]", which the reader leaves alone, so no line end is given.
  Wire copy("7 1:3 10:12]");
  auto c = ReadRespCodeCopyUID(copy.dec);
  ASSERT_TRUE(c) << c.error().Text();
  EXPECT_EQ(c->UIDValidity, 7u);
  EXPECT_EQ(c->SourceUIDs.String(), "1:3");
  EXPECT_EQ(c->DestUIDs.String(), "10:12");
  // A set with "*" cannot be paired up with the destination UIDs. The code is then treated as
  // carrying nothing, giving success with zero values rather than an error that would cost the
  // caller the whole response.
  Wire star("7 1:* 10:12]");
  c = ReadRespCodeCopyUID(star.dec);
  ASSERT_TRUE(c);
  EXPECT_EQ(c->UIDValidity, 0u);
  EXPECT_TRUE(c->SourceUIDs.Empty());
  Wire app("38505 3955]");
  auto a = ReadRespCodeAppendUID(app.dec);
  ASSERT_TRUE(a);
  EXPECT_EQ(a->UIDValidity, 38505u);
  EXPECT_EQ(a->UID, 3955u);
}

TEST(SortThread, ArgsAndResponses) {
  SortOptions so;
  // REVERSE applies to the one key after it, so SUBJECT stays ascending. The ALL at the end comes
  // from the empty search criteria.
  so.SortCriteria = {{"DATE", true}, {"SUBJECT", false}};
  EXPECT_EQ(written([&](Encoder& e) { WriteSortArgs(e, so); }), " (REVERSE DATE SUBJECT) UTF-8 ALL");
  EXPECT_EQ(written([&](Encoder& e) { WriteSortArgs(e, {}); }), " () UTF-8 ALL");
  ThreadOptions to{"REFERENCES", {}};
  EXPECT_EQ(written([&](Encoder& e) { WriteThreadArgs(e, to); }), " REFERENCES UTF-8 ALL");

  // Order is the whole point of a sorted reply, so the numbers go into a list and not a set, and
  // even the repeated 3 is kept.
  Wire sort(" 5 3 4 3\r\n");
  std::vector<uint32_t> nums;
  ASSERT_TRUE(ReadSortResponse(sort.dec, &nums));
  EXPECT_EQ(nums, (std::vector<uint32_t>{5, 3, 4, 3}));
  Wire none("\r\n");
  // Emptied first so that numbers from the previous read cannot be mistaken for this one's.
  nums.clear();
  ASSERT_TRUE(ReadSortResponse(none.dec, &nums));
  EXPECT_TRUE(nums.empty());

  // A thread is a chain of numbers followed by its branches. In "(3 6 (4 23)(44 7 96))", 6 follows
  // 3 and then splits into two chains. "((1)(2))" has branches but no common parent, so its own
  // chain is empty, and "()" yields one thread with nothing in it.
  struct Case {
    const char* wire;
    std::vector<ThreadData> want;
  } cases[] = {
      {" (2)(3 6 (4 23)(44 7 96))\r\n", {{{2}, {}}, {{3, 6}, {{{4, 23}, {}}, {{44, 7, 96}, {}}}}}},
      {" ((1)(2))\r\n", {{{}, {{{1}, {}}, {{2}, {}}}}}},
      {" ()\r\n", {{}}},
  };
  for (const auto& c : cases) {
    Wire w(c.wire);
    std::vector<ThreadData> got;
    ASSERT_TRUE(ReadThreadResponse(w.dec, &got)) << c.wire;
    EXPECT_EQ(got, c.want) << c.wire;
  }
  // Once a branch has begun, no plain number may follow, so the 3 is an error.
  Wire bad(" (1 (2) 3)\r\n");
  auto st = ReadThreadResponse(bad.dec, nullptr);
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().Text().rfind("in thread-list: ", 0), 0u) << st.error().Text();
}

TEST(Extensions, ArgsAndResponses) {
  NotifyOptions bad;
  // Names neither a mailbox specifier nor a list of mailboxes, so the events would apply to
  // nothing.
  bad.Items = {NotifyItem{"", {}, false, {"MessageNew"}}};
  EXPECT_EQ(CheckNotifyOptions(&bad).error().Text(),
            "invalid NOTIFY item: must specify either MailboxSpec or Mailboxes");
  // Null options turn notifications off.
  EXPECT_EQ(written([&](Encoder& e) { WriteNotifyArgs(e, nullptr); }), " NONE");
  NotifyOptions set;
  set.Status = true;
  // The two ways of choosing mailboxes: a specifier is written as a bare word, a list in
  // parentheses, with SUBTREE in front when the flag is set.
  set.Items = {NotifyItem{"selected", {}, false, {"MessageNew", "MessageExpunge"}},
               NotifyItem{"", {"Work"}, true, {"MessageNew"}}};
  ASSERT_TRUE(CheckNotifyOptions(&set));
  EXPECT_EQ(written([&](Encoder& e) { WriteNotifyArgs(e, &set); }),
            " SET (STATUS) (selected (MessageNew MessageExpunge)) (SUBTREE (\"Work\") (MessageNew))");

  GetMetadataOptions mo;
  mo.MaxSize = 1024;
  EXPECT_EQ(written([&](Encoder& e) { ASSERT_TRUE(WriteGetMetadataArgs(e, {"/private/comment"}, &mo)); }),
            " (MAXSIZE 1024) (\"/private/comment\")");
  // A negative depth stands for no limit and is written as "infinity".
  mo.Depth = -1;
  EXPECT_EQ(written([&](Encoder& e) { ASSERT_TRUE(WriteGetMetadataArgs(e, {"/a"}, &mo)); }),
            " (MAXSIZE 1024 DEPTH infinity) (\"/a\")");
  // Options that are present but unset must not leave an empty "()" in front of the entry names.
  GetMetadataOptions none;
  EXPECT_EQ(written([&](Encoder& e) { ASSERT_TRUE(WriteGetMetadataArgs(e, {"/a"}, &none)); }), " (\"/a\")");

  // The three groups are told apart by position: personal, other users, shared. NIL gives an empty
  // group, and the extension data after the delimiter is read past.
  Wire ns("((\"\" \"/\")) NIL ((\"Shared/\" \"/\" \"X-PARAM\" (\"a\" \"b\")))\r\n");
  auto n = ReadNamespace(ns.dec);
  ASSERT_TRUE(n) << n.error().Text();
  ASSERT_EQ(n->Personal.size(), 1u);
  EXPECT_EQ(n->Personal[0].Delim, U'/');
  EXPECT_TRUE(n->Other.empty());
  ASSERT_EQ(n->Shared.size(), 1u);
  EXPECT_EQ(n->Shared[0].Prefix, "Shared/");

  Wire meta("INBOX (/private/comment NIL /shared/x {3}\r\nabc)\r\n");
  auto m = ReadMetadata(meta.dec, false);
  ASSERT_TRUE(m) << m.error().Text();
  // The entry exists but holds no value, which is different from a missing one: at() would throw
  // for that.
  EXPECT_FALSE(m->EntryValues.at("/private/comment"));
  EXPECT_EQ(m->EntryValues.at("/shared/x"), "abc");
  // Without parentheses the response carries names alone, which go to EntryList instead of
  // EntryValues.
  Wire names("\"Work\" /shared/a /shared/b\r\n");
  m = ReadMetadata(names.dec, false);
  ASSERT_TRUE(m);
  EXPECT_EQ(m->EntryList, (std::vector<std::string>{"/shared/a", "/shared/b"}));

  // Each resource is a name, its usage and its limit. Names are stored in upper case, so "message"
  // is found as MESSAGE.
  Wire quota("\"\" (STORAGE 10 512 message 1 100)\r\n");
  auto q = ReadQuota(quota.dec);
  ASSERT_TRUE(q) << q.error().Text();
  EXPECT_EQ(q->Resources.at("STORAGE").Limit, 512);
  EXPECT_EQ(q->Resources.at("MESSAGE").Usage, 1);
  Wire roots("INBOX \"\" user\r\n");
  auto r = ReadQuotaRoot(roots.dec, false);
  ASSERT_TRUE(r);
  // The first word was the mailbox; the rest are roots, and an empty string is a valid root name.
  EXPECT_EQ(r->second, (std::vector<std::string>{"", "user"}));
  // After the mailbox come pairs of identifier and rights, so "lr" belongs to bob.
  Wire acl("Work fred rwipsldexta bob lr\r\n");
  auto a = ReadACL(acl.dec, false);
  ASSERT_TRUE(a);
  EXPECT_EQ(a->Rights.at("bob").Rights, "lr");
  Wire badq("\"\" (STORAGE x 1)\r\n");
  auto bq = ReadQuota(badq.dec);
  ASSERT_FALSE(bq);
  EXPECT_EQ(bq.error().Text().rfind("in quota-response: in quota-resource: ", 0), 0u) << bq.error().Text();
}

}  // namespace
}  // namespace ostrel::imap
