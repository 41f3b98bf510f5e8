// Message extraction for FETCH, byte-exact on header blocks and part bodies,
// on the message format's multipart reader.
#include "imapserver/extract.h"

#include <algorithm>

#include "base/mail_date.h"
#include "base/msgid.h"
#include "base/strings.h"
#include "mime/address.h"
#include "mime/charset.h"
#include "mime/header.h"
#include "mime/media.h"
#include "mime/multipart.h"
#include "mime/transfer.h"
#include "mime/words.h"

namespace ostrel::imapserver {

namespace {

// Splits a raw message into views of its header fields and body, and answers FETCH items from
// them: body sections, decoded sections, envelopes and body structures. ReadEntity does the
// splitting and MediaTypeOf decides how an entity is treated; findPart follows a part number down
// through multiparts and attached messages, while structureOf recurses over the whole tree. Header
// blocks and undecoded bodies are copied from the original bytes, and only DecodedBody undoes
// transfer encodings and charsets. Entities point into the message buffer, so that buffer must
// outlive them.
std::string_view trimRight(std::string_view s) {
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n')) s.remove_suffix(1);
  return s;
}

bool startsWith(std::string_view s, std::string_view p) { return s.substr(0, p.size()) == p; }

// A missing boundary reads as empty, for which MultipartParts returns no parts.
std::string boundaryOf(const MediaType& m) {
  auto it = m.Params.find("boundary");
  return it == m.Params.end() ? "" : it->second;
}

bool isMessage(const MediaType& m) { return m.Type == "message/rfc822" || m.Type == "message/global"; }

// A part that holds a message: its inner entity; any other part unchanged.
RawEntity openMessagePart(const RawEntity& e, std::string_view enclosing) {
  // The enclosing type matters here: a part without Content-Type is a message inside
  // multipart/digest and plain text elsewhere.
  if (!isMessage(MediaTypeOf(e, enclosing))) return e;
  return ReadEntity(e.Body);
}

struct Located {
  RawEntity ent;
  std::string enclosing;  // the media type of the multipart holding ent
  bool found = false;
};

// Follows a part path from the outermost entity. The result counts only when found is true; on the
// early returns ent is merely where the walk stopped.
Located findPart(std::string_view message, std::vector<int> path) {
  Located out;
  out.ent = ReadEntity(message);
  if (!out.ent.Ok) return out;
  // A message that is not a multipart has itself as part 1, so a leading 1 is dropped: path {1}
  // leaves nothing to walk and finds the whole message.
  if (!startsWith(MediaTypeOf(out.ent, "").Type, "multipart/") && !path.empty() && path[0] == 1) path.erase(path.begin());
  for (int n : path) {
    // This has to be asked before the next line, which replaces an attached message with its inner
    // entity.
    bool inMessage = isMessage(MediaTypeOf(out.ent, out.enclosing));
    out.ent = openMessagePart(out.ent, out.enclosing);
    // No enclosing type is passed, because the digest default applies to the direct child of the
    // multipart and not to the message opened from it.
    MediaType m = MediaTypeOf(out.ent, "");
    if (startsWith(m.Type, "multipart/")) {
      auto parts = MultipartParts(out.ent.Body, boundaryOf(m));
      // Part numbers count from 1, so zero, negative numbers and numbers past the last part find
      // nothing.
      if (n <= 0 || static_cast<size_t>(n) > parts.size()) return out;
      out.enclosing = m.Type;
      out.ent = ReadEntity(parts[n - 1]);
    } else if (n != 1 || !inMessage) {
      // Part 1 of a single part is the part itself only at the top or
      // inside an attached message: BODY[1.1] of a plain text is empty.
      return out;
    }
  }
  out.found = true;
  return out;
}

// Cuts a section to the requested window. With "abcdef", offset 2 and size 3 give "cde", and
// offset 4 and size 10 give "ef". An offset past the end gives the empty text, and a negative size
// keeps everything after the offset.
std::string applyPartial(std::string s, const std::optional<imap::SectionPartial>& p) {
  if (!p) return s;
  if (p->Offset < 0 || static_cast<size_t>(p->Offset) > s.size()) return "";
  s.erase(0, static_cast<size_t>(p->Offset));
  if (p->Size >= 0 && static_cast<size_t>(p->Size) < s.size()) s.resize(static_cast<size_t>(p->Size));
  return s;
}

// Expects the name in lower case; the empty name stands for an absent field. DecodedBody asks this
// first, so that an unknown encoding is reported as a failure instead of being passed to the
// decoder.
bool knownEncoding(std::string_view enc) {
  return enc.empty() || enc == "7bit" || enc == "8bit" || enc == "binary" || enc == "base64" ||
         enc == "quoted-printable";
}

// Names outside printable ASCII go out as Q-encoded words.
std::string wireName(std::string_view name) {
  for (unsigned char c : name) {
    // One such character gets the whole name encoded, not just the word it stands in.
    if ((c < 0x20 || c > 0x7e) && c != '\t') return mime::EncodeWords(name, mime::WordEncoding::Q);
  }
  return std::string(name);
}

// A group's display name without its quotes and with blanks collapsed.
std::string groupName(std::string_view phrase) {
  std::string out;
  bool quoted = false, blank = false;
  for (size_t i = 0; i < phrase.size(); ++i) {
    char c = phrase[i];
    if (c == '"') {
      quoted = !quoted;
      continue;
    }
    // Inside quotes a backslash makes the next character literal, so an escaped quote is kept and
    // does not end the quoted text.
    if (quoted && c == '\\' && i + 1 < phrase.size()) c = phrase[++i];
    if (!quoted && (c == ' ' || c == '\t')) {
      // A blank is only remembered here and written before the next character, which drops leading
      // and trailing blanks. Blanks inside quotes are kept, so My   "A  B" becomes My A  B with
      // both inner blanks.
      blank = !out.empty();
      continue;
    }
    if (blank) out += ' ';
    blank = false;
    out += c;
  }
  return out;
}

// The items of an address list, cut at commas outside quotes, comments and
// angle brackets.
std::vector<std::string_view> listItems(std::string_view text) {
  std::vector<std::string_view> out;
  size_t start = 0;
  bool quoted = false, angle = false;
  int comment = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    // Skips the escaped character, so that an escaped quote or parenthesis does not end the quoted
    // text or comment early and expose its commas.
    if ((quoted || comment > 0) && c == '\\') {
      ++i;
    } else if (quoted) {
      quoted = c != '"';
    } else if (comment > 0) {
      // Comments nest, so the depth is counted and commas split again only once it is back to
      // zero.
      comment += c == '(' ? 1 : c == ')' ? -1 : 0;
    } else if (c == '"') {
      quoted = true;
    } else if (c == '(') {
      comment = 1;
    } else if (c == '<') {
      angle = true;
    } else if (c == '>') {
      angle = false;
    } else if (c == ',' && !angle) {
      out.push_back(text.substr(start, i - start));
      start = i + 1;
    }
  }
  // The last item has no comma after it. It may be blank, as may items between two commas;
  // appendAddresses skips those.
  out.push_back(text.substr(start));
  return out;
}

// A local part alone ("undisclosed-recipients", "Ann <ann>"), which the
// address parser refuses: shown as Dovecot shows it, with a stand-in host.
std::optional<imap::Address> localOnly(std::string_view item) {
  std::string_view t = base::TrimASCII(item);
  std::string name;
  if (auto lt = t.find('<'); lt != std::string_view::npos && t.back() == '>') {
    name = groupName(base::TrimASCII(t.substr(0, lt)));
    // For "Ann <ann>" the bracket is at 4 and the size is 9, so 9 - 4 - 2 = 3 characters, "ann",
    // remain. The closing bracket was checked above, so the length cannot go below zero.
    t = base::TrimASCII(t.substr(lt + 1, t.size() - lt - 2));
  }
  // Text that still holds a blank or an address delimiter is not a bare local part and yields no
  // address.
  if (t.empty() || t.find_first_of(" \t\"()<>@,;:[]") != std::string_view::npos) return std::nullopt;
  return imap::Address{wireName(name), std::string(t), "MISSING_DOMAIN"};
}

// Parses the list item by item, so an item that cannot be read costs only itself and not its
// neighbours. Group syntax must already have been cut away by appendField.
void appendAddresses(std::vector<imap::Address>& out, std::string_view text) {
  if (base::TrimASCII(text).empty()) return;
  for (std::string_view item : listItems(text)) {
    if (base::TrimASCII(item).empty()) continue;
    auto parsed = mime::ParseAddressList(item);
    if (parsed.empty()) {
      if (auto a = localOnly(item)) out.push_back(std::move(*a));
      continue;
    }
    for (const auto& a : parsed) {
      auto at = a.Email.find('@');
      if (at == std::string::npos) {
        if (!a.Email.empty()) out.push_back({wireName(a.Name), a.Email, "MISSING_DOMAIN"});
        continue;
      }
      out.push_back({wireName(a.Name), a.Email.substr(0, at), a.Email.substr(at + 1)});
    }
  }
}

// An address field with its groups ("name:" members ";") as group markers
// (RFC 3501: a start with the name in the mailbox field, an end of NILs),
// cut at the top level, outside quotes, comments, angle brackets and
// domain literals.
void appendField(std::vector<imap::Address>& out, std::string v) {
  // piece is where the text not yet handed on begins. In "a@x, Team: b@x, c@x; d@x" the colon
  // hands on "a@x," and writes the start marker for Team, the semicolon hands on both members and
  // writes the end marker, and the last call takes "d@x".
  size_t piece = 0, lastComma = std::string::npos;
  bool inGroup = false, named = false, quoted = false, angle = false, literal = false;
  int comment = 0;
  for (size_t i = 0; i < v.size(); ++i) {
    char c = v[i];
    if (quoted) {
      if (c == '\\') ++i;
      else if (c == '"') quoted = false;
      continue;
    }
    if (comment > 0) {
      if (c == '\\') ++i;
      else if (c == '(') ++comment;
      else if (c == ')') --comment;
      continue;
    }
    if (c == '"') quoted = true;
    else if (c == '(') comment = 1;
    else if (c == '<') angle = true;
    else if (c == '>') angle = false;
    else if (c == '[') literal = true;
    else if (c == ']') literal = false;
    // A colon in a source route or an IPv6 domain literal must not be taken for the start of a
    // group.
    if (angle || literal) continue;
    if (c == ',') {
      lastComma = i;
    } else if (c == ':' && !inGroup) {
      // The group's name starts after the last comma, but only if that comma lies in the current
      // piece. In "A: x@h, y@h; B: z@h;" the comma seen before B's colon belongs to group A, so
      // the name starts at piece.
      size_t start = lastComma != std::string::npos && lastComma >= piece ? lastComma + 1 : piece;
      appendAddresses(out, std::string_view(v).substr(piece, start - piece));
      std::string group = groupName(std::string_view(v).substr(start, i - start));
      inGroup = true;
      named = !group.empty();
      // A nameless group gets no markers, though its members are still added: a start marker with
      // an empty name would be the same record as an end marker.
      if (named) out.push_back({"", group, ""});
      piece = i + 1;
    } else if (c == ';' && inGroup) {
      appendAddresses(out, std::string_view(v).substr(piece, i - piece));
      if (named) out.push_back({});
      inGroup = false;
      piece = i + 1;
    }
  }
  appendAddresses(out, std::string_view(v).substr(piece));
  if (inGroup && named) out.push_back({});  // a group left open ends with the field
}

// Every field of the name in turn: a repeated To or Cc adds its addresses,
// as Dovecot shows it.
std::vector<imap::Address> addressList(const RawEntity& h, std::string_view name) {
  std::vector<imap::Address> out;
  for (const auto& f : h.Fields) {
    if (!f.Name.empty() && base::EqualFoldASCII(f.Name, name)) appendField(out, f.Value());
  }
  return out;
}

// Absent when there is no such field or when no type can be read from it.
std::optional<imap::BodyStructureDisposition> dispositionOf(const RawEntity& e) {
  const auto* f = e.Find("Content-Disposition");
  if (!f) return std::nullopt;
  auto m = mime::parseMediaHeader(f->Value());
  if (m.type.empty()) return std::nullopt;
  return imap::BodyStructureDisposition{m.type, m.params};
}

// Splits at commas and skips blank pieces: "en, de,,fr" gives en, de and fr.
std::vector<std::string> languagesOf(const RawEntity& e) {
  std::vector<std::string> out;
  const auto* f = e.Find("Content-Language");
  if (!f) return out;
  std::string v = f->Value();
  size_t start = 0;
  for (;;) {
    auto comma = v.find(',', start);
    auto piece = base::TrimASCII(std::string_view(v).substr(start, comma == std::string::npos ? std::string::npos
                                                                                              : comma - start));
    if (!piece.empty()) out.emplace_back(piece);
    if (comma == std::string::npos) break;
    start = comma + 1;
  }
  return out;
}

std::string fieldValue(const RawEntity& e, std::string_view name) {
  const auto* f = e.Find(name);
  return f ? f->Value() : "";
}

int64_t countLines(std::string_view s) { return std::count(s.begin(), s.end(), '\n'); }

// Describes an entity and everything below it. From depth 100 on, neither multiparts nor attached
// messages are opened, which bounds the recursion on deeply nested input.
imap::BodyStructure structureOf(const RawEntity& e, std::string_view enclosing, int depth) {
  MediaType m = MediaTypeOf(e, enclosing);
  auto slash = m.Type.find('/');
  std::string type = m.Type.substr(0, slash);
  std::string sub = slash == std::string::npos ? "" : m.Type.substr(slash + 1);
  imap::BodyStructure bs;
  if (type == "multipart" && depth < 100) {
    imap::BodyStructureMultiPart mp;
    mp.Subtype = sub;
    for (auto part : MultipartParts(e.Body, boundaryOf(m))) {
      mp.Children.push_back(structureOf(ReadEntity(part), m.Type, depth + 1));
    }
    // A multipart without a readable part has no wire form; it is described
    // as the plain text it effectively is.
    if (!mp.Children.empty()) {
      mp.Extended = imap::BodyStructureMultiPartExt{m.Params, dispositionOf(e), languagesOf(e),
                                                     fieldValue(e, "Content-Location")};
      bs.Part = std::move(mp);
      return bs;
    }
    type = "text";
    sub = "plain";
    // The parameters belonged to the multipart, its boundary among them, and would be wrong on a
    // text/plain part. Control then falls through to the single-part code, which also counts the
    // lines.
    m.Params.clear();
  }
  imap::BodyStructureSinglePart sp;
  sp.Type = type;
  sp.Subtype = sub;
  sp.Params = m.Params;
  sp.ID = fieldValue(e, "Content-Id");
  sp.Description = fieldValue(e, "Content-Description");
  sp.Encoding = fieldValue(e, "Content-Transfer-Encoding");
  // Size and line counts are taken from the body as it is transferred, before any decoding.
  sp.Size = static_cast<uint32_t>(e.Body.size());
  if (isMessage(m) && depth < 100) {
    RawEntity inner = ReadEntity(e.Body);
    imap::BodyStructureMessageRFC822 msg;
    msg.Envelope = std::make_shared<imap::Envelope>(ExtractEnvelope(inner));
    msg.BodyStructure = std::make_shared<imap::BodyStructure>(structureOf(inner, "", depth + 1));
    // Counts the lines of the whole attached message, its header included.
    msg.NumLines = countLines(e.Body);
    sp.MessageRFC822 = std::move(msg);
  } else if (type == "text") {
    sp.Text = imap::BodyStructureText{countLines(e.Body)};
  }
  sp.Extended = imap::BodyStructureSinglePartExt{dispositionOf(e), languagesOf(e), fieldValue(e, "Content-Location")};
  bs.Part = std::move(sp);
  return bs;
}

}  // namespace

// Without a Content-Type the default depends on the enclosing multipart. A value from which no
// type can be read is kept whole as the type, with no parameters.
MediaType MediaTypeOf(const RawEntity& e, std::string_view enclosing) {
  MediaType m;
  const RawField* ct = e.Find("Content-Type");
  if (!ct) {
    m.Type = enclosing == "multipart/digest" ? "message/rfc822" : "text/plain";
    return m;
  }
  auto v = ct->Value();
  auto parsed = mime::parseMediaHeader(v);
  if (parsed.type.empty()) {
    m.Type = v;
  } else {
    m.Type = parsed.type;
    m.Params = std::move(parsed.params);
  }
  return m;
}

// Undoes the transfer encoding and, for text, converts the charset. Returns nothing when the
// encoding is unknown or the conversion fails, which differs from an empty body.
std::optional<std::string> DecodedBody(const RawEntity& e) {
  MediaType m = MediaTypeOf(e, "");
  // A multipart is returned as it stands, since its parts carry encodings of their own.
  if (startsWith(m.Type, "multipart/")) return std::string(e.Body);
  std::string enc;
  if (const auto* f = e.Find("Content-Transfer-Encoding")) enc = base::ToLowerASCII(f->Value());
  if (!knownEncoding(enc)) return std::nullopt;
  std::string body = mime::decodeTransfer(enc, e.Body);
  if (startsWith(m.Type, "text/")) {
    auto cs = m.Params.find("charset");
    if (cs != m.Params.end()) {
      auto label = base::ToLowerASCII(cs->second);
      if (label != "utf-8" && label != "us-ascii") {
        auto conv = mime::convertCharset(body, cs->second);
        if (!conv) return std::nullopt;
        body = std::move(*conv);
      }
    }
  }
  return body;
}

// Unfolds by removing only CR and LF; the blank that began the continuation line stays, so
// "Subject: a\r\n b" gives "a b". A line without a colon gives the empty text.
std::string RawField::Value() const {
  std::string_view v = Raw;
  auto colon = v.find(':');
  v = colon == std::string_view::npos ? std::string_view() : v.substr(colon + 1);
  std::string out;
  out.reserve(v.size());
  for (char c : v) {
    if (c != '\r' && c != '\n') out.push_back(c);
  }
  return std::string(base::TrimASCII(out));
}

// Returns the first field of that name, without regard to case. The pointer leads into Fields and
// is good only while that vector is alive and unchanged.
const RawField* RawEntity::Find(std::string_view name) const {
  for (const auto& f : Fields) {
    if (!f.Name.empty() && base::EqualFoldASCII(f.Name, name)) return &f;
  }
  return nullptr;
}

// Joins the fields with their original folding and line ends. When the entity had no empty line
// after its header, a CRLF is supplied in its place.
std::string RawEntity::HeaderBytes() const {
  std::string out;
  for (const auto& f : Fields) out.append(f.Raw);
  out.append(End.empty() ? std::string_view("\r\n") : End);
  return out;
}

RawEntity ReadEntity(std::string_view bytes) {
  RawEntity e;
  // Other servers read the header up to the empty line whatever it holds,
  // and so must we: cutting it at the first line that is no field would
  // move the rest of the fields into the body.
  size_t pos = 0;
  // Each line keeps its line end, so the fields together cover every header byte. If no empty line
  // comes, the loop uses up the input and the body is empty.
  while (pos < bytes.size()) {
    size_t eol = bytes.find('\n', pos);
    size_t end = eol == std::string_view::npos ? bytes.size() : eol + 1;
    std::string_view line = bytes.substr(pos, end - pos);
    pos = end;
    if (line.find_first_not_of("\r\n") == std::string_view::npos) {
      e.End = line;
      break;
    }
    if ((line[0] == ' ' || line[0] == '\t') && !e.Fields.empty()) {
      auto& last = e.Fields.back();
      // Extends the field's view over the continuation line without copying. This works because
      // every earlier line was either added or joined, so the last field ends exactly where this
      // line begins.
      last.Raw = std::string_view(last.Raw.data(), last.Raw.size() + line.size());
      continue;
    }
    std::string_view name;
    // A line that is no field is stored with an empty name: lookups by name pass over it, but
    // HeaderBytes still writes it out.
    if (mime::isFieldLine(trimRight(line), false)) name = trimRight(line.substr(0, line.find(':')));
    e.Fields.push_back({name, line});
  }
  e.Body = bytes.substr(pos);
  return e;
}

std::vector<std::string_view> MultipartParts(std::string_view body, std::string_view boundary) {
  std::vector<std::string_view> parts;
  if (boundary.empty()) return parts;
  mime::MultipartReader r(body, boundary);
  while (auto p = r.Next()) parts.push_back(*p);
  return parts;
}

std::string ExtractBodySection(std::string_view message, const imap::FetchItemBodySection& section) {
  const auto& spec = section.Specifier;
  // The whole message is returned without being parsed, so it stays byte for byte the same.
  if (spec.empty() && section.Part.empty()) return applyPartial(std::string(message), section.Partial);
  Located loc = findPart(message, section.Part);
  if (!loc.found) return "";
  RawEntity ent = loc.ent;
  // HEADER and TEXT of an attached message mean the inner message, whereas MIME means the part's
  // own header and must not open it.
  if (!section.Part.empty() && (spec == "HEADER" || spec == "TEXT")) ent = openMessagePart(ent, loc.enclosing);
  // Kept fields stay in message order, not in the order requested, and the break keeps a name
  // listed twice from doubling a field. If both lists are given, this one wins.
  if (!section.HeaderFields.empty()) {
    std::vector<RawField> kept;
    for (const auto& f : ent.Fields) {
      for (const auto& n : section.HeaderFields) {
        if (!f.Name.empty() && base::EqualFoldASCII(f.Name, n)) {
          kept.push_back(f);
          break;
        }
      }
    }
    ent.Fields = std::move(kept);
  } else if (!section.HeaderFieldsNot.empty()) {
    std::vector<RawField> kept;
    for (const auto& f : ent.Fields) {
      bool drop = false;
      // Lines without a field name match no listed name and therefore stay in the result.
      for (const auto& n : section.HeaderFieldsNot) drop = drop || (!f.Name.empty() && base::EqualFoldASCII(f.Name, n));
      if (!drop) kept.push_back(f);
    }
    ent.Fields = std::move(kept);
  }
  std::string out;
  if (spec == "HEADER" || spec == "MIME" || (spec.empty() && section.Part.empty())) out = ent.HeaderBytes();
  // A bare part number gives the body alone, without the part's header.
  if (spec.empty() || spec == "TEXT") out.append(ent.Body);
  return applyPartial(std::move(out), section.Partial);
}

std::string ExtractBinarySection(std::string_view message, const imap::FetchItemBinarySection& section) {
  Located loc = findPart(message, section.Part);
  if (!loc.found) return "";
  auto body = DecodedBody(loc.ent);
  if (!body) return "";
  std::string out;
  // Without a part number the answer is the whole message: its header as it came, then the decoded
  // body. The partial window below therefore counts decoded bytes.
  if (section.Part.empty()) out = loc.ent.HeaderBytes();
  out += *body;
  return applyPartial(std::move(out), section.Partial);
}

// Date, Subject and the identifiers come from the first field of their name, while addresses are
// gathered from every one. Absent Sender and Reply-To fields stay empty here and are not filled
// from From.
imap::Envelope ExtractEnvelope(const RawEntity& h) {
  imap::Envelope env;
  if (const auto* f = h.Find("Date")) {
    env.DateText = f->Value();
    // When the date cannot be read, Date keeps its default and DateText still carries the original
    // text.
    if (auto t = base::ParseMailDate(env.DateText)) env.Date = *t;
  }
  if (const auto* f = h.Find("Subject")) env.Subject = f->Value();
  env.From = addressList(h, "From");
  env.Sender = addressList(h, "Sender");
  env.ReplyTo = addressList(h, "Reply-To");
  env.To = addressList(h, "To");
  env.Cc = addressList(h, "Cc");
  env.Bcc = addressList(h, "Bcc");
  if (const auto* f = h.Find("In-Reply-To")) {
    auto ids = base::ParseMsgIDList(f->Value());
    // If the field does not parse as a strict list, the identifiers that can be found in its text
    // are used instead.
    env.InReplyTo = ids ? *ids : base::FindMsgIDs(f->Value());
  }
  if (const auto* f = h.Find("Message-Id")) {
    env.MessageIDText = f->Value();
    if (auto id = base::ParseMsgID(env.MessageIDText)) env.MessageID = *id;
  }
  return env;
}

imap::BodyStructure ExtractBodyStructure(std::string_view message) { return structureOf(ReadEntity(message), "", 0); }

}  // namespace ostrel::imapserver
