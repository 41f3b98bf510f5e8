#include "mime/html_reply.h"

#include "mime/html_from_text.h"
#include "mime/html_sanitize.h"
#include "mime/html_serialize.h"
#include "mime/html_tree.h"

namespace ostrel::mime {

namespace {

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

std::string sanitizedBodyInner(std::string_view html) {
  Document doc = parseHTML(sanitizeHTML(quotingPolicy(), html));
  walkElements(doc.Root(), finishElement);
  Node* body = findElement(doc.Root(), "body");
  if (body == nullptr) return "";
  return renderChildren(body);
}

}  // namespace

std::string attributionDate(const base::Time& t) { return t.Format("Mon, Jan 2, 2006 at 15:04"); }

std::string htmlBody(const Parsed& msg) {
  if (!msg.HTML.empty()) return sanitizedBodyInner(msg.HTML);
  return TextToHTML(msg.Text);
}

std::string QuoteHTML(const Parsed& msg) {
  return "<div>" + escapeHTML(attribution(msg)) +
         "</div><blockquote type=\"cite\" style=\"margin:0 0 0 .8ex;border-left:1px solid #ccc;padding-left:1ex\">" +
         htmlBody(msg) + "</blockquote>";
}

std::string ForwardHTML(const Parsed& msg) {
  std::string out = "<div>---------- Forwarded message ---------<br>";
  auto field = [&](std::string_view label, std::string_view value) {
    out += label;
    out += ": ";
    escapeHTML(value, out);
    out += "<br>";
  };
  field("From", humanList(msg.From));
  if (!msg.Date.IsZero()) field("Date", attributionDate(msg.Date));
  field("Subject", msg.Subject);
  field("To", humanList(msg.To));
  if (!msg.Cc.empty()) field("Cc", humanList(msg.Cc));
  out += "</div><br>";
  out += htmlBody(msg);
  return out;
}

}  // namespace ostrel::mime
