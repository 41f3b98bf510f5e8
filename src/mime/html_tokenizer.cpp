/*
 * Splits HTML text into tags, text, comments and doctypes, and measures how deeply its elements
 * nest. Each call of the tokenizer goes on from a stored position; a start tag whose content is
 * raw text also stores its name, which sends the next call to the raw reader and is cleared there.
 * The depth count runs the tokenizer over a whole text and replays the tags on a stack of open
 * names, adding implied closings such as a new list item ending the last one. Entity decoding
 * serves both text and attribute values.
 */
#include "mime/html_tokenizer.h"

#include <algorithm>
#include <array>
#include <cstring>

#include "base/strings.h"
#include "mime/html_serialize.h"

namespace ostrel::mime {

namespace {

struct Entity {
  const char* name;
  const char* value;
};

constexpr Entity kEntities[] = {
#include "mime/html_entities.inc"
};

// Limits both the name scan and the number of lookups per "&", so a long run of letters stays
// cheap.
constexpr size_t kMaxEntityName = 32;

bool isASCIIAlpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool isASCIIDigit(char c) { return c >= '0' && c <= '9'; }
bool isASCIIAlnum(char c) { return isASCIIAlpha(c) || isASCIIDigit(c); }
bool isHexDigit(char c) {
  return isASCIIDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}
// HTML's ASCII white space: tab, line feed, form feed, carriage return, space.
bool isHTMLSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r'; }
char lowerASCII(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c; }

// A binary search, so the table must be sorted by the bytes of its names. name carries the ";"
// when the reference has one.
const char* lookupEntity(std::string_view name) {
  auto it = std::lower_bound(std::begin(kEntities), std::end(kEntities), name,
                             [](const Entity& e, std::string_view n) { return std::string_view(e.name) < n; });
  if (it != std::end(kEntities) && std::string_view(it->name) == name) return it->value;
  return nullptr;
}

// Numeric references to C1 controls mean Windows-1252 characters.
constexpr std::array<char32_t, 32> kC1 = {
    0x20AC, 0x81,   0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0x8D,   0x017D, 0x8F,   0x90,   0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x9D,   0x017E, 0x0178};

// RawText is taken as written up to its end tag, RCData likewise but with references decoded, and
// PlainText runs to the end of the input.
enum class RawKind { None, RawText, RCData, PlainText };

RawKind rawKind(std::string_view tag) {
  if (tag == "script" || tag == "style" || tag == "xmp" || tag == "iframe" || tag == "noembed" ||
      tag == "noframes" || tag == "noscript") {
    return RawKind::RawText;
  }
  if (tag == "title" || tag == "textarea") return RawKind::RCData;
  if (tag == "plaintext") return RawKind::PlainText;
  return RawKind::None;
}

// Only s is folded, so prefix must be lower-case, and pos must not exceed the size or the
// subtraction wraps around.
bool startsWithFold(std::string_view s, size_t pos, std::string_view prefix) {
  if (s.size() - pos < prefix.size()) return false;
  for (size_t i = 0; i < prefix.size(); i++) {
    if (lowerASCII(s[pos + i]) != prefix[i]) return false;
  }
  return true;
}

}  // namespace

const std::string* HTMLToken::Attr(std::string_view name) const {
  for (const HTMLAttr& a : attrs) {
    if (a.name == name) return &a.value;
  }
  return nullptr;
}

bool isVoidElement(std::string_view tag) {
  static constexpr std::string_view kVoid[] = {"area",  "base", "br",   "col",   "embed",  "hr",    "img", "input",
                                               "keygen", "link", "meta", "param", "source", "track", "wbr"};
  return std::find(std::begin(kVoid), std::end(kVoid), tag) != std::end(kVoid);
}

// Goes once from left to right and never reads its own output again, so "&amp;lt;" becomes "&lt;"
// and not "<".
void decodeEntities(std::string_view s, bool inAttr, std::string& out) {
  size_t i = 0;
  const size_t n = s.size();
  while (i < n) {
    size_t amp = s.find('&', i);
    if (amp == std::string_view::npos) {
      out.append(s.substr(i));
      return;
    }
    out.append(s.substr(i, amp - i));
    i = amp;
    if (i + 1 < n && s[i + 1] == '#') {
      size_t j = i + 2;
      bool hex = j < n && (s[j] == 'x' || s[j] == 'X');
      if (hex) j++;
      size_t digits = j;
      uint32_t v = 0;
      while (j < n && (hex ? isHexDigit(s[j]) : isASCIIDigit(s[j]))) {
        char c = s[j];
        uint32_t d = isASCIIDigit(c) ? static_cast<uint32_t>(c - '0')
                                     : static_cast<uint32_t>(lowerASCII(c) - 'a' + 10);
        v = v * (hex ? 16 : 10) + d;
        if (v > 0x10FFFF) v = 0x110000;  // saturate: stays out of range
        j++;
      }
      if (j == digits) {  // "&#" without digits is text
        out.push_back('&');
        i++;
        continue;
      }
      if (j < n && s[j] == ';') j++;
      char32_t cp = v;
      // Zero, surrogates and values above U+10FFFF become the replacement character.
      if (v == 0 || v > 0x10FFFF || (v >= 0xD800 && v <= 0xDFFF)) {
        cp = base::kRuneError;
      } else if (v >= 0x80 && v <= 0x9F) {
        // "&#150;" is 0x96: entry 22 gives U+2013, the en dash.
        cp = kC1[v - 0x80];
      }
      base::AppendRune(out, cp);
      i = j;
      continue;
    }
    size_t run = 0;
    while (i + 1 + run < n && run < kMaxEntityName && isASCIIAlnum(s[i + 1 + run])) run++;
    size_t cand = run;
    if (i + 1 + run < n && s[i + 1 + run] == ';' && run < kMaxEntityName) cand++;
    bool done = false;
    // Tries the longest name first and shortens it: if the table has "not" but no longer match,
    // "&notit;" gives its value followed by "it;".
    for (size_t len = cand; len >= 1; len--) {
      std::string_view name = s.substr(i + 1, len);
      const char* value = lookupEntity(name);
      if (value == nullptr) continue;
      // Keeps query strings whole: in a value such as "?a=1&copy=2" the "&copy" is not turned into
      // a sign. The break also gives up on shorter names, and the "&" is written as text.
      if (inAttr && name.back() != ';') {
        size_t next = i + 1 + len;
        // Legacy names before "=" or an alphanumeric stay literal in attributes.
        if (next < n && (s[next] == '=' || isASCIIAlnum(s[next]))) break;
      }
      out.append(value);
      i += 1 + len;
      done = true;
      break;
    }
    if (!done) {
      out.push_back('&');
      i++;
    }
  }
}

std::string decodeEntities(std::string_view s, bool inAttr) {
  std::string out;
  out.reserve(s.size());
  decodeEntities(s, inAttr, out);
  return out;
}

bool HTMLTokenizer::Next(HTMLToken& tok) {
  tok.tag.clear();
  tok.attrs.clear();
  tok.text.clear();
  tok.rawText = false;
  tok.capped = false;
  const size_t n = src_.size();
  while (pos_ < n) {
    if (!rawTag_.empty()) {
      readRaw(tok);
      // An element without content yields no text token; readRaw has cleared rawTag_, so the loop
      // goes on with the end tag.
      if (!tok.raw.empty()) return true;
      continue;
    }
    size_t j = pos_;
    // Looks for a "<" that starts markup. In "a < b", or as the last byte of the input, it stays
    // text.
    size_t mark = std::string_view::npos;
    while (true) {
      size_t lt = src_.find('<', j);
      if (lt == std::string_view::npos || lt + 1 >= n) break;
      char c = src_[lt + 1];
      if (isASCIIAlpha(c) || c == '!' || c == '?') {
        mark = lt;
        break;
      }
      if (c == '/' && lt + 2 < n) {
        mark = lt;
        break;
      }
      j = lt + 1;
    }
    if (mark != pos_) {
      size_t end = mark == std::string_view::npos ? n : mark;
      tok.type = TokenType::Text;
      tok.raw = src_.substr(pos_, end - pos_);
      decodeEntities(tok.raw, false, tok.text);
      pos_ = end;
      return true;
    }
    char c = src_[pos_ + 1];
    // The scan above accepted "</" only with a byte after it, so reading pos_ + 2 stays in range.
    // "</" before a non-letter is left to readMarkup.
    if (isASCIIAlpha(c) || (c == '/' && isASCIIAlpha(src_[pos_ + 2]))) {
      if (!readTag(tok, pos_)) {
        pos_ = n;  // an unfinished tag at the end is dropped
        return false;
      }
      return true;
    }
    readMarkup(tok, pos_);
    return true;
  }
  return false;
}

// Reads one tag from start. pos_ moves only on success; false means the input ended before the
// closing ">".
bool HTMLTokenizer::readTag(HTMLToken& tok, size_t start) {
  const size_t n = src_.size();
  size_t i = start + 1;
  bool end = src_[i] == '/';
  if (end) i++;
  while (i < n && !isHTMLSpace(src_[i]) && src_[i] != '/' && src_[i] != '>') {
    tok.tag.push_back(lowerASCII(src_[i]));
    i++;
  }
  bool selfClosing = false;
  size_t attrBytes = 0;
  seen_.clear();
  while (true) {
    while (i < n && isHTMLSpace(src_[i])) i++;
    if (i >= n) return false;
    if (src_[i] == '/') {
      if (i + 1 < n && src_[i + 1] == '>') {
        selfClosing = true;
        i += 2;
        break;
      }
      i++;
      continue;
    }
    if (src_[i] == '>') {
      i++;
      break;
    }
    size_t ns = i;
    i++;  // the first character may be "="
    while (i < n && !isHTMLSpace(src_[i]) && src_[i] != '/' && src_[i] != '>' && src_[i] != '=') i++;
    std::string name(src_.substr(ns, i - ns));
    for (char& ch : name) ch = lowerASCII(ch);
    while (i < n && isHTMLSpace(src_[i])) i++;
    std::string value;
    if (i < n && src_[i] == '=') {
      i++;
      while (i < n && isHTMLSpace(src_[i])) i++;
      if (i >= n) return false;
      if (src_[i] == '"' || src_[i] == '\'') {
        char q = src_[i];
        size_t close = src_.find(q, i + 1);
        if (close == std::string_view::npos) return false;
        decodeEntities(src_.substr(i + 1, close - i - 1), true, value);
        i = close + 1;
      } else {
        // An unquoted value ends at white space or ">" but not at "/": in "href=a/b/>" the value
        // is "a/b/" and the tag does not close itself.
        size_t vs = i;
        while (i < n && !isHTMLSpace(src_[i]) && src_[i] != '>') i++;
        decodeEntities(src_.substr(vs, i - vs), true, value);
      }
    }
    // Attributes of an end tag are read only to find its real end, since a quoted value may hold
    // ">".
    if (end) continue;
    // A short tag is scanned; a long one switches to the set.
    bool dup;
    if (tok.attrs.size() < 16) {
      dup = tok.Attr(name) != nullptr;
    } else {
      // Fills the set once, with the names kept so far; later names are added as they are kept, so
      // long tags need no repeated scans.
      if (seen_.empty()) {
        for (const HTMLAttr& a : tok.attrs) seen_.insert(a.name);
      }
      dup = seen_.count(name) != 0;
    }
    // The first attribute of a name wins.
    if (dup) continue;
    // Past the limits an attribute is left out but still read, so the tag ends where it should. A
    // shorter one may still fit the byte limit later. capped tells appendToken that raw no longer
    // matches attrs.
    if (tok.attrs.size() >= kMaxAttributes || attrBytes + name.size() + value.size() > kMaxAttributeBytes) {
      tok.capped = true;
      continue;
    }
    if (!seen_.empty()) seen_.insert(name);
    attrBytes += name.size() + value.size();
    tok.attrs.push_back({std::move(name), std::move(value)});
  }
  tok.raw = src_.substr(start, i - start);
  pos_ = i;
  if (end) {
    tok.type = TokenType::EndTag;
    tok.attrs.clear();
    tok.capped = false;
    return true;
  }
  tok.type = selfClosing ? TokenType::SelfClosingTag : TokenType::StartTag;
  // The tree builder switches the tokenizer for these whether or not the tag
  // claims to close itself, so we do too.
  if (rawKind(tok.tag) != RawKind::None) rawTag_ = tok.tag;
  return true;
}

// Reads a comment, a doctype or a bogus comment. The text lies between bodyStart and bodyEnd, and
// next is the first byte after the closing mark; without such a mark all the rest of the input is
// taken.
void HTMLTokenizer::readMarkup(HTMLToken& tok, size_t start) {
  const size_t n = src_.size();
  tok.type = TokenType::Comment;
  size_t bodyStart, bodyEnd, next;
  if (src_.compare(start, 4, "<!--") == 0) {
    bodyStart = start + 4;
    // "<!-->" and "<!--->" are complete, empty comments; searching for "-->" from here would
    // swallow what follows.
    if (src_.compare(bodyStart, 1, ">") == 0) {
      bodyEnd = bodyStart;
      next = bodyStart + 1;
    } else if (src_.compare(bodyStart, 2, "->") == 0) {
      bodyEnd = bodyStart;
      next = bodyStart + 2;
    } else {
      size_t a = src_.find("-->", bodyStart);
      size_t b = src_.find("--!>", bodyStart);
      if (a == std::string_view::npos && b == std::string_view::npos) {
        bodyEnd = next = n;
      } else if (b == std::string_view::npos || (a != std::string_view::npos && a < b)) {
        bodyEnd = a;
        next = a + 3;
      } else {
        bodyEnd = b;
        next = b + 4;
      }
    }
  } else {
    if (startsWithFold(src_, start, "<!doctype")) {
      tok.type = TokenType::Doctype;
      bodyStart = start + 9;
    } else {
      bodyStart = start + 2;  // "<!", "<?" and "</" open bogus comments
      if (src_[start + 1] == '?') bodyStart = start + 1;
    }
    size_t gt = src_.find('>', bodyStart);
    if (gt == std::string_view::npos) {
      bodyEnd = next = n;
    } else {
      bodyEnd = gt;
      next = gt + 1;
    }
  }
  tok.text.assign(src_.substr(bodyStart, bodyEnd - bodyStart));
  if (tok.type == TokenType::Doctype) tok.text = std::string(base::TrimASCII(tok.text));
  tok.raw = src_.substr(start, next - start);
  pos_ = next;
}

// Takes the content of the element in rawTag_ and leaves its end tag for the next read. Without an
// end tag the content runs to the end of the input.
void HTMLTokenizer::readRaw(HTMLToken& tok) {
  const size_t n = src_.size();
  RawKind kind = rawKind(rawTag_);
  size_t end = n;
  if (kind != RawKind::PlainText) {
    size_t j = pos_;
    while (true) {
      size_t lt = src_.find("</", j);
      if (lt == std::string_view::npos) break;
      // The name must end here: inside style, "</styles>" is still content.
      size_t after = lt + 2 + rawTag_.size();
      // Only an "appropriate" end tag closes the element.
      if (startsWithFold(src_, lt + 2, rawTag_) && after < n &&
          (isHTMLSpace(src_[after]) || src_[after] == '/' || src_[after] == '>')) {
        end = lt;
        break;
      }
      j = lt + 2;
    }
  }
  tok.type = TokenType::Text;
  tok.raw = src_.substr(pos_, end - pos_);
  if (kind == RawKind::RCData) {
    decodeEntities(tok.raw, false, tok.text);
  } else {
    tok.text.assign(tok.raw);
    tok.rawText = true;
  }
  pos_ = end;
  // Without this, Next would come back here at the same position and loop forever on the end tag.
  rawTag_.clear();
}

namespace {

bool inSet(std::string_view tag, std::initializer_list<std::string_view> set) {
  return std::find(set.begin(), set.end(), tag) != set.end();
}

bool isFormatting(std::string_view tag) {
  return inSet(tag, {"a", "b", "big", "code", "em", "font", "i", "nobr", "s", "small", "strike", "strong", "tt", "u"});
}

// Searches for an open element stop here, so a tag inside a table cell cannot close something
// outside the cell.
bool isScopeBoundary(std::string_view tag) {
  return inSet(tag, {"table", "td", "th", "caption", "template", "applet", "object", "marquee", "svg", "math", "select"});
}

bool closesP(std::string_view tag) {
  return inSet(tag, {"address", "article", "aside",   "blockquote", "center", "details", "dialog", "dir",
                     "div",     "dl",      "fieldset", "figcaption", "figure", "footer",  "form",   "h1",
                     "h2",      "h3",      "h4",       "h5",         "h6",     "header",  "hgroup", "hr",
                     "main",    "menu",    "nav",      "ol",         "p",      "pre",     "section", "summary",
                     "table",   "ul",      "li",       "dd",         "dt",     "listing"});
}

// Index of the nearest open element named one of targets, searching down to
// a boundary; npos when none is open there.
size_t findOpen(const std::vector<std::string>& stack, std::initializer_list<std::string_view> targets,
                std::initializer_list<std::string_view> boundaries) {
  for (size_t k = stack.size(); k-- > 0;) {
    // Targets are tested before boundaries because td and th are both: a new td must find the open
    // one.
    if (inSet(stack[k], targets)) return k;
    if (inSet(stack[k], boundaries) || isScopeBoundary(stack[k])) return std::string::npos;
  }
  return std::string::npos;
}

}  // namespace

// A capped token is rebuilt from the attributes it kept, with the decoded values escaped again;
// otherwise the source is copied unchanged.
void appendToken(const HTMLToken& tok, std::string& out) {
  if (!tok.capped) {
    out.append(tok.raw);
    return;
  }
  out += '<';
  out += tok.tag;
  for (const HTMLAttr& a : tok.attrs) {
    out += ' ';
    out += a.name;
    out += "=\"";
    escapeHTML(a.value, out);
    out += '"';
  }
  out += tok.type == TokenType::SelfClosingTag ? "/>" : ">";
}

// Returns the greatest number of elements open at once, not counting void elements, html, head and
// body. Past limit it stops reading and returns limit + 1, so capped then speaks only for the tags
// read so far.
size_t htmlOpenDepth(std::string_view text, size_t limit, bool* capped) {
  HTMLTokenizer tz(text);
  HTMLToken tok;
  std::vector<std::string> stack;
  size_t foreign = 0;  // open svg and math elements
  size_t deepest = 0;
  // Closes the element at k and all inside it, keeping foreign in step with the stack.
  auto popTo = [&](size_t k) {
    for (size_t m = k; m < stack.size(); m++) {
      if (stack[m] == "svg" || stack[m] == "math") foreign--;
    }
    stack.resize(k);
  };
  if (capped != nullptr) *capped = false;
  while (tz.Next(tok)) {
    if (tok.capped && capped != nullptr) *capped = true;
    if (tok.type == TokenType::StartTag || tok.type == TokenType::SelfClosingTag) {
      const std::string& t = tok.tag;
      if (isVoidElement(t) || t == "html" || t == "head" || t == "body") continue;
      // A closing slash counts only inside svg or math; elsewhere "<div/>" opens a div.
      if (tok.type == TokenType::SelfClosingTag && foreign > 0) continue;
      // Start tags that imply an end: with ul and li open, a new li closes the old one, so the
      // depth stays 2. A ul in between stops the search, and nested lists still add up.
      size_t k = std::string::npos;
      if (t == "li") {
        k = findOpen(stack, {"li"}, {"ul", "ol"});
      } else if (t == "dd" || t == "dt") {
        k = findOpen(stack, {"dd", "dt"}, {"dl"});
      } else if (t == "td" || t == "th") {
        k = findOpen(stack, {"td", "th"}, {"tr"});
      } else if (t == "tr") {
        k = findOpen(stack, {"tr"}, {"tbody", "thead", "tfoot"});
      } else if (t == "option" || t == "optgroup") {
        k = findOpen(stack, t == "option" ? std::initializer_list<std::string_view>{"option"}
                                          : std::initializer_list<std::string_view>{"option", "optgroup"},
                     {});
      }
      if (k != std::string::npos) popTo(k);
      if (closesP(t)) {
        // Runs after the step above, on the stack it left. A button keeps an outer p open.
        size_t p = findOpen(stack, {"p"}, {"button"});
        if (p != std::string::npos) popTo(p);
      }
      stack.push_back(t);
      if (t == "svg" || t == "math") foreign++;
      deepest = std::max(deepest, stack.size());
      if (deepest > limit) return deepest;
    } else if (tok.type == TokenType::EndTag) {
      const std::string& t = tok.tag;
      if (isVoidElement(t) || t == "html" || t == "head" || t == "body") continue;
      size_t k = std::string::npos;
      for (size_t m = stack.size(); m-- > 0;) {
        if (stack[m] == t) {
          k = m;
          break;
        }
        if (isScopeBoundary(stack[m])) break;
      }
      if (k == std::string::npos) continue;
      bool blockAbove = false;
      if (isFormatting(t)) {
        for (size_t m = k + 1; m < stack.size(); m++) {
          if (!isFormatting(stack[m])) blockAbove = true;
        }
      }
      // Only the one entry goes: with b and div open, the end of b leaves div. foreign needs no
      // change, as a formatting element is neither svg nor math.
      if (blockAbove) {
        // A misnested formatting end tag leaves the blocks inside it open.
        stack.erase(stack.begin() + static_cast<std::ptrdiff_t>(k));
      } else {
        popTo(k);
      }
    }
  }
  return deepest;
}

}  // namespace ostrel::mime
