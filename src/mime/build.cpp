/*
 * Turns an Outgoing into message bytes and works out its envelope recipients. Build settles the
 * Message-ID and date, fills the header, lets bodyTree nest text, HTML and files into one mimeNode
 * tree, copies the root's fields into the header and hands both to writeMessage. Subject,
 * addresses, ids and extra fields pass through oneLine, so their line breaks cannot begin a new
 * field. Bcc addresses come out of Recipients only, so sending needs that list besides the
 * message.
 */
#include "mime/build.h"

#include <set>

#include "base/mail_date.h"
#include "base/strings.h"
#include "mime/build_types.h"
#include "mime/build_writer.h"
#include "mime/html_text.h"
#include "mime/media.h"
#include "mime/parse_internal.h"
#include "mime/words.h"

namespace ostrel::mime {

namespace {

// Reserved for the message writer: an extra header may not set them.
bool reserved(std::string_view key) {
  // Compared byte for byte, so the key must have gone through canonicalKey(): "MIME-version" is
  // caught only as "Mime-Version".
  for (std::string_view r : {"Bcc", "Mime-Version", "Content-Type", "Content-Transfer-Encoding", "Content-Disposition"}) {
    if (key == r) return true;
  }
  return false;
}

bool printableOrTab(std::string_view s) {
  for (char c : s) {
    auto b = static_cast<unsigned char>(c);
    if ((b < 0x20 || b > 0x7e) && c != '\t') return false;
  }
  return true;
}

// Unstructured text: as it is when plain ASCII, else encoded words.
std::string textValue(std::string_view s) {
  // Line breaks become blanks before the test, so a break alone does not get a value encoded.
  std::string v = oneLine(s);
  return printableOrTab(v) ? v : EncodeWords(v, WordEncoding::Q);
}

std::string addressList(const std::vector<Address>& list) {
  std::string out;
  for (const Address& a : list) {
    // Cleaned before the test, so an e-mail of blanks only is skipped too. For Reply-To, To and Cc
    // an empty result makes Build() leave the field out.
    Address clean{oneLine(a.Name), oneLine(a.Email)};
    if (clean.Email.empty()) continue;
    if (!out.empty()) out += ", ";
    out += clean.String();
  }
  return out;
}

std::string domainOf(std::string_view email) {
  size_t at = email.rfind('@');
  // Without an "@" the empty result leads NewMessageID() to its default domain.
  return at == std::string_view::npos ? "" : std::string(email.substr(at + 1));
}

std::string stripAngles(std::string_view s) {
  while (!s.empty() && (s.front() == '<' || s.front() == '>')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == '<' || s.back() == '>')) s.remove_suffix(1);
  return std::string(s);
}

mimeNode textNode(std::string_view type, std::string_view text) {
  mimeNode n;
  n.content = base::ReplaceAll(text, "\r\n", "\n");
  n.header.Set("Content-Type", formatMedia(type, Params{{"charset", "utf-8"}}));
  n.header.Set("Content-Transfer-Encoding", "quoted-printable");
  return n;
}

mimeNode fileNode(const File& f, std::string_view disposition) {
  std::string name = cleanFilename(f.Name);
  if (name.empty()) name = "attachment";
  std::string type = f.ContentType;
  if (type.empty()) {
    // The type comes from the file itself, else the extension, else the bytes. "Photo.JPG" is
    // looked up as ".jpg".
    size_t dot = name.rfind('.');
    if (dot != std::string::npos) type = std::string(typeByExtension(base::ToLower(name.substr(dot))));
  }
  if (type.empty()) type = std::string(sniffContentType(f.Data));
  std::optional<Media> media = parseMediaStrict(type);
  // A type that does not parse or has no "/" is replaced together with its parameters, so a bad
  // type does not stop the message.
  if (!media || media->type.find('/') == std::string::npos) media = Media{"application/octet-stream", {}};
  // Replaces a name given in ContentType; other parameters, such as a charset, stay.
  media->params["name"] = name;

  mimeNode n;
  std::string ct = formatMedia(media->type, media->params);
  n.header.Set("Content-Type", ct.empty() ? media->type : ct);
  std::string cd = formatMedia(disposition, Params{{"filename", name}});
  n.header.Set("Content-Disposition", cd.empty() ? std::string(disposition) : cd);
  n.header.Set("Content-Transfer-Encoding", "base64");
  if (!f.ContentID.empty()) {
    // The id may come with or without brackets: "<logo>" and "logo" both give "<logo>", which the
    // HTML shows as "cid:logo".
    n.header.Set("Content-Id", "<" + std::string(base::TrimSpace(stripAngles(oneLine(f.ContentID)))) + ">");
  }
  n.content = f.Data;
  return n;
}

mimeNode multipart(std::string type, Params params, std::vector<mimeNode> children) {
  mimeNode n;
  n.mediaType = std::move(type);
  n.params = std::move(params);
  n.header.Set("Content-Type", formatMedia(n.mediaType, n.params));
  n.children = std::move(children);
  return n;
}

mimeNode bodyTree(const Outgoing& msg) {
  std::string text = msg.Text;
  if (text.empty() && !msg.HTML.empty()) text = HTMLToText(msg.HTML);
  mimeNode root = textNode("text/plain", text);

  std::vector<mimeNode> inlines, attachments;
  for (const File& f : msg.Attachments) {
    // A Content-ID counts only when there is HTML to show the file; otherwise the file becomes an
    // ordinary attachment.
    if (!f.ContentID.empty() && !msg.HTML.empty()) {
      inlines.push_back(fileNode(f, "inline"));
    } else {
      attachments.push_back(fileNode(f, "attachment"));
    }
  }
  if (!msg.HTML.empty()) {
    mimeNode html = textNode("text/html", msg.HTML);
    if (!inlines.empty()) {
      std::vector<mimeNode> parts;
      // The HTML goes first, as the first part of multipart/related is its root by default (RFC
      // 2387). Nodes are moved in one by one because an initializer list would copy them, file
      // data included.
      parts.push_back(std::move(html));
      for (auto& n : inlines) parts.push_back(std::move(n));
      html = multipart("multipart/related", Params{{"type", "text/html"}}, std::move(parts));
    }
    std::vector<mimeNode> alt;
    // The order matters: in multipart/alternative the last part a reader can show is the preferred
    // one, so the HTML follows the plain text.
    alt.push_back(std::move(root));
    alt.push_back(std::move(html));
    root = multipart("multipart/alternative", {}, std::move(alt));
  }
  if (!attachments.empty()) {
    std::vector<mimeNode> mixed;
    mixed.push_back(std::move(root));
    for (auto& n : attachments) mixed.push_back(std::move(n));
    // HTML with one inline image and one PDF ends as mixed(alternative(text, related(html,
    // image)), pdf).
    root = multipart("multipart/mixed", {}, std::move(mixed));
  }
  return root;
}

}  // namespace

std::string oneLine(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size(); i++) {
    char c = s[i];
    if (c == '\r') {
      // A CRLF counts as one break, so it leaves one blank, not two.
      if (i + 1 < s.size() && s[i + 1] == '\n') i++;
      out += ' ';
    } else if (c == '\n') {
      out += ' ';
    } else if (c != '\0') {  // a NUL is never valid in a header (RFC 5322)
      out += c;
    }
  }
  return std::string(base::TrimSpace(out));
}

std::string canonicalKey(std::string_view name) {
  std::string_view key = base::TrimSpace(name);
  if (key.empty()) return "";
  std::string out;
  out.reserve(key.size());
  bool upper = true;
  for (char c : key) {
    if (c < '!' || c > '~' || c == ':') return "";
    if (c >= 'a' && c <= 'z' && upper) c = static_cast<char>(c - 'a' + 'A');
    else if (c >= 'A' && c <= 'Z' && !upper) c = static_cast<char>(c - 'A' + 'a');
    out += c;
    // Together with the starting value this makes the first letter and each letter after "-" upper
    // case: "MIME-version" gives "Mime-Version".
    upper = c == '-';
  }
  return out;
}

std::vector<std::string> Outgoing::Recipients() const {
  std::vector<std::string> out;
  std::set<std::string> seen;
  for (const auto* list : {&To, &Cc, &Bcc}) {
    for (const Address& a : *list) {
      std::string email(base::TrimSpace(a.Email));
      if (email.empty()) continue;
      // Lower case serves only for the comparison. With Ana@x in To and ana@x in Bcc, the To
      // spelling is returned, as To is read first.
      if (!seen.insert(base::ToLower(email)).second) continue;
      out.push_back(std::move(email));
    }
  }
  return out;
}

std::string NewMessageID(std::string_view domain) {
  std::string d = oneLine(domain);
  // Only views d, so d must live until the result is put together.
  std::string_view v = d;
  auto strip = [](char c) { return c == '<' || c == '>' || c == '@' || c == ' ' || c == '\t'; };
  while (!v.empty() && strip(v.front())) v.remove_prefix(1);
  while (!v.empty() && strip(v.back())) v.remove_suffix(1);
  return randomHex(12) + "." + std::to_string(base::Time::Now().UnixNano()) + "@" +
         (v.empty() ? std::string("ostrel.local") : std::string(v));
}

base::Result<std::string> Build(base::Writer& w, const Outgoing& msg) {
  if (msg.From.Email.empty()) return base::Fail(base::Error("mime: outgoing message has no From address"));
  std::string id = msg.MessageID.empty() ? NewMessageID(domainOf(msg.From.Email)) : msg.MessageID;
  base::Time date = msg.Date.IsZero() ? base::Time::Now() : msg.Date;

  // Each Set puts its field on top, so the fields come out in reverse order.
  mimeHeader h;
  h.Set("Date", base::FormatMailDate(date));
  h.Set("From", addressList({msg.From}));
  using Field = std::pair<const char*, const std::vector<Address>*>;
  // Bcc is not in this list, and reserved() refuses it among the extra fields.
  for (const Field& f : {Field{"Reply-To", &msg.ReplyTo}, Field{"To", &msg.To}, Field{"Cc", &msg.Cc}}) {
    auto [name, list] = f;
    std::string v = addressList(*list);
    if (!v.empty()) h.Set(name, std::move(v));
  }
  h.Set("Subject", textValue(msg.Subject));
  h.Set("Message-Id", "<" + oneLine(id) + ">");
  if (!msg.InReplyTo.empty()) h.Set("In-Reply-To", "<" + oneLine(msg.InReplyTo) + ">");
  if (!msg.References.empty()) {
    std::string refs;
    for (const auto& r : msg.References) {
      // The outer brackets are added after the loop, so "a" and "b" become "<a> <b>".
      if (!refs.empty()) refs += "> <";
      refs += oneLine(r);
    }
    h.Set("References", "<" + refs + ">");
  }
  for (const auto& [name, value] : msg.ExtraHeaders) {
    std::string key = canonicalKey(name);
    if (key.empty() || reserved(key)) continue;
    h.Set(key, textValue(value));
  }

  mimeNode root = bodyTree(msg);
  // The root's fields become message fields: Content-Type alone for a multipart,
  // Content-Transfer-Encoding too for plain text. Extra fields cannot clash with them, since
  // reserved() holds both names.
  for (const auto& f : root.header.Fields()) h.Set(f.name, f.value);
  if (auto st = writeMessage(w, std::move(h), root); !st) return base::Fail(st.error());
  return id;
}

}  // namespace ostrel::mime
