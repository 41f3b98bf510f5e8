/*
 * These tests feed fixed bytes to a Decoder and check three things: the value read, the text of
 * the error, and how much input is left. Dec builds the chain of source, buffered reader and
 * decoder for the small cases, while the large comparison builds its own so that it can vary how
 * the bytes arrive. A failed Expect call leaves an error that stays in the decoder, so a test for
 * a new error starts with a new one. The last test covers ContinuationRequest, which carries the
 * outcome of a wait for the server's "+".
 */
#include "imap/decoder.h"

#include <gtest/gtest.h>

#include "imap/fetch_items.h"
#include "wire.h"

namespace ostrel::imap {
namespace {

// A decoder over fixed input.
struct Dec {
  // The order of the three members matters: br keeps a pointer to src and dec one to br, and
  // members are built in the order of declaration. For the same reason a Dec must not be copied,
  // as the copy would point into the old one.
  base::StringReader src;
  base::BufferedReader br;
  Decoder dec;
  // Most inputs are read as a client reads them; the side matters for the form of literals.
  Dec(std::string in, ConnSide side = ConnSide::Client) : src(std::move(in)), br(&src), dec(&br, side) {}
  std::string err() const { return dec.Err() ? dec.Err()->Text() : ""; }
  // Reads from br directly, behind the decoder's back, so it shows which bytes the decoder left
  // unconsumed.
  std::string rest() {
    std::string out;
    char buf[256];
    while (auto r = br.Read(buf, sizeof buf)) out.append(buf, *r);
    return out;
  }
};

TEST(Decoder, CharacterClasses) {
  EXPECT_FALSE(IsAtomChar(0x7f));
  EXPECT_FALSE(IsAtomChar(0x85));
  // Bytes from 0xa0 up count as atom characters, so unquoted 8-bit names can be read. 0x7f and
  // 0x85 are control characters and do not.
  EXPECT_TRUE(IsAtomChar(0xa0));
  EXPECT_TRUE(IsAtomChar(0xe9));
  EXPECT_FALSE(IsAtomChar(']'));
  // The closing bracket ends an atom, as response codes need, but may be part of an astring.
  EXPECT_TRUE(IsAStringChar(']'));
  EXPECT_FALSE(IsAtomChar('*'));
  // The star is no atom character but stands for the largest number in sets such as 1:*.
  EXPECT_TRUE(IsNumSetChar('*'));
  for (unsigned char c : std::string(" \"%()*\\]{")) EXPECT_FALSE(IsAtomChar(c)) << c;
}

TEST(Decoder, SpacesAndLineEnds) {
  {
    Dec d(" \r\n");
    // A space right before the line end separates nothing, so SP says no, and CRLF still accepts
    // the line end.
    EXPECT_FALSE(d.dec.SP());
    EXPECT_TRUE(d.dec.CRLF());
    // AtLineEnd still holds after CRLF has read the line end.
    EXPECT_TRUE(d.dec.AtLineEnd());
  }
  {
    Dec d("(a)");
    // A missing space before a parenthesis is accepted. SP says yes without taking a byte, so the
    // list can still be read from its start.
    EXPECT_TRUE(d.dec.SP());
    EXPECT_EQ(d.rest(), "(a)");
  }
  for (const char* in : {"\n", "\r\n", " \r\n"}) {
    Dec d(in);
    EXPECT_TRUE(d.dec.CRLF()) << in;
    EXPECT_TRUE(d.dec.AtEOF());
  }
  Dec d("x");
  EXPECT_FALSE(d.dec.ExpectCRLF());
  // The byte that stopped the decoder is quoted in the message.
  EXPECT_EQ(d.err(), "imapwire: expected CRLF, got \"x\"");
}

TEST(Decoder, ExpectErrorsNameTheToken) {
  struct Case {
    const char* in;
    std::function<bool(Decoder&)> op;
    const char* err;
  };
  std::string s;
  uint32_t n = 0;
  // The byte after "got" is where the decoder stopped, not where the token began. For nil the word
  // has been read as an atom and found to differ from NIL, so the message shows the \r after it.
  // 4294967296 is one more than a uint32_t holds; its digits are used up too, and the space is
  // shown. For abc nothing was taken, so it shows the a.
  const Case cases[] = {
      {")", [&](Decoder& d) { return d.ExpectAtom(&s); }, "imapwire: expected atom, got \")\""},
      {"nil\r\n", [&](Decoder& d) { return d.ExpectNIL(); }, "imapwire: expected NIL, got \"\\r\""},
      {"(", [&](Decoder& d) { return d.ExpectNIL(); }, "imapwire: expected atom, got \"(\""},
      {"a", [&](Decoder& d) { return d.ExpectSpecial(')'); }, "imapwire: expected ')', got \"a\""},
      {"4294967296 ", [&](Decoder& d) { return d.ExpectNumber(&n); }, "imapwire: expected number, got \" \""},
      {"-2\r\n", [&](Decoder& d) { return d.ExpectBodyFldOctets(&n); },
       "imapwire: expected -1 (body-fld-octets workaround), got \"\\r\""},
      {"\x01", [&](Decoder& d) { return d.ExpectSP(); }, "imapwire: expected SP, got \"\\x01\""},
      {"abc", [&](Decoder& d) { return d.ExpectString(&s); }, "imapwire: expected string, got \"a\""},
      {"FOO ", [&](Decoder& d) { return d.ExpectNString(&s); }, "imapwire: expected nstring, got \" \""},
      {"", [&](Decoder& d) { return d.ExpectAtom(&s); }, "unexpected EOF"},
      {"\"abc", [&](Decoder& d) { return d.ExpectString(&s); }, "unexpected EOF"},
      {"0\r\n", [&](Decoder& d) {
         // The set is only a place for the result. 0 has the right characters for a set but is no
         // valid message number, so the error comes from parsing the set and is passed on with a
         // prefix.
         NumSet set;
         return d.ExpectNumSet(NumKind::Seq, &set);
       },
       "imapwire: invalid sequence-set: imap: bad number set value \"0\""},
      {"&Jjo\r\n", [&](Decoder& d) { return d.ExpectMailbox(&s); },
       "imapwire: invalid mailbox name: utf7: invalid UTF-7"},
      {"{3+}\r\nabc", [&](Decoder& d) { return d.ExpectString(&s); }, "imapwire: expected '}', got \"+\""},
  };
  for (const Case& tc : cases) {
    // Each case needs its own decoder, since an earlier error would hide the later one.
    Dec d(tc.in);
    EXPECT_FALSE(tc.op(d.dec)) << tc.in;
    EXPECT_EQ(d.err(), tc.err) << tc.in;
  }
  // The first error stays.
  Dec d(")");
  d.dec.ExpectAtom(&s);
  // This call fails as well, but the message must still name the atom: the first error tells where
  // the input went wrong, and later ones only follow from it.
  d.dec.ExpectSP();
  EXPECT_EQ(d.err(), "imapwire: expected atom, got \")\"");
  // Callers can tell a syntax error from a failed read by its type and need not compare texts.
  EXPECT_TRUE(base::As<DecoderExpectError>(*d.dec.Err()));
}

TEST(Decoder, Values) {
  std::string s;
  {
    // Four strings in a row: escaped quote and backslash, an escape of an ordinary letter, an
    // empty string, and a byte that is not valid UTF-8.
    Dec d("\"a\\\"b\\\\c\" \"a\\qb\" \"\" \"y\xff\"");
    ASSERT_TRUE(d.dec.Quoted(&s));
    EXPECT_EQ(s, "a\"b\\c");
    ASSERT_TRUE(d.dec.SP() && d.dec.Quoted(&s));
    // The backslash is dropped before any character, not only before a quote or another backslash.
    EXPECT_EQ(s, "aqb");
    ASSERT_TRUE(d.dec.SP() && d.dec.Quoted(&s));
    EXPECT_EQ(s, "");
    ASSERT_TRUE(d.dec.SP() && d.dec.Quoted(&s));
    // The byte 0xff is passed on as it is; Quoted does not check the encoding.
    EXPECT_EQ(s, "y\xff");
  }
  // A quoted string never holds a line end, escaped or not.
  for (const char* bad : {"\"x\r\ny\"", "\"x\ny\"", "\"x\\\ry\""}) {
    Dec d(bad);
    EXPECT_FALSE(d.dec.Quoted(&s)) << bad;
    EXPECT_EQ(DecodeError(d.dec).Text(), "imapwire: CR or LF in a quoted string") << bad;
  }
  {
    Dec d("4294967296 -1 18446744073709551615 007\r\n");
    // Starting from 1 shows that the 0 below was stored by the call and is not just left over.
    uint32_t n = 1;
    int64_t n64 = 0;
    uint64_t m = 0;
    ASSERT_TRUE(d.dec.ExpectNumber64(&n64));
    // This is the number that ExpectNumber refuses above; the 64-bit reader takes it.
    EXPECT_EQ(n64, 4294967296);
    ASSERT_TRUE(d.dec.SP() && d.dec.ExpectBodyFldOctets(&n));
    // Some servers send -1 for an unknown body size. It is read as 0, and other negative numbers
    // are refused, as the -2 case above shows.
    EXPECT_EQ(n, 0u);
    ASSERT_TRUE(d.dec.SP() && d.dec.ExpectModSeq(&m));
    // The largest value that fits must come through exactly, with no overflow on the last digit.
    EXPECT_EQ(m, UINT64_MAX);
    ASSERT_TRUE(d.dec.SP() && d.dec.ExpectNumber(&n));
    // Leading zeros are allowed and do not switch to octal.
    EXPECT_EQ(n, 7u);
  }
  {
    Dec d("NIL {5}\r\nab\r\nc \"q\" foo]bar \x01");
    ASSERT_TRUE(d.dec.ExpectNString(&s));
    // NIL and an empty string give the same result here, so a caller who must tell them apart
    // needs another call, such as ExpectNStringReader.
    EXPECT_EQ(s, "");
    ASSERT_TRUE(d.dec.SP() && d.dec.ExpectAString(&s));
    // A literal is counted, not scanned: its five bytes include a line end, which a quoted string
    // could not hold.
    EXPECT_EQ(s, "ab\r\nc");
    ASSERT_TRUE(d.dec.SP() && d.dec.ExpectAString(&s));
    EXPECT_EQ(s, "q");
    ASSERT_TRUE(d.dec.SP() && d.dec.ExpectAString(&s));
    EXPECT_EQ(s, "foo]bar");
    ASSERT_TRUE(d.dec.SP());
    // The control byte can start neither a string nor an atom. The message names the character
    // class because that was the last form tried.
    EXPECT_FALSE(d.dec.ExpectAString(&s));
    EXPECT_EQ(d.err(), "imapwire: expected ASTRING-CHAR, got \"\\x01\"");
  }
  {
    Dec d("inbox &ZeVnLIqe- Entwürfe\r\n");
    ASSERT_TRUE(d.dec.ExpectMailbox(&s));
    // The inbox is the one name that is matched in any case, and it comes back in capitals.
    EXPECT_EQ(s, "INBOX");
    ASSERT_TRUE(d.dec.SP() && d.dec.ExpectMailbox(&s));
    // The second name is modified UTF-7 and is decoded; the third is already raw UTF-8 and is
    // taken as it stands. One decoder must accept both.
    EXPECT_EQ(s, "日本語");
    ASSERT_TRUE(d.dec.SP() && d.dec.ExpectMailbox(&s));
    EXPECT_EQ(s, "Entwürfe");
  }
  {
    Dec d("$ 1:*,5 2,4:7\r\n");
    NumSet set;
    ASSERT_TRUE(d.dec.ExpectNumSet(NumKind::Seq, &set));
    // A lone $ refers to the saved result of a search. It has no numbers, so it must be recognised
    // as a special set.
    EXPECT_TRUE(IsSearchRes(set));
    ASSERT_TRUE(d.dec.SP() && d.dec.ExpectNumSet(NumKind::Seq, &set));
    EXPECT_TRUE(set.IsSeq());
    // The 5 lies within 1:* and disappears when the set is brought into its shortest form.
    EXPECT_EQ(set.String(), "1:*");
    UIDSet uids;
    ASSERT_TRUE(d.dec.SP() && d.dec.ExpectUIDSet(&uids));
    // 2 and 4 are not neighbours, as 3 is missing, so the set keeps two parts.
    EXPECT_EQ(uids.String(), "2,4:7");
  }
  {
    // The length is given because the text holds a zero byte, at which a C string would end. It
    // counts 11 letters and a space, the zero byte, the exclamation mark and the two bytes of the
    // line end.
    Dec d(std::string("hello world\0!\r\n", 15));
    ASSERT_TRUE(d.dec.ExpectText(&s));
    // Text runs up to the line end only, so 13 of the 15 bytes are returned, the zero byte among
    // them.
    EXPECT_EQ(s, std::string("hello world\0!", 13));
  }
}

TEST(Decoder, Literals) {
  {
    Dec client("{3+}\r\nabc");
    std::string s;
    EXPECT_FALSE(client.dec.String(&s));
    EXPECT_EQ(client.err(), "imapwire: expected '}', got \"+\"");
    // The same input is good on the server's side: the form {3+} is sent by clients only, so a
    // client that receives it treats it as a syntax error.
    Dec server("{3+}\r\nabc", ConnSide::Server);
    std::unique_ptr<LiteralReader> lr;
    // The flag starts as the opposite of what is expected, here and in the next block, so that the
    // call has to set it.
    bool nonSync = false;
    ASSERT_TRUE(server.dec.ExpectLiteralReader(&lr, &nonSync));
    EXPECT_TRUE(nonSync);
    auto body = lr->ReadAll();
    ASSERT_TRUE(body);
    EXPECT_EQ(*body, "abc");
  }
  {
    // Every read fails while the body is unread; then decoding continues.
    Dec d("{4}\r\nwxyz rest\r\n");
    std::unique_ptr<LiteralReader> lr;
    bool nonSync = true;
    ASSERT_TRUE(d.dec.ExpectLiteralReader(&lr, &nonSync));
    EXPECT_FALSE(nonSync);
    EXPECT_EQ(lr->Size(), 4);
    EXPECT_TRUE(d.dec.LiteralOpen());
    char buf[2];
    ASSERT_EQ(*lr->Read(buf, 2), 2u);
    ASSERT_EQ(*lr->Read(buf, 2), 2u);
    // The literal is closed by the read that takes its last byte. No further read to find the end
    // is needed before decoding goes on.
    EXPECT_FALSE(d.dec.LiteralOpen());
    std::string s;
    ASSERT_TRUE(d.dec.ExpectSP());
    ASSERT_TRUE(d.dec.ExpectAtom(&s));
    EXPECT_EQ(s, "rest");
  }
  {
    Dec d("{4}\r\nwxyz");
    std::unique_ptr<LiteralReader> lr;
    bool nonSync;
    ASSERT_TRUE(d.dec.ExpectLiteralReader(&lr, &nonSync));
    // Decoding now would take the body's bytes for syntax, so the decoder fails instead. The
    // caller has to read the body to its end first.
    EXPECT_FALSE(d.dec.ExpectSP());
    EXPECT_EQ(d.err(), "imapwire: cannot decode while a literal is open");
  }
  {
    Dec d("{10}\r\nshort");
    std::string s;
    EXPECT_FALSE(d.dec.String(&s));
    // The input ends after five of the ten announced bytes; the short body is reported as an error
    // and not returned.
    EXPECT_EQ(d.err(), "unexpected EOF");
  }
  {
    // A refused literal: the refusal is the error and nothing more is read.
    Dec d("{5}\r\nhello");
    int64_t seen = -1;
    // The hook is asked with the announced size before the body is buffered, so a huge literal can
    // be refused without allocating memory for it. A returned error means refusal.
    d.dec.CheckBufferedLiteralFunc = [&](int64_t size, bool) -> std::optional<base::Error> {
      seen = size;
      return base::Error("too big");
    };
    std::string s;
    EXPECT_FALSE(d.dec.ExpectAString(&s));
    EXPECT_EQ(seen, 5);
    EXPECT_EQ(d.err(), "too big");
    EXPECT_FALSE(d.dec.LiteralOpen());
    // The five bytes of the body are still in the input, so a caller who goes on after a refusal
    // must skip them itself.
    EXPECT_EQ(d.rest(), "hello");
  }
  {
    Dec d("NIL \"ab\" {2}\r\ncd");
    std::unique_ptr<LiteralReader> lr;
    bool nonSync;
    ASSERT_TRUE(d.dec.ExpectNStringReader(&lr, &nonSync));
    // A null reader stands for NIL, which keeps it apart from an empty string.
    EXPECT_FALSE(lr);
    ASSERT_TRUE(d.dec.SP() && d.dec.ExpectNStringReader(&lr, &nonSync));
    ASSERT_TRUE(lr);
    // The quoted string is offered through a reader as well, with its length known, so callers
    // need only one way to read both forms.
    EXPECT_EQ(lr->Size(), 2);
    EXPECT_EQ(*lr->ReadAll(), "ab");
    ASSERT_TRUE(d.dec.SP() && d.dec.ExpectNStringReader(&lr, &nonSync));
    EXPECT_EQ(*lr->ReadAll(), "cd");
    EXPECT_TRUE(d.dec.AtEOF());
  }
}

TEST(Decoder, ListsAndDepth) {
  {
    Dec d("(a b (c)) () NIL x\r\n");
    std::vector<std::string> got;
    // One function handles every level: it captures itself by reference and passes itself to List
    // for an inner list, so it must be a named std::function that outlives the calls.
    std::function<base::Status()> elem = [&]() -> base::Status {
      std::string s;
      // List has three outcomes: an error, false when the next byte opens no list, and true when a
      // whole list was read. Only after false may the element be read as an atom.
      auto sub = d.dec.List(elem);
      if (!sub) return base::Fail(sub.error());
      if (*sub) return {};
      if (!d.dec.ExpectAtom(&s)) return base::Fail(*d.dec.Err());
      got.push_back(s);
      return {};
    };
    ASSERT_TRUE(d.dec.ExpectList(elem));
    EXPECT_EQ(got, (std::vector<std::string>{"a", "b", "c"}));
    ASSERT_TRUE(d.dec.SP());
    // The callback fails if it is ever called, so success shows that an empty list calls it for no
    // element. The call for NIL below uses the same trick.
    ASSERT_TRUE(d.dec.ExpectList([]() -> base::Status { return base::Fail(base::Error("called")); }));
    ASSERT_TRUE(d.dec.SP());
    ASSERT_TRUE(d.dec.ExpectNList([]() -> base::Status { return base::Fail(base::Error("called")); }));
    ASSERT_TRUE(d.dec.SP());
    EXPECT_FALSE(d.dec.ExpectNList([]() -> base::Status { return {}; }));
    // The x was read as an atom before it was compared with NIL, so the message shows the byte
    // after it.
    EXPECT_EQ(d.err(), "imapwire: expected NIL, got \"\\r\"");
  }
  auto nested = [](int depth) {
    std::string in;
    for (int i = 0; i < depth; ++i) in += "(";
    in += "x";
    for (int i = 0; i < depth; ++i) in += ")";
    return in;
  };
  // Both sides of the limit are tried: one level less than kMaxNesting is read, and kMaxNesting
  // itself is refused. The limit keeps hostile or broken input from using up the stack, as each
  // level is a nested call.
  for (int depth : {kMaxNesting - 1, kMaxNesting}) {
    Dec d(nested(depth));
    std::function<base::Status()> elem = [&]() -> base::Status {
      auto sub = d.dec.List(elem);
      if (!sub) return base::Fail(sub.error());
      if (*sub) return {};
      std::string s;
      if (!d.dec.ExpectAtom(&s)) return base::Fail(*d.dec.Err());
      return {};
    };
    auto st = d.dec.ExpectList(elem);
    if (depth < kMaxNesting) {
      EXPECT_TRUE(st) << st.error().Text();
    } else {
      ASSERT_FALSE(st);
      EXPECT_EQ(st.error().Text(), "imapwire: exceeded max depth");
    }
  }
  // Empty lists do not count.
  std::string empties;
  // The 2000 lists stand side by side, not inside each other. If an empty list raised the depth
  // without lowering it again, the limit would be hit here.
  for (int i = 0; i < 2000; ++i) empties += "() ";
  Dec d("(" + empties + "x)");
  EXPECT_TRUE(d.dec.DiscardValue());
}

TEST(Decoder, MaxSizeAndDiscarding) {
  {
    Dec d("0123456789abc");
    d.dec.MaxSize = 10;
    std::string s;
    EXPECT_FALSE(d.dec.Atom(&s));
    EXPECT_EQ(d.err(), "imapwire: max size exceeded");
    // The eleventh byte is the one that goes over the limit of 10; it is counted before the error
    // is raised.
    EXPECT_EQ(d.dec.ReadBytes(), 11);
  }
  {
    // The literal holds the three bytes c)d. Its parenthesis must not be counted as the end of the
    // list, so skipping a value has to read literals by their length.
    Dec d("(a \"b\" {3}\r\nc)d (e)) next\r\n");
    EXPECT_TRUE(d.dec.DiscardValue());
    EXPECT_TRUE(d.dec.SP());
    std::string s;
    EXPECT_TRUE(d.dec.ExpectAtom(&s));
    EXPECT_EQ(s, "next");
  }
  {
    // The literal's five bytes are two line ends and a \r. Skipping must pass over them and stop
    // at the line end after more, or the next response would be read from the middle of this one.
    Dec d("garbage {5}\r\n\r\n\r\n\r more\r\nNEXT\r\n");
    EXPECT_TRUE(d.dec.DiscardResponse());
    std::string s;
    EXPECT_TRUE(d.dec.ExpectAtom(&s));
    EXPECT_EQ(s, "NEXT");
  }
  {
    Dec d("rest of line\r\nX\r\n");
    // Already within the line, only the rest up to its end is dropped, and the next line is left
    // whole.
    d.dec.DiscardLine();
    std::string s;
    EXPECT_TRUE(d.dec.ExpectAtom(&s));
    EXPECT_EQ(s, "X");
  }
}

// Reads the same FETCH item lists whole, in chunks of every size down to one
// byte, and with consumption deferred: the records, the errors, the bytes
// counted and what is left after the list must not depend on how the input
// arrived. Read whole into a large buffer, an envelope takes the one-pass
// reader; in pieces, the token reader.
TEST(Decoder, SameResultWhateverTheReads) {
  const std::string deep = std::string(300, '(');
  // Good and bad inputs are mixed on purpose, since a failure must also have the same text and
  // stop at the same byte however the input is read. The first one has text after the list to show
  // that it is left alone.
  const char* inputs[] = {
      "(UID 7 FLAGS ( \\Seen $Junk) INTERNALDATE \"26-Dec-2026 20:46:00 +0000\" RFC822.SIZE 1709 ENVELOPE "
      "(\"Tue, 05 Mar 2024 10:30:00 +0100\" \"a \\\"quoted\\\" \\\\ subject\" ((\"Ana\" NIL \"ana\" \"example.org\")) "
      "NIL ((NIL NIL \"r\" \"x.org\")(\"B\" NIL \"b\" \"y.org\")) ((\"=?utf-8?q?Bj=C3=B6rn?=\" NIL \"bob\" "
      "\"example.com\")) NIL NIL \"<p@x> <q@y>\" \"<m7@example.org>\") BODYSTRUCTURE ((\"text\" \"plain\" "
      "(\"charset\" \"us-ascii\") NIL NIL \"7bit\" 12 1 NIL NIL NIL NIL)(\"message\" \"rfc822\" NIL NIL NIL \"7bit\" 80 "
      "(NIL {5}\r\nhello NIL NIL NIL NIL NIL NIL NIL NIL) (\"text\" \"html\" NIL NIL NIL NIL 3 1) 4) \"mixed\" "
      "(\"boundary\" \"b1\") NIL NIL NIL) MODSEQ (12345678901) X-GM-LABELS (\\Inbox \"a b\") "
      "BODY[HEADER.FIELDS (FROM)] {11}\r\nFrom: a\r\n\r\n BODY[1]<0> \"part\")\r\nrest",
      "(UID 1 ENVELOPE (NIL \"x\r\ny\" NIL NIL NIL NIL NIL NIL NIL NIL))\r\n",
      "(UID 4294967296)\r\n",
      "(UID 3 FLAGS (\\Seen)",
      "(RFC822.SIZE 12 ENVELOPE (NILX NIL NIL NIL NIL NIL NIL NIL NIL NIL))\r\n",
      "(UID 7 ENVELOPE (\"Fri, 7 Mar ) B>\r{\n} 2ab BINARY[1] ~{!}\r\nx MODSEQ (5))\r\n",
      // Address lists with no space, two spaces and a trailing space between
      // addresses, an empty list, a source route, 8-bit and empty texts.
      "(ENVELOPE (\"d\" \"\" ((\"A\" NIL \"a\" \"b\")(\"C\" \"@r\" \"c\" \"d\")) ((\"\xc3\xa9\" NIL \"e\" \"f\")  "
      "(NIL NIL \"g\" NIL) ) () NIL ((NIL NIL NIL NIL)) NIL \"\" \"<m@x>\") UID 9)\r\n",
      // Forms only the token reader takes: no space before a list, a literal,
      // an escape; and ones it refuses.
      "(ENVELOPE (NIL NIL((\"A\" NIL \"a\" \"b\")) NIL NIL NIL NIL NIL NIL \"<m@x>\"))\r\n",
      "(ENVELOPE (NIL {2}\r\nhi NIL NIL NIL NIL NIL NIL NIL NIL))\r\n",
      "(ENVELOPE (NIL \"a\\\\b\" NIL NIL NIL NIL NIL NIL NIL NIL))\r\n",
      "(ENVELOPE (NIL NIL NIL NIL NIL NIL NIL NIL NIL NILS))\r\n",
      "(ENVELOPE (NIL NIL ((nil NIL \"a\" \"b\")) NIL NIL NIL NIL NIL NIL NIL))\r\n",
      "(ENVELOPE (NIL NIL (( NIL NIL \"a\" \"b\")) NIL NIL NIL NIL NIL NIL NIL))\r\n",
      // Body structures: children with and without a space between them,
      // every extension field, a language as a single text, parameter names
      // in capitals and twice, an encoding in capitals or NIL.
      "(BODYSTRUCTURE ((\"TEXT\" \"plain\" (\"CharSet\" \"utf-8\" \"charset\" \"latin1\") \"<i@x>\" \"d\" \"QUOTED-PRINTABLE\" "
      "12 3 \"md5\" (\"inline\" NIL) (\"es\" \"en\") \"loc\")(\"image\" \"png\" () NIL NIL NIL 4 NIL "
      "(\"attachment\" (\"filename\" \"a.png\")) \"es\" NIL) ((\"text\" \"html\" NIL NIL NIL \"8bit\" 5 1) "
      "\"alternative\") \"mixed\" (\"boundary\" \"b\") NIL () NIL) UID 4)\r\n",
      "(BODYSTRUCTURE (\"application\" \"pdf\" NIL NIL NIL \"base64\" 70) BODY (\"text\" \"plain\" NIL NIL NIL NIL 1 0))\r\n",
      // Forms only the token reader takes, or refuses: an attached message, a
      // size of -1, an empty parameter name, an extension value past the
      // location, a parameter without value, a multipart without children.
      "(BODYSTRUCTURE (\"message\" \"rfc822\" NIL NIL NIL \"7bit\" 80 (NIL NIL NIL NIL NIL NIL NIL NIL NIL NIL) "
      "(\"text\" \"plain\" NIL NIL NIL \"7bit\" 3 1) 4 NIL NIL NIL NIL))\r\n",
      "(BODYSTRUCTURE (\"text\" \"plain\" NIL NIL NIL \"7bit\" -1 2))\r\n",
      "(BODYSTRUCTURE (\"text\" \"plain\" (\"\" \"x\" \"charset\" \"y\") NIL NIL \"7bit\" 1 2))\r\n",
      "(BODYSTRUCTURE (\"text\" \"plain\" NIL NIL NIL \"7bit\" 1 2 NIL NIL NIL NIL (1 \"x\") 5))\r\n",
      "(BODYSTRUCTURE (\"text\" \"plain\" (\"charset\") NIL NIL \"7bit\" 1 2))\r\n",
      "(BODYSTRUCTURE (\"mixed\" (\"boundary\" \"b\")))\r\n",
      // Flag lists and item names: flags in any case, "\\*", two spaces, an
      // empty list, names in lower case, an unknown item; and refused ones.
      "(FLAGS () uid 3 X-GM-MSGID 77 FLAGS (\\seen  \\* $Junk \\FLAGGED) RFC822.SIZE 5)\r\n",
      "(FLAGS (\\Seen ) UID 3)\r\n",
      "(FLAGS (\\Seen \\) UID 3)\r\n",
  };
  std::vector<std::string> all(std::begin(inputs), std::end(inputs));
  // With 300 opening parentheses and a single closing one, this input puts the nesting of body
  // structures to the test. It is built at run time and so cannot be in the array.
  all.push_back("(BODYSTRUCTURE " + deep + ")\r\n");

  // Either msg is set or err holds the text; read and rest are filled in both cases.
  struct Result {
    std::optional<FetchMessageBuffer> msg;
    std::string err, rest;
    int64_t read = 0;
  };
  // chunk is the most that one read of the source gives. The default buffer of 64 bytes is shorter
  // than many of the inputs, so tokens also get split when the buffer is refilled.
  auto decode = [](const std::string& in, size_t chunk, bool defer, int64_t maxLine, size_t buffer = 64) {
    testing::ChunkReader src(in, chunk);
    base::BufferedReader br(&src, buffer);
    Decoder dec(&br, ConnSide::Client);
    dec.DeferConsume = defer;
    dec.MaxLine = maxLine;
    Result r;
    // The callback decodes header texts; here it returns them unchanged, so encoded words are
    // compared in their raw form.
    auto m = ReadFetchMessage(dec, 1, [](std::string_view s) { return std::string(s); });
    if (m) {
      r.msg = std::move(*m);
    } else {
      r.err = m.error().Text();
    }
    r.read = dec.ReadBytes();
    // With deferred consumption the buffered reader has not yet been told what the decoder used.
    // Sync settles that; without it the rest read below would begin too early.
    dec.Sync();
    char buf[256];
    while (auto n = br.Read(buf, sizeof buf)) r.rest.append(buf, *n);
    return r;
  };
  // A limit of 90 is shorter than several of the lines, so wherever it strikes it has to give the
  // same error at the same byte in every run. With 0 the first input is read in full, as the check
  // at the end shows.
  for (int64_t maxLine : {int64_t{0}, int64_t{90}}) {
    for (const auto& in : all) {
      // The reference run gets the whole input in one read and into a buffer that holds it all,
      // with nothing deferred.
      auto want = decode(in, in.size(), false, maxLine, 4096);
      // Small odd sizes move the breaks through different places of each token, and a size of 1
      // puts a break after every byte. 64 fills the buffer exactly.
      for (size_t chunk : {size_t{1}, size_t{2}, size_t{3}, size_t{5}, size_t{7}, size_t{13}, size_t{64}}) {
        for (bool defer : {false, true}) {
          auto got = decode(in, chunk, defer, maxLine);
          std::string where = "chunk " + std::to_string(chunk) + (defer ? " deferred" : "") + " max line " +
                              std::to_string(maxLine) + " of " + in.substr(0, 40);
          EXPECT_EQ(got.err, want.err) << where;
          EXPECT_EQ(got.read, want.read) << where;
          EXPECT_EQ(got.rest, want.rest) << where;
          // This must stop the test on failure, as the lines below dereference both messages.
          ASSERT_EQ(got.msg.has_value(), want.msg.has_value()) << where;
          if (!want.msg) continue;
          const auto &a = *got.msg, &b = *want.msg;
          EXPECT_EQ(a.UID, b.UID) << where;
          EXPECT_EQ(a.Flags, b.Flags) << where;
          EXPECT_EQ(a.RFC822Size, b.RFC822Size) << where;
          EXPECT_EQ(a.ModSeq, b.ModSeq) << where;
          EXPECT_TRUE(a.InternalDate == b.InternalDate) << where;
          EXPECT_TRUE(a.Envelope == b.Envelope) << where;
          EXPECT_TRUE(a.BodyStructure == b.BodyStructure) << where;
          // The sizes are asserted first because the loop uses a's size to index b as well.
          ASSERT_EQ(a.BodySection.size(), b.BodySection.size()) << where;
          for (size_t i = 0; i < a.BodySection.size(); ++i) EXPECT_EQ(a.BodySection[i].Bytes, b.BodySection[i].Bytes);
        }
      }
    }
  }
  // The first input decodes to what it says, so the comparison above is not
  // between equally broken readings.
  auto first = decode(all[0], all[0].size(), true, 0);
  ASSERT_TRUE(first.msg) << first.err;
  EXPECT_EQ(first.msg->Envelope->Subject, "a \"quoted\" \\ subject");
  EXPECT_EQ(first.msg->Envelope->ReplyTo.size(), 2u);
  // The header text holds both ids in angle brackets; it is split at the space and the brackets
  // are removed.
  EXPECT_EQ(first.msg->Envelope->InReplyTo, (std::vector<std::string>{"p@x", "q@y"}));
  EXPECT_EQ(first.msg->ModSeq, 12345678901u);
  ASSERT_EQ(first.msg->BodySection.size(), 2u);
  // The literal's 11 bytes are the 7 of the field and two line ends, the second being the empty
  // line that closes a header.
  EXPECT_EQ(first.msg->BodySection[0].Bytes, "From: a\r\n\r\n");
  EXPECT_EQ(first.msg->BodySection[1].Bytes, "part");
  // Reading stops right after the closing parenthesis; the line end is left for the caller.
  EXPECT_EQ(first.rest, "\r\nrest");
  // The subject is broken by a line end within its quotes. The prefix tells which item failed, and
  // chunks of five bytes with deferral must not change the text.
  EXPECT_EQ(decode(all[1], 5, true, 0).err, "in envelope: imapwire: CR or LF in a quoted string");
}

TEST(ContinuationRequest, DoneAndCancel) {
  ContinuationRequest a;
  // The outcome is set before anyone waits. It must be kept, since the reader thread can be faster
  // than the command that waits.
  a.Done("go ahead");
  EXPECT_EQ(*a.Wait(), "go ahead");
  ContinuationRequest b;
  b.Cancel(std::nullopt);
  // Cancelling without a reason still gives the waiter an error, a fixed one that can be
  // recognised; a reason that was given, as below, is passed on unchanged.
  EXPECT_TRUE(base::Is(b.Wait().error(), ErrContinuationCancelled));
  ContinuationRequest c;
  c.Cancel(base::Error("boom"));
  EXPECT_EQ(c.Wait().error().Text(), "boom");
}

}  // namespace
}  // namespace ostrel::imap
