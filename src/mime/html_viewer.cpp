/*
 * Turns a mail's HTML into one complete page for the reader's web view. PrepareHTML sanitises and
 * parses the mail, then walks its elements once: invisible remote images are set aside for
 * removal, and the other elements have their "cid:" references swapped for data URLs from a map
 * built beforehand. The same walk gathers the Remote flag, which the sheet and markup the reader
 * adds later do not touch. After the walk the fixed head goes in front of the mail's own head
 * nodes, the reader's additions are placed, and the tree is written out as text.
 */
#include "mime/html_viewer.h"

#include <cstdlib>

#include <re2/re2.h>

#include "base/codecs.h"
#include "base/strings.h"
#include "base/url.h"
#include "mime/html_sanitize.h"
#include "mime/html_serialize.h"
#include "mime/html_tree.h"
#include "mime/media.h"

namespace ostrel::mime {

namespace {

// The pattern is allocated once and never freed, so the references kept in the function statics
// below stay valid until the process ends. A pattern that does not compile stops the program at
// its first use.
const RE2& compiled(const char* re) {
  auto* p = new RE2(re);
  if (!p->ok()) {
    std::fprintf(stderr, "mime: bad viewer pattern %s: %s\n", re, p->error().c_str());
    std::abort();
  }
  return *p;
}

// The addresses CSS may load: url( arguments, quoted or not, and every
// quoted string (an @import's, an image-set's).
const RE2& cssAddress() {
  // A quoted url("x") is caught by the string alternatives, because the first one refuses a quote
  // or white space right after the bracket. Each match fills one group only, and the other two
  // keep a null data().
  static const RE2& re = compiled(R"re((?i)url\(\s*([^'")\s][^)]*)|"([^"]*)"|'([^']*)')re");
  return re;
}
const RE2& cidURL() {
  // Group 1 is the bare id: url( 'cid:logo@x' ) gives logo@x, without quotes or spaces.
  static const RE2& re = compiled(R"re((?i)url\(\s*['"]?\s*cid:([^'")\s]+)\s*['"]?\s*\))re");
  return re;
}
const RE2& colourScheme() {
  static const RE2& re = compiled(R"re((?i)\(\s*prefers-color-scheme\s*:\s*(dark|light)\s*\))re");
  return re;
}

// default-src 'none' covers every kind of load the policy does not list, scripts included. Inline
// parts show under both policies because data: is allowed in each.
constexpr std::string_view kCSPRemote =
    "default-src 'none'; img-src data: https: http:; style-src 'unsafe-inline' https: http:; font-src data: https: "
    "http:; media-src data: https: http:";
constexpr std::string_view kCSPLocal =
    "default-src 'none'; img-src data:; style-src 'unsafe-inline'; font-src data:; media-src data:";
// A body wider than the card scrolls sideways inside the body, whose box
// then holds the scroll bar, so the height it reports leaves room for it.
constexpr std::string_view kBaseStyle =
    "html{overflow:hidden;background:#fff}body{overflow-x:auto;overflow-y:hidden;margin:0;"
    "padding:16px 20px;font:14px/1.45 -apple-system,system-ui,sans-serif;color:#1d1d1f;background:#fff;"
    "word-wrap:break-word;overflow-wrap:break-word}pre{overflow-x:auto}img{max-width:100%;height:auto}blockquote{border-left:3px solid "
    "#ccc;padding-left:12px;margin-left:0;color:#555}";

bool cssRemoteAsWritten(std::string_view css) {
  re2::StringPiece input(css.data(), css.size());
  re2::StringPiece m[4];
  size_t pos = 0;
  while (pos < css.size() && cssAddress().Match(input, pos, css.size(), RE2::UNANCHORED, m, 4)) {
    // The null test tells a group that took no part in the match from one that matched an empty
    // string.
    for (int i = 1; i < 4; i++) {
      if (m[i].data() != nullptr && isRemote(std::string_view(m[i].data(), m[i].size()))) return true;
    }
    size_t end = static_cast<size_t>(m[0].data() - css.data()) + m[0].size();
    pos = end > pos ? end : pos + 1;
  }
  return false;
}

// Escapes hide nothing from the browser ("\75rl(", "@\69mport"), so the text
// is also tested as it reads them. The written text is tested too: a
// resolved escape can look like the start or end of a comment.
bool cssRemote(std::string_view css) {
  if (cssRemoteAsWritten(css)) return true;
  // Without a backslash the resolved text would equal the written one, so the second scan is
  // skipped.
  return css.find('\\') != std::string_view::npos && cssRemoteAsWritten(resolveCSSEscapes(css));
}

// Replaces each colour-scheme condition by a width condition with a fixed outcome: dark becomes
// max-width:0px, which fails on any page with a width, and light becomes min-width:0px, which
// always holds. The brackets stay, so the rest of the query still parses: "@media
// (prefers-color-scheme: dark) and (x)" turns into "@media (max-width:0px) and (x)".
std::string forceLight(std::string_view text) {
  std::string out;
  size_t pos = 0;
  re2::StringPiece m;
  while (pos <= text.size() && colourScheme().Match(text, pos, text.size(), RE2::UNANCHORED, &m, 1)) {
    size_t at = static_cast<size_t>(m.data() - text.data());
    out.append(text.substr(pos, at - pos));
    bool darkRule = base::ToLowerASCII(std::string_view(m.data(), m.size())).find("dark") != std::string::npos;
    out += darkRule ? "(max-width:0px)" : "(min-width:0px)";
    pos = at + m.size();
    if (m.empty()) break;
  }
  out.append(text.substr(std::min(pos, text.size())));
  return out;
}

// Copies the text between matches unchanged and puts a quoted data URL in place of each reference
// the map knows. A reference to an unknown part stays as written.
std::string rewriteCSS(std::string_view text, const std::map<std::string, std::string>& map) {
  if (map.empty()) return std::string(text);
  std::string out;
  size_t pos = 0;
  re2::StringPiece m[2];
  while (pos <= text.size() && cidURL().Match(text, pos, text.size(), RE2::UNANCHORED, m, 2)) {
    size_t at = static_cast<size_t>(m[0].data() - text.data());
    out.append(text.substr(pos, at - pos));
    auto data = cidURI("cid:" + std::string(m[1].data(), m[1].size()), map);
    if (data) out += "url(\"" + *data + "\")";
    else out.append(m[0].data(), m[0].size());
    pos = at + m[0].size();
    if (m[0].empty()) break;
  }
  out.append(text.substr(std::min(pos, text.size())));
  return out;
}

// Only images with a remote src qualify, so a tiny inline or data: image stays in the page.
bool trackingPixel(const Node* el) {
  if (!el->Is("img")) return false;
  const std::string* src = el->Attr("src");
  if (src == nullptr || !isRemote(*src)) return false;
  return isTinyImage(el) || isHiddenNode(el);
}

bool rewriteResources(Node* el, const std::map<std::string, std::string>& map) {
  bool remote = false;
  if (el->Is("style")) {
    // The sheet is held as text children. The remote test reads each one before rewriting, so the
    // flag describes the mail's own CSS and not the result.
    for (Node* c = el->first; c != nullptr; c = c->next) {
      if (c->type != NodeType::Text) continue;
      if (cssRemote(c->text)) remote = true;
      c->text = forceLight(rewriteCSS(c->text, map));
    }
    return remote;
  }
  for (HTMLAttr& a : el->attrs) {
    const std::string& n = a.name;
    if (n == "src" || n == "poster" || n == "background") {
      if (isRemote(a.value) && !el->Is("a")) remote = true;
      if (auto data = cidURI(a.value, map)) a.value = std::move(*data);
    } else if (n == "href") {
      // Only a link element loads its href by itself; an ordinary anchor waits for a click and
      // does not count as remote.
      if (el->Is("link") && isRemote(a.value)) remote = true;
    } else if (n == "media") {
      a.value = forceLight(a.value);
    } else if (n == "style") {
      if (cssRemote(a.value)) remote = true;
      a.value = rewriteCSS(a.value, map);
    } else if (n == "srcset") {
      for (std::string_view cand : base::Split(a.value, ",")) {
        auto fields = base::Fields(cand);
        if (!fields.empty() && isRemote(fields[0])) remote = true;
      }
    }
  }
  return remote;
}

// A part's type as a data URL may carry it: the text lands in CSS and
// attributes, so anything but two tokens becomes octet-stream.
std::string dataURLType(std::string_view type) {
  // "image/png" passes, while "image/", "/png" and "image/png; name=a" all fall back.
  size_t slash = type.find('/');
  if (slash == std::string_view::npos || slash == 0 || slash + 1 == type.size()) return "application/octet-stream";
  for (size_t i = 0; i < type.size(); ++i) {
    if (i != slash && !isTokenChar(type[i])) return "application/octet-stream";
  }
  return std::string(type);
}

// The node belongs to doc but hangs nowhere until the caller inserts it.
Node* element(Document& doc, std::string tag, std::vector<HTMLAttr> attrs) {
  Node* n = doc.NewNode(NodeType::Element, std::move(tag));
  n->attrs = std::move(attrs);
  return n;
}

}  // namespace

std::map<std::string, std::string> cidMap(const std::vector<Part>& parts) {
  std::map<std::string, std::string> map;
  for (const Part& p : parts) {
    if (p.ContentID.empty()) continue;
    // Keys must have the form cidURI looks up: lower case and without angle brackets.
    map[base::ToLower(p.ContentID)] = "data:" + dataURLType(p.ContentType) + ";base64," + base::EncodeBase64(p.Data);
  }
  return map;
}

std::optional<std::string> cidURI(std::string_view value, const std::map<std::string, std::string>& map) {
  std::string_view v = base::TrimSpace(value);
  if (v.size() < 4 || !base::HasPrefixFoldASCII(v, "cid:")) return std::nullopt;
  std::string_view rest = v.substr(4);
  // Decoding comes before the brackets are stripped, since they may be escaped themselves:
  // "cid:%3CLogo@x%3E" becomes "<Logo@x>", then "Logo@x", and is looked up as "logo@x". If the
  // escapes cannot be decoded, the raw text is used.
  auto decoded = base::PathUnescape(rest);
  std::string id = decoded ? *decoded : std::string(rest);
  std::string_view t = id;
  while (!t.empty() && (t.front() == '<' || t.front() == '>')) t.remove_prefix(1);
  while (!t.empty() && (t.back() == '<' || t.back() == '>')) t.remove_suffix(1);
  auto it = map.find(base::ToLower(t));
  if (it == map.end()) return std::nullopt;
  return it->second;
}

PreparedPage PrepareHTML(std::string_view html, const std::vector<Part>& inlineParts, bool allowRemote, bool dark,
                         bool blockTrackers, const PageAdditions& additions) {
  PreparedPage out;
  Document doc = parseHTML(sanitizeHTML(viewerPolicy(), html));
  std::map<std::string, std::string> map = cidMap(inlineParts);
  std::vector<Node*> trackers;
  walkElements(doc.Root(), [&](Node* el) {
    finishElement(el);
    // Returning here keeps a removed image out of the Remote flag. The image is detached only
    // after the walk, so the tree does not change under walkElements.
    if (blockTrackers && trackingPixel(el)) {
      trackers.push_back(el);
      return;
    }
    if (rewriteResources(el, map)) out.Remote = true;
  });
  for (Node* t : trackers) t->Detach();
  // The dark flag does not darken the page: it sets this attribute and, below, pins the root's
  // color-scheme to light.
  if (Node* h = findElement(doc.Root(), "html")) h->SetAttr("data-theme", dark ? "dark" : "light");
  if (Node* head = findElement(doc.Root(), "head")) {
    // All fixed nodes go before this same node, so they end up in the order they are inserted,
    // ahead of everything in the mail's head. That matters for the policy, as a meta policy does
    // not govern content that precedes it.
    Node* first = head->first;
    head->InsertBefore(element(doc, "meta", {{"charset", "utf-8"}}), first);
    head->InsertBefore(element(doc, "meta", {{"http-equiv", "Content-Security-Policy"},
                                             {"content", std::string(allowRemote ? kCSPRemote : kCSPLocal)}}),
                       first);
    head->InsertBefore(element(doc, "meta", {{"name", "viewport"}, {"content", "width=device-width, initial-scale=1"}}),
                       first);
    Node* style = element(doc, "style", {});
    // The reader's own layer is declared before any of the mail's CSS: its
    // !important rules then win over all the mail declares, layers included.
    style->Append(doc.NewNode(NodeType::Text, "@layer ostrel;" + std::string(dark ? ":root{color-scheme:light}" : "") +
                                                  std::string(kBaseStyle)));
    head->InsertBefore(style, first);
    // Appended last, so among rules of equal weight the reader's own win over the mail's.
    if (!additions.Style.empty()) {
      Node* own = element(doc, "style", {});
      own->Append(doc.NewNode(NodeType::Text, additions.Style));
      head->Append(own);
    }
  }
  // Parsed apart, so that it can neither reach into the mail's markup nor be
  // reached by it; its nodes live in that document until the page is rendered.
  Document top;
  if (!additions.BodyStart.empty()) {
    top = parseHTML(additions.BodyStart);
    Node* from = findElement(top.Root(), "body");
    Node* body = findElement(doc.Root(), "body");
    if (from != nullptr && body != nullptr) {
      Node* at = body->first;
      // Detaching moves from->first on, which ends the loop. Inserting before the fixed node at
      // keeps the order: A and B put before the mail's M give A, B, M.
      while (Node* n = from->first) {
        n->Detach();
        body->InsertBefore(n, at);
      }
    }
  }
  Node* root = doc.Root();
  // Without a doctype the browser would lay the page out in quirks mode.
  if (root->first == nullptr || root->first->type != NodeType::Doctype) {
    root->InsertBefore(doc.NewNode(NodeType::Doctype, "html"), root->first);
  }
  out.Page = renderHTML(root);
  return out;
}

}  // namespace ostrel::mime
