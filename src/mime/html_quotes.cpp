/*
 * Cuts the quoted history off a reply, in HTML or in plain text, and reports whether anything was
 * cut. For HTML, quoteStart searches the parsed tree for the first node of the history, cutFrom
 * removes that node and whatever follows it, and trimTrailingEmpty tidies the end. For text, an
 * attribution line is tried first, then a trailing block of ">" lines. Both paths give back the
 * input as it was when nothing is found or when the cut would leave nothing to read.
 */
#include "mime/html_quotes.h"

#include <cstdlib>
#include <optional>
#include <vector>

#include <re2/re2.h>

#include "base/strings.h"
#include "mime/html_serialize.h"
#include "mime/html_text.h"
#include "mime/html_tree.h"

namespace ostrel::mime {

namespace {

const RE2& compiled(const RE2* re) {
  if (!re->ok()) {
    std::fprintf(stderr, "mime: bad quote pattern %s: %s\n", re->pattern().c_str(), re->error().c_str());
    std::abort();
  }
  return *re;
}

const RE2& forwardedRE() {
  static const RE2& re = compiled(new RE2(
      "(?i)forwarded message|mensaje reenviado|begin forwarded message|inicio del mensaje reenviado|"
      "message transféré|weitergeleitete nachricht|messaggio inoltrato"));
  return re;
}

const RE2& separatorRE() {
  // Without the multi-line flag "^" matches only at the start of the text, so a separator further
  // down does not count. The leading "\\s*" admits the newlines that prefixText puts in for block
  // tags.
  static const RE2& re = compiled(new RE2(
      "(?i)^\\s*-{2,}\\s*(original message|mensaje original|message d'origine|ursprüngliche nachricht|"
      "messaggio originale)\\s*-{2,}"));
  return re;
}

const RE2& signatureRE() {
  static const RE2& re = compiled(new RE2("^[-_]{2,}[ \\t]*(\\n|$)"));
  return re;
}

bool contentBlank(char32_t c, bool nbsp) {
  switch (c) {
    case '\t': case '\n': case '\r': case ' ':
    case 0x00AD: case 0x034F: case 0x200B: case 0x200C: case 0x200D:
    case 0x2060: case 0x2800: case 0xFEFF:
      return true;
    case 0x00A0:
      // Callers choose: hasContent counts a no-break space as content, while hasReplyAfter treats
      // it as blank.
      return nbsp;
    default:
      return false;
  }
}

// s with the blank characters trimmed from both ends.
std::string_view trimBlank(std::string_view s, bool nbsp) {
  // A start equal to s.size() means that no visible character has been met yet.
  size_t start = s.size(), end = 0, i = 0;
  while (i < s.size()) {
    base::Rune r = base::DecodeRune(s, i);
    if (!contentBlank(r.cp, nbsp)) {
      if (start == s.size()) start = i;
      end = i + r.len;
    }
    i += r.len;
  }
  if (start == s.size()) return {};
  return s.substr(start, end - start);
}

bool inList(std::string_view v, std::initializer_list<std::string_view> list) {
  for (std::string_view l : list) {
    if (base::EqualFoldASCII(v, l)) return true;
  }
  return false;
}

bool hasClass(const Node* el, std::initializer_list<std::string_view> list) {
  const std::string* cls = el->Attr("class");
  if (cls == nullptr) return false;
  for (std::string_view word : base::Fields(*cls)) {
    if (inList(word, list)) return true;
  }
  return false;
}

std::string idOf(const Node* el) {
  const std::string* id = el->Attr("id");
  return id ? *id : std::string();
}

std::string styleOf(const Node* el) {
  const std::string* s = el->Attr("style");
  return s ? *s : std::string();
}

// Pre-order walk over node and its subtree, pruning where visit says so.
// visit returns: 0 descend, 1 skip the subtree, 2 stop.
template <class F>
void walk(const Node* node, F&& visit) {
  // An explicit stack keeps deeply nested markup from exhausting the call stack.
  std::vector<const Node*> stack{node};
  while (!stack.empty()) {
    const Node* n = stack.back();
    stack.pop_back();
    int r = visit(n);
    if (r == 2) return;
    if (r == 1) continue;
    for (const Node* c = n->last; c != nullptr; c = c->prev) stack.push_back(c);
  }
}

// Tells whether a reader would see anything in the subtree: visible text, a picture, video or svg,
// or an image that is not tiny. Hidden elements are pruned before their kind is looked at, so a
// hidden picture does not count.
bool hasContent(const Node* node) {
  bool found = false;
  walk(node, [&](const Node* n) {
    switch (n->type) {
      case NodeType::Text:
        if (!trimBlank(n->text, false).empty()) {
          found = true;
          return 2;
        }
        return 1;
      case NodeType::Document:
        return 0;
      case NodeType::Element:
        if (isHiddenNode(n)) return 1;
        if (n->Is("picture") || n->Is("video") || n->Is("svg")) {
          found = true;
          return 2;
        }
        if (n->Is("title") || n->Is("script") || n->Is("head") || n->Is("style")) return 1;
        if (n->Is("img")) {
          if (!isTinyImage(n)) {
            found = true;
            return 2;
          }
          return 1;
        }
        return 0;
      default:
        return 1;
    }
  });
  return found;
}

std::string prefixText(const Node* node, size_t limit) {
  std::string out;
  walk(node, [&](const Node* n) {
    // The limit is checked before each node, not within one, so a long text node is added whole
    // and the result can exceed the limit.
    if (out.size() >= limit) return 2;
    if (n->type == NodeType::Text) {
      out += n->text;
      return 1;
    }
    if (n->Is("script") || n->Is("style")) return 1;
    if (n->Is("br") || n->Is("p") || n->Is("div")) out.push_back('\n');
    return 0;
  });
  return out;
}

bool hasTopBorder(std::string_view style) {
  // The first of these properties that is present decides alone: "border-top:none;
  // border-style:solid" gives false.
  if (auto v = styleProp(style, "border-top")) return *v != "none" && !isZeroLength(*v);
  if (auto v = styleProp(style, "border-top-style")) return *v != "none";
  if (auto v = styleProp(style, "border-style")) {
    auto words = base::Fields(*v);
    // The first word of border-style is the one for the top edge.
    return !words.empty() && words[0] != "none";
  }
  return false;
}

// A blockquote whose border is switched off, as in "margin-left:40px; border:none", is taken as
// plain indentation and not as a quote.
bool isIndentBlockquote(const Node* el) {
  std::string style = styleOf(el);
  for (std::string_view p : {"border", "border-left"}) {
    if (auto v = styleProp(style, p)) {
      if (*v == "none" || isZeroLength(*v)) return true;
    }
  }
  auto ls = styleProp(style, "border-left-style");
  return ls && *ls == "none";
}

bool historyMarker(const Node* el, const std::string& prefix300) {
  std::string id = base::ToLowerASCII(idOf(el));
  if (id == "appendonsend" || id == "divrplyfwdmsg" || id == "x_appendonsend" || id == "x_divrplyfwdmsg") return true;
  if (hasClass(el, {"OutlookMessageHeader", "x_OutlookMessageHeader"})) return true;
  if (el->Is("div") || el->Is("p")) {
    if (RE2::PartialMatch(prefix300, separatorRE())) return true;
    // A top border alone is common in ordinary mail, so it counts only together with an
    // attribution near the start of the element.
    if (hasTopBorder(styleOf(el)) && RE2::PartialMatch(prefix300, attributionPattern())) return true;
  }
  return false;
}

const Node* previousNonEmptySibling(const Node* n) {
  for (const Node* s = n->prev; s != nullptr; s = s->prev) {
    if (s->type != NodeType::Comment && hasContent(s)) return s;
  }
  return nullptr;
}

// Climbs from the node towards body and returns the nearest earlier sibling with content, so an
// attribution is found even when the quote sits in a wrapper of its own.
const Node* previousAttribution(const Node* node, const Node* body) {
  for (const Node* n = node; n != nullptr && n != body; n = n->parent) {
    if (const Node* s = previousNonEmptySibling(n)) return s;
  }
  return nullptr;
}

bool introducesQuote(const Node* n) {
  if (n == nullptr) return false;
  if (n->IsElement() && hasClass(n, {"gmail_attr", "moz-cite-prefix", "x_gmail_attr"})) return true;
  std::string p = prefixText(n, 400);
  // Since prefixText stops only at the limit, a size below 400 means the whole text was read. A
  // longer block that happens to contain an attribution is therefore not taken for an
  // introduction.
  return p.size() < 400 && RE2::PartialMatch(p, attributionPattern());
}

bool quoteContainer(const Node* el, const Node* body) {
  if (el->Is("blockquote")) {
    // This test precedes the others, so an indenting blockquote is refused even with type "cite"
    // or a quote class.
    if (isIndentBlockquote(el)) return false;
    const std::string* type = el->Attr("type");
    if (type && base::EqualFoldASCII(*type, "cite")) return true;
    if (hasClass(el, {"gmail_quote"})) return true;
    if (introducesQuote(previousAttribution(el, body))) return true;
  }
  return hasClass(el, {"gmail_quote", "gmail_quote_container", "yahoo_quoted", "protonmail_quote", "zmail_extra"});
}

bool isSignature(const Node* el) {
  return base::EqualFoldASCII(idOf(el), "Signature") ||
         hasClass(el, {"gmail_signature", "gmail_signature_prefix", "moz-signature", "protonmail_signature_block"});
}

// Looks at what follows el, on its own level and then after each ancestor below body. Signatures,
// further quotes and history markers are skipped, so that only newly written content counts as a
// reply.
bool hasReplyAfter(const Node* el, const Node* body) {
  std::string text;
  bool yes = false;
  auto visitor = [&](const Node* n) {
    switch (n->type) {
      case NodeType::Text:
        text += n->text;
        return 1;
      case NodeType::Document:
        return 0;
      case NodeType::Element:
        if (isHiddenNode(n) || isSignature(n) || quoteContainer(n, body) || historyMarker(n, prefixText(n, 300))) {
          return 1;
        }
        if (n->Is("br") || n->Is("p") || n->Is("li") || n->Is("tr") || n->Is("div")) {
          text.push_back('\n');
          return 0;
        }
        if (n->Is("picture") || n->Is("video") || n->Is("svg")) {
          // Visible media settles the answer at once, whereas text is gathered and judged at the
          // end because it may be spread over many nodes.
          yes = true;
          return 2;
        }
        if (n->Is("title") || n->Is("script") || n->Is("head") || n->Is("style")) return 1;
        if (n->Is("img")) {
          if (isTinyImage(n)) return 1;
          yes = true;
          return 2;
        }
        return 0;
      default:
        return 1;
    }
  };
  for (const Node* n = el; n != nullptr && n != body; n = n->parent) {
    for (const Node* s = n->next; s != nullptr; s = s->next) {
      walk(s, visitor);
      if (yes) return true;
    }
  }
  std::string_view rest = trimBlank(text, true);
  if (rest.empty()) return false;
  // Text that opens with a signature line is no reply: "-- " followed by a line "Sales team" gives
  // false.
  return !RE2::PartialMatch(rest, signatureRE());
}

bool contentBefore(const Node* node, const Node* body) {
  for (const Node* n = node; n != nullptr && n != body; n = n->parent) {
    for (const Node* s = n->prev; s != nullptr; s = s->prev) {
      if (hasContent(s)) return true;
    }
  }
  return false;
}

// Moves the cut up to the attribution, so that no lone "wrote:" line stays behind. The result may
// stand higher in the tree than el; cutFrom still removes el, because it comes later in the
// document.
const Node* withAttribution(const Node* el, const Node* body) {
  const Node* p = previousAttribution(el, body);
  return introducesQuote(p) ? p : el;
}

// Visits nodes in document order and stops at the first that begins the history. Elements that are
// neither marker nor container are searched inside; a container followed by a reply is stepped
// over whole, which keeps answers written between quotes.
const Node* quoteStart(const Node* node, const Node* body) {
  const Node* start = nullptr;
  std::vector<const Node*> stack;
  for (const Node* c = node->last; c != nullptr; c = c->prev) stack.push_back(c);
  while (!stack.empty() && start == nullptr) {
    const Node* c = stack.back();
    stack.pop_back();
    if (c->type == NodeType::Text) {
      // A separator in bare text counts only with content before it, so a message that opens with
      // one is not cut there.
      if (RE2::PartialMatch(c->text, separatorRE()) && contentBefore(c, body)) start = c;
      continue;
    }
    if (!c->IsElement()) continue;
    std::string prefix = prefixText(c, 300);
    bool marker = historyMarker(c, prefix);
    bool container = quoteContainer(c, body);
    if ((marker || container) && RE2::PartialMatch(prefix, forwardedRE())) continue;  // forwarded, not history
    // A marker is not checked for a later reply: all that follows it is taken as history.
    if (marker) {
      start = c;
    } else if (!container) {
      for (const Node* k = c->last; k != nullptr; k = k->prev) stack.push_back(k);
    } else if (!hasReplyAfter(c, body)) {
      start = withAttribution(c, body);
    }
  }
  return start;
}

// Removes the later siblings of start and of each ancestor below body, which leaves the ancestors
// and what precedes start in place. The start node itself goes last, because the climb needs its
// parent link.
void cutFrom(Node* start, Node* body) {
  for (Node* n = start; n != nullptr && n != body; n = n->parent) {
    while (n->next != nullptr) n->next->Detach();
  }
  start->Detach();
}

void trimTrailingEmpty(Node* el) {
  while (el->last != nullptr) {
    Node* last = el->last;
    if (!hasContent(last)) {
      last->Detach();
      continue;
    }
    if (!last->IsElement()) break;
    // The last child has content but may end in empty nodes itself, so the trimming goes on inside
    // it.
    el = last;
  }
}

std::string_view rstripSpaceTabLF(std::string_view s) {
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\n')) s.remove_suffix(1);
  return s;
}

}  // namespace

TrimResult TrimQuoteHTML(std::string_view html) {
  Document doc = parseHTML(html);
  Node* body = findElement(doc.Root(), "body");
  if (body == nullptr) return {std::string(html), false};
  // The cast is sound because the node belongs to doc, which is local and not const.
  Node* start = const_cast<Node*>(quoteStart(body, body));
  if (start == nullptr) return {std::string(html), false};
  cutFrom(start, body);
  trimTrailingEmpty(body);
  if (!hasContent(body)) return {std::string(html), false};
  return {renderHTML(doc.Root()), true};
}

TrimResult TrimQuoteText(std::string_view text) {
  std::string s = base::ReplaceAll(text, "\r\n", "\n");
  re2::StringPiece m;
  if (attributionPattern().Match(s, 0, s.size(), RE2::UNANCHORED, &m, 1)) {
    size_t at = static_cast<size_t>(m.data() - s.data());
    std::string_view before = rstripSpaceTabLF(std::string_view(s).substr(0, at));
    // With nothing before the attribution the reply probably stands below the quote, so no cut is
    // made here.
    if (!base::TrimSpace(before).empty()) {
      // Checks up to 200 bytes before the match as well, because the words that announce a forward
      // usually stand above it. For a match at 500 the window starts at 300; if it shows a
      // forward, control goes on to the ">" lines.
      size_t from = at > 200 ? at - 200 : 0;
      std::string_view window = std::string_view(s).substr(from, at + m.size() - from);
      if (!RE2::PartialMatch(window, forwardedRE())) return {std::string(before), true};
    }
  }
  std::vector<std::string_view> lines = base::Split(rstripSpaceTabLF(s), "\n");
  size_t keep = lines.size();
  // Walks up from the end over blank and ">" lines: for "Hi", "", "> a", "> b" keep falls from 4
  // to 1. A ">" line with ordinary text below it stays.
  while (keep > 0) {
    std::string_view l = base::TrimSpace(lines[keep - 1]);
    if (!l.empty() && !l.starts_with(">")) break;
    keep--;
  }
  if (keep < lines.size()) {
    std::vector<std::string> rest(lines.begin(), lines.begin() + static_cast<std::ptrdiff_t>(keep));
    std::string joined(rstripSpaceTabLF(base::Join(rest, "\n")));
    if (!base::TrimSpace(joined).empty()) return {joined, true};
  }
  // Returns the argument and not s, so an uncut text keeps its CRLF line ends.
  return {std::string(text), false};
}

}  // namespace ostrel::mime
