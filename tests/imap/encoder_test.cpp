/*
 * Checks the bytes Encoder puts on the wire and the errors it reports. The encoding calls chain
 * and return no status, so a failure inside one comes out of the closing CRLF(), which also pushes
 * the buffered line through to the string sink. Whether a string goes quoted or as a literal
 * depends on its content, its length, the connection side and the capability flags. A client's
 * synchronising literal also blocks until a ContinuationRequest is answered, so that case runs the
 * encoder on a second thread.
 */
#include "imap/encoder.h"

#include <future>
#include <thread>

#include <gtest/gtest.h>

#include "base/event.h"

namespace ostrel::imap {
namespace {

// Members stand in order of dependence: bw points to out and enc to bw. Destruction runs in
// reverse, so neither pointer outlives its target.
struct Enc {
  base::StringWriter out;
  base::BufferedWriter bw{&out};
  Encoder enc;
  explicit Enc(ConnSide side = ConnSide::Client) : enc(&bw, side) {}
  // Ends the line first, because the bytes stay in bw until then. out keeps what it has received,
  // so a second call on the same object would return both lines.
  std::string line() {
    auto st = enc.CRLF();
    EXPECT_TRUE(st) << st.error().Text();
    return out.Str();
  }
};

TEST(Encoder, StringForms) {
  struct Case {
    std::string in;
    bool utf8, minus, plus;
    ConnSide side;
    std::string want;
  };
  // 4096 bytes is the longest text still quoted here. One byte more turns it into a literal:
  // {4097+} from a client with LiteralPlus, {4097} from a server.
  std::string a4096(4096, 'a'), a4097(4097, 'a');
  const Case cases[] = {
      {"", false, false, false, ConnSide::Client, "\"\"\r\n"},
      {"say \"hi\" \\o/", false, false, false, ConnSide::Client, "\"say \\\"hi\\\" \\\\o/\"\r\n"},
      {"tab\there", false, false, false, ConnSide::Client, "\"tab\there\"\r\n"},
      {a4096, false, false, false, ConnSide::Client, "\"" + a4096 + "\"\r\n"},
      {a4097, false, false, true, ConnSide::Client, "{4097+}\r\n" + a4097 + "\r\n"},
      {"a\r\nb", false, true, false, ConnSide::Client, "{4+}\r\na\r\nb\r\n"},
      {"é", false, false, true, ConnSide::Client, "{2+}\r\né\r\n"},
      {"é", true, false, false, ConnSide::Client, "\"é\"\r\n"},
      // 8-bit text that is not UTF-8 cannot be quoted, even under UTF8=ACCEPT.
      {"caf\xe9", true, false, false, ConnSide::Server, "{4}\r\ncaf\xe9\r\n"},
      {"é", false, false, false, ConnSide::Server, "{2}\r\né\r\n"},
      {a4097, false, false, false, ConnSide::Server, "{4097}\r\n" + a4097 + "\r\n"},
  };
  for (const Case& tc : cases) {
    Enc e(tc.side);
    // The flags go in before String, which picks the form from them. "é" is two bytes in UTF-8, so
    // without QuotedUTF8 it leaves as {2+} or {2}, a count of bytes and not of characters.
    e.enc.QuotedUTF8 = tc.utf8;
    e.enc.LiteralMinus = tc.minus;
    e.enc.LiteralPlus = tc.plus;
    e.enc.String(tc.in);
    EXPECT_EQ(e.line(), tc.want) << tc.in.substr(0, 20);
  }
}

// Tells when the first bytes have reached it.
struct SignallingWriter : base::Writer {
  base::StringWriter out;
  base::Event wrote;
  // Stores the bytes before setting the event, so a thread woken by wrote finds them in out.
  base::Status Write(std::string_view s) override {
    auto st = out.Write(s);
    wrote.Set();
    return st;
  }
};

TEST(Encoder, SynchronisingLiteralWaitsForContinuation) {
  // LITERAL- only: 5000 bytes go as {5000}, flushed, then wait for "+".
  SignallingWriter sink;
  base::BufferedWriter bw{&sink};
  Encoder enc(&bw, ConnSide::Client);
  enc.LiteralMinus = true;
  auto req = std::make_shared<ContinuationRequest>();
  // Handing out a shared request leaves the test with its own handle to answer later.
  enc.NewContinuationRequest = [&] { return req; };
  std::string body(5000, 'x');
  // String blocks until the request is answered. Called on this thread, it would keep Done below
  // from being reached.
  auto fut = std::async(std::launch::async, [&] {
    enc.Atom("T1 APPEND").SP().String(body);
    return enc.CRLF();
  });
  // The header reaches the writer before the request is answered.
  sink.wrote.Wait();
  // The encoding thread is held until Done, so out cannot change during this read.
  EXPECT_EQ(sink.out.Str(), "T1 APPEND {5000}\r\n");
  req->Done("ready");
  // get() waits for the thread to finish before out is read again, and brings back the status of
  // CRLF.
  ASSERT_TRUE(fut.get());
  EXPECT_EQ(sink.out.Str(), "T1 APPEND {5000}\r\n" + body + "\r\n");

  // The line break rules out quoting, and a client with neither literal flag nor a request
  // callback has no way to send a literal. The error surfaces at CRLF and the sink stays empty.
  Enc none;
  none.enc.String("a\nb");
  auto st = none.enc.CRLF();
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().Text(), "imapwire: cannot send synchronizing literal");
  EXPECT_EQ(none.out.Str(), "");

  // A cancelled request: the writer and the encoder keep its error.
  Enc c;
  auto cancelled = std::make_shared<ContinuationRequest>();
  cancelled->Cancel(base::Error("imap: NO go away"));
  auto w = c.enc.Literal(3, cancelled);
  EXPECT_EQ(w->Write("abc").error().Text(), "imap: NO go away");
  EXPECT_EQ(w->Close().error().Text(), "imap: NO go away");
  EXPECT_EQ(c.enc.CRLF().error().Text(), "imap: NO go away");
}

TEST(Encoder, MailboxesSetsFlagsAndLists) {
  struct Case {
    const char* name;
    bool utf8;
    const char* want;
  };
  // INBOX is recast in capitals as a bare atom. Without UTF-8, ü (U+00FC, bytes 00 FC) becomes
  // &APw- in modified UTF-7. A plain & is written &- in both modes.
  for (Case tc : {Case{"Inbox", false, "INBOX"}, Case{"Entwürfe", false, "\"Entw&APw-rfe\""},
                  Case{"Entwürfe", true, "\"Entwürfe\""}, Case{"A&B", false, "\"A&-B\""},
                  Case{"A&B", true, "\"A&-B\""}}) {
    Enc e;
    e.enc.QuotedUTF8 = tc.utf8;
    e.enc.Mailbox(tc.name);
    EXPECT_EQ(e.line(), std::string(tc.want) + "\r\n") << tc.name;
  }
  {
    Enc e;
    e.enc.NumSet(UIDSet());
    EXPECT_EQ(e.enc.CRLF().error().Text(), "imapwire: cannot encode empty sequence set");
    Enc m;
    // SearchRes is written as $, and neighbouring numbers collapse into a range: 1, 2, 3, 7 gives
    // 1:3,7.
    m.enc.NumSet(UIDSet::SearchRes()).SP().NumSet(SeqSet::Of(1, 2, 3, 7));
    EXPECT_EQ(m.line(), "$ 1:3,7\r\n");
  }
  for (const char* ok : {"\\Seen", "$Forwarded", "\\*"}) {
    Enc e;
    e.enc.Flag(ok);
    EXPECT_EQ(e.line(), std::string(ok) + "\r\n");
  }
  // Refused are the empty flag, a space, a backslash past the first position and a backslash with
  // nothing after it.
  for (const char* bad : {"", "a b", "a\\b", "\\"}) {
    Enc e;
    e.enc.Flag(bad);
    auto st = e.enc.CRLF();
    ASSERT_FALSE(st) << bad;
    EXPECT_EQ(st.error().Text(), "imapwire: invalid flag " + base::Quote(bad));
  }
  {
    Enc e;
    e.enc.MailboxAttr("Noselect");
    EXPECT_EQ(e.enc.CRLF().error().Text(), "imapwire: invalid mailbox attribute \"Noselect\"");
  }
  {
    Enc e;
    std::vector<std::string> flags = {"\\Seen", "\\Draft"};
    e.enc.List(flags.size(), [&](size_t i) { e.enc.Flag(flags[i]); }).SP();
    // List takes its count up front; BeginList does not. Item() puts the separator before each
    // element, and End() must close the list before the line goes on.
    auto l = e.enc.BeginList();
    l.Item().Number(1);
    l.Item().Number64(-5);
    l.Item().ModSeq(18446744073709551615ull);
    l.End();
    e.enc.SP().NIL().SP().List(0, [](size_t) {});
    EXPECT_EQ(e.line(), "(\\Seen \\Draft) (1 -5 18446744073709551615) NIL ()\r\n");
  }
}

TEST(Encoder, LiteralWriterCounts) {
  Enc e(ConnSide::Server);
  auto w = e.enc.Literal(4, nullptr);
  int closed = 0;
  w->OnClose([&] { ++closed; });
  // The oversized write is refused whole and counts for nothing: after "ab", Close still reports 4
  // - 2 = 2 bytes remaining.
  EXPECT_EQ(w->Write("abcde").error().Text(), "wrote too many bytes in literal");
  ASSERT_TRUE(w->Write("ab"));
  // A write while the literal is open is refused; the body still goes out.
  e.enc.SP();
  EXPECT_EQ(w->Close().error().Text(), "wrote too few bytes in literal (2 remaining)");
  EXPECT_EQ(closed, 1);
  EXPECT_EQ(e.enc.CRLF().error().Text(), "imapwire: cannot encode while a literal is open");
  // The header takes 5 bytes and "ab" 2, so 7 stay buffered; the refused space and line end added
  // none.
  EXPECT_EQ(e.bw.Buffered(), std::string("{4}\r\nab").size());
}

}  // namespace
}  // namespace ostrel::imap
