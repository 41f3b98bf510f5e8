/*
 * Builds the HTML text that a web view shows for one mail, in two stages. bodyDocument makes the
 * costly part, either a sanitised HTML page or a small plain-text page, and notes the offsets
 * where later additions belong. placeAdditions then copies that text and inserts the reading style
 * and print header at those offsets, leaving the shared document unchanged. PrepareBodyPage joins
 * the stages and skips the first when the previous document was built with the same options. The
 * offsets hold only for the exact text they were measured on, so nothing may edit the document
 * afterwards.
 */
#include "app/data/body_page.h"

#include <charconv>
#include <string>
#include <vector>

#include "app/data/rows.h"
#include "base/crypto.h"
#include "base/json.h"
#include "base/strings.h"
#include "base/time.h"
#include "mime/html_from_text.h"
#include "mime/html_serialize.h"
#include "mime/html_viewer.h"

namespace ostrel::data {

namespace {

struct TextColours {
  std::string_view text, link, quote;
};
// Each colour needs the six-digit form, because textPage appends two alpha digits to the quote
// colour.
constexpr TextColours kLight{"#1d1d1f", "#2563eb", "#6b7280"};
constexpr TextColours kDark{"#e8e8ea", "#8ab4ff", "#9ca3af"};

BodyDocument textPage(std::string_view text, bool dark) {
  const TextColours& c = dark ? kDark : kLight;
  std::string fragment = mime::TextToHTML(text.empty() ? std::string_view("(sin contenido)") : text);
  std::string page;
  // The extra 700 is room for the fixed markup; it only saves reallocations and is no limit.
  page.reserve(fragment.size() + 700);
  page += "<!doctype html><html><head><meta charset=\"utf-8\">\n";
  // Everything is blocked except inline styles, which this page needs for its own style element
  // and for the ones inserted later.
  page += "<meta http-equiv=\"Content-Security-Policy\" content=\"default-src 'none'; style-src 'unsafe-inline'\">\n";
  page += "<style>html,body{overflow:hidden;background:transparent;margin:0}\n";
  page += "body{padding:4px 2px;font:14px/1.5 -apple-system,system-ui,sans-serif;color:";
  page += c.text;
  page += ";white-space:normal;word-wrap:break-word;overflow-wrap:anywhere}\n";
  page += "a{color:";
  page += c.link;
  page += "}blockquote{margin:6px 0;padding-left:12px;border-left:3px solid ";
  page += c.quote;
  // The suffix turns the colour into eight-digit hex with alpha: "#6b7280" becomes "#6b728055",
  // about one third opaque for the border, while the text keeps the full colour.
  page += "55;color:";
  page += c.quote;
  page += "}</style>\n";
  BodyDocument doc;
  // Taken before the closing head tag is appended, so styles inserted here follow the page's own
  // rules; bodyStart likewise falls right after the opening body tag.
  doc.headEnd = page.size();
  page += "</head><body>";
  doc.bodyStart = page.size();
  page += fragment;
  page += "</body></html>";
  doc.html = std::make_shared<const std::string>(std::move(page));
  return doc;
}

// A marker the mail cannot hold: drawn after the mail was read, 128 random
// bits in hex (which no escaping changes).
std::string marker() {
  // Without random bytes the marker is empty, and htmlPage then builds a page with no known places
  // instead of using a guessable marker.
  auto bytes = base::RandomBytes(16);
  if (!bytes) return "";
  static constexpr char hex[] = "0123456789abcdef";
  std::string out = "ostrel";
  for (unsigned char b : *bytes) {
    // High four bits first, so 0xa7 gives "a7"; 16 bytes give 32 digits, or 38 characters with the
    // prefix.
    out.push_back(hex[b >> 4]);
    out.push_back(hex[b & 15]);
  }
  return out;
}

// Removes what from page where it is, returning that position; npos (page
// unchanged) when page does not hold it.
size_t cut(std::string& page, std::string_view what) {
  size_t at = page.find(what);
  if (at != std::string::npos) page.erase(at, what.size());
  return at;
}

BodyDocument htmlPage(std::string_view html, const mime::Parsed& parsed, const PageOptions& o) {
  std::vector<mime::Part> inlineParts;
  for (const mime::Part& p : parsed.Parts) {
    if (p.Inline) inlineParts.push_back(p);
  }
  // The page builder places the additions itself: a style element last in
  // the head and markup first in the body. Markers stand in for them and
  // are taken out again, leaving the two places known.
  const std::string head = marker(), body = marker();
  mime::PageAdditions add;
  if (!head.empty()) add = {head, body};
  mime::PreparedPage prepared = mime::PrepareHTML(html, inlineParts, o.Remote, o.Dark, o.Blocking, add);
  BodyDocument doc;
  doc.HasRemote = prepared.Remote;
  std::string page = std::move(prepared.Page);
  if (!head.empty()) {
    // The head marker must be cut before the body's place is measured: its removal shifts all
    // later text by 53 characters (38 of marker, 15 of style tags). The body marker comes after
    // headEnd in a normal page, so cutting it leaves headEnd valid.
    doc.headEnd = cut(page, "<style>" + head + "</style>");
    // Anything else around the marker is no place for an element.
    if (doc.headEnd == std::string::npos) cut(page, head);
    doc.bodyStart = cut(page, body);
    // A body place before the head end means the second cut has shifted headEnd, so neither offset
    // is kept and the page goes without additions.
    if (doc.headEnd != std::string::npos && doc.bodyStart != std::string::npos && doc.bodyStart < doc.headEnd) {
      doc.headEnd = doc.bodyStart = std::string::npos;
    }
  }
  doc.html = std::make_shared<const std::string>(std::move(page));
  return doc;
}

// The print header escapes five characters, and only those (a CR stays).
void escape(std::string_view s, std::string& out) { mime::escapeHTML(s, out, false); }

// A JSON string that cannot end a style element: "<", ">" and "&" escaped.
std::string cssFamily(std::string_view family) {
  // Dumping first supplies the quotes and escapes; the replacements below must follow it, or their
  // backslashes would be escaped again.
  std::string json = base::Dump(base::Json(std::string(family)));
  std::string out;
  out.reserve(json.size());
  for (char c : json) {
    if (c == '<') out += "\\u003c";
    else if (c == '>') out += "\\u003e";
    else if (c == '&') out += "\\u0026";
    else out.push_back(c);
  }
  return out;
}

}  // namespace

BodyDocument bodyDocument(const PageOptions& options, const data::Body& body) {
  // Stands in for a body without parsed content, which then takes the plain-text path.
  static const mime::Parsed none;
  const mime::Parsed& parsed = body.Parsed ? *body.Parsed : none;
  const bool own = body.HasQuote && !options.ShowQuote;
  // The path is chosen by the full mail's HTML, not by the trimmed text, so a trimmed body that
  // came out empty still goes through the HTML builder.
  BodyDocument doc = !parsed.HTML.empty()
                         ? htmlPage(own ? std::string_view(body.Own) : std::string_view(parsed.HTML), parsed, options)
                         : textPage(own ? body.Own : parsed.Text, options.Dark);
  // Recorded so that PrepareBodyPage can tell whether this document still fits. The reading style
  // is left out because it is inserted later.
  doc.dark = options.Dark;
  doc.blocking = options.Blocking;
  doc.showQuote = options.ShowQuote;
  doc.remote = options.Remote;
  return doc;
}

std::string StyleDocument(const BodyStyle& style) {
  char zoom[32];
  // to_chars ignores the locale, so the fraction has a point as CSS requires, never a comma: a
  // zoom of 110 gives "1.1".
  auto [end, ec] = std::to_chars(zoom, zoom + sizeof zoom, style.Zoom / 100.0);
  std::string out = "<style>html{zoom:";
  out.append(zoom, ec == std::errc() ? end : zoom);
  out += "}";
  if (!style.Font.empty()) {
    // The second selector reaches elements that set their own font, and !important outranks the
    // mail's ordinary rules.
    out += "body,body *{font-family:";
    out += cssFamily(style.Font);
    out += "!important;font-size:";
    out += std::to_string(style.Size);
    out += "px!important}";
  }
  out += "</style>";
  return out;
}

Envelope PrintEnvelope(const store::Message& m) {
  Envelope e;
  // In the page's own layer and !important throughout: the mail's style
  // cannot hide, shrink, recolour or move the header (nor the body holding it).
  e.Style =
      "<style>@layer ostrel{@media not print{#ostrel-print{display:none!important}}"
      "@media print{html,body{display:block!important;visibility:visible!important;opacity:1!important;"
      "transform:none!important;filter:none!important;clip-path:none!important;overflow:visible!important;"
      "height:auto!important;background:white!important;color:black!important}html{zoom:1!important}"
      "#ostrel-print,#ostrel-print *{visibility:visible!important;opacity:1!important;position:static!important;"
      "transform:none!important;filter:none!important;clip-path:none!important;color:black!important;"
      "background:white!important;height:auto!important;max-height:none!important;overflow:visible!important;"
      "text-indent:0!important;letter-spacing:normal!important}"
      "#ostrel-print,#ostrel-print h1,#ostrel-print p{display:block!important}"
      "#ostrel-print{border-bottom:1px solid #aaa!important;margin:0 0 20px!important;padding:0!important}"
      "#ostrel-print h1{font-size:20px!important;margin:0 0 8px!important}"
      "#ostrel-print p{font-size:13px!important;margin:0 0 12px!important}}}</style>";
  std::string date;
  // A message without a date prints an empty date field, not the zero time.
  if (!m.Date.IsZero()) {
    base::Time l = m.Date.Local();
    // The zone's abbreviation is looked up for the message's own instant, so a summer mail printed
    // in winter keeps its summer-time label.
    date = l.Format("02/01/2006 15:04 ") + base::Zone::Local()->Abbreviation(l.UnixMilli());
  }
  std::string& h = e.Header;
  h = "<header id=\"ostrel-print\"><h1>";
  escape(m.Subject, h);
  h += "</h1><p>De: ";
  escape(m.From.Editable(), h);
  h += "<br>Para: ";
  escape(Recipients(m), h);
  h += "<br>Fecha: ";
  escape(date, h);
  h += "</p></header>";
  return e;
}

std::string placeAdditions(const BodyDocument& doc, std::string_view head, std::string_view body) {
  if (!doc.html) return "";
  const std::string& html = *doc.html;
  // npos is the largest size_t, so this comparison also rejects a place that was not found.
  const bool withHead = doc.headEnd <= html.size();
  // Requiring the body place not to precede the head end keeps the subtraction below from wrapping
  // around.
  const bool withBody = doc.bodyStart <= html.size() && (!withHead || doc.bodyStart >= doc.headEnd);
  std::string out;
  out.reserve(html.size() + head.size() + body.size());
  size_t from = 0;
  if (withHead) {
    out.append(html, 0, doc.headEnd);
    out += head;
    from = doc.headEnd;
  }
  if (withBody) {
    // With headEnd 40 and bodyStart 53, this copies the 13 characters of "</head><body>" between
    // the two additions, and the last append copies from 53 on.
    out.append(html, from, doc.bodyStart - from);
    out += body;
    from = doc.bodyStart;
  }
  out.append(html, from);
  return out;
}

std::pair<BodyDocument, std::string> PrepareBodyPage(const BodyDocument& previous, const data::Body& body,
                                                     const PageOptions& options, const store::Message& message) {
  // The style is not compared, since it is placed afresh below: a font change reuses the document,
  // a theme change rebuilds it. Neither the body nor the message is compared.
  const bool reuse = previous.html && !previous.html->empty() && previous.dark == options.Dark &&
                     previous.blocking == options.Blocking && previous.showQuote == options.ShowQuote &&
                     previous.remote == options.Remote;
  BodyDocument doc = reuse ? previous : bodyDocument(options, body);
  Envelope envelope = PrintEnvelope(message);
  // On paper the envelope's important zoom of 1 overrides the reading zoom, whichever comes first.
  std::string page = placeAdditions(doc, StyleDocument(options.Style) + envelope.Style, envelope.Header);
  return {std::move(doc), std::move(page)};
}

Page BodyPage(const PageSource& source, const BodyDocument* previous, const PageOptions& options) {
  // Its null html fails the reuse test, so a missing previous document leads to a new build.
  static const BodyDocument empty;
  auto [doc, html] = PrepareBodyPage(previous ? *previous : empty, source.Body, options, source.Message);
  return {std::move(doc), std::move(html)};
}

}  // namespace ostrel::data
