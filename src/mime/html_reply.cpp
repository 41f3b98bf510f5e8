/*
 * Builds the quoted and forwarded forms of a parsed message, as HTML and as plain text. The HTML
 * forms take their body from htmlBody, which sanitises the mail's HTML, strips whatever would load
 * from the network and keeps the body's children, or converts the text when there is no HTML. The
 * plain forms take theirs from plainBody, which prefers the text and otherwise converts that same
 * cleaned HTML. Headers are gathered as plain strings, and the HTML builders escape them when they
 * insert them. No state is kept between calls.
 */
#include "mime/html_reply.h"

#include <string_view>
#include <utility>
#include <vector>

#include "base/strings.h"
#include "mime/html_from_text.h"
#include "mime/html_text.h"
#include "mime/html_sanitize.h"
#include "mime/html_serialize.h"
#include "mime/html_tree.h"

namespace ostrel::mime {

namespace {

// Returns raw header text: QuoteHTML must escape it, while QuoteText uses it as it is. Only the
// first From address is named, and a message without a date loses the whole "On ..., " part.
std::string attribution(const Parsed& msg) {
  std::string name = "Unknown sender";
  if (!msg.From.empty()) name = msg.From[0].Name.empty() ? msg.From[0].Email : msg.From[0].Name;
  if (msg.Date.IsZero()) return name + " wrote:";
  return "On " + attributionDate(msg.Date) + ", " + name + " wrote:";
}

std::string humanList(const std::vector<Address>& list) {
  std::string out;
  for (const Address& a : list) {
    if (!out.empty()) out += ", ";
    out += a.Human();
  }
  return out;
}

// Whether a CSS declaration's value loads something from outside the
// message: a url() that names neither a part (cid:) nor inline data.
bool loadsFromOutside(std::string_view value) {
  // Escapes are resolved and case folded first, so that "U\72l(" is found as "url(".
  const std::string v = base::ToLower(resolveCSSEscapes(value));
  for (size_t at = v.find("url("); at != std::string::npos; at = v.find("url(", at + 4)) {
    std::string_view rest = std::string_view(v).substr(at + 4);
    while (!rest.empty() && (rest.front() == ' ' || rest.front() == '"' || rest.front() == '\'' || rest.front() == '\t'))
      rest.remove_prefix(1);
    // Anything else counts as outside, a relative url(bg.png) included; one such url() condemns
    // the whole value.
    if (!rest.starts_with("cid:") && !rest.starts_with("data:")) return true;
  }
  // These two can name their target in a bare string, with no url( for the loop to find.
  return v.find("@import") != std::string::npos || v.find("image-set(") != std::string::npos;
}

// The style attribute without the declarations that load from outside.
std::string withoutRemoteLoads(std::string_view style) {
  std::string out;
  // A data URL is cut at its own ";" too, but both pieces pass and are joined again:
  // "url(data:image/png" and "base64,AA)" come out as they went in.
  for (std::string_view decl : base::Split(style, ";")) {
    if (base::TrimSpace(decl).empty() || loadsFromOutside(decl)) continue;
    if (!out.empty()) out += ';';
    out += decl;
  }
  return out;
}

// A reply or forward sends nothing that loads from the network: remote
// images (tracking pixels among them) go whole, remote backgrounds and
// remote sources of other elements lose the attribute.
void dropRemoteLoads(Node* root) {
  // Images are collected here and detached only after the walk, so the tree does not change under
  // walkElements.
  std::vector<Node*> gone;
  walkElements(root, [&](Node* el) {
    std::vector<HTMLAttr> kept;
    bool lostSource = false;
    for (HTMLAttr& at : el->attrs) {
      if (at.name == "src" || at.name == "background" || at.name == "poster" || at.name == "lowsrc" ||
          at.name == "dynsrc") {
        if (isRemote(at.value) || base::ToLower(base::TrimSpace(at.value)).starts_with("http")) {
          // Only a lost src marks an image for removal; losing a poster or background costs just
          // that attribute.
          lostSource = lostSource || at.name == "src";
          continue;
        }
      } else if (at.name == "srcset") {
        // One "//" anywhere drops the whole srcset; candidates are not sorted out singly.
        if (at.value.find("//") != std::string::npos) continue;
      } else if (at.name == "style") {
        at.value = withoutRemoteLoads(at.value);
        if (at.value.empty()) continue;
      }
      kept.push_back(std::move(at));
    }
    el->attrs = std::move(kept);
    // Tested after the attributes are replaced, so an img that never had a src, or lost it to the
    // policy, goes as well.
    if (el->Is("img") && (lostSource || el->Attr("src") == nullptr)) gone.push_back(el);
  });
  for (Node* el : gone) el->Detach();
}

// The order matters: the policy runs on the source text, then the tree is built from its output,
// and only that tree is cleared of remote loads. Just the body's children are rendered, because
// the result is placed inside another document.
std::string sanitizedBodyInner(std::string_view html) {
  Document doc = parseHTML(sanitizeHTML(quotingPolicy(), html));
  walkElements(doc.Root(), finishElement);
  dropRemoteLoads(doc.Root());
  Node* body = findElement(doc.Root(), "body");
  if (body == nullptr) return "";
  return renderChildren(body);
}

}  // namespace

// The string is a layout written as a sample date: each part shows where and how that field is
// printed, with hours on the 24-hour clock.
std::string attributionDate(const base::Time& t) { return t.Format("Mon, Jan 2, 2006 at 15:04"); }

std::string htmlBody(const Parsed& msg) {
  if (!msg.HTML.empty()) return sanitizedBodyInner(msg.HTML);
  return TextToHTML(msg.Text);
}

std::string QuoteHTML(const Parsed& msg) {
  // The attribution holds a name from the mail and is escaped; htmlBody already returns markup and
  // must not be.
  return "<div>" + escapeHTML(attribution(msg)) +
         "</div><blockquote type=\"cite\" style=\"margin:0 0 0 .8ex;border-left:1px solid #ccc;padding-left:1ex\">" +
         htmlBody(msg) + "</blockquote>";
}

// Line ends come out as "\n" alone, with none after the last line: "a\r\n\r\nb\n" gives "> a\n>
// \n> b". Empty text still gives one "> ".
std::string quotedLines(std::string_view text) {
  std::string out;
  size_t pos = 0;
  // No trailing empty lines: the quote ends with the original's last line.
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.remove_suffix(1);
  for (;;) {
    size_t nl = text.find('\n', pos);
    std::string_view line = text.substr(pos, nl == std::string_view::npos ? std::string_view::npos : nl - pos);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    out += "> ";
    out += line;
    if (nl == std::string_view::npos) break;
    out += '\n';
    pos = nl + 1;
  }
  return out;
}

std::string plainBody(const Parsed& msg) {
  if (!msg.Text.empty()) return msg.Text;
  // Going through htmlBody means the text is drawn from the sanitised HTML, not from the mail's
  // own.
  return HTMLToText(htmlBody(msg));
}

std::string QuoteText(const Parsed& msg) { return attribution(msg) + "\n" + quotedLines(plainBody(msg)); }

// The forward header's lines as label and value: From, Date, Subject, To
// and Cc (Date and Cc only when present).
std::vector<std::pair<std::string_view, std::string>> forwardFields(const Parsed& msg) {
  // The labels are views, which stay valid because they point at string literals; the values are
  // owned copies, not yet escaped.
  std::vector<std::pair<std::string_view, std::string>> out;
  out.emplace_back("From", humanList(msg.From));
  if (!msg.Date.IsZero()) out.emplace_back("Date", attributionDate(msg.Date));
  out.emplace_back("Subject", msg.Subject);
  out.emplace_back("To", humanList(msg.To));
  if (!msg.Cc.empty()) out.emplace_back("Cc", humanList(msg.Cc));
  return out;
}

std::string ForwardText(const Parsed& msg) {
  std::string out = "---------- Forwarded message ---------\n";
  for (const auto& [label, value] : forwardFields(msg)) {
    out += label;
    out += ": ";
    out += value;
    out += '\n';
  }
  return out + "\n" + plainBody(msg);
}

std::string ForwardHTML(const Parsed& msg) {
  std::string out = "<div>---------- Forwarded message ---------<br>";
  for (const auto& [label, value] : forwardFields(msg)) {
    out += label;
    out += ": ";
    escapeHTML(value, out);
    out += "<br>";
  }
  out += "</div><br>";
  // Unlike in QuoteHTML, the body is not wrapped in a blockquote.
  out += htmlBody(msg);
  return out;
}

}  // namespace ostrel::mime
