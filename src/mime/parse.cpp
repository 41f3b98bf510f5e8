/*
 * Turns a raw message into a Parsed and converts part descriptions to and from JSON. Parse reads
 * the top header, then walks the MIME tree depth first; multiparts are opened, and each leaf
 * becomes the text body, the HTML body or an entry in Parts. The parser struct carries the result
 * and the body-slot state through the recursion. The steps after the walk depend on their order:
 * finish may still supply the text, htmlAsText may move that text to HTML, and markInline needs
 * the final HTML to find which parts it refers to.
 */
#include "mime/parse.h"
#include "mime/parse_internal.h"

#include <unicode/uchar.h>

#include <algorithm>
#include <cstring>
#include <optional>

#include "base/format.h"
#include "base/mail_date.h"
#include "base/msgid.h"
#include "base/strings.h"
#include "mime/charset.h"
#include "mime/media.h"
#include "mime/multipart.h"
#include "mime/transfer.h"
#include "mime/words.h"

namespace ostrel::mime {
namespace {

// Multipart nesting opened at most; deeper entities are leaves.
constexpr int kMaxDepth = 32;
// Bytes of a multipart body kept while no part is found, so that a missing
// boundary still leaves the text readable.
constexpr size_t kSalvageLimit = 65536;

// Prefers the strict list; when that is refused, it takes whatever identifiers FindMsgIDs picks
// out of the same value.
std::vector<std::string> msgIDList(const HeaderView& h, std::string_view name) {
  std::string_view v = h.Get(name);
  if (auto ids = base::ParseMsgIDList(v)) return std::move(*ids);
  return base::FindMsgIDs(v);
}

// A leaf's content after its transfer encoding: the message's own bytes when
// the encoding leaves them as they are, so a leaf that is only read is never
// copied, else the decoded bytes.
struct Content {
  std::string decoded;
  std::string_view raw;
  bool owned = false;

  // The view is built on each call rather than stored, because a stored view of decoded could
  // dangle once the Content is moved.
  std::string_view view() const { return owned ? std::string_view(decoded) : raw; }
  // Empties decoded when the bytes are owned, so view() has to be used before this.
  std::string take() { return owned ? std::move(decoded) : std::string(raw); }
};

// When the encoding changes nothing, the result only points into bytes, which must then outlive
// it.
Content decodeContent(const HeaderView& h, std::string_view bytes) {
  std::string_view cte = h.Get("Content-Transfer-Encoding");
  if (!transferEncoded(cte)) return Content{{}, bytes, false};
  return Content{decodeTransfer(cte, bytes), {}, true};
}

Content ownedContent(std::string bytes) { return Content{std::move(bytes), {}, true}; }

// CRLF and lone CR become LF; the text only shrinks, so it is done in place
// and a text without CR is left alone.
void normalizeInPlace(std::string& s) {
  char* p = s.data();
  const size_t n = s.size();
  const void* cr = std::memchr(p, '\r', n);
  if (!cr) return;
  size_t w = static_cast<size_t>(static_cast<const char*>(cr) - p);
  size_t r = w;
  // w never passes r, so unread bytes are not overwritten; the ranges can overlap, hence memmove.
  // "a\r\nb\rc" goes from 6 bytes to "a\nb\nc", 5 bytes.
  while (r < n) {
    p[w++] = '\n';  // p[r] is a CR
    ++r;
    if (r < n && p[r] == '\n') ++r;
    const void* next = std::memchr(p + r, '\r', n - r);
    size_t end = next ? static_cast<size_t>(static_cast<const char*>(next) - p) : n;
    std::memmove(p + w, p + r, end - r);
    w += end - r;
    r = end;
  }
  s.resize(w);
}

// The root has an empty id, so its second child is "2" and that child's first is "2.1".
std::string childID(const std::string& parent, int n) {
  return parent.empty() ? std::to_string(n) : parent + "." + std::to_string(n);
}

struct parser {
  Parsed out;
  // Flags rather than a test for empty strings: an empty text leaf still takes its slot, and a
  // later one goes to the parts.
  bool textTaken = false;
  bool htmlTaken = false;
  // The first salvaged multipart that could be the text body: a part until
  // the walk ends, and the body only if no real text leaf came after it.
  std::optional<size_t> salvagedText;

  // Must run after the walk. The stored index is still right then because the walk only appends to
  // Parts, and the data is moved out before the entry is erased.
  void finish() {
    if (textTaken || !salvagedText) return;
    auto at = out.Parts.begin() + static_cast<std::ptrdiff_t>(*salvagedText);
    out.Text = toUTF8(std::move(at->Data), "", false);
    normalizeInPlace(out.Text);
    textTaken = true;
    out.Parts.erase(at);
  }

  void readHeader(const HeaderView& h) {
    // Goes through the fields by index because Delivered-To may be repeated and the addresses of
    // each one are kept.
    for (size_t i = 0; i < h.Size(); ++i) {
      if (!base::EqualFoldASCII(h.Name(i), "Delivered-To")) continue;
      auto list = ParseAddressList(h.Value(i));
      out.DeliveredTo.insert(out.DeliveredTo.end(), list.begin(), list.end());
    }
    if (h.Has("Message-ID")) {
      std::string_view v = h.Get("Message-ID");
      if (auto id = base::ParseMsgID(v)) {
        out.MessageID = std::move(*id);
      } else if (auto ids = base::FindMsgIDs(v); !ids.empty()) {
        out.MessageID = std::move(ids[0]);
      }
    }
    if (auto ids = msgIDList(h, "In-Reply-To"); !ids.empty()) out.InReplyTo = std::move(ids[0]);
    out.References = msgIDList(h, "References");
    out.Subject = DecodeWords(h.Get("Subject"));
    out.From = ParseAddressList(h.Get("From"));
    out.To = ParseAddressList(h.Get("To"));
    out.Cc = ParseAddressList(h.Get("Cc"));
    out.Bcc = ParseAddressList(h.Get("Bcc"));
    out.ReplyTo = ParseAddressList(h.Get("Reply-To"));
    if (h.Has("Date")) {
      if (auto t = base::ParseMailDate(h.Get("Date"))) out.Date = *t;
    }
    out.ListUnsubscribe = std::string(h.Get("List-Unsubscribe"));
    out.ListUnsubscribePost = std::string(h.Get("List-Unsubscribe-Post"));
  }

  void walk(const HeaderView& h, std::string_view body, const std::string& id, std::string_view defType, int depth) {
    Media media = parseMediaHeader(h.Get("Content-Type"));
    // A missing or slashless type takes the parent's default, which is message/rfc822 inside a
    // digest and text/plain elsewhere.
    if (media.type.find('/') == std::string::npos) media.type = std::string(defType);
    // The root is depth 0, so multiparts at depths 0 to 31 are opened; one at 32 goes to leaf
    // under its multipart type.
    if (media.type.rfind("multipart/", 0) == 0 && depth < kMaxDepth) {
      if (media.type == "multipart/signed") out.Signed = true;
      if (media.type == "multipart/encrypted") out.Encrypted = true;
      std::string_view childDefault = media.type == "multipart/digest" ? "message/rfc822" : "text/plain";
      Content content;
      auto boundary = media.params.find("boundary");
      if (boundary != media.params.end() && !boundary->second.empty()) {
        MultipartReader reader(body, boundary->second);
        int n = 0;
        while (auto part = reader.Next()) {
          ++n;
          EntityView child = ReadEntity(*part);
          walk(child.Header, child.Body, childID(id, n), childDefault, depth + 1);
        }
        // One part is enough to count as opened; what follows is for a body that gave none.
        if (n > 0) return;
        // Without any part the reader has either run through the whole body or stopped just past a
        // closing delimiter, so used marks where the text after that delimiter begins.
        size_t used = std::min(reader.Consumed(), body.size());
        if (used <= kSalvageLimit) {
          content = decodeContent(h, body);
        } else {
          std::string kept;
          // Keeps the first 65,536 bytes and all that follows used. With a body of 100,000 bytes
          // and a closing line ending at 70,000, that is 65,536 + 30,000; with no delimiter at
          // all, just the first 65,536.
          kept.reserve(kSalvageLimit + body.size() - used);
          kept.append(body.substr(0, kSalvageLimit));
          kept.append(body.substr(used));
          // kept is local to this block, so unencoded bytes must be moved into an owned Content;
          // decodeContent would return a view of a string about to be destroyed.
          content = transferEncoded(h.Get("Content-Transfer-Encoding")) ? decodeContent(h, kept)
                                                                          : ownedContent(std::move(kept));
        }
      } else {
        content = decodeContent(h, body);
      }
      // Passed on as text/plain without parameters, so the multipart's own charset or name is not
      // applied to the text.
      leaf(h, Media{"text/plain", {}}, std::move(content), id.empty() ? "1" : id, true);
      return;
    }
    leaf(h, std::move(media), decodeContent(h, body), id.empty() ? "1" : id);
  }

  // A salvaged leaf (a multipart without parts, read as text) never takes a
  // body slot at once: a blank or preamble-only salvage must not push the real
  // text that follows into the parts.
  void leaf(const HeaderView& h, Media media, Content content, const std::string& id, bool salvaged = false) {
    // A calendar leaf is not used up here: it goes on below and is also kept as a part, whether or
    // not it parsed.
    if (media.type == "text/calendar") {
      if (auto inv = ParseInvitation(content.view())) out.Invitations.push_back(std::move(*inv));
    }
    Media disp = parseMediaHeader(h.Get("Content-Disposition"));
    std::string_view written;
    // A non-empty filename from the disposition wins over the name parameter of the type.
    if (auto f = disp.params.find("filename"); f != disp.params.end() && !f->second.empty()) {
      written = f->second;
    } else if (auto n = media.params.find("name"); n != media.params.end()) {
      written = n->second;
    }
    std::string name = cleanFilename(DecodeWords(written));
    // A named leaf can be a body only when marked inline: text/plain with name="notes.txt" and no
    // disposition becomes a part.
    if (disp.type != "attachment" && (name.empty() || disp.type == "inline")) {
      auto cs = media.params.find("charset");
      std::string_view charset = cs == media.params.end() ? std::string_view() : std::string_view(cs->second);
      // The size before the append below is the index this leaf will get, as a salvaged leaf skips
      // both body slots.
      if (salvaged && !textTaken && !salvagedText) salvagedText = out.Parts.size();
      if (media.type == "text/plain" && !textTaken && !salvaged) {
        out.Text = toUTF8(content.take(), charset, false);
        normalizeInPlace(out.Text);
        textTaken = true;
        return;
      }
      if (media.type == "text/html" && !htmlTaken) {
        out.HTML = toUTF8(content.take(), charset, true);
        normalizeInPlace(out.HTML);
        htmlTaken = true;
        return;
      }
    }
    // Has to come before content.take() below, since the subject is read from the content.
    if (name.empty() && media.type == "message/rfc822") name = embeddedSubject(content.view()) + ".eml";
    std::string_view cid = base::TrimSpace(h.Get("Content-ID"));
    while (!cid.empty() && (cid.front() == '<' || cid.front() == '>')) cid.remove_prefix(1);
    while (!cid.empty() && (cid.back() == '<' || cid.back() == '>')) cid.remove_suffix(1);
    Part& p = out.Parts.emplace_back();
    p.PartID = id;
    p.Filename = std::move(name);
    p.ContentType = std::move(media.type);
    p.ContentID = std::string(cid);
    // A first answer from the headers alone; markInline can later set it for parts the HTML refers
    // to. It reads p.ContentType because media.type has been moved from.
    p.Inline = !p.ContentID.empty() && disp.type == "inline" && p.ContentType.rfind("image/", 0) == 0;
    p.Data = content.take();
    p.Size = static_cast<int64_t>(p.Data.size());
  }
};

template <class J>
void partToJSON(J& j, const Part& p) {
  j = J::object();
  j["partId"] = p.PartID;
  j["filename"] = p.Filename;
  j["contentType"] = p.ContentType;
  j["contentId"] = p.ContentID;
  j["inline"] = p.Inline;
  j["size"] = p.Size;
}

template <class J>
void partFromJSON(const J& j, Part& p) {
  // A missing key or a value of the wrong type gives an empty string instead of an error; the flag
  // and the size fall back to false and 0 likewise.
  auto str = [&](const char* key) {
    return j.contains(key) && j[key].is_string() ? j[key].template get<std::string>() : std::string();
  };
  p.PartID = str("partId");
  p.Filename = str("filename");
  p.ContentType = str("contentType");
  p.ContentID = str("contentId");
  p.Inline = j.contains("inline") && j["inline"].is_boolean() && j["inline"].template get<bool>();
  p.Size = j.contains("size") && j["size"].is_number_integer() ? j["size"].template get<int64_t>() : 0;
  p.Data.clear();
}

}  // namespace

bool IsAttachment(const Part& p) { return !p.Inline && !(p.Size == 0 && p.Filename.empty()); }

void to_json(base::Json& j, const Part& p) { partToJSON(j, p); }
void to_json(base::OrderedJson& j, const Part& p) { partToJSON(j, p); }
void from_json(const base::Json& j, Part& p) { partFromJSON(j, p); }
void from_json(const base::OrderedJson& j, Part& p) { partFromJSON(j, p); }

std::string PartsJSON(const std::vector<Part>& parts) {
  base::OrderedJson arr = base::OrderedJson::array();
  for (const auto& p : parts) arr.push_back(p);
  return base::Dump(arr);
}

base::Result<std::vector<Part>> ParsePartsJSON(std::string_view text) {
  auto j = base::ParseOrderedJson(text);
  if (!j) return base::Fail(base::Errorf("mime: parts: %w", j.error()));
  if (!j->is_array()) return base::Fail(base::Errorf("mime: parts: not an array"));
  std::vector<Part> out;
  for (const auto& item : *j) {
    // One entry that is no object fails the whole list, while bad fields inside an object only
    // fall back to defaults.
    if (!item.is_object()) return base::Fail(base::Errorf("mime: parts: entry is not an object"));
    out.push_back(item.get<Part>());
  }
  return out;
}

std::string cleanFilename(std::string_view name) {
  // Scans from the end for the last separator of either kind, so "C:\docs\a.pdf" gives "a.pdf" and
  // "dir/" gives an empty name.
  for (size_t i = name.size(); i > 0; --i) {
    if (name[i - 1] == '/' || name[i - 1] == '\\') {
      name.remove_prefix(i);
      break;
    }
  }
  if (std::all_of(name.begin(), name.end(), [](char c) { return c >= 0x20 && c < 0x7F; })) {
    // nothing to remove, and a blank is the only space there can be
    while (!name.empty() && name.front() == ' ') name.remove_prefix(1);
    while (!name.empty() && name.back() == ' ') name.remove_suffix(1);
    return std::string(name);
  }
  std::string out;
  out.reserve(name.size());
  for (size_t i = 0; i < name.size();) {
    base::Rune r = base::DecodeRune(name, i);
    bool control = r.cp <= 0x1F || (r.cp >= 0x7F && r.cp <= 0x9F);
    // Format characters (bidirectional controls among them) can make a name
    // read backwards ("fdp.exe" shown as "exe.pdf").
    bool format = r.len > 1 && u_charType(static_cast<UChar32>(r.cp)) == U_FORMAT_CHAR;
    if (!control && !format) out.append(name.substr(i, r.len));
    i += r.len;
  }
  return std::string(base::TrimSpace(out));
}

std::string embeddedSubject(std::string_view content) {
  std::string subject = DecodeWords(ReadEntity(content).Header.Get("Subject"));
  // Separators must be replaced before cleanFilename, which would cut at them: "Re: a/b" becomes
  // "Re- a-b" instead of just "b".
  for (char& c : subject) {
    if (std::string_view("/\\:*?\"<>|").find(c) != std::string_view::npos) c = '-';
  }
  subject = cleanFilename(subject);
  // The limit counts characters, not bytes, and the cut falls between whole ones, so no UTF-8
  // sequence is split.
  if (base::RuneCount(subject) > 100) {
    size_t i = 0;
    for (int n = 0; n < 100 && i < subject.size(); ++n) i += base::DecodeRune(subject, i).len;
    subject = std::string(base::TrimSpace(std::string_view(subject).substr(0, i)));
  }
  return subject.empty() ? "message" : subject;
}

std::string normalizeNewlines(std::string_view text) {
  std::string out(text);
  normalizeInPlace(out);
  return out;
}

void htmlAsText(Parsed& p) {
  if (!p.HTML.empty() || p.Text.empty()) return;
  std::string head = base::ToLowerASCII(base::TrimSpace(std::string_view(p.Text).substr(0, 512)));
  // A leading tag alone is not enough without a doctype or <html: "<p>hi</p>" passes, while "<foo>
  // bar" lacks a "</" and "<3 you" has no letter after the bracket.
  bool looks = head.rfind("<!doctype html", 0) == 0 || head.rfind("<html", 0) == 0 ||
               (head.size() > 1 && head[0] == '<' && head[1] >= 'a' && head[1] <= 'z' &&
                p.Text.find("</") != std::string::npos);
  if (looks) {
    p.HTML = std::move(p.Text);
    p.Text.clear();
  }
}

void markInline(Parsed& p) {
  if (p.HTML.empty()) return;
  // Every "cid:" reference once, sorted, so that many parts against a large
  // body stay cheap: the part is named when some reference starts with its id.
  constexpr size_t kRefLen = 256;
  std::string lower;
  std::vector<std::string_view> refs;
  for (auto& part : p.Parts) {
    if (part.Inline || part.ContentID.empty()) continue;
    // The index is built at the first part that needs it, and the empty lower doubles as the "not
    // built yet" mark. refs points into lower, which must not change afterwards.
    if (lower.empty()) {
      lower = base::ToLower(p.HTML);
      for (size_t at = lower.find("cid:"); at != std::string::npos; at = lower.find("cid:", at + 4)) {
        refs.push_back(std::string_view(lower).substr(at + 4, kRefLen));
      }
      std::sort(refs.begin(), refs.end());
    }
    std::string id = base::ToLower(part.ContentID);
    // References are cut to 256 bytes, so a longer id could not match as a prefix; ids from that
    // length on are searched for directly.
    if (id.size() >= kRefLen) {
      part.Inline = lower.find("cid:" + id) != std::string::npos;
      continue;
    }
    // Strings that start with id sort directly from its lower bound, so checking that single entry
    // settles it. With refs a1"> and logo">, the id "logo" lands on the second and matches.
    auto it = std::lower_bound(refs.begin(), refs.end(), std::string_view(id));
    part.Inline = it != refs.end() && it->substr(0, id.size()) == id;
  }
}

base::Result<Parsed> Parse(std::string_view raw) {
  try {
    parser p;
    EntityView top = ReadEntity(raw);
    p.readHeader(top.Header);
    p.walk(top.Header, top.Body, "", "text/plain", 0);
    p.finish();
    htmlAsText(p.out);
    markInline(p.out);
    // The move is spelled out because a member of a local object is not moved implicitly on
    // return.
    return std::move(p.out);
  } catch (const std::exception& e) {
    return base::Fail(base::Errorf("mime: malformed message: %v", e.what()));
  } catch (...) {
    return base::Fail(base::Errorf("mime: malformed message: %v", "unknown fault"));
  }
}

base::Result<Parsed> Parse(std::istream& in) {
  std::string raw;
  try {
    // The last read usually comes up short and fails, but gcount() is still above 0, so that final
    // piece is appended before the loop ends.
    char buf[65536];
    while (in.read(buf, sizeof buf) || in.gcount() > 0) raw.append(buf, static_cast<size_t>(in.gcount()));
  } catch (const std::exception& e) {
    return base::Fail(base::Errorf("mime: reading header: %w", base::Error(e.what())));
  }
  // Reaching the end sets only eof and fail; bad() singles out a real read error.
  if (in.bad()) return base::Fail(base::Errorf("mime: reading header: %w", base::Error("read failed")));
  return Parse(raw);
}

}  // namespace ostrel::mime
