// Readers of FETCH response items: item names, sections and their values;
// envelopes and body structures are read in their own files.
#include "imap/fetch_items.h"

#include <algorithm>

#include "base/format.h"
#include "base/log.h"
#include "base/strings.h"
#include "imap/scan.h"

namespace ostrel::imap {

namespace {

// A bracket must end the name, so that "BODY[1.2]" yields "BODY" and leaves the section to its own
// reader.
bool isMsgAttNameChar(unsigned char c) { return c != '[' && IsAtomChar(c); }

// Skips a value of unknown syntax: strings, lists, and runs of anything else
// up to a space or a bracket (flags such as "\\Inbox" are no atoms).
bool skipValue(Decoder& dec) {
  std::string s;
  if (dec.String(&s)) return true;
  // A false return can mean "not a string" or a failed read; only the decoder's error tells them
  // apart, and only the first may go on to the next form.
  if (dec.Err()) return false;
  // Lists nest, so each element goes through skipValue again: "(a (b c))" is skipped as an
  // atom-like run and an inner list.
  auto r = dec.List([&]() -> base::Status {
    if (!skipValue(dec)) return base::Fail(DecodeError(dec));
    return {};
  });
  if (!r) {
    // The error is stored in the decoder because callers build their own from DecodeError and get
    // only a bool from here.
    dec.SetErr(r.error());
    return false;
  }
  if (*r) return true;
  // The run stops before a parenthesis without taking it, so the last value of a list leaves the
  // ")" for the list reader. NIL, numbers and flags all pass here.
  return dec.Expect(dec.Func(&s, [](unsigned char c) {
    return c > ' ' && c != '(' && c != ')' && c != '{' && c != '"' && c != 0x7f;
  }), "value");
}

}  // namespace

// Literals handed to the consumer

void FetchLiteral::finish(base::Error e) {
  // The event comes last: whoever waits on Done() must find ended_ and err_ already in place when
  // it wakes.
  ended_ = true;
  err_ = std::move(e);
  done_.Set();
}

std::optional<base::Error> FetchLiteral::Failure() const {
  // The end of the data is kept in err_ like a failure so that Read can repeat it, and is filtered
  // out here. An unfinished literal also gives none.
  if (!err_ || base::Is(*err_, base::ErrEOF)) return std::nullopt;
  return err_;
}

base::Result<size_t> FetchLiteral::Read(char* p, size_t n) {
  if (err_) return base::Fail(*err_);
  if (!lit_) {
    // For held bytes the end is reported by the read after the last byte, not together with it: 5
    // bytes read with n = 3 give 3, then 2, then ErrEOF.
    if (pos_ >= bytes_.size()) {
      finish(base::ErrEOF);
      return base::Fail(base::ErrEOF);
    }
    size_t k = std::min(n, bytes_.size() - pos_);
    std::copy_n(bytes_.data() + pos_, k, p);
    pos_ += k;
    return k;
  }
  auto r = lit_->Read(p, n);
  // Both a clean end and a broken connection arrive as an error from the literal, and either one
  // releases whoever waits on Done().
  if (!r) finish(r.error());
  return r;
}

base::Result<std::string> FetchLiteral::ReadAll(int64_t max) {
  // The whole size is compared, not what is left: a 100-byte section with max 64 is refused even
  // after 50 bytes were read. Checking first also keeps the reservation below within max.
  if (size_ > max) {
    auto e = base::Errorf("imapclient: section of %d bytes is over the %d-byte limit", size_, max);
    // Refused unread: the failure ends the connection rather than reading
    // the section just to drop it.
    if (lit_ && !ended_) finish(e);
    return base::Fail(e);
  }
  std::string out;
  out.reserve(static_cast<size_t>(size_));
  if (auto s = base::AppendAll(*this, out); !s) return base::Fail(s.error());
  return out;
}

base::Status FetchLiteral::Discard() { return base::Drain(*this); }

// Matching received sections to requested ones

bool MatchFetchItemBodySection(const FetchItemBodySection& a, const FetchItemBodySection& b) {
  // -1 marks a missing partial, so "BODY[]" and "BODY[]<0>" stay different. Sizes are not
  // compared: a request for <0.2048> is answered by <0>, which is read back with Size 0.
  int64_t offA = a.Partial ? a.Partial->Offset : -1, offB = b.Partial ? b.Partial->Offset : -1;
  // Header names match in any letter case but must come in the same order: {"from", "to"} equals
  // {"FROM", "TO"}, not {"TO", "FROM"}. Peek is left out of the match, since a response does not
  // show it.
  auto fold = [](const std::vector<std::string>& v) {
    std::vector<std::string> out;
    for (const auto& s : v) out.push_back(base::ToUpperASCII(s));
    return out;
  };
  return a.Part == b.Part && base::EqualFoldASCII(a.Specifier, b.Specifier) &&
         fold(a.HeaderFields) == fold(b.HeaderFields) && fold(a.HeaderFieldsNot) == fold(b.HeaderFieldsNot) &&
         offA == offB;
}

bool FetchItemDataBodySection::MatchCommand(const FetchItemBodySection& item) const {
  return MatchFetchItemBodySection(Section, item);
}

bool FetchItemDataBinarySection::MatchCommand(const FetchItemBinarySection& item) const {
  // Only the path is compared; Peek and Partial of the request play no part.
  return Section.Part == item.Part;
}

std::optional<std::string> FetchMessageBuffer::FindBodySection(const FetchItemBodySection& section) const {
  for (const auto& s : BodySection) {
    // A section that came as NIL was stored with empty Bytes, so it is found here as an empty
    // string, not as none.
    if (MatchFetchItemBodySection(s.Section, section)) return s.Bytes;
  }
  return std::nullopt;
}

std::optional<std::string> FetchMessageBuffer::FindBinarySection(const FetchItemBinarySection& section) const {
  for (const auto& s : BinarySection) {
    if (s.Section.Part == section.Part) return s.Bytes;
  }
  return std::nullopt;
}

std::pair<uint32_t, bool> FetchMessageBuffer::FindBinarySectionSize(const std::vector<int>& part) const {
  for (const auto& s : BinarySectionSize) {
    // The flag separates a part of size 0, {0, true}, from one that was not received, {0, false}.
    if (s.Part == part) return {s.Size, true};
  }
  return {0, false};
}

// The visitor needs an overload for each alternative of FetchItemData, so a new item type does not
// compile until it is handled here. Sections and binary sizes are appended; for the other items a
// repeated one replaces the earlier value.
base::Status FetchMessageBuffer::Populate(FetchItemData item, int64_t max) {
  struct V {
    FetchMessageBuffer* b;
    int64_t max;
    base::Status operator()(FetchItemDataBodySection& x) {
      FetchBodySectionBuffer s{std::move(x.Section), {}};
      // No literal means NIL and leaves Bytes empty. If reading fails, the return comes before
      // push_back, so no partly read section enters the buffer.
      if (x.Literal) {
        auto r = x.Literal->ReadAll(max);
        if (!r) return base::Fail(r.error());
        s.Bytes = std::move(*r);
      }
      b->BodySection.push_back(std::move(s));
      return {};
    }
    base::Status operator()(FetchItemDataBinarySection& x) {
      FetchBinarySectionBuffer s{std::move(x.Section), {}};
      if (x.Literal) {
        auto r = x.Literal->ReadAll(max);
        if (!r) return base::Fail(r.error());
        s.Bytes = std::move(*r);
      }
      b->BinarySection.push_back(std::move(s));
      return {};
    }
    base::Status operator()(FetchItemDataFlags& x) {
      b->Flags = std::move(x.Flags);
      return {};
    }
    base::Status operator()(FetchItemDataEnvelope& x) {
      b->Envelope = std::move(x.Envelope);
      return {};
    }
    base::Status operator()(FetchItemDataInternalDate& x) {
      b->InternalDate = x.Time;
      return {};
    }
    base::Status operator()(FetchItemDataRFC822Size& x) {
      b->RFC822Size = x.Size;
      return {};
    }
    base::Status operator()(FetchItemDataUID& x) {
      b->UID = x.UID;
      return {};
    }
    base::Status operator()(FetchItemDataBodyStructure& x) {
      b->BodyStructure = std::move(x.BodyStructure);
      return {};
    }
    base::Status operator()(FetchItemDataBinarySectionSize& x) {
      b->BinarySectionSize.push_back(std::move(x));
      return {};
    }
    base::Status operator()(FetchItemDataModSeq& x) {
      b->ModSeq = x.ModSeq;
      return {};
    }
  };
  return std::visit(V{this, max}, item);
}

// Sections

namespace {

// A part path "1.2.3"; *trailingDot when it stopped right after a dot.
bool readSectionPart(Decoder& dec, std::vector<int>* part, bool* trailingDot) {
  *trailingDot = false;
  // "1.2]" gives {1, 2} and stops with no dot pending. "1.2.MIME" gives {1, 2}, takes the second
  // dot and then finds no number, so *trailingDot is set. "HEADER" gives an empty path and no dot.
  for (;;) {
    uint32_t n;
    if (!dec.Number(&n)) {
      if (dec.Err()) return false;
      // "1.MIME": the dot leads to the specifier that follows.
      *trailingDot = !part->empty();
      return true;
    }
    part->push_back(static_cast<int>(n));
    if (!dec.Special('.')) return true;
  }
}

base::Result<std::vector<std::string>> readHeaderList(Decoder& dec) {
  std::vector<std::string> out;
  auto st = dec.ExpectList([&]() -> base::Status {
    std::string s;
    // A name may be a bare atom or a string. Atom is only tried, while ExpectString records the
    // error when neither is there.
    if (!dec.Atom(&s) && !dec.ExpectString(&s)) return base::Fail(DecodeError(dec));
    out.push_back(std::move(s));
    return {};
  });
  if (!st) return base::Fail(st.error());
  return out;
}

base::Result<std::vector<int>> readBinaryPart(Decoder& dec) {
  std::vector<int> part;
  bool dot;
  if (!dec.ExpectSpecial('[')) return base::Fail(DecodeError(dec));
  if (!readSectionPart(dec, &part, &dot)) return base::Fail(DecodeError(dec));
  // Binary sections have no specifiers, so "[1.]" is an error here, whereas ReadSectionSpec goes
  // on to read one. "[]" is accepted as an empty path.
  if (dot) return base::Fail(base::Error("in section-binary: expected number after dot"));
  if (!dec.ExpectSpecial(']')) return base::Fail(DecodeError(dec));
  return part;
}

base::Result<std::shared_ptr<FetchLiteral>> readSectionValue(Decoder& dec, bool binary) {
  if (!dec.ExpectSP()) return base::Fail(DecodeError(dec));
  // The "~" in front of a binary literal is optional here, so ordinary strings and NIL are read
  // too.
  if (binary) dec.Special('~');
  std::unique_ptr<LiteralReader> lit;
  bool nonSync;
  if (!dec.ExpectNStringReader(&lit, &nonSync)) return base::Fail(DecodeError(dec));
  // A successful read without a reader is NIL, passed on as a null pointer. Otherwise the literal
  // is still unread on the connection, and must be consumed before the decoder goes on to the next
  // item.
  if (!lit) return std::shared_ptr<FetchLiteral>();
  return std::make_shared<FetchLiteral>(std::move(lit));
}

}  // namespace

base::Result<FetchItemBodySection> ReadSectionSpec(Decoder& dec) {
  FetchItemBodySection s;
  bool dot;
  if (!readSectionPart(dec, &s.Part, &dot)) return base::Fail(DecodeError(dec));
  std::string spec;
  // After a dot a specifier is required; with no path it is optional, as "BODY[]" is valid. A path
  // that ended without a dot, as in "1.2]", can have none, so nothing is tried.
  if (dot) {
    if (!dec.ExpectAtom(&spec)) return base::Fail(DecodeError(dec));
  } else if (s.Part.empty()) {
    dec.Atom(&spec);
  }
  spec = base::ToUpperASCII(spec);
  // The atom takes in the dots, so the whole "HEADER.FIELDS" arrives as one word. It is split into
  // HEADER and a name list, the form a request has, so that MatchFetchItemBodySection can compare
  // the two.
  if (spec == "HEADER.FIELDS" || spec == "HEADER.FIELDS.NOT") {
    if (!dec.ExpectSP()) return base::Fail(DecodeError(dec));
    auto names = readHeaderList(dec);
    if (!names) return base::Fail(names.error());
    (spec == "HEADER.FIELDS" ? s.HeaderFields : s.HeaderFieldsNot) = std::move(*names);
    spec = "HEADER";
  }
  s.Specifier = std::move(spec);
  if (!dec.ExpectSpecial(']')) return base::Fail(DecodeError(dec));
  if (dec.Special('<')) {
    int64_t off;
    if (!(dec.ExpectNumber64(&off) && dec.ExpectSpecial('>'))) return base::Fail(DecodeError(dec));
    // The response carries the offset alone, so Size stays 0 and must not be taken for the length
    // of the data.
    s.Partial = SectionPartial{off, 0};
  }
  return s;
}

namespace {

// Body covers two items: with a bracket it is a section, without one a body structure. Unknown
// leads to skipping the value, not to an error.
enum class ItemName { Unknown, Body, Binary, BinarySize, UID, Flags, InternalDate, Size, ModSeq, Envelope, BodyStructure };

// key is in upper case.
ItemName itemName(std::string_view key) {
  // Sorting by length first leaves at most two comparisons per name. Names not listed, such as
  // "RFC822.TEXT" with its 11 characters, fall through to Unknown.
  switch (key.size()) {
    case 3:
      if (key == "UID") return ItemName::UID;
      break;
    case 4:
      if (key == "BODY") return ItemName::Body;
      break;
    case 5:
      if (key == "FLAGS") return ItemName::Flags;
      break;
    case 6:
      if (key == "BINARY") return ItemName::Binary;
      if (key == "MODSEQ") return ItemName::ModSeq;
      break;
    case 8:
      if (key == "ENVELOPE") return ItemName::Envelope;
      break;
    case 11:
      if (key == "RFC822.SIZE") return ItemName::Size;
      if (key == "BINARY.SIZE") return ItemName::BinarySize;
      break;
    case 12:
      if (key == "INTERNALDATE") return ItemName::InternalDate;
      break;
    case 13:
      if (key == "BODYSTRUCTURE") return ItemName::BodyStructure;
      break;
  }
  return ItemName::Unknown;
}

}  // namespace

base::Result<std::optional<FetchItemData>> ReadFetchItem(Decoder& dec, const TextDecodeFunc& decode) {
  // The variant is built up front so that the reader has something to write into; a skipped item
  // drops it and returns an empty optional.
  std::optional<FetchItemData> item(std::in_place);
  auto r = ReadFetchItemInto(dec, decode, &*item);
  if (!r) return base::Fail(r.error());
  if (!*r) return std::optional<FetchItemData>();
  return item;
}

base::Result<bool> ReadFetchItemInto(Decoder& dec, const TextDecodeFunc& decode, FetchItemData* out) {
  auto r = ReadRawFetchItemInto(dec, out);
  // Only an item that was really stored is finished: after a skip, *out still holds whatever the
  // caller had in it.
  if (r && *r) FinishFetchItem(*out, decode);
  return r;
}

void FinishFetchItem(FetchItemData& item, const TextDecodeFunc& decode) {
  if (auto* e = std::get_if<FetchItemDataEnvelope>(&item)) {
    FinishEnvelope(e->Envelope, decode);
  } else if (auto* b = std::get_if<FetchItemDataBodyStructure>(&item)) {
    FinishBodyStructure(b->BodyStructure, decode);
  }
}

base::Result<bool> ReadRawFetchItemInto(Decoder& dec, FetchItemData* out) {
  auto upper = [](std::string_view s) {
    return std::none_of(s.begin(), s.end(), [](char ch) { return ch >= 'a' && ch <= 'z'; });
  };
  std::string name;  // kept for an unknown item's log line
  ItemName kind;
  // Servers send the names in upper case, and the name is buffered: read in
  // place. Otherwise it is copied out, and other spellings upper-cased.
  BufferScan scan(dec.Buffered());
  if (auto n = scan.Run(isMsgAttNameChar); !n.empty() && upper(n)) {
    kind = itemName(n);
    // The view points into the decoder's buffer, so a name needed for the log is copied before
    // Take moves past it.
    if (kind == ItemName::Unknown) name = n;
    dec.Take(scan.Used());
  } else {
    if (!dec.Expect(dec.Func(&name, isMsgAttNameChar), "msg-att name")) return base::Fail(DecodeError(dec));
    // The upper-cased temporary lives until the end of this statement, long enough for itemName
    // but not for keeping a view of it. name itself keeps the server's spelling for the log.
    kind = itemName(upper(name) ? std::string_view(name) : std::string_view(base::ToUpperASCII(name)));
  }
  auto fail = [&]() -> base::Result<bool> { return base::Fail(DecodeError(dec)); };

  // The bracket is taken only if present, and ReadSectionSpec starts right behind it. A plain
  // "BODY" passes on to the body structure at the end.
  if (kind == ItemName::Body && dec.Special('[')) {
    auto s = ReadSectionSpec(dec);
    if (!s) return base::Fail(base::Errorf("in section-spec: %w", s.error()));
    auto lit = readSectionValue(dec, false);
    if (!lit) return base::Fail(lit.error());
    out->emplace<FetchItemDataBodySection>(FetchItemDataBodySection{std::move(*s), std::move(*lit)});
    return true;
  }
  if (kind == ItemName::Binary || kind == ItemName::BinarySize) {
    if (!dec.PeekSpecial('[')) {
      // Peeking left the bracket for readBinaryPart; this call with false only records what was
      // expected, so that fail() has an error to report.
      dec.Expect(false, "'['");
      return fail();
    }
    auto part = readBinaryPart(dec);
    if (!part) return base::Fail(part.error());
    if (kind == ItemName::BinarySize) {
      auto& sz = out->emplace<FetchItemDataBinarySectionSize>();
      sz.Part = std::move(*part);
      if (!(dec.ExpectSP() && dec.ExpectNumber(&sz.Size))) return fail();
      return true;
    }
    // The literal is opened before *out is replaced, so an error here leaves the caller's item as
    // it was. Several other branches emplace first and may leave a half-filled item on failure.
    auto lit = readSectionValue(dec, true);
    if (!lit) return base::Fail(lit.error());
    auto& sec = out->emplace<FetchItemDataBinarySection>();
    sec.Section.Part = std::move(*part);
    sec.Literal = std::move(*lit);
    return true;
  }

  if (kind == ItemName::Unknown) {
    // A private extension ("X-GM-LABELS", "SAVEDATE", …): its value is
    // skipped so that the rest of the response still reads.
    if (dec.Special('[')) {
      // An unknown item may have a section and an offset like the known ones, as in "X[...]<0>";
      // both must be passed before the space and the value.
      dec.DiscardUntilByte(']');
      if (!dec.ExpectSpecial(']')) return fail();
      if (dec.Special('<')) {
        dec.DiscardUntilByte('>');
        if (!dec.ExpectSpecial('>')) return fail();
      }
    }
    if (!dec.ExpectSP() || !skipValue(dec)) return fail();
    base::Logf("imapclient: skipped unsupported FETCH item %q", name);
    return false;
  }
  if (!dec.ExpectSP()) return fail();
  switch (kind) {
    case ItemName::UID: {
      auto& u = out->emplace<FetchItemDataUID>();
      if (!dec.ExpectUID(&u.UID)) return fail();
      return true;
    }
    case ItemName::Flags: {
      auto f = ExpectFlagList(dec);
      if (!f) return base::Fail(f.error());
      out->emplace<FetchItemDataFlags>().Flags = std::move(*f);
      return true;
    }
    case ItemName::InternalDate: {
      auto t = ExpectDateTime(dec);
      if (!t) return base::Fail(t.error());
      out->emplace<FetchItemDataInternalDate>().Time = *t;
      return true;
    }
    case ItemName::Size: {
      auto& s = out->emplace<FetchItemDataRFC822Size>();
      if (!dec.ExpectNumber64(&s.Size)) return fail();
      return true;
    }
    case ItemName::ModSeq: {
      auto& m = out->emplace<FetchItemDataModSeq>();
      // The mod-sequence stands in parentheses of its own: "MODSEQ (12345)".
      if (!(dec.ExpectSpecial('(') && dec.ExpectModSeq(&m.ModSeq) && dec.ExpectSpecial(')'))) return fail();
      return true;
    }
    case ItemName::Envelope: {
      auto& e = out->emplace<FetchItemDataEnvelope>();
      if (auto st = ReadRawEnvelopeInto(dec, &e.Envelope); !st) {
        return base::Fail(base::Errorf("in envelope: %w", st.error()));
      }
      return true;
    }
    default:
      break;
  }
  // BODY without a section, or BODYSTRUCTURE.
  auto& b = out->emplace<FetchItemDataBodyStructure>();
  // Both names share one record, and only the name tells whether the extended form was sent.
  b.IsExtended = kind == ItemName::BodyStructure;
  if (auto st = ReadRawBodyStructureInto(dec, &b.BodyStructure); !st) return base::Fail(st.error());
  return true;
}

base::Result<FetchMessageBuffer> ReadFetchMessage(Decoder& dec, uint32_t seqNum, const TextDecodeFunc& decode,
                                                  int64_t maxLiteral) {
  FetchMessageBuffer buf;
  buf.SeqNum = seqNum;
  auto st = dec.ExpectList([&]() -> base::Status {
    auto item = ReadFetchItem(dec, decode);
    if (!item) return base::Fail(item.error());
    if (!*item) return {};
    // Populate reads a section's literal to its end before the callback returns, which puts the
    // decoder at the next item. Its error, such as a literal over maxLiteral, fails the whole
    // message and the items collected so far are dropped.
    return buf.Populate(std::move(**item), maxLiteral);
  });
  if (!st) return base::Fail(st.error());
  return buf;
}

}  // namespace ostrel::imap
