// LIST (with LIST-EXTENDED, LIST-STATUS, SPECIAL-USE), LSUB and pattern
// matching.
#include "base/format.h"
#include "base/strings.h"
#include "imap/utf7.h"
#include "imapserver/internal.h"
#include "imapserver/server.h"

namespace ostrel::imapserver {

namespace {

// Characters of an unquoted pattern. The wildcards '*' and '%' pass, while space and parentheses
// end the pattern, and '"' and '{' are left out because they begin a quoted string or a literal.
bool isListChar(unsigned char c) {
  if (c <= 0x1f || c == 0x7f || (c >= 0x80 && c <= 0x9f)) return false;
  return c != ' ' && c != '"' && c != '(' && c != ')' && c != '\\' && c != '{';
}

// Takes a quoted string or literal first, then a bare run of list characters. The result is
// decoded from mUTF-7 so that it can be compared with decoded names; the wildcards are plain ASCII
// and survive that.
base::Result<std::string> readPattern(imap::Decoder& dec) {
  std::string s;
  if (!dec.String(&s)) {
    // A false from String() can mean that no string stands here or that reading one failed; only
    // in the first case may the bare form be tried.
    if (dec.Err()) return base::Fail(*dec.Err());
    if (!dec.Expect(dec.Func(&s, isListChar), "list-char")) return base::Fail(*dec.Err());
  }
  auto name = imap::utf7::Decode(s);
  // Refused like a malformed mailbox name elsewhere.
  if (!name) return base::Fail(Refuse("NO", "", "Mailbox name is not valid mUTF-7"));
  return name;
}

// Compares the text before the first wildcard, then lets the wildcard take ever more of the name
// and recurses on the rest of the pattern. With '/' as delimiter, "a/%" matches "a/b": after "a/"
// the '%' takes "b" and both remainders are empty. It does not match "a/b/c", where '%' stops
// before the second '/'.
bool matchList(std::string_view name, std::string_view delim, std::string_view pattern) {
  auto w = pattern.find_first_of("*%");
  if (w == std::string_view::npos) return name == pattern;
  auto front = pattern.substr(0, w);
  char wildcard = pattern[w];
  auto rest = pattern.substr(w + 1);
  if (name.substr(0, front.size()) != front) return false;
  name.remove_prefix(front.size());
  size_t i = 0;
  for (; i < name.size(); ++i) {
    // Without the test for an empty delim the comparison would hold at once, and '%' could match
    // nothing but the empty string.
    if (wildcard == '%' && !delim.empty() && name.substr(i, delim.size()) == delim) break;
    if (matchList(name.substr(i), delim, rest)) return true;
  }
  // The wildcard has taken all it may, up to the end or a delimiter. The loop never tries this
  // last split, which a trailing wildcard needs in order to match.
  return matchList(name.substr(i), delim, rest);
}

}  // namespace

// A pattern that starts with the delimiter is absolute: the reference is ignored and the delimiter
// dropped. Otherwise the reference must be a prefix of the name, completed by a delimiter:
// reference "a" and pattern "%" on "a/b" strip "a/" and match "b". With delim 0 there is no
// hierarchy, so '%' acts like '*'.
bool MatchList(std::string_view name, char32_t delim, std::string_view reference, std::string_view pattern) {
  std::string d;
  if (delim != 0) d = std::string(1, static_cast<char>(delim));
  if (!d.empty() && pattern.substr(0, d.size()) == d) {
    pattern.remove_prefix(d.size());
  } else if (!reference.empty()) {
    std::string ref(reference);
    if (!d.empty() && (ref.size() < d.size() || ref.substr(ref.size() - d.size()) != d)) ref += d;
    if (name.substr(0, ref.size()) != ref) return false;
    name.remove_prefix(ref.size());
  }
  return matchList(name, d, pattern);
}

base::Status Conn::writeList(const imap::ListData& data, bool lsub, const imap::ListOptions* options) {
  {
    ResponseEncoder re(this);
    auto& enc = re.enc();
    std::vector<imap::MailboxAttr> attrs = data.Attrs;
    if (lsub) {
      // LSUB predates \NonExistent; a name without a mailbox cannot be selected.
      for (auto& a : attrs) {
        if (a == "\\NonExistent") a = "\\Noselect";
      }
      bool has = false;
      // A name reported only because something below it is subscribed must not look subscribed
      // itself. LSUB has no CHILDINFO to say so, hence \Noselect, unless the name already has it
      // or is marked \Subscribed.
      for (auto& a : attrs) has = has || a == "\\Subscribed" || a == "\\Noselect";
      if (data.ChildInfo && data.ChildInfo->Subscribed && !has) attrs.push_back("\\Noselect");
    }
    enc.Atom("*").SP().Atom(lsub ? "LSUB" : "LIST").SP().Special('(');
    for (size_t i = 0; i < attrs.size(); ++i) {
      if (i) enc.SP();
      enc.MailboxAttr(attrs[i]);
    }
    enc.Special(')').SP();
    // NIL tells the client that the names have no hierarchy.
    if (data.Delim == 0) {
      enc.NIL();
    } else {
      enc.Quoted(std::string(1, static_cast<char>(data.Delim)));
    }
    enc.SP().Mailbox(data.Mailbox);
    // Extended data exists only in LIST answers; the outer parentheses are left out altogether
    // when there is neither child information nor an old name.
    if (!lsub && (data.ChildInfo || !data.OldName.empty())) {
      enc.SP().Special('(');
      if (data.ChildInfo) {
        enc.Atom("CHILDINFO").SP().Special('(');
        if (data.ChildInfo->Subscribed) enc.Quoted("SUBSCRIBED");
        enc.Special(')');
      }
      if (!data.OldName.empty()) {
        if (data.ChildInfo) enc.SP();
        enc.Atom("OLDNAME").SP().Special('(').Mailbox(data.OldName).Special(')');
      }
      enc.Special(')');
    }
    if (auto st = enc.CRLF(); !st) return st;
  }
  // The block above has ended the LIST line's encoder, so the STATUS response starts as a line of
  // its own. It needs both the client's request and a status supplied by the session.
  if (!lsub && options && options->ReturnStatus && data.Status) {
    return writeStatus(*data.Status, *options->ReturnStatus);
  }
  return {};
}

base::Status ListWriter::WriteList(const imap::ListData& data) {
  return conn_->writeList(data, lsub_, options_ ? &*options_ : nullptr);
}

// Accepts the basic and the extended syntax: selection options, a pattern list and RETURN options
// are each optional, and a parenthesis or a further space tells whether they are there.
base::Status Conn::handleList(imap::Decoder& dec) {
  if (!dec.ExpectSP()) return decErr(dec);
  imap::ListOptions o;
  if (dec.PeekSpecial('(')) {
    auto st = dec.ExpectList([&]() -> base::Status {
      std::string opt;
      if (!dec.ExpectAString(&opt)) return decErr(dec);
      opt = base::ToUpperASCII(opt);
      if (opt == "SUBSCRIBED") {
        o.SelectSubscribed = true;
      } else if (opt == "REMOTE") {
        o.SelectRemote = true;
      } else if (opt == "RECURSIVEMATCH") {
        o.SelectRecursiveMatch = true;
      } else if (opt == "SPECIAL-USE") {
        o.SelectSpecialUse = true;
      } else {
        return base::Fail(Refuse("BAD", "CLIENTBUG", "Unknown LIST select option"));
      }
      return {};
    });
    if (!st) return st;
    if (!dec.ExpectSP()) return decErr(dec);
  }
  std::string ref;
  if (!dec.ExpectMailbox(&ref) || !dec.ExpectSP()) return decErr(dec);
  std::vector<std::string> patterns;
  if (dec.PeekSpecial('(')) {
    std::optional<base::Error> patErr;
    auto st = dec.ExpectList([&]() -> base::Status {
      auto p = readPattern(dec);
      if (!p) return base::Fail(p.error());
      // Empty patterns are dropped here, so ("" "a") leaves just "a", and a list of nothing but
      // empty ones is refused below.
      if (!p->empty()) patterns.push_back(std::move(*p));
      return {};
    });
    if (!st) return st;
    if (patterns.empty()) {
      return base::Fail(Refuse("BAD", "CLIENTBUG", "LIST-EXTENDED requires a non-empty parenthesized pattern list"));
    }
  } else {
    // A single empty pattern is legal, being the way to ask for the hierarchy delimiter; the
    // session then receives an empty pattern list.
    auto p = readPattern(dec);
    if (!p) return base::Fail(p.error());
    if (!p->empty()) patterns.push_back(std::move(*p));
  }
  if (dec.SP()) {
    std::string ret;
    if (!dec.ExpectAtom(&ret)) return decErr(dec);
    if (!dec.Expect(base::EqualFoldASCII(ret, "RETURN"), "RETURN") || !dec.ExpectSP()) return decErr(dec);
    auto st = dec.ExpectList([&]() -> base::Status {
      std::string opt;
      if (!dec.ExpectAtom(&opt)) return decErr(dec);
      opt = base::ToUpperASCII(opt);
      if (opt == "SUBSCRIBED") {
        o.ReturnSubscribed = true;
      } else if (opt == "CHILDREN") {
        o.ReturnChildren = true;
      } else if (opt == "SPECIAL-USE") {
        o.ReturnSpecialUse = true;
      } else if (opt == "STATUS") {
        if (!dec.ExpectSP()) return decErr(dec);
        imap::StatusOptions so;
        if (auto s2 = readStatusItems(dec, server_->caps_, &so); !s2) return s2;
        o.ReturnStatus = so;
      } else {
        return base::Fail(Refuse("BAD", "CLIENTBUG", "Unknown LIST RETURN options"));
      }
      return {};
    });
    if (!st) return st;
  }
  if (!dec.ExpectCRLF()) return decErr(dec);
  // Checked after parsing, not while reading the options, because RECURSIVEMATCH may stand before
  // SUBSCRIBED in the list.
  if (o.SelectRecursiveMatch && !o.SelectSubscribed) {
    return base::Fail(Refuse("BAD", "CLIENTBUG", "The LIST RECURSIVEMATCH select option requires SUBSCRIBED"));
  }
  if (auto st = checkState(imap::ConnState::Authenticated); !st) return st;
  ListWriter w(this, o, false);
  return session_->List(w, ref, patterns, o);
}

base::Status Conn::handleLSub(imap::Decoder& dec) {
  std::string ref;
  if (!dec.ExpectSP() || !dec.ExpectMailbox(&ref) || !dec.ExpectSP()) return decErr(dec);
  auto p = readPattern(dec);
  if (!p) return base::Fail(p.error());
  if (!dec.ExpectCRLF()) return decErr(dec);
  if (auto st = checkState(imap::ConnState::Authenticated); !st) return st;
  imap::ListOptions o;
  // LSUB is served as a LIST of subscribed names with recursive matching, so parents of subscribed
  // mailboxes can be reported through ChildInfo, which writeList turns into \Noselect.
  o.SelectSubscribed = true;
  o.SelectRecursiveMatch = true;
  // No options are handed to the writer, so no STATUS response can follow an LSUB line.
  ListWriter w(this, std::nullopt, true);
  return session_->List(w, ref, {*p}, o);
}

}  // namespace ostrel::imapserver
