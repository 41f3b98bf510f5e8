// FETCH and UID FETCH: the item parser and the response writer.
#include "base/format.h"
#include "base/strings.h"
#include "imap/body_structure.h"
#include "imap/envelope.h"
#include "imapserver/internal.h"
#include "imapserver/server.h"

namespace ostrel::imapserver {

namespace {

// Atom characters less the '[' and '<' that open a section and a partial.
bool isFetchNameChar(unsigned char c) { return c != '[' && c != '<' && imap::IsAtomChar(c); }

// What one FETCH command asks for, gathered by readItem: opts goes to the session, wopts to the
// writer that words the answers.
struct FetchParse {
  imap::FetchOptions opts;
  FetchWriterOptions wopts;
  // Positions rather than addresses, because a later push_back may move the sections; handleFetch
  // turns them into pointers once parsing is over.
  std::map<size_t, std::string> obsolete;  // index into opts.BodySection
};

// Without a '<' this succeeds and leaves *out unset. "<0.1024>" gives Offset 0 and Size 1024; *out
// is assigned only after the closing '>' has been read.
base::Status readPartial(imap::Decoder& dec, std::optional<imap::SectionPartial>* out) {
  if (!dec.Special('<')) return {};
  imap::SectionPartial p;
  if (!dec.ExpectNumber64(&p.Offset) || !dec.ExpectSpecial('.') || !dec.ExpectNumber64(&p.Size) ||
      !dec.ExpectSpecial('>')) {
    return decErr(dec);
  }
  *out = p;
  return {};
}

// Expects the '[' to be consumed already and reads through the ']'. "1.2.HEADER]" fills Part with
// 1 and 2, then finds no number after the second dot and goes on to the specifier; "1.2]" ends
// after a number without a dot, which clears needSpec. A bare "]" leaves the section empty,
// meaning the whole message.
base::Status readSection(imap::Decoder& dec, imap::FetchItemBodySection* s) {
  if (dec.Special(']')) return {};
  bool needSpec = true;
  for (;;) {
    uint32_t n;
    if (!dec.Number(&n)) break;
    s->Part.push_back(static_cast<int>(n));
    if (!dec.Special('.')) {
      needSpec = false;
      break;
    }
  }
  if (needSpec) {
    std::string spec;
    // Without part numbers the specifier may be missing, and the check for ']' then rejects
    // whatever else stands there. After a dot, as in "1.", it is mandatory.
    if (s->Part.empty()) {
      dec.Atom(&spec);
    } else if (!dec.ExpectAtom(&spec)) {
      return decErr(dec);
    }
    spec = base::ToUpperASCII(spec);
    if (spec == "HEADER" || spec == "TEXT" || spec == "MIME" || spec.empty()) {
      s->Specifier = spec;
    } else if (spec == "HEADER.FIELDS" || spec == "HEADER.FIELDS.NOT") {
      // The field variants are stored as plain HEADER plus one of two name lists; writeSectionName
      // rebuilds the suffix from whichever list is filled.
      s->Specifier = "HEADER";
      std::vector<std::string> names;
      if (!dec.ExpectSP()) return decErr(dec);
      auto st = dec.ExpectList([&]() -> base::Status {
        std::string f;
        if (!dec.ExpectAString(&f)) return decErr(dec);
        names.push_back(std::move(f));
        return {};
      });
      if (!st) return st;
      if (spec == "HEADER.FIELDS") {
        s->HeaderFields = std::move(names);
      } else {
        s->HeaderFieldsNot = std::move(names);
      }
    } else {
      return base::Fail(Refuse("BAD", "CLIENTBUG", "unknown body section specifier"));
    }
  }
  if (!dec.ExpectSpecial(']')) return decErr(dec);
  return {};
}

// Unlike readSection this reads the opening bracket too. "[1.2]" gives 1 and 2, "[]" leaves the
// part empty, and "[1.]" fails because a number must follow each dot.
base::Status readBinaryPart(imap::Decoder& dec, std::vector<int>* part) {
  if (!dec.ExpectSpecial('[')) return decErr(dec);
  if (dec.Special(']')) return {};
  for (;;) {
    uint32_t n;
    if (!dec.ExpectNumber(&n)) return decErr(dec);
    part->push_back(static_cast<int>(n));
    if (!dec.Special('.')) break;
  }
  if (!dec.ExpectSpecial(']')) return decErr(dec);
  return {};
}

// BODY and BODYSTRUCTURE share one option for the session, and the extended request wins in either
// order: a later plain BODY does not overwrite it. The two wopts flags remember which forms were
// asked for, so that WriteBodyStructure can send both.
void askStructure(FetchParse& p, bool extended) {
  if (extended) {
    p.opts.BodyStructure = imap::FetchItemBodyStructure{true};
    p.wopts.extended = true;
  } else {
    if (!p.opts.BodyStructure) p.opts.BodyStructure = imap::FetchItemBodyStructure{false};
    p.wopts.nonExtended = true;
  }
}

// Reads one data item and adds it to p. The name stops before '[' or '<', so a section or partial
// is still unread when the name is compared.
base::Status readItem(imap::Decoder& dec, FetchParse& p, bool inList) {
  std::string name;
  if (!dec.Expect(dec.Func(&name, isFetchNameChar), "msg-att name")) return decErr(dec);
  name = base::ToUpperASCII(name);
  auto& o = p.opts;
  // The macros build on each other: FAST sets flags, date and size, ALL adds the envelope, and
  // FULL adds the non-extended structure as well.
  if (name == "ALL" || name == "FAST" || name == "FULL") {
    if (inList) return base::Fail(Refuse("BAD", "CLIENTBUG", "FETCH macros are not allowed in a list"));
    o.Flags = o.InternalDate = o.RFC822Size = true;
    if (name != "FAST") o.Envelope = true;
    if (name == "FULL") askStructure(p, false);
    return {};
  }
  if (name == "UID") {
    o.UID = true;
  } else if (name == "FLAGS") {
    o.Flags = true;
  } else if (name == "ENVELOPE") {
    o.Envelope = true;
  } else if (name == "INTERNALDATE") {
    o.InternalDate = true;
  } else if (name == "RFC822.SIZE") {
    o.RFC822Size = true;
  } else if (name == "BODY" || name == "BODY.PEEK") {
    // Only a following '[' tells a body section from the bare BODY item, which asks for the
    // structure. BODY.PEEK has no bare form.
    if (name == "BODY" && !dec.PeekSpecial('[')) {
      askStructure(p, false);
      return {};
    }
    if (!dec.ExpectSpecial('[')) return decErr(dec);
    imap::FetchItemBodySection s;
    s.Peek = name == "BODY.PEEK";
    if (auto st = readSection(dec, &s); !st) return st;
    if (auto st = readPartial(dec, &s.Partial); !st) return st;
    o.BodySection.push_back(std::move(s));
  } else if (name == "BODYSTRUCTURE") {
    askStructure(p, true);
  } else if (name == "BINARY" || name == "BINARY.PEEK") {
    imap::FetchItemBinarySection s;
    s.Peek = name == "BINARY.PEEK";
    if (auto st = readBinaryPart(dec, &s.Part); !st) return st;
    if (auto st = readPartial(dec, &s.Partial); !st) return st;
    o.BinarySection.push_back(std::move(s));
  } else if (name == "BINARY.SIZE") {
    imap::FetchItemBinarySectionSize s;
    if (auto st = readBinaryPart(dec, &s.Part); !st) return st;
    o.BinarySectionSize.push_back(std::move(s));
  } else if (name == "RFC822" || name == "RFC822.PEEK" || name == "RFC822.HEADER" || name == "RFC822.TEXT") {
    // The old RFC822 items become ordinary body sections, so the session needs no special case for
    // them. RFC822 and RFC822.TEXT leave Peek false, like BODY[] and BODY[TEXT].
    imap::FetchItemBodySection s;
    if (name == "RFC822.HEADER") s.Specifier = "HEADER";
    if (name == "RFC822.TEXT") s.Specifier = "TEXT";
    s.Peek = name == "RFC822.PEEK" || name == "RFC822.HEADER";
    // Must come before the push_back: the size at this point is the index the new section will
    // get.
    p.obsolete[o.BodySection.size()] = name;
    o.BodySection.push_back(std::move(s));
  } else {
    return base::Fail(Refuse("BAD", "CLIENTBUG", "Unknown FETCH data item"));
  }
  return {};
}

// Writes the section back as the client named it: parts 1 and 2 with HEADER and a HeaderFields
// list give "BODY[1.2.HEADER.FIELDS (", the names, then ")]".
void writeSectionName(imap::Encoder& enc, const imap::FetchItemBodySection& s) {
  std::string head = "BODY[";
  for (size_t i = 0; i < s.Part.size(); ++i) {
    if (i) head += ".";
    head += std::to_string(s.Part[i]);
  }
  if (!s.Part.empty() && !s.Specifier.empty()) head += ".";
  head += s.Specifier;
  enc.Atom(head);
  const std::vector<std::string>* names = nullptr;
  if (!s.HeaderFields.empty()) {
    enc.Atom(".FIELDS");
    names = &s.HeaderFields;
  } else if (!s.HeaderFieldsNot.empty()) {
    enc.Atom(".FIELDS.NOT");
    names = &s.HeaderFieldsNot;
  }
  if (names) {
    enc.SP().Special('(');
    for (size_t i = 0; i < names->size(); ++i) {
      if (i) enc.SP();
      enc.String((*names)[i]);
    }
    enc.Special(')');
  }
  enc.Special(']');
  // Only the origin is echoed, not the requested length: a request for <0.1024> is answered with
  // <0>. The literal's own size tells how much was sent.
  if (s.Partial) enc.Special('<').Number64(s.Partial->Offset).Special('>');
}

// 1 and 2 give "1.2"; an empty part gives an empty string and so "BINARY[]".
std::string joinPart(const std::vector<int>& part) {
  std::string s;
  for (size_t i = 0; i < part.size(); ++i) {
    if (i) s += ".";
    s += std::to_string(part[i]);
  }
  return s;
}

// Envelopes and structures carry their texts in wire form already (see
// ExtractEnvelope): nothing is encoded again here.
void writeStructure(imap::Encoder& enc, const imap::BodyStructure& bs, bool extended) {
  if (auto st = imap::WriteBodyStructure(enc, bs, extended, nullptr); !st) Fault("imapserver: " + st.error().Text());
}

const char* const kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

}  // namespace

// The date-time form of INTERNALDATE, with the day padded by a space to two columns. Month()
// counts from 1, hence the subtraction for the table.
std::string formatInternalDate(base::Time t) {
  int off = t.Offset() / 60;
  // The sign is taken off first so that division and remainder work on a positive number: -12600
  // seconds are -210 minutes, written as '-', 210 / 60 = 03 and 210 % 60 = 30, so "-0330".
  char sign = off < 0 ? '-' : '+';
  if (off < 0) off = -off;
  return base::Sprintf("%2d-%s-%04d %02d:%02d:%02d %c%02d%02d", t.Day(), kMonths[t.Month() - 1], t.Year(), t.Hour(),
                       t.Minute(), t.Second(), sign, off / 60, off % 60);
}

// Parses the whole command through its CRLF before looking at the connection state, so a syntax
// error is reported ahead of a wrong state. Nothing reaches the session unless both checks pass.
base::Status Conn::handleFetch(imap::Decoder& dec, NumKind kind) {
  imap::NumSet set;
  if (!dec.ExpectSP() || !dec.ExpectNumSet(kind, &set) || !dec.ExpectSP()) return decErr(dec);
  FetchParse p;
  if (dec.PeekSpecial('(')) {
    auto st = dec.ExpectList([&]() -> base::Status { return readItem(dec, p, true); });
    if (!st) return st;
  } else if (auto st = readItem(dec, p, false); !st) {
    return st;
  }
  if (!dec.ExpectCRLF()) return decErr(dec);
  if (auto st = checkState(imap::ConnState::Selected); !st) return st;
  // UID FETCH answers carry the UID even when the client did not list it.
  if (kind == NumKind::UID) p.opts.UID = true;
  // Addresses are stable only now that BodySection has stopped growing. WriteBodySection looks
  // sections up by these addresses, so a session has to pass it the very elements of p.opts; a
  // copy would be answered as BODY[...] instead of under its RFC822 name.
  for (auto& [i, name] : p.obsolete) p.wopts.obsolete[&p.opts.BodySection[i]] = name;
  FetchWriter w(this, std::move(p.wopts));
  return session_->Fetch(w, set, p.opts);
}

// Response writer

std::unique_ptr<FetchResponseWriter> FetchWriter::CreateMessage(uint32_t seq) {
  // The response writer keeps a pointer to options_, so this FetchWriter must outlive every
  // message writer it creates.
  return std::make_unique<FetchResponseWriter>(conn_, &options_, seq);
}

// Opens the line up to the parenthesis that Close() ends; the Write methods fill in the items
// between, in whatever order they are called.
FetchResponseWriter::FetchResponseWriter(Conn* c, const FetchWriterOptions* options, uint32_t seq)
    : enc_(std::make_unique<ResponseEncoder>(c)), options_(options) {
  enc_->enc().Atom("*").SP().Number(seq).SP().Atom("FETCH").SP().Special('(');
}

FetchResponseWriter::~FetchResponseWriter() = default;

// Called first by each item written, to put a space before every one but the first.
void FetchResponseWriter::item() {
  if (hasItem_) enc_->enc().SP();
  hasItem_ = true;
}

void FetchResponseWriter::WriteUID(imap::UID uid) {
  item();
  enc_->enc().Atom("UID").SP().Number(uid);
}

void FetchResponseWriter::WriteFlags(const std::vector<imap::Flag>& flags) {
  item();
  enc_->enc().Atom("FLAGS").SP();
  writeFlagList(enc_->enc(), flags);
}

void FetchResponseWriter::WriteRFC822Size(int64_t size) {
  item();
  enc_->enc().Atom("RFC822.SIZE").SP().Number64(size);
}

void FetchResponseWriter::WriteInternalDate(base::Time t) {
  item();
  enc_->enc().Atom("INTERNALDATE").SP().String(formatInternalDate(t));
}

// Writes the item's name and opens the literal for its content. The size is announced ahead of the
// data, so the caller must supply exactly that many bytes before writing another item.
std::unique_ptr<ResponseEncoder::Literal> FetchResponseWriter::WriteBodySection(
    const imap::FetchItemBodySection& section, int64_t size) {
  item();
  auto it = options_->obsolete.find(&section);
  if (it != options_->obsolete.end()) {
    enc_->enc().Atom(it->second);
  } else {
    writeSectionName(enc_->enc(), section);
  }
  enc_->enc().SP();
  return enc_->OpenLiteral(size);
}

std::unique_ptr<ResponseEncoder::Literal> FetchResponseWriter::WriteBinarySection(
    const imap::FetchItemBinarySection& section, int64_t size) {
  item();
  // The '~' marks a literal8, which unlike a plain literal may contain NUL bytes, as decoded
  // binary content can.
  enc_->enc().Atom("BINARY[" + joinPart(section.Part) + "]").SP().Special('~');
  return enc_->OpenLiteral(size);
}

void FetchResponseWriter::WriteBinarySectionSize(const imap::FetchItemBinarySectionSize& section, uint32_t size) {
  item();
  enc_->enc().Atom("BINARY.SIZE[" + joinPart(section.Part) + "]").SP().Number(size);
}

// A null envelope is written as an empty one, so the requested item still appears in the answer.
void FetchResponseWriter::WriteEnvelope(const imap::Envelope* env) {
  item();
  enc_->enc().Atom("ENVELOPE").SP();
  imap::WriteEnvelope(enc_->enc(), env ? *env : imap::Envelope{}, nullptr);
}

// One call serves both requests: a client that asked for BODY and BODYSTRUCTURE gets two items
// from the same bs, and with neither flag set nothing is written.
void FetchResponseWriter::WriteBodyStructure(const imap::BodyStructure& bs) {
  if (options_->nonExtended) {
    item();
    enc_->enc().Atom("BODY").SP();
    writeStructure(enc_->enc(), bs, false);
  }
  if (options_->extended) {
    item();
    enc_->enc().Atom("BODYSTRUCTURE").SP();
    writeStructure(enc_->enc(), bs, true);
  }
}

// Ends the line and releases the encoder. The empty enc_ is what makes a second call fail; the
// Write methods do not test it and must not be called afterwards.
base::Status FetchResponseWriter::Close() {
  if (!enc_) return base::Fail(base::Error("imapserver: FetchResponseWriter already closed"));
  enc_->enc().Special(')');
  auto st = enc_->enc().CRLF();
  enc_->End();
  enc_.reset();
  return st;
}

}  // namespace ostrel::imapserver
