// Body structures, read and written.
#include "imap/body_structure.h"

#include <functional>

#include "base/format.h"
#include "base/strings.h"
#include "imap/scan.h"

namespace ostrel::imap {

namespace {

// One short text for a structure past the nesting bound, whatever level
// noticed it: wrapping it at every level would repeat the context hundreds
// of times.
const base::Error& errTooDeep() {
  // Built at the first call and shared after that. The ErrMaxDepth mark it carries is what
  // within() looks for, so an error made without it would be wrapped at each level.
  static const base::Error e(base::Sprintf("imapwire: body structure nested deeper than %d levels", kMaxNesting),
                             {ErrMaxDepth});
  return e;
}

// Puts the name of the grammar part in front of an error, as in "in body-fld-lang: ...". A depth
// error is swapped for the shared short text instead, so it comes out the same from whichever
// level it passes.
base::Error within(std::string_view where, const base::Error& err) {
  if (base::Is(err, ErrMaxDepth)) return errTooDeep();
  return base::Errorf("in %v: %w", where, err);
}

// Reads NIL or a list of alternating names and values into a map. NIL and an empty list both give
// an empty map, so a caller cannot tell them apart.
base::Result<std::map<std::string, std::string>> readBodyFldParam(Decoder& dec) {
  std::map<std::string, std::string> params;
  std::string nil;
  if (dec.Atom(&nil)) {
    if (nil == "NIL") return params;
    // An atom other than NIL was read without trouble, so the decoder is made to fail here to give
    // DecodeError something to report.
    dec.Expect(false, "body-fld-param");
    return base::Fail(DecodeError(dec));
  }
  // Holds a name until its value comes, since the list callback sees one string at a time. For
  // ("CHARSET" "UTF-8") the first call stores CHARSET here, and the second writes
  // params["charset"] = "UTF-8" and empties it again.
  std::optional<std::string> key;
  auto each = [&]() -> base::Status {
    std::string s;
    if (!dec.ExpectString(&s)) return base::Fail(DecodeError(dec));
    if (key) {
      // Names are folded to lower case, so lookups must use lower case too. When a name comes
      // twice, in whatever case, the later value replaces the earlier one.
      params[base::ToLowerASCII(*key)] = std::move(s);
      key.reset();
    } else if (!s.empty()) {
      key = std::move(s);
    }
    return {};
  };
  auto st = dec.ExpectList(std::ref(each));  // held by reference: no allocation per list
  if (!st) return base::Fail(st.error());
  // A name still held after the list means an odd number of strings, as in ("charset").
  if (key) return base::Fail(base::Error("in body-fld-param: key without value"));
  return params;
}

// Reads NIL or a value with its parameters, as in ("attachment" ("filename" "a.pdf")). The result
// has two layers: a failed Result is a syntax error, while a good Result with an empty optional is
// a plain NIL.
base::Result<std::optional<BodyStructureDisposition>> readBodyFldDsp(Decoder& dec) {
  std::string nil;
  if (dec.Atom(&nil)) {
    if (nil == "NIL") return std::optional<BodyStructureDisposition>();
    dec.Expect(false, "body-fld-dsp");
    return base::Fail(DecodeError(dec));
  }
  BodyStructureDisposition d;
  if (!(dec.ExpectSpecial('(') && dec.ExpectString(&d.Value) && dec.ExpectSP())) return base::Fail(DecodeError(dec));
  auto p = readBodyFldParam(dec);
  if (!p) return base::Fail(p.error());
  d.Params = std::move(*p);
  if (!dec.ExpectSpecial(')')) return base::Fail(DecodeError(dec));
  return std::optional<BodyStructureDisposition>(std::move(d));
}

// Accepts both forms of the field: a list of strings or one string alone. "en" and ("en") both
// give one entry, and NIL or an empty string gives none.
base::Result<std::vector<std::string>> readBodyFldLang(Decoder& dec) {
  std::vector<std::string> out;
  auto r = dec.List([&]() -> base::Status {
    std::string s;
    if (!dec.ExpectString(&s)) return base::Fail(DecodeError(dec));
    out.push_back(std::move(s));
    return {};
  });
  if (!r) return base::Fail(r.error());
  // The value of *r tells whether a list stood there. If not, List has read nothing and the
  // single-string form is tried from the same place.
  if (*r) return out;
  std::string s;
  if (!dec.ExpectNString(&s)) return base::Fail(DecodeError(dec));
  if (!s.empty()) out.push_back(std::move(s));
  return out;
}

// Disposition, language and location, each only after a space.
template <class Ext>
base::Status readExtTail(Decoder& dec, Ext* ext) {
  // The fields are known by position alone, so one can be left out only together with those after
  // it. A missing space ends the tail as a success, and the remaining fields keep their defaults.
  // It is a template because both extension records have these three fields.
  if (!dec.SP()) return {};
  auto d = readBodyFldDsp(dec);
  if (!d) return base::Fail(within("body-fld-dsp", d.error()));
  ext->Disposition = std::move(*d);
  if (!dec.SP()) return {};
  auto l = readBodyFldLang(dec);
  if (!l) return base::Fail(within("body-fld-lang", l.error()));
  ext->Language = std::move(*l);
  if (!dec.SP()) return {};
  if (!dec.ExpectNString(&ext->Location)) return base::Fail(DecodeError(dec));
  return {};
}

// Differs from the single-part form in its first field: parameters stand where a single part has
// its MD5. The caller must already have read the space before it.
base::Status readBodyExtMpart(Decoder& dec, BodyStructureMultiPartExt* ext) {
  auto p = readBodyFldParam(dec);
  if (!p) return base::Fail(within("body-fld-param", p.error()));
  ext->Params = std::move(*p);
  return readExtTail(dec, ext);
}

// The MD5 is read to get past its position and then dropped; the record has no field set from it.
base::Status readBodyExt1part(Decoder& dec, BodyStructureSinglePartExt* ext) {
  std::string md5;
  if (!dec.ExpectNString(&md5)) return base::Fail(DecodeError(dec));
  return readExtTail(dec, ext);
}

base::Status readBody(Decoder& dec, BodyStructure* bs);

// Goes on where readBody stopped: the type and the space after it are already read. After "TEXT"
// it takes, for instance, "PLAIN" ("CHARSET" "UTF-8") NIL NIL "7BIT" 120 4, which gives a size of
// 120 and 4 lines.
base::Status readBodyType1part(Decoder& dec, std::string type,
                               BodyStructureSinglePart* part) {
  part->Type = std::move(type);
  if (!(dec.ExpectString(&part->Subtype) && dec.ExpectSP())) return base::Fail(DecodeError(dec));
  auto p = readBodyFldParam(dec);
  if (!p) return base::Fail(p.error());
  part->Params = std::move(*p);
  if (!(dec.ExpectSP() && dec.ExpectNString(&part->ID) && dec.ExpectSP() && dec.ExpectNString(&part->Description) &&
        dec.ExpectSP() && dec.ExpectNString(&part->Encoding) && dec.ExpectSP() &&
        dec.ExpectBodyFldOctets(&part->Size))) {
    return base::Fail(DecodeError(dec));
  }
  part->Encoding = part->Encoding.empty() ? "7bit" : base::ToLowerASCII(part->Encoding);

  if (!dec.SP()) return {};
  // Tells whether the space before the extension data has been read. One was just taken, which is
  // right for types without fields of their own; the message and text branches use it up for their
  // fields and then look for the next.
  bool hasSP = true;
  bool message = base::EqualFoldASCII(part->Type, "message") &&
                 (base::EqualFoldASCII(part->Subtype, "rfc822") || base::EqualFoldASCII(part->Subtype, "global"));
  // Without a "(" here the server left out the envelope and nested structure. MessageRFC822 then
  // stays empty, and what follows is read as extension data.
  if (message && dec.PeekSpecial('(')) {
    auto& m = part->MessageRFC822.emplace();
    // The envelope is filled raw here, its texts still undecoded; finish() completes it later
    // together with the rest of the structure.
    m.Envelope = std::make_shared<Envelope>();
    if (auto st = ReadRawEnvelopeInto(dec, m.Envelope.get()); !st) {
      return base::Fail(within("envelope", st.error()));
    }
    if (!dec.ExpectSP()) return base::Fail(DecodeError(dec));
    m.BodyStructure = std::make_shared<BodyStructure>();
    if (auto st = readBody(dec, m.BodyStructure.get()); !st) return st;
    if (!(dec.ExpectSP() && dec.ExpectNumber64(&m.NumLines))) return base::Fail(DecodeError(dec));
    hasSP = dec.SP();
  } else if (base::EqualFoldASCII(part->Type, "text")) {
    BodyStructureText t;
    if (!dec.ExpectNumber64(&t.NumLines)) return base::Fail(DecodeError(dec));
    part->Text = t;
    hasSP = dec.SP();
  }
  if (!hasSP) return {};
  // The record is created first and read in place. On failure it is removed again, so that a set
  // Extended means the extension data were read to the end.
  if (auto st = readBodyExt1part(dec, &part->Extended.emplace()); !st) {
    part->Extended.reset();
    return base::Fail(within("body-ext-1part", st.error()));
  }
  return {};
}

// Reads at least one child, then the subtype, then the extension data if a space follows. The
// outer parentheses belong to readBody.
base::Status readBodyTypeMpart(Decoder& dec, BodyStructureMultiPart* mp) {
  for (;;) {
    if (auto st = readBody(dec, &mp->Children.emplace_back()); !st) return st;
    // Three cases: no space means the next child follows directly, a space before "(" means a
    // child after a stray space, and a space before something else means the subtype. In (...)
    // (...) "MIXED" the first space leads to another child and the second ends the loop.
    if (dec.SP() && !dec.PeekSpecial('(')) {
      if (!dec.ExpectString(&mp->Subtype)) return base::Fail(DecodeError(dec));
      break;
    }
  }
  if (dec.SP()) {
    if (auto st = readBodyExtMpart(dec, &mp->Extended.emplace()); !st) {
      mp->Extended.reset();
      return base::Fail(within("body-ext-mpart", st.error()));
    }
  }
  return {};
}

// The first token after "(" settles the form: a string is the type of a single part, or the
// subtype of a childless multipart, and anything else must be a child's own "(". Recursion through
// children and attached messages comes back here, so this is the one place where depth is counted.
base::Status readBody(Decoder& dec, BodyStructure* out) {
  if (!dec.ExpectSpecial('(')) return base::Fail(DecodeError(dec));
  // Parts nest through multiparts and attached messages; the depth is
  // bounded so that a hostile structure cannot exhaust the stack.
  if (!dec.Nest()) return base::Fail(errTooDeep());
  // Gives the level back on every way out, errors included. It is set up after Nest() has
  // succeeded, so a refused level is not given back.
  struct Unnest {
    Decoder& d;
    ~Unnest() { d.Unnest(); }
  } unnest{dec};
  BodyStructure& bs = *out;
  std::string type;
  if (dec.String(&type)) {
    if (!dec.ExpectSP()) return base::Fail(within("body-type-1part", DecodeError(dec)));
    if (dec.PeekSpecial('(')) {
      // A multipart without children: only its subtype and extension data.
      auto& mp = bs.Part.emplace<BodyStructureMultiPart>();
      mp.Subtype = std::move(type);
      if (auto st = readBodyExtMpart(dec, &mp.Extended.emplace()); !st) {
        return base::Fail(within("body-type-mpart", st.error()));
      }
    } else {
      auto& sp = bs.Part.emplace<BodyStructureSinglePart>();
      if (auto st = readBodyType1part(dec, std::move(type), &sp); !st) {
        return base::Fail(within("body-type-1part", st.error()));
      }
    }
  } else {
    // String() is also false when a string began and was broken. That has to be told from the
    // absence of a string, or a damaged type would be read as a multipart.
    if (dec.Err()) return base::Fail(DecodeError(dec));
    auto& mp = bs.Part.emplace<BodyStructureMultiPart>();
    if (auto st = readBodyTypeMpart(dec, &mp); !st) {
      return base::Fail(within("body-type-mpart", st.error()));
    }
  }
  // Extension values this client does not know.
  while (dec.SP()) {
    if (!dec.DiscardValue()) return base::Fail(DecodeError(dec));
  }
  if (!dec.ExpectSpecial(')')) return base::Fail(DecodeError(dec));
  return {};
}

// The usual body structures read from the buffer in one pass (see
// BufferScan): single parts, and multiparts of them a few levels deep.
// Attached messages, literals, escapes, an empty parameter name and
// extension values past the location take the token reader.
class BodyOnePass {
 public:
  // Levels of parts the pass follows; the decoder must be able to nest this
  // many (and their parameter lists) for the pass to answer as it would.
  static constexpr int kDepth = 8;

  explicit BodyOnePass(std::string_view w) : s_(w) {}
  size_t Used() const { return s_.Used(); }

  // A false result means that the pass does not cover the input, not that the input is wrong. The
  // caller must then drop what bs holds and read from the start. Children come in at depth + 1: a
  // part at level 8 is still read, one at level 9 is given up.
  bool Body(BodyStructure& bs, int depth = 1) {
    if (depth > kDepth || !s_.Byte('(')) return false;
    if (s_.Peek('(')) {
      if (!multi(bs.Part.emplace<BodyStructureMultiPart>(), depth)) return false;
    } else {
      auto& sp = bs.Part.emplace<BodyStructureSinglePart>();
      // "(" after the type: a multipart without children.
      if (!(s_.Quoted(sp.Type) && s_.Byte(' ')) || s_.Peek('(') || !single(sp)) return false;
    }
    return s_.Byte(')');
  }

 private:
  // Takes over after the type and its space, like readBodyType1part, and must fill the record just
  // as that does; otherwise the result would depend on which reader happened to run.
  bool single(BodyStructureSinglePart& p) {
    if (!(s_.Quoted(p.Subtype) && s_.Byte(' ') && params(p.Params) && s_.Byte(' ') && s_.NString(p.ID) &&
          s_.Byte(' ') && s_.NString(p.Description) && s_.Byte(' ') && s_.NString(p.Encoding) && s_.Byte(' ') &&
          s_.Number(p.Size))) {
      return false;
    }
    p.Encoding = p.Encoding.empty() ? "7bit" : base::ToLowerASCII(p.Encoding);
    // No space after the size ends the part validly, with neither line count nor extension data.
    if (!s_.Byte(' ')) return true;
    bool message = base::EqualFoldASCII(p.Type, "message") &&
                   (base::EqualFoldASCII(p.Subtype, "rfc822") || base::EqualFoldASCII(p.Subtype, "global"));
    // An attached message brings an envelope and a nested structure, which are left to the token
    // reader.
    if (message && s_.Peek('(')) return false;
    if (!message && base::EqualFoldASCII(p.Type, "text")) {
      BodyStructureText t;
      if (!s_.Number(t.NumLines)) return false;
      p.Text = t;
      if (!s_.Byte(' ')) return true;
    }
    auto& ext = p.Extended.emplace();
    return s_.NString(scratch_) && extTail(ext);  // the MD5 is not kept
  }

  bool multi(BodyStructureMultiPart& mp, int depth) {
    for (;;) {
      if (!Body(mp.Children.emplace_back(), depth + 1)) return false;
      // The next child may follow directly or after one space, the same leniency as in
      // readBodyTypeMpart. Once a space was taken and no "(" follows, the subtype is due.
      if (s_.Peek('(')) continue;
      if (!s_.Byte(' ')) return false;
      if (s_.Peek('(')) continue;
      if (!s_.Quoted(mp.Subtype)) return false;
      break;
    }
    if (!s_.Byte(' ')) return true;
    auto& ext = mp.Extended.emplace();
    return params(ext.Params) && extTail(ext);
  }

  bool params(std::map<std::string, std::string>& out) {
    out.clear();
    if (s_.NIL()) return true;
    if (!s_.Byte('(')) return false;
    if (s_.Byte(')')) return true;
    for (;;) {
      // The order matters: scratch_ must hold the checked, non-empty name before it is used as the
      // key, and the value is then read straight into its map entry.
      if (!(s_.Quoted(scratch_) && !scratch_.empty() && s_.Byte(' ') && s_.Quoted(out[base::ToLowerASCII(scratch_)]))) {
        return false;
      }
      if (s_.Byte(')')) return true;
      if (!s_.Byte(' ')) return false;
    }
  }

  // Keeps the rule of readExtTail: a missing space ends the tail as a success, while a field begun
  // but not understood gives up the pass.
  template <class Ext>
  bool extTail(Ext& ext) {
    if (!s_.Byte(' ')) return true;
    if (s_.NIL()) {
      ext.Disposition.reset();
    } else {
      auto& d = ext.Disposition.emplace();
      if (!(s_.Byte('(') && s_.Quoted(d.Value) && s_.Byte(' ') && params(d.Params) && s_.Byte(')'))) return false;
    }
    if (!s_.Byte(' ')) return true;
    if (!language(ext.Language)) return false;
    if (!s_.Byte(' ')) return true;
    return s_.NString(ext.Location);
  }

  bool language(std::vector<std::string>& out) {
    out.clear();
    if (!s_.Byte('(')) {
      if (!s_.NString(scratch_)) return false;
      if (!scratch_.empty()) out.push_back(scratch_);
      return true;
    }
    if (s_.Byte(')')) return true;
    for (;;) {
      if (!s_.Quoted(out.emplace_back())) return false;
      if (s_.Byte(')')) return true;
      if (!s_.Byte(' ')) return false;
    }
  }

  BufferScan s_;
  // Shared by the helpers for names, single languages and the dropped MD5. Its content lasts until
  // the next read into it, so whatever is to be kept must be copied out first.
  std::string scratch_;
};

// Values are decoded in place, while names stay as read, since they are the map's keys.
void decodeParams(std::map<std::string, std::string>& params, const TextDecodeFunc& decode) {
  for (auto& [k, v] : params) {
    if (!v.empty()) v = decode(v);
  }
}

void decodeDisposition(std::optional<BodyStructureDisposition>& d, const TextDecodeFunc& decode) {
  if (d) decodeParams(d->Params, decode);
}

// As deep as the reader went, which the decoder bounds.
void finish(BodyStructure& bs, const TextDecodeFunc& decode) {
  if (auto* sp = std::get_if<BodyStructureSinglePart>(&bs.Part)) {
    if (decode) {
      decodeParams(sp->Params, decode);
      if (!sp->Description.empty()) sp->Description = decode(sp->Description);
      if (sp->Extended) decodeDisposition(sp->Extended->Disposition, decode);
    }
    // Outside the check on decode on purpose: nested envelopes still need finishing when no
    // decoder is given, and the messages inside may nest further.
    if (sp->MessageRFC822) {
      if (sp->MessageRFC822->Envelope) FinishEnvelope(*sp->MessageRFC822->Envelope, decode);
      if (sp->MessageRFC822->BodyStructure) finish(*sp->MessageRFC822->BodyStructure, decode);
    }
  } else if (auto* mp = std::get_if<BodyStructureMultiPart>(&bs.Part)) {
    for (auto& c : mp->Children) finish(c, decode);
    if (decode && mp->Extended) {
      decodeParams(mp->Extended->Params, decode);
      decodeDisposition(mp->Extended->Disposition, decode);
    }
  }
}

void writeNString(Encoder& enc, std::string_view s) { WriteNText(enc, s, nullptr); }

void writeParams(Encoder& enc, const std::map<std::string, std::string>& params) {
  // An empty map is written as NIL rather than "()"; readBodyFldParam turns either into an empty
  // map.
  if (params.empty()) {
    enc.NIL();
    return;
  }
  enc.Special('(');
  bool first = true;
  for (const auto& [k, v] : params) {  // std::map: ascending byte order
    if (!first) enc.SP();
    first = false;
    enc.String(k).SP().String(v);
  }
  enc.Special(')');
}

void writeDisposition(Encoder& enc, const std::optional<BodyStructureDisposition>& d) {
  if (!d) {
    enc.NIL();
    return;
  }
  enc.Special('(').String(d->Value).SP();
  writeParams(enc, d->Params);
  enc.Special(')');
}

void writeLanguages(Encoder& enc, const std::vector<std::string>& langs) {
  if (langs.empty()) {
    enc.NIL();
    return;
  }
  enc.List(langs.size(), [&](size_t i) { enc.String(langs[i]); });
}

// Writes all three fields even when they are unset, because a reader knows them by position.
// Without disposition and languages the tail starts with " NIL NIL".
template <class Ext>
void writeExtTail(Encoder& enc, const Ext& ext) {
  enc.SP();
  writeDisposition(enc, ext.Disposition);
  enc.SP();
  writeLanguages(enc, ext.Language);
  enc.SP();
  writeNString(enc, ext.Location);
}

const base::Error errNotExtended("imap: extended body structure asked of a part without extension data");

base::Status writeSingle(Encoder& enc, const BodyStructureSinglePart& sp, bool extended,
                         const TextEncodeFunc& encode) {
  enc.String(sp.Type).SP().String(sp.Subtype).SP();
  writeParams(enc, sp.Params);
  enc.SP();
  writeNString(enc, sp.ID);
  enc.SP();
  WriteNText(enc, sp.Description, encode);
  enc.SP().String(sp.Encoding.empty() ? "7bit" : base::ToLowerASCII(sp.Encoding));
  enc.SP().Number(sp.Size);
  // What is written follows from the records present, not from the type's name. A part typed
  // "message" without MessageRFC822 gets neither envelope nor line count, which the reader
  // accepts.
  if (sp.MessageRFC822) {
    const auto& m = *sp.MessageRFC822;
    if (!m.BodyStructure) return base::Fail(base::Error("imap: message part without a nested body structure"));
    enc.SP();
    // A missing envelope is written as an empty one, since the nested structure and line count
    // after it need their positions kept.
    WriteEnvelope(enc, m.Envelope ? *m.Envelope : Envelope{}, encode);
    enc.SP();
    if (auto st = WriteBodyStructure(enc, *m.BodyStructure, extended, encode); !st) return st;
    enc.SP().Number64(m.NumLines);
  } else if (sp.Text) {
    enc.SP().Number64(sp.Text->NumLines);
  }
  if (extended) {
    if (!sp.Extended) return base::Fail(errNotExtended);
    enc.SP().NIL();
    writeExtTail(enc, *sp.Extended);
  }
  return {};
}

base::Status writeMulti(Encoder& enc, const BodyStructureMultiPart& mp, bool extended,
                        const TextEncodeFunc& encode) {
  if (mp.Children.empty()) return base::Fail(base::Error("imap: multipart body structure without children"));
  // Children follow one another without a space between them; the one space before the subtype
  // marks their end.
  for (const auto& c : mp.Children) {
    if (auto st = WriteBodyStructure(enc, c, extended, encode); !st) return st;
  }
  enc.SP().String(mp.Subtype);
  if (extended) {
    if (!mp.Extended) return base::Fail(errNotExtended);
    enc.SP();
    writeParams(enc, mp.Extended->Params);
    writeExtTail(enc, *mp.Extended);
  }
  return {};
}

}  // namespace

base::Result<BodyStructure> ReadBodyStructure(Decoder& dec, const TextDecodeFunc& decode) {
  BodyStructure bs;
  if (auto st = ReadBodyStructureInto(dec, decode, &bs); !st) return base::Fail(st.error());
  return bs;
}

// Syntax first, texts second. When reading fails nothing is decoded, and *bs may hold the parts
// read so far.
base::Status ReadBodyStructureInto(Decoder& dec, const TextDecodeFunc& decode, BodyStructure* bs) {
  if (auto st = readBody(dec, bs); !st) return st;
  finish(*bs, decode);
  return {};
}

base::Status ReadRawBodyStructureInto(Decoder& dec, BodyStructure* bs) {
  // The 1 on top of the eight levels is for a parameter list inside the deepest part. With less
  // room left the token reader must run, so that its depth error is raised where it is due.
  if (dec.Nestable(BodyOnePass::kDepth + 1)) {
    if (BodyOnePass p(dec.Buffered()); p.Body(*bs)) {
      // The pass worked on the buffered bytes without consuming them; they are taken from the
      // decoder here, after the whole structure was understood.
      dec.Take(p.Used());
      return {};
    }
  }
  // After a failed pass the decoder still stands at the opening "(". What the pass left in bs does
  // no harm, as readBody puts a new part in its place.
  return readBody(dec, bs);
}

void FinishBodyStructure(BodyStructure& bs, const TextDecodeFunc& decode) { finish(bs, decode); }

base::Status WriteBodyStructure(Encoder& enc, const BodyStructure& bs, bool extended, const TextEncodeFunc& encode) {
  enc.Special('(');
  base::Status st;
  if (const auto* sp = bs.Single()) {
    st = writeSingle(enc, *sp, extended, encode);
  } else if (const auto* mp = bs.Multi()) {
    st = writeMulti(enc, *mp, extended, encode);
  }
  // On failure the closing ")" is left out and the bytes already written stay, so the caller
  // cannot go on with the same response as if nothing had happened.
  if (!st) return st;
  enc.Special(')');
  return {};
}

}  // namespace ostrel::imap
