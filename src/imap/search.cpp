// SEARCH: writing search keys and reading SEARCH and ESEARCH responses.
#include "imap/search.h"

#include "base/format.h"
#include "base/strings.h"

namespace ostrel::imap {

namespace {


// The loop variable must be unsigned: where plain char is signed, a byte such as 0xC3 would be
// negative and pass as ASCII.
bool isASCII(std::string_view s) {
  for (unsigned char c : s) {
    if (c >= 0x80) return false;
  }
  return true;
}

// Two dates a whole day apart in the same zone make one "ON" key.
bool oneDay(base::Time since, base::Time before) {
  // A zero time means the bound is absent, so both must be set. SINCE 7-Jul with BEFORE 8-Jul
  // leaves just 7-Jul, the day an "ON" key names.
  return !since.IsZero() && !before.IsZero() && before.Sub(since) == std::chrono::hours(24);
}

// Puts the separating space between search keys: key() writes a space before every key but the
// first and hands back the encoder for the key itself. The count also tells writeKey whether the
// criteria produced anything.
class KeyWriter {
 public:
  explicit KeyWriter(Encoder& enc) : enc_(enc) {}
  Encoder& key() {
    if (n_++ > 0) enc_.SP();
    return enc_;
  }
  size_t count() const { return n_; }

 private:
  Encoder& enc_;
  size_t n_ = 0;
};

// Writes the conditions side by side, which IMAP reads as "all must hold". Not and Or recurse with
// a fresh KeyWriter on the same encoder, so the first key inside a parenthesis gets no leading
// space and empty nested criteria become "(ALL)".
void writeKey(Encoder& enc, const SearchCriteria& c) {
  KeyWriter w(enc);
  for (const auto& s : c.SeqNum) w.key().NumSet(NumSet(s));
  for (const auto& s : c.UID) w.key().Atom("UID").SP().NumSet(NumSet(s));
  auto dates = [&](base::Time since, base::Time before, std::string_view on, std::string_view sinceKey,
                   std::string_view beforeKey) {
    if (oneDay(since, before)) {
      w.key().Atom(on).SP().String(FormatDate(since));
      return;
    }
    if (!since.IsZero()) w.key().Atom(sinceKey).SP().String(FormatDate(since));
    if (!before.IsZero()) w.key().Atom(beforeKey).SP().String(FormatDate(before));
  };
  dates(c.Since, c.Before, "ON", "SINCE", "BEFORE");
  dates(c.SentSince, c.SentBefore, "SENTON", "SENTSINCE", "SENTBEFORE");
  for (const auto& h : c.Header) {
    std::string k = base::ToUpperASCII(h.Key);
    // These five fields have search keys of their own, so "Subject" is written as SUBJECT and its
    // value. Other fields go through HEADER, with the field name in the caller's spelling.
    if (k == "BCC" || k == "CC" || k == "FROM" || k == "SUBJECT" || k == "TO") {
      w.key().Atom(k).SP().String(h.Value);
    } else {
      w.key().Atom("HEADER").SP().String(h.Key).SP().String(h.Value);
    }
  }
  for (const auto& s : c.Body) w.key().Atom("BODY").SP().String(s);
  for (const auto& s : c.Text) w.key().Atom("TEXT").SP().String(s);
  for (const auto& f : c.Flag) {
    // System flags map to a bare key; the rest need KEYWORD with the flag after it. "\Seen" gives
    // SEEN, "$Junk" gives KEYWORD $Junk.
    if (auto k = FlagSearchKey(f); !k.empty()) {
      w.key().Atom(k);
    } else {
      w.key().Atom("KEYWORD").SP().Flag(f);
    }
  }
  for (const auto& f : c.NotFlag) {
    if (auto k = FlagSearchKey(f); !k.empty()) {
      // The negated system keys are the plain ones with "UN" in front: SEEN becomes UNSEEN.
      w.key().Atom("UN" + k);
    } else {
      w.key().Atom("UNKEYWORD").SP().Flag(f);
    }
  }
  // Zero stands for "no bound" in both sizes, so such a bound writes no key.
  if (c.Larger > 0) w.key().Atom("LARGER").SP().Number64(c.Larger);
  if (c.Smaller > 0) w.key().Atom("SMALLER").SP().Number64(c.Smaller);
  if (c.ModSeq) {
    Encoder& e = w.key().Atom("MODSEQ");
    // The metadata name and type go out as a pair; with either one empty, just the number is
    // written.
    if (!c.ModSeq->MetadataName.empty() && !c.ModSeq->MetadataType.empty()) {
      e.SP().Quoted(c.ModSeq->MetadataName).SP().Atom(c.ModSeq->MetadataType);
    }
    e.SP().ModSeq(c.ModSeq->ModSeq);
  }
  for (const auto& n : c.Not) {
    w.key().Atom("NOT").SP().Special('(');
    // The nested criteria go to enc and not through w.key(), which would put a space after the
    // opening parenthesis and count the inner keys as outer ones.
    writeKey(enc, n);
    enc.Special(')');
  }
  for (const auto& o : c.Or) {
    w.key().Atom("OR").SP().Special('(');
    writeKey(enc, o.Left);
    enc.Special(')').SP().Special('(');
    writeKey(enc, o.Right);
    enc.Special(')');
  }
  // A search key may not be empty, so criteria without conditions match everything. This also
  // covers empty criteria under Not and Or.
  if (w.count() == 0) enc.Atom("ALL");
}

}  // namespace

std::string FlagSearchKey(std::string_view flag) {
  if (flag == FlagAnswered || flag == FlagDeleted || flag == FlagDraft || flag == FlagFlagged || flag == FlagSeen) {
    // Drops the leading backslash, so "\Answered" becomes "ANSWERED".
    return base::ToUpperASCII(flag.substr(1));
  }
  return "";
}

void WriteSearchKey(Encoder& enc, const SearchCriteria& criteria) { writeKey(enc, criteria); }

bool SearchCriteriaIsASCII(const SearchCriteria& c) {
  for (const auto& h : c.Header) {
    if (!isASCII(h.Key) || !isASCII(h.Value)) return false;
  }
  for (const auto& s : c.Body) {
    if (!isASCII(s)) return false;
  }
  for (const auto& s : c.Text) {
    if (!isASCII(s)) return false;
  }
  for (const auto& n : c.Not) {
    if (!SearchCriteriaIsASCII(n)) return false;
  }
  for (const auto& o : c.Or) {
    if (!SearchCriteriaIsASCII(o.Left) || !SearchCriteriaIsASCII(o.Right)) return false;
  }
  return true;
}

// The response does not say whether its numbers are sequence numbers or UIDs, so both sets are
// filled and the kind already in data->All decides which is used. The numbers are added to those
// present, so results spread over several untagged lines accumulate. A line that fails to parse
// adds none of its numbers.
base::Status ReadSearchResponse(Decoder& dec, SearchData* data) {
  SeqSet seq;
  UIDSet uids;
  while (dec.SP()) {
    if (dec.Special('(')) {
      std::string name;
      if (!dec.ExpectAtom(&name)) return base::Fail(DecodeError(dec));
      if (base::ToUpperASCII(name) != "MODSEQ") {
        return base::Fail(base::Errorf("in search-sort-mod-seq: expected %q, got %q", "MODSEQ", name));
      }
      uint64_t modSeq;
      if (!(dec.ExpectSP() && dec.ExpectModSeq(&modSeq) && dec.ExpectSpecial(')'))) return base::Fail(DecodeError(dec));
      if (data) data->ModSeq = modSeq;
      // MODSEQ closes the response, so nothing is read after its parenthesis.
      break;
    }
    uint32_t n;
    if (!dec.ExpectNumber(&n)) return base::Fail(DecodeError(dec));
    seq.AddNum(n);
    uids.AddNum(n);
  }
  if (data) {
    if (data->All && data->All->IsUID()) {
      UIDSet all = *data->All->UIDs();
      all.AddSet(uids);
      data->All = NumSet(std::move(all));
    } else {
      // A missing set counts as sequence numbers; UIDs are kept just when data->All already holds
      // a UID set.
      SeqSet all = data->All && data->All->Seq() ? *data->All->Seq() : SeqSet();
      all.AddSet(seq);
      data->All = NumSet(std::move(all));
    }
  }
  return {};
}

// Reads an optional correlator, an optional UID marker, then name and value pairs. On entry to
// each loop pass, name already holds the next item's name, and a missing space after a complete
// element ends the response normally. For example, (TAG "A1") UID MIN 2 COUNT 5 gives Tag A1, UID
// true, Min 2 and Count 5.
base::Result<ESearchResponse> ReadESearchResponse(Decoder& dec) {
  ESearchResponse r;
  if (!dec.SP()) return r;
  if (dec.Special('(')) {
    std::string name;
    if (!dec.ExpectAtom(&name)) return base::Fail(DecodeError(dec));
    if (name != "TAG") return base::Fail(base::Errorf("in search-correlator: name must be TAG, but got %q", name));
    if (!dec.ExpectSP()) return base::Fail(DecodeError(dec));
    // The tag is taken as an atom or as a string.
    if (!dec.Atom(&r.Tag) && !dec.ExpectString(&r.Tag)) return base::Fail(DecodeError(dec));
    if (!dec.ExpectSpecial(')')) return base::Fail(DecodeError(dec));
    if (!dec.SP()) return r;
  }
  std::string name;
  if (!dec.ExpectAtom(&name)) return base::Fail(DecodeError(dec));
  // UID has to be settled before the loop because it decides which kind of set ALL is read as.
  // Without the marker, the atom just read is the first item's name.
  if (name == "UID") {
    r.UID = true;
    if (!dec.SP()) return r;
    if (!dec.ExpectAtom(&name)) return base::Fail(DecodeError(dec));
  }
  for (;;) {
    // Item names match in either case. The value of an unknown item is discarded and reading goes
    // on, so an extension's item does not fail the response.
    std::string key = base::ToUpperASCII(name);
    if (!dec.ExpectSP()) return base::Fail(DecodeError(dec));
    if (key == "ALL") {
      NumSet set;
      if (!dec.ExpectNumSet(r.UID ? NumKind::UID : NumKind::Seq, &set)) return base::Fail(DecodeError(dec));
      // A set with "*" in it cannot be expanded into numbers, so it is refused here and not left
      // to fail in the caller's hands.
      if (set.Dynamic()) {
        return base::Fail(base::Error("imapclient: server returned a dynamic ALL number set in SEARCH response"));
      }
      r.Data.All = std::move(set);
    } else if (key == "MIN" || key == "MAX" || key == "COUNT") {
      uint32_t n;
      if (!dec.ExpectNumber(&n)) return base::Fail(DecodeError(dec));
      (key == "MIN" ? r.Data.Min : key == "MAX" ? r.Data.Max : r.Data.Count) = n;
    } else if (key == "MODSEQ") {
      if (!dec.ExpectModSeq(&r.Data.ModSeq)) return base::Fail(DecodeError(dec));
    } else if (!dec.DiscardValue()) {
      return base::Fail(DecodeError(dec));
    }
    if (!dec.SP()) return r;
    if (!dec.ExpectAtom(&name)) return base::Fail(DecodeError(dec));
  }
}

}  // namespace ostrel::imap

// The client's SEARCH

#include "imap/families.h"

namespace ostrel::imap {

base::Result<SearchData> SearchCommand::Wait() {
  // Data gathered before a failure is not handed out; the caller gets the command's error instead.
  if (auto st = result(); !st) return base::Fail(st.error());
  return data_;
}

std::shared_ptr<SearchCommand> Client::families::search(Client& c, bool uid, const SearchCriteria& criteria,
                                                        const SearchOptions* opts) {
  std::shared_ptr<SearchCommand> cmd(new SearchCommand());
  // The empty set fixes the kind of number for ReadSearchResponse, which would otherwise take UIDs
  // for sequence numbers. It is set before beginCommand gets the command, so a handler that finds
  // it sees the right kind.
  cmd->data_.All = uid ? NumSet(UIDSet()) : NumSet(SeqSet());
  bool charset = false;
  // Outside UTF-8 mode the text goes as a literal under CHARSET UTF-8,
  // which IMAP4rev2 servers accept in IMAP4rev1 mode as well.
  if (!SearchCriteriaIsASCII(criteria)) charset = !utf8(c);
  auto enc = c.beginCommand(uid ? "UID SEARCH" : "SEARCH", cmd);
  Encoder& e = enc->Enc();
  if (opts) {
    std::vector<std::string_view> ret;
    if (opts->ReturnMin) ret.push_back("MIN");
    if (opts->ReturnMax) ret.push_back("MAX");
    if (opts->ReturnAll) ret.push_back("ALL");
    if (opts->ReturnCount) ret.push_back("COUNT");
    if (opts->ReturnSave) ret.push_back("SAVE");
    // Options with no flag set write no RETURN clause at all. With ReturnMin and ReturnCount the
    // command carries RETURN (MIN COUNT).
    if (!ret.empty()) {
      e.SP().Atom("RETURN").SP();
      e.List(ret.size(), [&](size_t i) { e.Atom(ret[i]); });
    }
  }
  e.SP();
  if (charset) e.Atom("CHARSET").SP().Atom("UTF-8").SP();
  WriteSearchKey(e, criteria);
  enc->End();
  return cmd;
}

std::shared_ptr<SearchCommand> Client::Search(const SearchCriteria& criteria, const SearchOptions* opts) {
  return families::search(*this, false, criteria, opts);
}

std::shared_ptr<SearchCommand> Client::UIDSearch(const SearchCriteria& criteria, const SearchOptions* opts) {
  return families::search(*this, true, criteria, opts);
}

// With no search pending the reader gets a null target but still consumes the line, which leaves
// the decoder at the right place for what follows.
base::Status Client::families::handleSearch(Client& c) {
  auto cmd = findPending<SearchCommand>(c);
  return ReadSearchResponse(*c.dec_, cmd ? &cmd->data_ : nullptr);
}

// The response is read before the command is looked up, since its tag picks the command; without a
// tag, any pending search qualifies. Unlike SEARCH, the result replaces data_ whole, so a response
// without ALL leaves All unset.
base::Status Client::families::handleESearch(Client& c) {
  auto r = ReadESearchResponse(*c.dec_);
  if (!r) return base::Fail(r.error());
  auto cmd = findPending<SearchCommand>(c, [&](SearchCommand& s) { return r->Tag.empty() || s.tag_ == r->Tag; });
  if (cmd) cmd->data_ = std::move(r->Data);
  return {};
}

}  // namespace ostrel::imap
