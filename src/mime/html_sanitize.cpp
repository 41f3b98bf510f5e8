/*
 * Filters a mail's HTML through allow-lists of elements, attributes and URLs, token by token and
 * without building a tree. Patterns compiled once feed newPolicy, which makes one policy for
 * viewing, where body, link and style survive, and one for quoting, where style goes with its
 * content. sanitizeHTML tests each start tag against the policy, and keptAttrs then tests the
 * values and applies further checks to style, srcset and id. Attribute values and text are escaped
 * on output, but CSS in a kept style element goes out verbatim after dangerousCSS has read it.
 * finishElement serves callers that parse the result into a tree.
 */
#include "mime/html_sanitize.h"

#include <cstdlib>

#include "base/codecs.h"
#include "base/log.h"
#include "base/strings.h"
#include "base/url.h"
#include "mime/html_serialize.h"
#include "mime/html_tokenizer.h"

namespace ostrel::mime {

namespace {

// A pattern that does not compile ends the program when the first policy is built, rather than
// leaving a rule that matches nothing.
const RE2* pattern(const char* re) {
  auto* p = new RE2(re);  // lives for the whole program, like the policies
  if (!p->ok()) {
    std::fprintf(stderr, "mime: bad sanitiser pattern %s: %s\n", re, p->error().c_str());
    std::abort();
  }
  return p;
}

struct Patterns {
  const RE2* direction = pattern(R"((?i)^(rtl|ltr)$)");
  const RE2* language = pattern(R"([a-zA-Z]{2,20})");
  const RE2* identifier = pattern(R"([a-zA-Z0-9\:\-_\.]+)");
  const RE2* plainText = pattern(R"(^[\p{L}\p{N}\s\-_',\[\]!\./\\\(\)]*$)");
  const RE2* wordList = pattern(R"(^([\s\p{L}\p{N}_-]+)$)");
  const RE2* alignment = pattern(R"((?i)^(left|right|center|justify|top|middle|bottom|baseline)$)");
  const RE2* size = pattern(R"(^\s*[0-9.]+\s*(%|px|em)?\s*$)");
  const RE2* colour = pattern(R"(^\s*(#[0-9a-fA-F]{3,8}|[a-zA-Z]{1,30}|rgba?\([0-9.,%\s]+\))\s*$)");
  // The last alternative admits no colon, so a relative path passes while a scheme outside the
  // list, such as "ftp:", fails.
  const RE2* background =
      pattern(R"((?i)^\s*(https?://|//|cid:|data:image/(png|gif|jpe?g|webp);base64,|[^:]*$)[^"'<>\s]*\s*$)");
  const RE2* stylesheet = pattern(R"((?i)^\s*stylesheet\s*$)");
  // Only keeps quotes and angle brackets out; the schemes of the candidates are checked by
  // safeSourceSet.
  const RE2* sourceSet = pattern(R"(^[^"'<>]*$)");
  const RE2* cellAlign = pattern(R"((?i)^(center|justify|left|right|char)$)");
  const RE2* verticalAlign = pattern(R"((?i)^(baseline|bottom|middle|top)$)");
  const RE2* imageAlign = pattern(R"((?i)^(left|right|top|texttop|middle|absmiddle|baseline|bottom|absbottom)$)");
  const RE2* integer = pattern(R"(^[0-9]+$)");
  // Takes "50" and "50%" but not "50px", which is why the width and height rules list the size
  // pattern beside it.
  const RE2* dimension = pattern(R"(^[0-9]+[%]?$)");
  const RE2* number = pattern(R"(^[-+]?[0-9]*\.?[0-9]+([eE][-+]?[0-9]+)?$)");
  const RE2* dateTime = pattern(
      R"(^[0-9]{4}(-[0-9]{2}(-[0-9]{2}([ T][0-9]{2}(:[0-9]{2}){1,2}(.[0-9]{1,6})?Z?([\+-][0-9]{2}:[0-9]{2})?)?)?)?$)");
  const RE2* listType = pattern(R"((?i)^(circle|disc|square|a|A|i|I|1)$)");
  const RE2* mapName = pattern(R"(^([\p{L}\p{N}_-]+)$)");
  const RE2* coordinates = pattern(R"(^([0-9]+,)+[0-9]+$)");
  const RE2* shape = pattern(R"((?i)^(default|circle|rect|poly)$)");
  const RE2* imageMap = pattern(R"((?i)^#[\p{L}\p{N}_-]+$)");
  const RE2* openFlag = pattern(R"((?i)^(|open)$)");
  const RE2* scope = pattern(R"((?i)(?:row|col)(?:group)?)");
};

// Built on the first call and shared by both policies, whose rules hold pointers into it.
const Patterns& pats() {
  static const Patterns p;
  return p;
}

bool hasSpace(std::string_view s) { return s.find_first_of(" \t\r\n") != std::string_view::npos; }

// A data URL an image may load: one of the image types, Base64 that decodes,
// no query and no fragment. v is the text u was parsed from.
bool imageData(const base::URL& u, std::string_view v) {
  if (!u.RawQuery.empty() || u.ForceQuery || !u.Fragment.empty()) return false;
  // Skips "data:", so v must start with those five characters; both callers have found the data
  // scheme before they call.
  std::string_view body = v.substr(5);
  for (std::string_view t : {"image/gif", "image/jpeg", "image/png", "image/svg+xml", "image/webp"}) {
    if (body.starts_with(t) && body.substr(t.size()).starts_with(";base64,")) {
      // The 8 is the length of ";base64,": for "image/png;base64,AAAA" the payload starts at 9 + 8
      // = 17 and "AAAA" is decoded. The decoded bytes are dropped, since only success matters.
      return base::DecodeBase64(body.substr(t.size() + 8)).has_value();
    }
  }
  return false;
}

// The URL rule: the re-serialised URL, or nothing when it is refused.
std::optional<std::string> cleanURL(std::string_view value) {
  std::string v(base::TrimSpace(value));
  // Data URLs are treated apart because mail often folds a long Base64 payload over several lines.
  // Line breaks after ";base64," are removed, whereas white space inside any other URL refuses it.
  bool data = base::HasPrefixFoldASCII(v, "data:");
  if (data) {
    size_t b64 = v.find(";base64,");
    if (b64 != std::string::npos) {
      std::string rest;
      for (char c : std::string_view(v).substr(b64 + 8)) {
        if (c != '\r' && c != '\n') rest.push_back(c);
      }
      v = v.substr(0, b64 + 8) + rest;
    }
  } else if (hasSpace(v)) {
    return std::nullopt;
  }
  auto u = base::ParseURL(v);
  // A URL without a scheme is refused, since a mail has no base address to resolve it against;
  // "img/a.png" and "//host/a.png" both end here.
  if (!u || !u->IsAbs()) return std::nullopt;
  const std::string& s = u->Scheme;
  if (s == "data") {
    if (!imageData(*u, v)) return std::nullopt;
  } else if (s != "http" && s != "https" && s != "mailto" && s != "cid" && s != "tel") {
    return std::nullopt;
  }
  // The parsed form is returned rather than the input, so what is written out is what was checked.
  return u->String();
}

// The candidate URLs of a srcset, read as the browser reads them: a URL runs
// to the next white space (a data URL's "," included), and descriptors run
// to a "," outside parentheses.
std::vector<std::string_view> sourceSetURLs(std::string_view set) {
  // The returned views point into set, so the caller must keep that text alive. "a.png 1x, b.png
  // 2x" gives "a.png" and "b.png"; "data:image/png;base64,AAAA 1x" keeps its inner comma and gives
  // one URL.
  auto space = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f'; };
  std::vector<std::string_view> urls;
  size_t i = 0;
  while (i < set.size()) {
    while (i < set.size() && (space(set[i]) || set[i] == ',')) ++i;
    if (i == set.size()) break;
    size_t start = i;
    while (i < set.size() && !space(set[i])) ++i;
    std::string_view url = set.substr(start, i - start);
    // A comma at the end of the URL closes the candidate with no descriptor: in "a.png, b.png" the
    // first URL is read as "a.png,", trimmed, and the scan goes on at the space.
    if (url.ends_with(',')) {
      while (url.ends_with(',')) url.remove_suffix(1);
    } else {
      int depth = 0;
      for (; i < set.size(); ++i) {
        if (set[i] == '(') ++depth;
        else if (set[i] == ')' && depth > 0) --depth;
        else if (set[i] == ',' && depth == 0) break;
      }
    }
    urls.push_back(url);
  }
  return urls;
}

// Image candidates may name only schemes that load images, and a data URL
// only what the URL rule lets an img src hold; a srcset is not a URL
// attribute to the policy, but a script URL has no business there.
bool safeSourceSet(std::string_view set) {
  // One refused candidate refuses the whole set, and the caller then drops the attribute.
  for (std::string_view url : sourceSetURLs(set)) {
    std::string first = base::ToLowerASCII(url);
    size_t colon = first.find(':');
    // A slash before the first colon means that the colon belongs to a path: "img/a:b.png" has its
    // slash at 3 and its colon at 5, so it has no scheme.
    if (colon == std::string::npos || first.find('/') < colon) continue;  // relative
    std::string_view scheme = std::string_view(first).substr(0, colon);
    if (scheme == "data") {
      // The original url is used here, not the lowered copy, because Base64 is case-sensitive and
      // lowering would change the payload.
      auto u = base::ParseURL(url);
      if (!u || !imageData(*u, url)) return false;
    } else if (scheme != "http" && scheme != "https" && scheme != "cid") {
      return false;
    }
  }
  return true;
}

// The rules are alternatives: the first that accepts wins. A URL rule replaces value with the
// cleaned URL, and value is untouched when nothing accepts. No rule list means the attribute is
// not allowed.
bool allowedValue(const std::vector<AttrRule>* rules, std::string& value) {
  if (rules == nullptr) return false;
  for (const AttrRule& r : *rules) {
    if (r.url) {
      if (auto clean = cleanURL(value)) {
        value = std::move(*clean);
        return true;
      }
      continue;
    }
    // A rule without a pattern accepts any value, which is what the default-made AttrRule stands
    // for.
    if (r.pattern == nullptr || RE2::PartialMatch(value, *r.pattern)) return true;
  }
  return false;
}

}  // namespace

// Decodes CSS escapes as a browser does, so that searches for keywords see the text the browser
// will act on. Both the CSS check here and the remote-load check for quotes depend on it. A lone
// backslash at the end is dropped.
std::string resolveCSSEscapes(std::string_view css) {
  std::string out;
  out.reserve(css.size());
  auto hex = [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); };
  auto space = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f'; };
  size_t i = 0;
  while (i < css.size()) {
    char c = css[i++];
    if (c != '\\') {
      out.push_back(c);
      continue;
    }
    if (i == css.size()) break;
    char e = css[i];
    if (hex(e)) {
      char32_t cp = 0;
      // At most six hex digits belong to one escape, and the first other character ends it: in
      // "\65xpression" the digits are 6 and 5, giving 0x65, "e", and "x" is left for the next
      // round.
      for (int n = 0; n < 6 && i < css.size() && hex(css[i]); ++n, ++i) {
        char h = css[i];
        // Or-ing 0x20 lowers the letter, so "F" and "f" both give 15; digits sort below letters,
        // which makes the test against '9' enough.
        cp = cp * 16 + static_cast<char32_t>(h <= '9' ? h - '0' : (h | 0x20) - 'a' + 10);
      }
      // One white space after the digits is part of the escape and vanishes, with CR LF counting
      // as one: "\65 x" gives "ex".
      if (i < css.size() && space(css[i])) {
        if (css[i] == '\r' && i + 1 < css.size() && css[i + 1] == '\n') ++i;
        ++i;
      }
      // Zero, surrogates and values past the Unicode range become the replacement character
      // U+FFFD, so the output stays encodable as UTF-8.
      if (cp == 0 || (cp >= 0xd800 && cp <= 0xdfff) || cp > 0x10ffff) cp = 0xfffd;
      base::AppendRune(out, cp);
    } else if (e == '\n' || e == '\r' || e == '\f') {
      // A line continuation inside a string.
      if (e == '\r' && i + 1 < css.size() && css[i + 1] == '\n') ++i;
      ++i;
    } else {
      // Any other escaped character stands for itself: "\(" gives "(".
      out.push_back(e);
      ++i;
    }
  }
  return out;
}

// Searches for plain substrings anywhere, comments and strings included, and one hit condemns the
// whole text: the caller drops the entire attribute or style element, not a single declaration.
bool dangerousCSS(std::string_view text) {
  // "\65xpression(" is "expression(" to the browser.
  std::string resolved;
  if (text.find('\\') != std::string_view::npos) {
    resolved = resolveCSSEscapes(text);
    text = resolved;
  }
  std::string l = base::ToLower(text);
  // Cascade layers are the reader's: a mail's rules placed in its layer (or
  // declared before it) would outrank the print header's.
  return l.find("javascript:") != std::string::npos || l.find("expression(") != std::string::npos ||
         l.find("-moz-binding") != std::string::npos || l.find("@layer") != std::string::npos ||
         l.find("layer(") != std::string::npos;
}

// Fills the sets and rule maps shared by both policies, then the few entries that depend on
// viewer. An element listed nowhere loses its tags but keeps its content; one in skipContent loses
// both.
Policy newPolicy(bool viewer) {
  const Patterns& p = pats();
  Policy pol;
  pol.viewer = viewer;
  for (const char* e :
       {"a",      "abbr",    "acronym", "address", "area",   "article", "aside",  "b",       "bdi",      "bdo",
        "big",    "blockquote", "br",   "caption", "center", "cite",    "code",   "col",     "colgroup", "dd",
        "del",    "details", "dfn",     "div",     "dl",     "dt",      "em",     "figcaption", "figure", "font",
        "footer", "h1",      "h2",      "h3",      "h4",     "h5",      "h6",     "header",  "hgroup",   "hr",
        "i",      "img",     "ins",     "li",      "main",   "map",     "mark",   "meter",   "nav",      "ol",
        "p",      "pre",     "progress", "q",      "rp",     "rt",      "ruby",   "s",       "samp",     "section",
        "small",  "source",  "span",    "strike",  "strong", "sub",     "summary", "sup",    "table",    "tbody",
        "td",     "tfoot",   "th",      "thead",   "time",   "tr",      "tt",     "u",       "ul",       "var",
        "wbr"}) {
    pol.elements.insert(e);
  }
  auto global = [&](std::initializer_list<const char*> names, AttrRule r) {
    // Rules are appended, so naming an attribute again adds an alternative instead of replacing
    // the earlier one; the rule helper below works the same way.
    for (const char* n : names) pol.globalRules[n].push_back(r);
  };
  global({"dir"}, {p.direction});
  global({"lang"}, {p.language});
  global({"id"}, {p.identifier});
  global({"title"}, {p.plainText});
  global({"class"}, {p.wordList});
  // The empty rule accepts any value at this point; keptAttrs then puts the style through
  // dangerousCSS.
  global({"style"}, {});
  global({"align", "valign"}, {p.alignment});
  global({"width", "height", "cellpadding", "cellspacing", "border", "hspace", "vspace"}, {p.size});
  global({"bgcolor", "color", "text", "link", "vlink", "alink"}, {p.colour});
  global({"background"}, {p.background});

  auto rule = [&](std::initializer_list<const char*> elements, std::initializer_list<const char*> attrs,
                  std::initializer_list<AttrRule> rules) {
    for (const char* e : elements) {
      for (const char* a : attrs) {
        auto& v = pol.elementRules[e][a];
        v.insert(v.end(), rules.begin(), rules.end());
      }
    }
  };
  const AttrRule url{nullptr, true};
  const AttrRule any{};
  rule({"a"}, {"href"}, {url});
  rule({"area"}, {"alt"}, {{p.plainText}});
  rule({"area"}, {"coords"}, {{p.coordinates}});
  rule({"area"}, {"href"}, {url});
  rule({"area"}, {"rel"}, {{p.wordList}});
  rule({"area"}, {"shape"}, {{p.shape}});
  rule({"blockquote", "q"}, {"cite"}, {url});
  rule({"del", "ins", "time"}, {"datetime"}, {{p.dateTime}});
  rule({"details"}, {"open"}, {{p.openFlag}});
  rule({"map"}, {"name"}, {{p.mapName}});
  rule({"img"}, {"src"}, {url});
  rule({"img", "source"}, {"srcset"}, {{p.sourceSet}});
  rule({"img"}, {"alt"}, {{p.plainText}});
  rule({"img"}, {"usemap"}, {{p.imageMap}});
  rule({"img"}, {"align"}, {{p.imageAlign}, {p.alignment}});
  rule({"img", "table", "col", "colgroup", "td", "th"}, {"width", "height"}, {{p.dimension}, {p.size}});
  rule({"bdi", "bdo"}, {"dir"}, {{p.direction}});
  rule({"ol"}, {"type", "start"}, {any});
  rule({"ul"}, {"type"}, {{p.listType}});
  rule({"li"}, {"type"}, {{p.listType}});
  rule({"li"}, {"value"}, {{p.integer}});
  rule({"table"}, {"summary"}, {{p.plainText}});
  rule({"col", "colgroup", "thead", "tr", "tbody", "tfoot", "td", "th"}, {"align"}, {{p.cellAlign}, {p.alignment}});
  rule({"col", "colgroup", "thead", "tr", "tbody", "tfoot", "td", "th"}, {"valign"},
       {{p.verticalAlign}, {p.alignment}});
  rule({"col", "colgroup"}, {"span"}, {{p.integer}});
  rule({"td", "th"}, {"abbr"}, {{p.plainText}});
  rule({"td", "th"}, {"headers"}, {{p.wordList}});
  rule({"td", "th"}, {"scope"}, {{p.scope}});
  rule({"td", "th"}, {"colspan", "rowspan", "nowrap"}, {any});
  rule({"meter"}, {"value", "min", "max", "low", "high", "optimum"}, {{p.number}});
  rule({"progress"}, {"value", "max"}, {{p.number}});
  rule({"font"}, {"face", "size"}, {any});
  // Without a surviving attribute these elements are dropped, tags only: an "a" whose href was
  // refused and which has nothing else leaves just its text.
  for (const char* e : {"a", "area", "bdo", "big", "font", "img", "link", "main", "map", "meter", "progress"}) {
    pol.needAttr.insert(e);
  }
  for (const char* e : {"frame", "frameset", "iframe", "noembed", "noframes", "noscript", "nostyle", "object",
                        "script", "title"}) {
    pol.skipContent.insert(e);
  }
  if (viewer) {
    pol.elements.insert({"body", "link", "style"});
    rule({"link"}, {"rel"}, {{p.stylesheet}});
    rule({"link"}, {"href"}, {url});
    rule({"link"}, {"media", "type"}, {any});
  } else {
    // Style is not in the element list either, but that alone would let its CSS through as visible
    // text; skipping the content prevents it.
    pol.skipContent.insert("style");
  }
  return pol;
}

const Policy& viewerPolicy() {
  static const Policy p = newPolicy(true);
  return p;
}

const Policy& quotingPolicy() {
  // The comma operator builds the viewer policy first and discards the reference; the value stored
  // is the quoting policy.
  static const Policy p = (viewerPolicy(), newPolicy(false));
  return p;
}

namespace {

// Writes the tag from its name and the kept attributes only. Each value is escaped and put in
// double quotes, so a quote inside it cannot end the attribute.
void writeTag(const HTMLToken& tok, const std::vector<HTMLAttr>& attrs, std::string& out) {
  out.push_back('<');
  out += tok.tag;
  for (const HTMLAttr& a : attrs) {
    out.push_back(' ');
    out += a.name;
    out += "=\"";
    escapeHTML(a.value, out);
    out.push_back('"');
  }
  out += isVoidElement(tok.tag) ? "/>" : ">";
}

std::vector<HTMLAttr> keptAttrs(const Policy& pol, const HTMLToken& tok) {
  std::vector<HTMLAttr> kept;
  // Looked up once per tag; an element without rules of its own still gets the global ones.
  auto el = pol.elementRules.find(tok.tag);
  for (const HTMLAttr& a : tok.attrs) {
    const std::vector<AttrRule>* own = nullptr;
    if (el != pol.elementRules.end()) {
      auto it = el->second.find(a.name);
      if (it != el->second.end()) own = &it->second;
    }
    auto g = pol.globalRules.find(a.name);
    const std::vector<AttrRule>* glob = g == pol.globalRules.end() ? nullptr : &g->second;
    std::string value = a.value;
    // The element's own rules come first, and a value they refuse gets a second chance with the
    // global rules. An attribute known to neither is dropped.
    if (!allowedValue(own, value)) {
      value = a.value;
      if (!allowedValue(glob, value)) continue;
    }
    // Dangerous inline CSS would only be dropped by the post-pass; dropping it
    // here keeps the sanitiser's own output safe to hand on.
    if (a.name == "style" && dangerousCSS(value)) continue;
    if (a.name == "srcset" && !safeSourceSet(value)) continue;
    // Ids starting "ostrel-" belong to what the reader adds (the print header):
    // a mail element with one would take its rules.
    if (a.name == "id" && base::HasPrefixFoldASCII(value, "ostrel-")) continue;
    kept.push_back({a.name, std::move(value)});
  }
  return kept;
}

}  // namespace

// Runs as a loop over tokens with three pieces of memory: the element being skipped and its depth,
// the counts of dropped start tags, and one token read ahead for style.
std::string sanitizeHTML(const Policy& pol, std::string_view html) {
  if (base::TrimSpace(html).empty()) return std::string(html);
  std::string src = base::ToValidUTF8(html);
  // Done before tokenising, so that a NUL inside a tag name or a URL cannot hide it from the
  // checks: "scr", NUL, "ipt" is tokenised as "script".
  std::erase(src, '\0');
  std::string out;
  out.reserve(src.size());
  HTMLTokenizer tz(src);
  HTMLToken tok;
  HTMLToken ahead;
  bool haveAhead = false;
  bool openStyle = false;  // a kept style element still waits for its end tag
  std::string skipping;  // the element whose content is being removed
  int skipDepth = 0;
  std::map<std::string, int, std::less<>> dropped;  // start tags dropped, by tag, to pair their end tags
  // Hands out the token read ahead before asking the tokenizer for more; the loop must use it
  // instead of tz.Next, or that token would be lost.
  auto next = [&](HTMLToken& t) {
    if (haveAhead) {
      t = std::move(ahead);
      haveAhead = false;
      return true;
    }
    return tz.Next(t);
  };
  while (next(tok)) {
    if (!skipping.empty()) {
      // Only tags of the same name move the depth, so in "<object><object></object>x</object>" it
      // runs 1, 2, 1, 0 and "x" is removed too. If the end tag never comes, the rest of the input
      // is removed.
      if (tok.tag == skipping) {
        if (tok.type == TokenType::StartTag || tok.type == TokenType::SelfClosingTag) skipDepth++;
        if (tok.type == TokenType::EndTag && --skipDepth == 0) skipping.clear();
      }
      continue;
    }
    switch (tok.type) {
      case TokenType::Text:
        escapeHTML(tok.text, out);
        break;
      case TokenType::Comment:
      case TokenType::Doctype:
        break;
      case TokenType::StartTag:
      case TokenType::SelfClosingTag: {
        const std::string& t = tok.tag;
        // Must precede the skipContent test, since frame is in that set and has no end tag to stop
        // the skipping.
        if (t == "frame") break;  // never opens anything outside a frameset
        if (pol.skipContent.count(t)) {
          skipping = t;
          skipDepth = 1;
          break;
        }
        bool isVoid = isVoidElement(t);
        if (!pol.elements.count(t)) break;
        std::vector<HTMLAttr> attrs = keptAttrs(pol, tok);
        if (attrs.empty() && pol.needAttr.count(t)) {
          // Remembers that the matching end tag must go as well: in "<font
          // color=red><font>x</font></font>" the inner start tag is dropped, so the first end tag
          // is dropped and the second closes the outer one. Void elements have no end tag to pair.
          if (!isVoid) dropped[t]++;
          break;
        }
        if (t == "style") {
          // The CSS goes out as written, so it is read before the tag is kept.
          haveAhead = tz.Next(ahead);
          if (haveAhead && ahead.type == TokenType::Text && ahead.rawText) {
            haveAhead = false;
            if (dangerousCSS(ahead.text)) {
              // Neither the start tag nor the CSS has been written yet, so skipping to the end tag
              // removes the element without a trace.
              skipping = "style";
              skipDepth = 1;
              break;
            }
            writeTag(tok, attrs, out);
            out += ahead.text;
            openStyle = true;
            break;
          }
          openStyle = true;
        }
        writeTag(tok, attrs, out);
        break;
      }
      case TokenType::EndTag: {
        const std::string& t = tok.tag;
        // The same test as for start tags, so an element outside the list loses both tags; an end
        // tag for a void element is dropped because its start tag was written as "/>".
        if (!pol.elements.count(t) || isVoidElement(t)) break;
        auto d = dropped.find(t);
        if (d != dropped.end() && d->second > 0) {
          d->second--;
          break;
        }
        if (t == "style") openStyle = false;
        out += "</";
        out += t;
        out.push_back('>');
        break;
      }
    }
  }
  // CSS that ran to the end of the input is closed, so the output stands alone.
  if (openStyle) out += "</style>";
  return out;
}

// Works on one element of the parsed tree and is meant to be run over all of them, as the quoting
// code does. It repeats the CSS check on the values as parsed, and makes links open in a new
// window that gets neither an opener nor a referrer.
void finishElement(Node* el) {
  std::erase_if(el->attrs, [](const HTMLAttr& a) { return a.name == "style" && dangerousCSS(a.value); });
  if (el->Is("a")) {
    el->SetAttr("target", "_blank");
    el->SetAttr("rel", "noopener noreferrer");
  }
}

}  // namespace ostrel::mime
