/*
 * Turns plain text into HTML, renames paragraph tags and collects web links. TextToHTML goes line
 * by line, opening and closing blockquotes as the quote depth changes and passing the rest of the
 * line to linkify. Links takes its candidates from anchors or from the same text pattern that
 * linkify uses, then sends them through one Collector, which cleans, filters and deduplicates
 * them. Text is escaped on its way into the HTML, while ParagraphsToDivs copies its input's markup
 * unchanged apart from the tag name.
 */
#include "mime/html_from_text.h"

#include <cstdlib>
#include <set>

#include <re2/re2.h>

#include "base/strings.h"
#include "base/url.h"
#include "mime/html_serialize.h"
#include "mime/html_tokenizer.h"
#include "mime/html_tree.h"

namespace ostrel::mime {

namespace {

// Compiled once on first use and kept for the life of the process; a pattern that does not compile
// aborts.
const RE2& urlOrAddress() {
  static const RE2* re = [] {
    auto* r = new RE2(R"((?i)\bhttps?://[^\s<>"]+|[a-z0-9._%+-]+@[a-z0-9.-]+\.[a-z]{2,})");
    if (!r->ok()) std::abort();
    return r;
  }();
  return *re;
}

// The matches of the URL-or-address pattern: (offset, length) pairs.
std::vector<std::pair<size_t, size_t>> findLinks(std::string_view text) {
  std::vector<std::pair<size_t, size_t>> out;
  size_t pos = 0;
  re2::StringPiece m;
  while (pos <= text.size() && urlOrAddress().Match(text, pos, text.size(), RE2::UNANCHORED, &m, 1)) {
    size_t at = static_cast<size_t>(m.data() - text.data());
    out.emplace_back(at, m.size());
    pos = at + (m.empty() ? 1 : m.size());
  }
  return out;
}

// Counts ">" marks with blanks allowed between them, then drops one blank after the last: "> > hi"
// gives depth 2 and "hi". A line without a mark comes back whole, leading blanks included.
std::pair<int, std::string_view> quoteDepth(std::string_view line) {
  int depth = 0;
  size_t i = 0, lastGt = std::string_view::npos;
  while (true) {
    size_t j = i;
    while (j < line.size() && line[j] == ' ') j++;
    if (j < line.size() && line[j] == '>') {
      depth++;
      lastGt = j;
      i = j + 1;
      continue;
    }
    break;
  }
  if (depth == 0) return {0, line};
  std::string_view rest = line.substr(lastGt + 1);
  if (!rest.empty() && rest[0] == ' ') rest.remove_prefix(1);
  return {depth, rest};
}

void linkify(std::string_view text, std::string& out) {
  size_t prev = 0;
  for (auto [at, len] : findLinks(text)) {
    if (at < prev) continue;
    std::string_view link = trimURLPunct(text.substr(at, len));
    out += escapeSpaces(text.substr(prev, at - prev));
    std::string target = link.find("://") != std::string_view::npos ? std::string(link) : "mailto:" + std::string(link);
    out += "<a href=\"";
    escapeHTML(target, out);
    out += "\">";
    escapeHTML(link, out);
    out += "</a>";
    prev = at + link.size();
  }
  out += escapeSpaces(text.substr(prev));
}

bool unsubscribeText(std::string_view text) {
  std::string l = base::ToLower(text);
  for (std::string_view w : {"unsubscribe", "darse de baja", "darte de baja", "cancelar suscripción", "opt-out", "optout"}) {
    if (l.find(w) != std::string::npos) return true;
  }
  return false;
}

std::string collapseSpaces(std::string_view s) {
  std::vector<std::string> parts;
  for (std::string_view f : base::Fields(s)) parts.emplace_back(f);
  return base::Join(parts, " ");
}

std::string_view noSlash(std::string_view s) {
  while (!s.empty() && s.back() == '/') s.remove_suffix(1);
  return s;
}

std::optional<std::string> cleanLink(std::string_view target) {
  auto u = base::ParseURL(base::TrimSpace(target));
  if (!u) return std::nullopt;
  std::string scheme = base::ToLowerASCII(u->Scheme);
  if ((scheme != "http" && scheme != "https") || u->Host.empty()) return std::nullopt;
  u->Fragment.clear();
  u->RawFragment.clear();
  if (!u->RawQuery.empty()) {
    base::QueryValues q = base::ParseQuery(u->RawQuery);
    bool removed = false;
    for (auto it = q.begin(); it != q.end();) {
      if (base::ToLowerASCII(it->first).starts_with("utm_")) {
        it = q.erase(it);
        removed = true;
      } else {
        ++it;
      }
    }
    // The query is encoded anew only if a parameter was removed; otherwise it stays as the sender
    // wrote it.
    if (removed) u->RawQuery = base::EncodeQuery(q);
  }
  if (unsubscribeText(u->Path) || unsubscribeText(u->RawQuery)) return std::nullopt;
  return u->String();
}

class Collector {
 public:
  void Offer(std::string_view target, std::string_view label) {
    auto url = cleanLink(target);
    if (!url || seen_.count(*url)) return;
    std::string l = collapseSpaces(label);
    if (base::EqualFold(noSlash(l), noSlash(*url)) || l.starts_with("http")) l.clear();
    if (unsubscribeText(l)) return;  // not remembered: another label may still list the URL
    seen_.insert(*url);
    links_.push_back({*url, std::move(l)});
  }
  std::vector<Link> Take() { return std::move(links_); }

 private:
  std::set<std::string> seen_;
  std::vector<Link> links_;
};

}  // namespace

std::string_view trimURLPunct(std::string_view text) {
  while (!text.empty()) {
    char c = text.back();
    if (std::string_view(".,;:!?'\"*").find(c) != std::string_view::npos) {
      text.remove_suffix(1);
      continue;
    }
    if (c == ')') {
      size_t open = 0, close = 0;
      for (char k : text) {
        if (k == '(') open++;
        if (k == ')') close++;
      }
      if (open < close) {
        text.remove_suffix(1);
        continue;
      }
    }
    break;
  }
  return text;
}

std::string escapeSpaces(std::string_view text) {
  // Escaping must come first, or the "&" of the "&nbsp;" added below would itself be escaped.
  std::string esc = base::ReplaceAll(escapeHTML(text), "\t", "    ");
  return base::ReplaceAll(esc, "  ", " &nbsp;");
}

std::string TextToHTML(std::string_view text) {
  std::string s = base::ReplaceAll(text, "\r\n", "\n");
  while (!s.empty() && s.back() == '\n') s.pop_back();
  std::string out = "<div dir=\"auto\">";
  int cur = 0, prev = 0;
  bool firstLine = true;
  for (std::string_view line : base::Split(s, "\n")) {
    auto [depth, rest] = quoteDepth(line);
    for (; cur < depth; cur++) out += "<blockquote type=\"cite\">";
    for (; cur > depth; cur--) out += "</blockquote>";
    // A break is written only between lines of equal depth, since opening or closing a blockquote
    // already starts a new line. For "a", "> b", "> c" the only break stands between b and c.
    if (!firstLine && depth == prev) out += "<br>\n";
    linkify(rest, out);
    prev = depth;
    firstLine = false;
  }
  for (; cur > 0; cur--) out += "</blockquote>";
  out += "</div>";
  return out;
}

std::string ParagraphsToDivs(std::string_view html) {
  std::string out;
  out.reserve(html.size() + 64);
  HTMLTokenizer tz(html);
  HTMLToken tok;
  size_t consumed = 0;
  while (tz.Next(tok)) {
    // The offset is found by pointer difference, which relies on raw being a view into html.
    consumed = static_cast<size_t>(tok.raw.data() - html.data()) + tok.raw.size();
    bool tag = tok.type == TokenType::StartTag || tok.type == TokenType::EndTag || tok.type == TokenType::SelfClosingTag;
    if (tag && tok.tag == "p") {
      std::string raw(tok.raw);
      // Only "<" or "</" can precede the tag name, so the first p is the name itself and
      // attributes are not touched.
      size_t p = raw.find_first_of("pP");
      raw.replace(p, 1, "div");
      out += raw;
    } else {
      out.append(tok.raw);
    }
  }
  // An unfinished tag at the end stops the tokenizer early: keep the input.
  if (consumed != html.size()) return std::string(html);
  return out;
}

std::vector<Link> Links(std::string_view html, std::string_view text) {
  Collector c;
  // Once the HTML is not blank it alone decides: the text is not read even if the HTML has no
  // usable link.
  if (!base::TrimSpace(html).empty()) {
    Document doc = parseHTML(html);
    std::vector<const Node*> stack{doc.Root()};
    while (!stack.empty()) {
      const Node* n = stack.back();
      stack.pop_back();
      if (n->Is("a")) {
        const std::string* href = n->Attr("href");
        c.Offer(href ? *href : "", textContent(n));
        continue;
      }
      // Children are pushed last to first so that they pop in document order, which also decides
      // whose label is kept for a repeated URL.
      for (const Node* k = n->last; k != nullptr; k = k->prev) stack.push_back(k);
    }
    return c.Take();
  }
  for (auto [at, len] : findLinks(text)) {
    std::string_view m = text.substr(at, len);
    if (m.find("://") == std::string_view::npos) continue;
    c.Offer(trimURLPunct(m), "");
  }
  return c.Take();
}

}  // namespace ostrel::mime
