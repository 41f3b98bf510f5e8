// Readers of FETCH response items: item names, envelopes and addresses, body
// structures with their extension data, sections and their values.
#include "imap/fetch_items.h"

#include "base/format.h"
#include "base/log.h"
#include "base/mail_date.h"
#include "base/msgid.h"
#include "base/strings.h"

namespace ostrel::imap {

namespace {

base::Error decErr(Decoder& dec) { return dec.Err() ? *dec.Err() : base::Error("imapwire: syntax error"); }

std::string decodeWith(const TextDecodeFunc& decode, std::string_view s) {
  return decode ? decode(s) : std::string(s);
}

bool isMsgAttNameChar(unsigned char c) { return c != '[' && IsAtomChar(c); }

// Skips a value of unknown syntax: strings, lists, and runs of anything else
// up to a space or a bracket (flags such as "\\Inbox" are no atoms).
bool skipValue(Decoder& dec) {
  std::string s;
  if (dec.String(&s)) return true;
  if (dec.Err()) return false;
  auto r = dec.List([&]() -> base::Status {
    if (!skipValue(dec)) return base::Fail(decErr(dec));
    return {};
  });
  if (!r) {
    dec.SetErr(r.error());
    return false;
  }
  if (*r) return true;
  return dec.Expect(dec.Func(&s, [](unsigned char c) {
    return c > ' ' && c != '(' && c != ')' && c != '{' && c != '"' && c != 0x7f;
  }), "value");
}

}  // namespace

// Literals handed to the consumer

void FetchLiteral::finish(base::Error e) {
  ended_ = true;
  err_ = std::move(e);
  done_.Set();
}

std::optional<base::Error> FetchLiteral::Failure() const {
  if (!err_ || base::Is(*err_, net::ErrEOF)) return std::nullopt;
  return err_;
}

base::Result<size_t> FetchLiteral::Read(char* p, size_t n) {
  if (err_) return base::Fail(*err_);
  if (!lit_) {
    if (pos_ >= bytes_.size()) {
      finish(net::ErrEOF);
      return base::Fail(net::ErrEOF);
    }
    size_t k = std::min(n, bytes_.size() - pos_);
    std::copy_n(bytes_.data() + pos_, k, p);
    pos_ += k;
    return k;
  }
  auto r = lit_->Read(p, n);
  if (!r) finish(r.error());
  return r;
}

base::Result<std::string> FetchLiteral::ReadAll(int64_t max) {
  if (size_ > max) return base::Fail(base::Errorf("imapclient: section of %d bytes is over the %d-byte limit", size_, max));
  std::string out;
  out.reserve(static_cast<size_t>(size_));
  if (auto s = net::AppendAll(*this, out); !s) return base::Fail(s.error());
  return out;
}

base::Status FetchLiteral::Discard() { return net::Drain(*this); }

// Matching received sections to requested ones

bool MatchFetchItemBodySection(const FetchItemBodySection& a, const FetchItemBodySection& b) {
  int64_t offA = a.Partial ? a.Partial->Offset : -1, offB = b.Partial ? b.Partial->Offset : -1;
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
  return Section.Part == item.Part;
}

std::optional<std::string> FetchMessageBuffer::FindBodySection(const FetchItemBodySection& section) const {
  for (const auto& s : BodySection) {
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
    if (s.Part == part) return {s.Size, true};
  }
  return {0, false};
}

base::Status FetchMessageBuffer::Populate(FetchItemData item, int64_t max) {
  struct V {
    FetchMessageBuffer* b;
    int64_t max;
    base::Status operator()(FetchItemDataBodySection& x) {
      FetchBodySectionBuffer s{std::move(x.Section), {}};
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

// Envelope

namespace {

base::Result<Address> readAddress(Decoder& dec, const TextDecodeFunc& decode) {
  Address a;
  std::string name, adl;
  bool ok = dec.ExpectSpecial('(') && dec.ExpectNString(&name) && dec.ExpectSP() && dec.ExpectNString(&adl) &&
            dec.ExpectSP() && dec.ExpectNString(&a.Mailbox) && dec.ExpectSP() && dec.ExpectNString(&a.Host) &&
            dec.ExpectSpecial(')');
  if (!ok) return base::Fail(base::Errorf("in address: %w", decErr(dec)));
  a.Name = decodeWith(decode, name);
  return a;
}

// In-Reply-To: the identifiers up to the first malformed one.
std::vector<std::string> parseMsgIDList(std::string_view text) {
  if (auto all = base::ParseMsgIDList(text)) return *all;
  std::vector<std::string> out;
  size_t pos = 0;
  while (pos < text.size()) {
    size_t end = text.find('>', pos);
    if (end == std::string_view::npos) break;
    auto id = base::ParseMsgID(text.substr(pos, end + 1 - pos));
    if (!id) break;
    out.push_back(std::move(*id));
    pos = end + 1;
  }
  return out;
}

std::string parseMsgID(std::string_view text) {
  auto id = base::ParseMsgID(text);
  return id ? *id : std::string();
}

}  // namespace

base::Result<std::vector<Address>> ReadAddressList(Decoder& dec, const TextDecodeFunc& decode) {
  std::string nil;
  if (dec.Atom(&nil)) {
    if (nil == "NIL") return std::vector<Address>{};
    dec.Expect(false, "address list");
    return base::Fail(decErr(dec));
  }
  if (!dec.ExpectSpecial('(')) return base::Fail(decErr(dec));
  std::vector<Address> out;
  for (;;) {
    if (dec.Special(')')) return out;
    auto a = readAddress(dec, decode);
    if (!a) return base::Fail(a.error());
    out.push_back(std::move(*a));
    // Some servers put spaces between the addresses.
    while (dec.Special(' ')) {
    }
  }
}

base::Result<Envelope> ReadEnvelope(Decoder& dec, const TextDecodeFunc& decode) {
  Envelope env;
  std::string date, subject;
  if (!(dec.ExpectSpecial('(') && dec.ExpectNString(&date) && dec.ExpectSP() && dec.ExpectNString(&subject) &&
        dec.ExpectSP())) {
    return base::Fail(decErr(dec));
  }
  if (!date.empty()) {
    if (auto t = base::ParseMailDate(date)) env.Date = *t;
  }
  env.Subject = decodeWith(decode, subject);
  struct {
    const char* name;
    std::vector<Address>* list;
  } lists[] = {{"env-from", &env.From}, {"env-sender", &env.Sender}, {"env-reply-to", &env.ReplyTo},
               {"env-to", &env.To},     {"env-cc", &env.Cc},         {"env-bcc", &env.Bcc}};
  for (auto& l : lists) {
    auto r = ReadAddressList(dec, decode);
    if (!r) return base::Fail(base::Errorf("in %v: %w", l.name, r.error()));
    *l.list = std::move(*r);
    if (!dec.ExpectSP()) return base::Fail(base::Errorf("in %v: %w", l.name, decErr(dec)));
  }
  std::string inReplyTo, msgID;
  if (!(dec.ExpectNString(&inReplyTo) && dec.ExpectSP() && dec.ExpectNString(&msgID) && dec.ExpectSpecial(')'))) {
    return base::Fail(decErr(dec));
  }
  env.InReplyTo = parseMsgIDList(inReplyTo);
  env.MessageID = parseMsgID(msgID);
  return env;
}

// Body structure

namespace {

base::Result<std::map<std::string, std::string>> readBodyFldParam(Decoder& dec, const TextDecodeFunc& decode) {
  std::map<std::string, std::string> params;
  std::string nil;
  if (dec.Atom(&nil)) {
    if (nil == "NIL") return params;
    dec.Expect(false, "body-fld-param");
    return base::Fail(decErr(dec));
  }
  std::optional<std::string> key;
  auto st = dec.ExpectList([&]() -> base::Status {
    std::string s;
    if (!dec.ExpectString(&s)) return base::Fail(decErr(dec));
    if (key) {
      params[base::ToLowerASCII(*key)] = decodeWith(decode, s);
      key.reset();
    } else if (!s.empty()) {
      key = std::move(s);
    }
    return {};
  });
  if (!st) return base::Fail(st.error());
  if (key) return base::Fail(base::Error("in body-fld-param: key without value"));
  return params;
}

base::Result<std::optional<BodyStructureDisposition>> readBodyFldDsp(Decoder& dec, const TextDecodeFunc& decode) {
  std::string nil;
  if (dec.Atom(&nil)) {
    if (nil == "NIL") return std::optional<BodyStructureDisposition>();
    dec.Expect(false, "body-fld-dsp");
    return base::Fail(decErr(dec));
  }
  BodyStructureDisposition d;
  if (!(dec.ExpectSpecial('(') && dec.ExpectString(&d.Value) && dec.ExpectSP())) return base::Fail(decErr(dec));
  auto p = readBodyFldParam(dec, decode);
  if (!p) return base::Fail(p.error());
  d.Params = std::move(*p);
  if (!dec.ExpectSpecial(')')) return base::Fail(decErr(dec));
  return std::optional<BodyStructureDisposition>(std::move(d));
}

base::Result<std::vector<std::string>> readBodyFldLang(Decoder& dec) {
  std::vector<std::string> out;
  auto r = dec.List([&]() -> base::Status {
    std::string s;
    if (!dec.ExpectString(&s)) return base::Fail(decErr(dec));
    out.push_back(std::move(s));
    return {};
  });
  if (!r) return base::Fail(r.error());
  if (*r) return out;
  std::string s;
  if (!dec.ExpectNString(&s)) return base::Fail(decErr(dec));
  if (!s.empty()) out.push_back(std::move(s));
  return out;
}

// Disposition, language and location, each only after a space.
template <class Ext>
base::Status readExtTail(Decoder& dec, const TextDecodeFunc& decode, Ext* ext) {
  if (!dec.SP()) return {};
  auto d = readBodyFldDsp(dec, decode);
  if (!d) return base::Fail(base::Errorf("in body-fld-dsp: %w", d.error()));
  ext->Disposition = std::move(*d);
  if (!dec.SP()) return {};
  auto l = readBodyFldLang(dec);
  if (!l) return base::Fail(base::Errorf("in body-fld-lang: %w", l.error()));
  ext->Language = std::move(*l);
  if (!dec.SP()) return {};
  if (!dec.ExpectNString(&ext->Location)) return base::Fail(decErr(dec));
  return {};
}

base::Status readBodyExtMpart(Decoder& dec, const TextDecodeFunc& decode, BodyStructureMultiPartExt* ext) {
  auto p = readBodyFldParam(dec, decode);
  if (!p) return base::Fail(base::Errorf("in body-fld-param: %w", p.error()));
  ext->Params = std::move(*p);
  return readExtTail(dec, decode, ext);
}

base::Status readBodyExt1part(Decoder& dec, const TextDecodeFunc& decode, BodyStructureSinglePartExt* ext) {
  std::string md5;
  if (!dec.ExpectNString(&md5)) return base::Fail(decErr(dec));
  return readExtTail(dec, decode, ext);
}

base::Result<BodyStructure> readBody(Decoder& dec, const TextDecodeFunc& decode);

base::Status readBodyType1part(Decoder& dec, const TextDecodeFunc& decode, std::string type,
                               BodyStructureSinglePart* part) {
  part->Type = std::move(type);
  std::string desc;
  if (!(dec.ExpectString(&part->Subtype) && dec.ExpectSP())) return base::Fail(decErr(dec));
  auto p = readBodyFldParam(dec, decode);
  if (!p) return base::Fail(p.error());
  part->Params = std::move(*p);
  if (!(dec.ExpectSP() && dec.ExpectNString(&part->ID) && dec.ExpectSP() && dec.ExpectNString(&desc) &&
        dec.ExpectSP() && dec.ExpectNString(&part->Encoding) && dec.ExpectSP() &&
        dec.ExpectBodyFldOctets(&part->Size))) {
    return base::Fail(decErr(dec));
  }
  if (part->Encoding.empty()) part->Encoding = "7bit";
  part->Description = decodeWith(decode, desc);

  if (!dec.SP()) return {};
  bool hasSP = true;
  bool message = base::EqualFoldASCII(part->Type, "message") &&
                 (base::EqualFoldASCII(part->Subtype, "rfc822") || base::EqualFoldASCII(part->Subtype, "global"));
  if (message && dec.PeekSpecial('(')) {
    BodyStructureMessageRFC822 m;
    auto env = ReadEnvelope(dec, decode);
    if (!env) return base::Fail(base::Errorf("in envelope: %w", env.error()));
    if (!dec.ExpectSP()) return base::Fail(decErr(dec));
    auto body = readBody(dec, decode);
    if (!body) return base::Fail(body.error());
    if (!(dec.ExpectSP() && dec.ExpectNumber64(&m.NumLines))) return base::Fail(decErr(dec));
    m.Envelope = std::make_shared<Envelope>(std::move(*env));
    m.BodyStructure = std::make_shared<BodyStructure>(std::move(*body));
    part->MessageRFC822 = std::move(m);
    hasSP = dec.SP();
  } else if (base::EqualFoldASCII(part->Type, "text")) {
    BodyStructureText t;
    if (!dec.ExpectNumber64(&t.NumLines)) return base::Fail(decErr(dec));
    part->Text = t;
    hasSP = dec.SP();
  }
  if (!hasSP) return {};
  BodyStructureSinglePartExt ext;
  if (auto st = readBodyExt1part(dec, decode, &ext); !st) {
    return base::Fail(base::Errorf("in body-ext-1part: %w", st.error()));
  }
  part->Extended = std::move(ext);
  return {};
}

base::Status readBodyTypeMpart(Decoder& dec, const TextDecodeFunc& decode, BodyStructureMultiPart* mp) {
  for (;;) {
    auto child = readBody(dec, decode);
    if (!child) return base::Fail(child.error());
    mp->Children.push_back(std::move(*child));
    if (dec.SP() && !dec.PeekSpecial('(')) {
      if (!dec.ExpectString(&mp->Subtype)) return base::Fail(decErr(dec));
      break;
    }
  }
  if (dec.SP()) {
    BodyStructureMultiPartExt ext;
    if (auto st = readBodyExtMpart(dec, decode, &ext); !st) {
      return base::Fail(base::Errorf("in body-ext-mpart: %w", st.error()));
    }
    mp->Extended = std::move(ext);
  }
  return {};
}

base::Result<BodyStructure> readBody(Decoder& dec, const TextDecodeFunc& decode) {
  if (!dec.ExpectSpecial('(')) return base::Fail(decErr(dec));
  BodyStructure bs;
  std::string type;
  if (dec.String(&type)) {
    if (!dec.ExpectSP()) return base::Fail(base::Errorf("in %v: %w", "body-type-1part", decErr(dec)));
    if (dec.PeekSpecial('(')) {
      // A multipart without children: only its subtype and extension data.
      BodyStructureMultiPart mp;
      mp.Subtype = std::move(type);
      BodyStructureMultiPartExt ext;
      if (auto st = readBodyExtMpart(dec, decode, &ext); !st) {
        return base::Fail(base::Errorf("in %v: %w", "body-type-mpart", st.error()));
      }
      mp.Extended = std::move(ext);
      bs.Part = std::move(mp);
    } else {
      BodyStructureSinglePart sp;
      if (auto st = readBodyType1part(dec, decode, std::move(type), &sp); !st) {
        return base::Fail(base::Errorf("in %v: %w", "body-type-1part", st.error()));
      }
      bs.Part = std::move(sp);
    }
  } else {
    if (dec.Err()) return base::Fail(decErr(dec));
    BodyStructureMultiPart mp;
    if (auto st = readBodyTypeMpart(dec, decode, &mp); !st) {
      return base::Fail(base::Errorf("in %v: %w", "body-type-mpart", st.error()));
    }
    bs.Part = std::move(mp);
  }
  // Extension values this client does not know.
  while (dec.SP()) {
    if (!dec.DiscardValue()) return base::Fail(decErr(dec));
  }
  if (!dec.ExpectSpecial(')')) return base::Fail(decErr(dec));
  return bs;
}

// A part path "1.2.3"; *trailingDot when it stopped right after a dot.
bool readSectionPart(Decoder& dec, std::vector<int>* part, bool* trailingDot) {
  *trailingDot = false;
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
    if (!dec.Atom(&s) && !dec.ExpectString(&s)) return base::Fail(decErr(dec));
    out.push_back(std::move(s));
    return {};
  });
  if (!st) return base::Fail(st.error());
  return out;
}

base::Result<std::vector<int>> readBinaryPart(Decoder& dec) {
  std::vector<int> part;
  bool dot;
  if (!dec.ExpectSpecial('[')) return base::Fail(decErr(dec));
  if (!readSectionPart(dec, &part, &dot)) return base::Fail(decErr(dec));
  if (dot) return base::Fail(base::Error("in section-binary: expected number after dot"));
  if (!dec.ExpectSpecial(']')) return base::Fail(decErr(dec));
  return part;
}

base::Result<std::shared_ptr<FetchLiteral>> readSectionValue(Decoder& dec, bool binary) {
  if (!dec.ExpectSP()) return base::Fail(decErr(dec));
  if (binary) dec.Special('~');
  std::unique_ptr<LiteralReader> lit;
  bool nonSync;
  if (!dec.ExpectNStringReader(&lit, &nonSync)) return base::Fail(decErr(dec));
  if (!lit) return std::shared_ptr<FetchLiteral>();
  return std::make_shared<FetchLiteral>(std::move(lit));
}

}  // namespace

base::Result<BodyStructure> ReadBodyStructure(Decoder& dec, const TextDecodeFunc& decode) {
  return readBody(dec, decode);
}

base::Result<FetchItemBodySection> ReadSectionSpec(Decoder& dec) {
  FetchItemBodySection s;
  bool dot;
  if (!readSectionPart(dec, &s.Part, &dot)) return base::Fail(decErr(dec));
  std::string spec;
  if (dot) {
    if (!dec.ExpectAtom(&spec)) return base::Fail(decErr(dec));
  } else if (s.Part.empty()) {
    dec.Atom(&spec);
  }
  spec = base::ToUpperASCII(spec);
  if (spec == "HEADER.FIELDS" || spec == "HEADER.FIELDS.NOT") {
    if (!dec.ExpectSP()) return base::Fail(decErr(dec));
    auto names = readHeaderList(dec);
    if (!names) return base::Fail(names.error());
    (spec == "HEADER.FIELDS" ? s.HeaderFields : s.HeaderFieldsNot) = std::move(*names);
    spec = "HEADER";
  }
  s.Specifier = std::move(spec);
  if (!dec.ExpectSpecial(']')) return base::Fail(decErr(dec));
  if (dec.Special('<')) {
    int64_t off;
    if (!(dec.ExpectNumber64(&off) && dec.ExpectSpecial('>'))) return base::Fail(decErr(dec));
    s.Partial = SectionPartial{off, 0};
  }
  return s;
}

base::Result<std::optional<FetchItemData>> ReadFetchItem(Decoder& dec, const TextDecodeFunc& decode) {
  std::string name;
  if (!dec.Expect(dec.Func(&name, isMsgAttNameChar), "msg-att name")) return base::Fail(decErr(dec));
  std::string key = base::ToUpperASCII(name);
  auto fail = [&]() -> base::Result<std::optional<FetchItemData>> { return base::Fail(decErr(dec)); };
  using R = std::optional<FetchItemData>;

  if (key == "BODY" && dec.Special('[')) {
    auto s = ReadSectionSpec(dec);
    if (!s) return base::Fail(base::Errorf("in section-spec: %w", s.error()));
    auto lit = readSectionValue(dec, false);
    if (!lit) return base::Fail(lit.error());
    return R(FetchItemDataBodySection{std::move(*s), std::move(*lit)});
  }
  if (key == "BINARY" || key == "BINARY.SIZE") {
    if (!dec.PeekSpecial('[')) {
      dec.Expect(false, "'['");
      return fail();
    }
    auto part = readBinaryPart(dec);
    if (!part) return base::Fail(part.error());
    if (key == "BINARY.SIZE") {
      FetchItemDataBinarySectionSize sz;
      sz.Part = std::move(*part);
      if (!(dec.ExpectSP() && dec.ExpectNumber(&sz.Size))) return fail();
      return R(std::move(sz));
    }
    auto lit = readSectionValue(dec, true);
    if (!lit) return base::Fail(lit.error());
    FetchItemBinarySection sec;
    sec.Part = std::move(*part);
    return R(FetchItemDataBinarySection{std::move(sec), std::move(*lit)});
  }

  bool known = key == "UID" || key == "FLAGS" || key == "INTERNALDATE" || key == "RFC822.SIZE" ||
               key == "MODSEQ" || key == "ENVELOPE" || key == "BODYSTRUCTURE" || key == "BODY";
  if (!known) {
    // A private extension ("X-GM-LABELS", "SAVEDATE", …): its value is
    // skipped so that the rest of the response still reads.
    if (dec.Special('[')) {
      dec.DiscardUntilByte(']');
      if (!dec.ExpectSpecial(']')) return fail();
      if (dec.Special('<')) {
        dec.DiscardUntilByte('>');
        if (!dec.ExpectSpecial('>')) return fail();
      }
    }
    if (!dec.ExpectSP() || !skipValue(dec)) return fail();
    base::Logf("imapclient: skipped unsupported FETCH item %q", name);
    return R();
  }
  if (!dec.ExpectSP()) return fail();
  if (key == "UID") {
    FetchItemDataUID u;
    if (!dec.ExpectUID(&u.UID)) return fail();
    return R(u);
  }
  if (key == "FLAGS") {
    auto f = ExpectFlagList(dec);
    if (!f) return base::Fail(f.error());
    return R(FetchItemDataFlags{std::move(*f)});
  }
  if (key == "INTERNALDATE") {
    auto t = ExpectDateTime(dec);
    if (!t) return base::Fail(t.error());
    return R(FetchItemDataInternalDate{*t});
  }
  if (key == "RFC822.SIZE") {
    FetchItemDataRFC822Size s;
    if (!dec.ExpectNumber64(&s.Size)) return fail();
    return R(s);
  }
  if (key == "MODSEQ") {
    FetchItemDataModSeq m;
    if (!(dec.ExpectSpecial('(') && dec.ExpectModSeq(&m.ModSeq) && dec.ExpectSpecial(')'))) return fail();
    return R(m);
  }
  if (key == "ENVELOPE") {
    auto env = ReadEnvelope(dec, decode);
    if (!env) return base::Fail(base::Errorf("in envelope: %w", env.error()));
    return R(FetchItemDataEnvelope{std::move(*env)});
  }
  auto body = readBody(dec, decode);
  if (!body) return base::Fail(body.error());
  return R(FetchItemDataBodyStructure{std::move(*body), key == "BODYSTRUCTURE"});
}

base::Result<FetchMessageBuffer> ReadFetchMessage(Decoder& dec, uint32_t seqNum, const TextDecodeFunc& decode,
                                                  int64_t maxLiteral) {
  FetchMessageBuffer buf;
  buf.SeqNum = seqNum;
  auto st = dec.ExpectList([&]() -> base::Status {
    auto item = ReadFetchItem(dec, decode);
    if (!item) return base::Fail(item.error());
    if (!*item) return {};
    return buf.Populate(std::move(**item), maxLiteral);
  });
  if (!st) return base::Fail(st.error());
  return buf;
}

}  // namespace ostrel::imap
