/*
 * Turns message bodies into plain text and cuts that text down for previews and for the search
 * index. An HTML body is parsed, its tree is rewritten in place so that fewer element names
 * matter, a line writer walks it, and a last pass cleans the lines; the order counts, since the
 * writer emits marks that only the last pass removes. Previews and search text start from the
 * plain body and fall back to this conversion.
 */
#include "mime/html_text.h"

#include <algorithm>
#include <cstdlib>
#include <vector>

#include "base/strings.h"
#include "mime/html_tree.h"

namespace ostrel::mime {

namespace {

// A pattern that does not compile ends the process at its first use. The object behind the
// reference is never deleted, so the statics stay valid until exit.
const RE2& compiled(const RE2* re) {
  if (!re->ok()) {
    std::fprintf(stderr, "mime: bad text pattern %s: %s\n", re->pattern().c_str(), re->error().c_str());
    std::abort();
  }
  return *re;
}

RE2::Options bigOptions() {
  RE2::Options o;
  o.set_max_mem(64 << 20);  // the counted repeats of the attribution pattern need room
  o.set_log_errors(false);
  return o;
}

// Both branches take the white space before the link too, so removing a match leaves no double
// space, and a link without its closing bracket cannot run past the line feed.
const RE2& linkNoise() {
  static const RE2& re = compiled(new RE2(R"(\s*\(\s*https?://[^)\n]*\)|\s*<https?://[^>\n]*>)"));
  return re;
}

const RE2& fourLF() {
  static const RE2& re = compiled(new RE2("\n{4,}"));
  return re;
}

bool inSet(std::string_view t, std::initializer_list<std::string_view> set) {
  for (std::string_view s : set) {
    if (s == t) return true;
  }
  return false;
}

// White_Space, without asking ICU about ASCII.
bool spaceRune(base::Rune r) {
  if (r.cp < 0x80) return r.cp == ' ' || (r.cp >= '\t' && r.cp <= '\r');
  return !(r.cp == base::kRuneError && r.len == 1) && base::IsSpace(r.cp);
}

// Appends the runs of non-space in s to out, one space between runs and
// before the first when out is not empty; returns the code points added.
size_t appendFields(std::string& out, std::string_view s) {
  // Separators are counted too: with out "a" and s " b  c", out becomes "a b c" and 4 is returned.
  size_t added = 0, start = std::string_view::npos;
  auto flush = [&](size_t end) {
    if (!out.empty()) {
      out.push_back(' ');
      ++added;
    }
    out.append(s.substr(start, end - start));
    start = std::string_view::npos;
  };
  for (size_t i = 0; i < s.size();) {
    base::Rune r = base::DecodeRune(s, i);
    if (spaceRune(r)) {
      if (start != std::string_view::npos) flush(i);
    } else {
      if (start == std::string_view::npos) start = i;
      ++added;
    }
    i += r.len;
  }
  if (start != std::string_view::npos) flush(s.size());
  return added;
}

std::string collapseSpaces(std::string_view s) {
  std::string out;
  appendFields(out, s);
  return out;
}

// Scans the whole string forwards while end remembers where the last non-space character stopped;
// white space alone gives an empty view.
std::string_view trimRight(std::string_view s) {
  size_t end = 0;
  size_t i = 0;
  while (i < s.size()) {
    base::Rune r = base::DecodeRune(s, i);
    i += r.len;
    if (!base::IsSpace(r.cp)) end = i;
  }
  return s.substr(0, end);
}

// Gives the target worth printing after a link's text, or "" when there is no usable target, no
// label, or the label already shows it.
std::string linkSuffix(const Node* a) {
  const std::string* href = a->Attr("href");
  if (href == nullptr) return "";
  std::string target(base::TrimSpace(*href));
  if (target.empty() || target[0] == '#' || base::HasPrefixFoldASCII(target, "javascript:")) return "";
  std::string label = collapseSpaces(textContent(a));
  if (label.empty() || label == target) return "";
  if (target.starts_with("mailto:") && label == std::string_view(target).substr(7)) return "";
  auto noSlash = [](std::string_view s) {
    while (!s.empty() && s.back() == '/') s.remove_suffix(1);
    return s;
  };
  if (noSlash(label) == noSlash(target)) return "";
  return target;
}

// Renames elements so that convert has fewer cases: headings and ordered lists become p, rows and
// sections become div. A work list replaces recursion, so deep trees do not use up the call stack.
void prepareForText(Document& doc, Node* root) {
  std::vector<Node*> stack{root};
  while (!stack.empty()) {
    Node* node = stack.back();
    stack.pop_back();
    for (Node* c = node->first; c != nullptr;) {
      Node* next = c->next;
      if (!c->IsElement()) {
        c = next;
        continue;
      }
      const std::string& t = c->tag;
      if (inSet(t, {"script", "style", "head", "title", "noscript", "template", "svg", "object", "iframe"})) {
        c->Detach();
        c = next;
        continue;
      }
      if (t == "b" || t == "strong") {
        c->tag = "span";
      } else if (inSet(t, {"h1", "h2", "h3", "h4", "h5", "h6", "ol"})) {
        c->tag = "p";
      } else if (inSet(t, {"tr", "section", "article", "header", "footer", "nav", "aside", "main", "address", "center",
                           "figure", "figcaption", "dt", "dd", "caption", "form", "fieldset"})) {
        c->tag = "div";
      } else if (t == "li") {
        c->tag = "div";
        // The bytes are U+2022 and a space. Items of ordered lists get the same bullet, without a
        // number.
        c->InsertBefore(doc.NewNode(NodeType::Text, "\xE2\x80\xA2 "), c->first);
      }
      if (c->tag == "a") {
        // The label is read before the link's children are rewritten, so bullets and inner
        // suffixes are not part of it.
        std::string suffix = linkSuffix(c);
        if (!suffix.empty()) c->Append(doc.NewNode(NodeType::Text, " (" + suffix + ")"));
      }
      stack.push_back(c);
      c = next;
    }
  }
}

// The HTML-to-text writer: lines with quote prefixes, collapsed spaces, at
// most one blank line in a row.
class TextWriter {
 public:
  std::string Take() { return std::move(out_); }

  // Outside pre, white space is only noted in space_ and written as one space when a visible
  // character follows on the same line. Inside pre, characters are kept, though Newline still
  // limits the blank lines.
  void Text(std::string_view s, bool pre) {
    for (char c : s) {
      if (pre) {
        if (c == '\n') {
          Newline();
          continue;
        }
        if (c == '\r') continue;
        startLine();
        out_.push_back(c);
        continue;
      }
      if (c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f') {
        if (!lineStart_) space_ = true;
        continue;
      }
      if (lineStart_) {
        startLine();
      } else if (space_) {
        out_.push_back(' ');
      }
      space_ = false;
      out_.push_back(c);
    }
  }
  void Space() {
    if (!lineStart_) space_ = true;
  }
  // bare: a blank line around a quote, written without quote marks.
  void Newline(bool bare = false) {
    space_ = false;
    // Two line feeds in a row make one blank line; further ones are ignored. Because newlines_
    // starts at 2, breaks before the first text write nothing.
    if (newlines_ >= 2) return;
    // An empty line inside a quote is a bare ">" line, which finishText drops.
    blankMarks_ = 0;
    if (!bare && lineStart_ && quote_ > 0) {
      out_.append(static_cast<size_t>(quote_), '>');
      blankMarks_ = static_cast<size_t>(quote_);
    }
    out_.push_back('\n');
    newlines_++;
    lineStart_ = true;
  }
  void Block() {
    if (!lineStart_) Newline();
    space_ = false;
  }
  // Ends the current line and makes sure a blank line follows. If that line already stands there
  // with quote marks and a bare one is wanted, the marks are cut from before its line feed: after
  // ">>\n" with blankMarks_ 2, two characters go at size - 3. Otherwise finishText would drop the
  // line, and the gap around the quote with it.
  void Paragraph(bool bare = false) {
    Block();
    if (newlines_ < 2) {
      Newline(bare);
    } else if (bare && blankMarks_ > 0) {
      // The blank line a quote needs around it carries no quote marks.
      out_.erase(out_.size() - 1 - blankMarks_, blankMarks_);
      blankMarks_ = 0;
    }
  }
  void Quote(int delta) { quote_ += delta; }

 private:
  void startLine() {
    if (!lineStart_) return;
    if (quote_ > 0) {
      out_.append(static_cast<size_t>(quote_), '>');
      out_.push_back(' ');
    }
    lineStart_ = false;
    newlines_ = 0;
  }

  std::string out_;
  int quote_ = 0;
  bool lineStart_ = true;
  int newlines_ = 2;  // the start counts as after a blank line
  bool space_ = false;
  size_t blankMarks_ = 0;  // quote marks on the last blank line written
};

bool isBlock(std::string_view t) {
  return inSet(t, {"div", "ul", "dl", "table", "thead", "tbody", "tfoot", "hr", "menu", "details", "summary",
                   "legend", "body", "html", "dir", "hgroup", "listing", "select", "option", "textarea"});
}

// Walks the tree with enter and leave events on its own stack. The leave event is pushed first and
// the children last to first, so children come off in document order and the leave event after
// them.
std::string convert(const Node* root) {
  TextWriter w;
  struct Step {
    const Node* n;
    bool leave;
  };
  std::vector<Step> stack{{root, false}};
  int pre = 0;
  while (!stack.empty()) {
    Step s = stack.back();
    stack.pop_back();
    const Node* n = s.n;
    if (n->type == NodeType::Text) {
      w.Text(n->text, pre > 0);
      continue;
    }
    if (n->type != NodeType::Element && n->type != NodeType::Document) continue;
    const std::string& t = n->tag;
    if (s.leave) {
      if (t == "p") w.Paragraph();
      else if (t == "blockquote") {
        // The order matters: the last quoted line ends at the old depth, the depth drops, and then
        // the blank line is written without marks. Entering does the reverse, with the blank line
        // before the depth rises.
        w.Block();
        w.Quote(-1);
        w.Paragraph(true);
      } else if (t == "pre") {
        pre--;
        w.Block();
      } else if (t == "td" || t == "th") w.Space();
      else if (isBlock(t)) w.Block();
      continue;
    }
    if (n->type == NodeType::Element) {
      if (t == "br") {
        w.Newline();
        continue;
      }
      if (t == "p") w.Paragraph();
      else if (t == "blockquote") {
        w.Paragraph(true);
        w.Quote(1);
      } else if (t == "pre") {
        w.Block();
        pre++;
      } else if (t == "td" || t == "th") w.Space();
      else if (isBlock(t)) w.Block();
      if (t == "a") {
        const Node* only = nullptr;
        int count = 0;
        for (const Node* c = n->first; c != nullptr; c = c->next) {
          count++;
          only = c;
        }
        // A link around a single image shows the image's alternative text. Its label was empty, so
        // prepareForText added no suffix that would raise the count. An a has no work on leaving,
        // so that event can be skipped.
        if (count == 1 && only->Is("img")) {
          if (const std::string* alt = only->Attr("alt")) w.Text(*alt, false);
          continue;
        }
      }
    }
    stack.push_back({n, true});
    for (const Node* c = n->last; c != nullptr; c = c->prev) stack.push_back({c, false});
  }
  return w.Take();
}

std::string finishText(std::string_view text) {
  std::vector<std::string> kept;
  for (std::string_view line : base::Split(text, "\n")) {
    std::string_view l = trimRight(line);
    // The first test keeps blank lines: find_first_not_of gives npos for an empty line as well.
    if (!l.empty() && l.find_first_not_of('>') == std::string_view::npos) continue;
    kept.emplace_back(l);
  }
  std::string joined = base::Join(kept, "\n");
  RE2::GlobalReplace(&joined, fourLF(), "\n\n\n");
  return std::string(base::TrimSpace(joined));
}

// At least three of one character and nothing else: "-----" counts, "--" and "-=-" do not.
bool separatorLine(std::string_view l) {
  if (l.size() < 3) return false;
  char c = l[0];
  if (std::string_view("=-_*~#+.").find(c) == std::string_view::npos) return false;
  return l.find_first_not_of(c) == std::string_view::npos;
}

bool bareURL(std::string_view l) {
  return (l.starts_with("http://") || l.starts_with("https://")) && l.find_first_of(" \t") == std::string_view::npos;
}

// Its 27 characters are also the least that Snippet gathers when there is that much text, so a
// small n cannot hide the marker from pgpStub.
constexpr std::string_view kArmor = "-----BEGIN PGP MESSAGE-----";

bool pgpStub(std::string_view s) {
  // Ten code points take at most 40 bytes: no need to fold a longer text.
  return (s.size() <= 40 && base::EqualFold(s, "Version: 1")) || s.starts_with(kArmor);
}

std::string deleteInvisible(std::string_view s) {
  bool ascii = true;
  for (char c : s) ascii = ascii && static_cast<unsigned char>(c) < 0x80;
  if (ascii) return std::string(s);
  std::string out;
  out.reserve(s.size());
  size_t i = 0;
  while (i < s.size()) {
    base::Rune r = base::DecodeRune(s, i);
    switch (r.cp) {
      case 0x00AD: case 0x034F: case 0x200B: case 0x200C: case 0x200D:
      case 0x2060: case 0x2800: case 0xFEFF:
        break;
      default:
        out.append(s.substr(i, r.len));
    }
    i += r.len;
  }
  return out;
}

}  // namespace

const RE2& attributionPattern() {
  static const RE2& re = compiled(new RE2(
      "(?im)^\\s*((on|el|le|am|il|em|op|den|dne|w\\s+dniu)\\s+(?:[^\\n]{4,200}[^.!?: \\t\\n]\\n[^\\n]{1,120}|[^\\n]{4,200})"
      "(wrote|writes|escribió|a écrit|schrieb|ha scritto|scrisse|escreveu|schreef|skrev)\\s*:"
      "|-{2,}\\s*(original message|mensaje original|message d'origine|ursprüngliche nachricht|messaggio originale)\\s*-{2,}"
      "|(from|de):\\s.+\\n\\s*(sent|enviado(?:\\s+el)?|date|fecha):\\s)",
      bigOptions()));
  return re;
}

std::string HTMLToText(std::string_view html) {
  Document doc = parseHTML(html);
  prepareForText(doc, doc.Root());
  return finishText(convert(doc.Root()));
}

bool looksHTML(std::string_view text) {
  std::string head = base::ToLowerASCII(base::TrimASCII(text.substr(0, 512)));
  if (head.starts_with("<!doctype html") || head.starts_with("<html")) return true;
  return head.size() >= 2 && head[0] == '<' && head[1] >= 'a' && head[1] <= 'z' &&
         text.find("</") != std::string_view::npos;
}

namespace {

// The lines of a text as the preview reads them: CRLF ends a line as LF
// does, invisible characters are gone.
constexpr size_t kMaxPreviewLine = 4096;

class PreviewLines {
 public:
  explicit PreviewLines(std::string_view s) : s_(s) {}
  bool Next(std::string& line) {
    // at_ goes one past the size after the last line, so an empty text, or one ending in a line
    // feed, still yields an empty line.
    if (at_ > s_.size()) return false;
    size_t end = s_.find('\n', at_);
    std::string_view l = s_.substr(at_, end == std::string_view::npos ? std::string_view::npos : end - at_);
    if (end != std::string_view::npos && !l.empty() && l.back() == '\r') l.remove_suffix(1);
    at_ = end == std::string_view::npos ? s_.size() + 1 : end + 1;
    // A preview shows a couple of hundred characters: one endless line is
    // read only as far as could matter, so it costs what a short one does.
    if (l.size() > kMaxPreviewLine) {
      // Bytes of the form 10xxxxxx continue a UTF-8 character; stepping back over them keeps the
      // cut from splitting one.
      size_t cut = kMaxPreviewLine;
      while (cut > 0 && (static_cast<unsigned char>(l[cut]) & 0xC0) == 0x80) cut--;
      l = l.substr(0, cut);
    }
    line = deleteInvisible(l);
    return true;
  }

 private:
  std::string_view s_;
  size_t at_ = 0;
};

}  // namespace

std::string Snippet(std::string_view text, std::string_view html, int n) {
  if (n <= 0) return "";
  std::string converted;
  std::string_view src = text;
  if (text.empty()) {
    converted = HTMLToText(html);
    src = converted;
  } else if (looksHTML(text)) {
    converted = HTMLToText(text);
    src = converted;
  }
  // Lines are read only until the joined text holds more code points than
  // the preview shows and the OpenPGP test looks at: what follows cannot
  // change it.
  const size_t enough = std::max(static_cast<size_t>(n), kArmor.size());
  PreviewLines lines(src);
  std::string line, after;
  // One line of lookahead, needed for attributions that wrap onto a second line.
  bool have = lines.Next(line);
  bool haveAfter = have && lines.Next(after);
  auto advance = [&] {
    have = haveAfter;
    if (!have) return;
    std::swap(line, after);
    haveAfter = lines.Next(after);
  };
  // joined: the kept lines without link noise and leading empty or bare
  // link lines; plain: the kept lines as they are, for a text that has
  // nothing else.
  std::string joined, plain;
  size_t runes = 0;
  for (; have; advance()) {
    std::string_view l = base::TrimSpace(line);
    if (l.starts_with(">") || separatorLine(l)) continue;
    if (l.starts_with("On ")) {
      if (l.ends_with("wrote:")) continue;
      if (haveAfter && base::TrimSpace(after).ends_with("wrote:")) {
        // Skips the first of the two lines; the loop's own advance skips the second.
        advance();
        continue;
      }
    }
    if (runes == 0) appendFields(plain, l);
    std::string cleaned(l);
    if (cleaned.find("http") != std::string::npos) RE2::GlobalReplace(&cleaned, linkNoise(), "");
    std::string_view t = base::TrimSpace(cleaned);
    // Applies only until something is kept; a bare link further down stays in the preview.
    if (runes == 0 && (t.empty() || bareURL(t))) continue;
    runes += appendFields(joined, t);
    if (runes > enough) break;
  }
  if (runes == 0) joined = std::move(plain);
  if (pgpStub(joined)) return "Mensaje cifrado con OpenPGP";
  std::u32string cps = base::ToUTF32(joined);
  if (cps.size() <= static_cast<size_t>(n)) return joined;
  // One code point is left for the ellipsis. With n 7, "Hello world" is cut to "Hello ", trimmed
  // and shown as "Hello…", so the result can be shorter than n.
  std::string cut = base::FromUTF32(std::u32string_view(cps).substr(0, static_cast<size_t>(n) - 1));
  return std::string(trimRight(cut)) + "\xE2\x80\xA6";
}

// Cuts at the first attribution only if text comes before it; when a message opens with one, just
// the lines marked ">" go.
std::string Unquote(std::string_view text) {
  std::string s = base::ReplaceAll(text, "\r\n", "\n");
  re2::StringPiece m;
  // A submatch count of 1 yields the whole match, and m points into s, so the pointer difference
  // is the byte offset of the cut.
  if (attributionPattern().Match(s, 0, s.size(), RE2::UNANCHORED, &m, 1)) {
    size_t at = static_cast<size_t>(m.data() - s.data());
    if (!base::TrimSpace(std::string_view(s).substr(0, at)).empty()) s.resize(at);
  }
  // The lines that are not quoted, joined again, with runs of more than
  // two line feeds made two: in one pass, without a copy of each line.
  std::string joined;
  joined.reserve(s.size());
  bool first = true;
  size_t feeds = 0;  // line feeds at the end of joined
  // Counts each separator but writes only the first two, and just a non-empty line resets the
  // count: "a", three empty lines and "b" become "a\n\nb".
  auto feed = [&] {
    if (++feeds <= 2) joined += '\n';
  };
  for (size_t at = 0;;) {
    size_t end = s.find('\n', at);
    std::string_view line = std::string_view(s).substr(at, end == std::string::npos ? std::string::npos : end - at);
    if (!base::TrimSpace(line).starts_with(">")) {
      if (!first) feed();
      first = false;
      if (!line.empty()) {
        joined += line;
        feeds = 0;
      }
    }
    if (end == std::string::npos) break;
    at = end + 1;
  }
  return std::string(base::TrimSpace(joined));
}

std::string SearchText(std::string_view text, std::string_view html) {
  std::string t(text);
  if (t.empty() && !html.empty()) t = HTMLToText(html);
  std::string u = Unquote(t);
  // A body of nothing but quotes would otherwise be indexed as empty.
  return u.empty() ? t : u;
}

}  // namespace ostrel::mime
