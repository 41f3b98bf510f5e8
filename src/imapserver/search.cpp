// SEARCH and UID SEARCH: the key parser, RETURN options and the SEARCH and
// ESEARCH answers.
#include <chrono>

#include "base/format.h"
#include "base/strings.h"
#include "imapserver/internal.h"
#include "imapserver/server.h"

namespace ostrel::imapserver {

namespace {

// Nesting of NOT, OR and lists is bounded: each level costs stack on the
// connection's task, and 51200 bytes of "NOT " would otherwise overflow it.
constexpr int kMaxKeyDepth = 64;

// Turns the text of a SEARCH command into a criteria tree, runs it through the session and writes
// the result. Keys in sequence add to the same criteria and so must all hold, while NOT and OR
// parse their operands into criteria of their own. readKey and readKeyToken call each other for
// nested keys and pass the depth along, which bounds the recursion. The handler reads the first
// token itself, because it may be RETURN or CHARSET instead of a key. The answer goes out as
// ESEARCH or as the older SEARCH line.
base::Status readKey(imap::Decoder& dec, imap::SearchCriteria* c, int depth);

base::Status readDate(imap::Decoder& dec, base::Time* t) {
  if (!dec.ExpectSP()) return decErr(dec);
  auto d = imap::ExpectDate(dec);
  if (!d) return base::Fail(d.error());
  *t = *d;
  return {};
}

// Takes a token that has already been read and reads just the arguments that belong to it.
// Whatever is no known key is tried as a sequence set at the end.
base::Status readKeyToken(imap::Decoder& dec, const std::string& tokenIn, imap::SearchCriteria* c, int depth) {
  std::string key = base::ToUpperASCII(tokenIn);
  auto flag = [&](std::vector<imap::Flag>& list, const char* f) { list.push_back(f); };
  auto astring = [&](std::string* out) -> base::Status {
    if (!dec.ExpectSP() || !dec.ExpectAString(out)) return decErr(dec);
    return {};
  };
  static const std::pair<const char*, const char*> kFlagKeys[] = {
      {"ANSWERED", "\\Answered"}, {"DELETED", "\\Deleted"}, {"DRAFT", "\\Draft"},
      {"FLAGGED", "\\Flagged"},   {"RECENT", "\\Recent"},   {"SEEN", "\\Seen"}};
  for (auto [k, f] : kFlagKeys) {
    if (key == k) {
      flag(c->Flag, f);
      return {};
    }
    // Covers the negated forms, so "UNSEEN" puts \Seen in NotFlag. IMAP has no UNRECENT; that word
    // falls through to the set parser and is refused there.
    if (key == std::string("UN") + k && key != "UNRECENT") {
      flag(c->NotFlag, f);
      return {};
    }
  }
  // Matches all messages, so it adds no condition.
  if (key == "ALL") return {};
  // NEW is shorthand for two conditions: recent and not seen.
  if (key == "NEW") {
    flag(c->Flag, "\\Recent");
    flag(c->NotFlag, "\\Seen");
    return {};
  }
  if (key == "OLD") {
    flag(c->NotFlag, "\\Recent");
    return {};
  }
  if (key == "KEYWORD" || key == "UNKEYWORD") {
    if (!dec.ExpectSP()) return decErr(dec);
    auto f = imap::ExpectFlag(dec);
    if (!f) return base::Fail(f.error());
    (key == "KEYWORD" ? c->Flag : c->NotFlag).push_back(*f);
    return {};
  }
  static const std::pair<const char*, const char*> kHeaderKeys[] = {
      {"BCC", "Bcc"}, {"CC", "Cc"}, {"FROM", "From"}, {"SUBJECT", "Subject"}, {"TO", "To"}};
  // These keys are HEADER searches with the field name built in: FROM x is stored as the pair
  // "From" and x.
  for (auto [k, h] : kHeaderKeys) {
    if (key == k) {
      std::string v;
      if (auto st = astring(&v); !st) return st;
      c->Header.push_back({h, v});
      return {};
    }
  }
  if (key == "HEADER") {
    std::string k, v;
    if (auto st = astring(&k); !st) return st;
    if (auto st = astring(&v); !st) return st;
    c->Header.push_back({k, v});
    return {};
  }
  if (key == "BODY" || key == "TEXT") {
    std::string v;
    if (auto st = astring(&v); !st) return st;
    (key == "BODY" ? c->Body : c->Text).push_back(v);
    return {};
  }
  // Dates and sizes are collected here and merged by And at the end. Writing them straight into c
  // would let a second SINCE replace the first, though both must hold.
  imap::SearchCriteria one;
  auto day = std::chrono::hours(24);
  if (key == "BEFORE") {
    if (auto st = readDate(dec, &one.Before); !st) return st;
  } else if (key == "ON") {
    if (auto st = readDate(dec, &one.Since); !st) return st;
    // A single day becomes a range: ON 1-Feb sets Since to 1 February and Before to 24 hours
    // later, 2 February.
    one.Before = one.Since.Add(day);
  } else if (key == "SINCE") {
    if (auto st = readDate(dec, &one.Since); !st) return st;
  } else if (key == "SENTBEFORE") {
    if (auto st = readDate(dec, &one.SentBefore); !st) return st;
  } else if (key == "SENTON") {
    if (auto st = readDate(dec, &one.SentSince); !st) return st;
    one.SentBefore = one.SentSince.Add(day);
  } else if (key == "SENTSINCE") {
    if (auto st = readDate(dec, &one.SentSince); !st) return st;
  } else if (key == "LARGER" || key == "SMALLER") {
    int64_t n;
    if (!dec.ExpectSP() || !dec.ExpectNumber64(&n)) return decErr(dec);
    (key == "LARGER" ? one.Larger : one.Smaller) = n;
  } else if (key == "UID") {
    imap::UIDSet set;
    if (!dec.ExpectSP() || !dec.ExpectUIDSet(&set)) return decErr(dec);
    // Appended rather than merged, so several UID keys stay separate conditions.
    c->UID.push_back(std::move(set));
    return {};
  } else if (key == "NOT") {
    imap::SearchCriteria n;
    if (!dec.ExpectSP()) return decErr(dec);
    // The operand gets its own criteria, so NOT (SEEN DRAFT) negates the pair as a whole instead
    // of each flag.
    if (auto st = readKey(dec, &n, depth + 1); !st) return st;
    c->Not.push_back(std::move(n));
    return {};
  } else if (key == "OR") {
    imap::SearchCriteria a, b;
    if (!dec.ExpectSP()) return decErr(dec);
    // OR takes exactly two keys. A longer choice has to be nested, as in OR a OR b c, and every
    // level adds to the depth.
    if (auto st = readKey(dec, &a, depth + 1); !st) return st;
    if (!dec.ExpectSP()) return decErr(dec);
    if (auto st = readKey(dec, &b, depth + 1); !st) return st;
    c->Or.push_back(imap::SearchCriteriaPair{std::move(a), std::move(b)});
    return {};
  } else if (key == "$") {
    // "$" refers to the saved result of an earlier search, so a marker is stored instead of actual
    // numbers.
    c->UID.push_back(imap::UIDSet::SearchRes());
    return {};
  } else {
    // Parses the token as the client sent it; the upper-case form is used for the error text.
    auto [set, err] = imap::ParseSet(tokenIn);
    if (err) return base::Fail(Refuse("BAD", "CLIENTBUG", base::Sprintf("invalid search-key %q", key)));
    c->SeqNum.push_back(imap::SeqSet(std::move(set)));
    return {};
  }
  c->And(one);
  return {};
}

base::Status readKey(imap::Decoder& dec, imap::SearchCriteria* c, int depth) {
  // Depth 64 still passes and 65 is refused. With the handler starting at 0, 64 NOTs in a row
  // before a key are accepted, and one more fails.
  if (depth > kMaxKeyDepth) return base::Fail(Refuse("BAD", "CLIENTBUG", "Search keys nested too deeply"));
  if (dec.PeekSpecial('(')) {
    // All keys of a list go into the same c, so a list means that all of them hold. It still costs
    // a level, since lists can nest without NOT or OR.
    return dec.ExpectList([&]() -> base::Status { return readKey(dec, c, depth + 1); });
  }
  std::string token;
  // The character class must suit key words as well as sets such as "2:4,7", because which of them
  // follows is not known yet.
  if (!dec.Expect(dec.Func(&token, imap::IsNumSetChar), "search-key")) return decErr(dec);
  return readKeyToken(dec, token, c, depth);
}

}  // namespace

base::Status Conn::handleSearch(std::string_view tag, imap::Decoder& dec, NumKind kind) {
  if (!dec.ExpectSP()) return decErr(dec);
  imap::SearchCriteria criteria;
  imap::SearchOptions opts;
  bool hasReturn = false;
  std::optional<std::string> first;
  std::string token;
  // A parenthesis is only peeked at, so readKey can consume the list itself. In that case token
  // stays empty and cannot be taken for RETURN or CHARSET.
  bool isList = dec.PeekSpecial('(');
  if (!isList) {
    if (!dec.Expect(dec.Func(&token, imap::IsNumSetChar), "search-key")) return decErr(dec);
    if (base::EqualFoldASCII(token, "RETURN")) {
      hasReturn = true;
      if (!dec.ExpectSP()) return decErr(dec);
      auto st = dec.ExpectList([&]() -> base::Status {
        std::string o;
        if (!dec.ExpectAtom(&o)) return decErr(dec);
        o = base::ToUpperASCII(o);
        if (o == "MIN") {
          opts.ReturnMin = true;
        } else if (o == "MAX") {
          opts.ReturnMax = true;
        } else if (o == "ALL") {
          opts.ReturnAll = true;
        } else if (o == "COUNT") {
          opts.ReturnCount = true;
        } else if (o == "SAVE") {
          opts.ReturnSave = true;
        } else {
          return base::Fail(Refuse("BAD", "CLIENTBUG", "unknown SEARCH RETURN option"));
        }
        return {};
      });
      if (!st) return st;
      if (!dec.ExpectSP()) return decErr(dec);
      isList = dec.PeekSpecial('(');
      // RETURN is used up, so the next token is read in its place; it may be CHARSET or the first
      // key.
      token.clear();
      if (!isList && !dec.Expect(dec.Func(&token, imap::IsNumSetChar), "search-key")) return decErr(dec);
    }
    if (!isList && base::EqualFoldASCII(token, "CHARSET")) {
      std::string cs;
      if (!dec.ExpectSP() || !dec.ExpectAString(&cs) || !dec.ExpectSP()) return decErr(dec);
      cs = base::ToUpperASCII(cs);
      // Compared in upper case, so "utf-8" is accepted too. Other charsets get NO with BADCHARSET
      // rather than a syntax error.
      if (cs != "UTF-8" && cs != "US-ASCII") {
        return base::Fail(Refuse("NO", "BADCHARSET", "Only US-ASCII and UTF-8 are supported SEARCH charsets"));
      }
      isList = dec.PeekSpecial('(');
      token.clear();
      if (!isList && !dec.Expect(dec.Func(&token, imap::IsNumSetChar), "search-key")) return decErr(dec);
    }
  }
  // The first key (its token possibly read already), then the others.
  if (isList) {
    if (auto st = readKey(dec, &criteria, 0); !st) return st;
  } else if (auto st = readKeyToken(dec, token, &criteria, 0); !st) {
    return st;
  }
  // Each further space must be followed by another key, so a trailing space before the line end is
  // an error.
  while (dec.SP()) {
    if (auto st = readKey(dec, &criteria, 0); !st) return st;
  }
  if (!dec.ExpectCRLF()) return decErr(dec);
  if (auto st = checkState(imap::ConnState::Selected); !st) return st;
  // With no result option chosen, as in a plain SEARCH, ALL is assumed. The older reply below
  // depends on it, as it lists the numbers in data->All.
  if (!opts.ReturnMin && !opts.ReturnMax && !opts.ReturnAll && !opts.ReturnCount) opts.ReturnAll = true;

  auto data = session_->Search(kind, criteria, opts);
  if (!data) return base::Fail(data.error());

  // A RETURN clause asks for ESEARCH even when rev2 is not enabled; without either, the client
  // expects the older form.
  if (rev2Enabled() || hasReturn) {
    ResponseEncoder re(this);
    auto& enc = re.enc();
    enc.Atom("*").SP().Atom("ESEARCH");
    if (!tag.empty()) enc.SP().Special('(').Atom("TAG").SP().String(tag).Special(')');
    if (kind == NumKind::UID) enc.SP().Atom("UID");
    // An empty result leaves ALL out, since an empty set cannot be written. MIN and MAX are
    // likewise left out when 0, which is no valid message number, but COUNT is sent even when it
    // is 0.
    if (opts.ReturnAll && data->All && !data->All->Empty()) {
      const auto* seq = data->All->Seq();
      const auto* uids = data->All->UIDs();
      // The set must match the command: sequence numbers for SEARCH, UIDs for UID SEARCH. Sending
      // the wrong kind would make the client act on other messages.
      if (kind == NumKind::Seq ? !seq : !uids) {
        Fault("imapserver: SEARCH result of the wrong number kind");
      }
      enc.SP().Atom("ALL").SP().NumSet(*data->All);
    }
    if (opts.ReturnMin && data->Min != 0) enc.SP().Atom("MIN").SP().Number(data->Min);
    if (opts.ReturnMax && data->Max != 0) enc.SP().Atom("MAX").SP().Number(data->Max);
    if (opts.ReturnCount) enc.SP().Atom("COUNT").SP().Number(data->Count);
    return enc.CRLF();
  }

  // The numbers are checked before anything is written, so a result that
  // cannot be listed never leaves half a line.
  std::vector<uint32_t> nums;
  if (data->All) {
    const imap::detail::RangeSet* rs = data->All->Seq() ? static_cast<const imap::detail::RangeSet*>(data->All->Seq())
                                                        : static_cast<const imap::detail::RangeSet*>(data->All->UIDs());
    auto n = rs->Nums();
    // Ranges are expanded, as the older line lists single numbers: 2:4 is sent as 2 3 4. The
    // saved-result marker has no numbers of its own to list.
    if (!n || (data->All->UIDs() && data->All->UIDs()->IsSearchRes())) {
      return base::Fail(base::Error("imapserver: failed to enumerate message numbers in SEARCH response"));
    }
    nums = std::move(*n);
  } else {
    return base::Fail(base::Error("imapserver: failed to enumerate message numbers in SEARCH response"));
  }
  ResponseEncoder re(this);
  re.enc().Atom("*").SP().Atom("SEARCH");
  // With no matches the loop adds nothing, and the bare "* SEARCH" line tells the client so.
  for (auto n : nums) re.enc().SP().Number(n);
  return re.enc().CRLF();
}

}  // namespace ostrel::imapserver
