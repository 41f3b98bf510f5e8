/*
 * Compiles a JSON list of content rules and answers two questions: whether a request or its
 * cookies are blocked, and which selectors a document hides. Compiling validates each rule, skips
 * the unusable ones and files request rules under a four-byte piece of text their filter requires.
 * A query puts the host in canonical form, gathers candidate rules, and tests the cheap conditions
 * before running the filter's program, which is built on first use. Rules are walked in list
 * order, because an ignore rule cancels what earlier rules decided.
 */
#include "ui/core/content_rules.h"

#include <algorithm>
#include <bitset>
#include <cstring>
#include <mutex>
#include <unordered_map>

#include <unicode/uidna.h>

#include "base/codecs.h"
#include "base/format.h"
#include "base/json.h"

namespace ostrel::ui {

namespace {

using CharSet = std::bitset<256>;

// The parsed filter: a sequence of atoms (a set of bytes or a group), each
// with an optional quantifier.
struct Node {
  // When true, kids holds the content and set stays unused.
  bool group = false;
  CharSet set;
  std::vector<Node> kids;
  char quant = 0;  // 0, '*', '+' or '?'
};

// Anchors are accepted only at the two ends of a filter, so they are flags here and not atoms.
struct Parsed {
  std::vector<Node> seq;
  bool anchorStart = false, anchorEnd = false;
};

char lowerASCII(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }
bool isAlnum(unsigned char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// Caseless, a letter brings its other case: "k" gives the set {k, K}, the pair that literalOf
// recognises as one literal.
void addChar(CharSet& s, unsigned char c, bool caseless) {
  s.set(c);
  if (caseless) {
    if (c >= 'a' && c <= 'z') s.set(c - 'a' + 'A');
    if (c >= 'A' && c <= 'Z') s.set(c - 'A' + 'a');
  }
}

// Nesting of groups is bounded so that a hostile list cannot exhaust the stack.
constexpr int kMaxDepth = 16;
// In bytes; it limits selectors as well as filters.
constexpr size_t kMaxFilter = 4096;

// A recursive descent parser over one cursor, i_, which its methods share. They return an error
// text, empty on success, and the first error ends the parse. Syntax it does not support is
// refused rather than taken literally, so such a rule is skipped instead of matching the wrong
// URLs.
class FilterParser {
 public:
  FilterParser(std::string_view p, bool caseless) : p_(p), caseless_(caseless) {}

  std::string Parse(Parsed& out) {
    if (p_.empty()) return "empty filter";
    if (p_.size() > kMaxFilter) return "filter too long";
    size_t end = p_.size();
    if (p_[0] == '^') {
      out.anchorStart = true;
      i_ = 1;
    }
    if (end > i_ && p_[end - 1] == '$') {
      // An odd number of backslashes escapes the dollar: "a\$" ends in a literal "$", while "a\\$"
      // ends in a literal backslash followed by the anchor.
      size_t slashes = 0;
      for (size_t k = end - 1; k > i_ && p_[k - 1] == '\\'; --k) ++slashes;
      if (slashes % 2 == 0) {
        out.anchorEnd = true;
        --end;
      }
    }
    p_ = p_.substr(0, end);
    std::string err = seq(out.seq, 0);
    if (!err.empty()) return err;
    if (i_ < p_.size()) return "unbalanced ')'";
    return {};
  }

 private:
  // Reads atoms up to the end of the text or the ")" of the enclosing group, which it leaves for
  // the caller to consume. Depth 0 is the filter itself, where a ")" has nothing to close.
  std::string seq(std::vector<Node>& out, int depth) {
    while (i_ < p_.size()) {
      unsigned char c = static_cast<unsigned char>(p_[i_]);
      if (c == ')') {
        if (depth == 0) return "unbalanced ')'";
        return {};
      }
      Node n;
      if (c >= 0x80) return "non-ASCII character";
      switch (c) {
        case '.':
          // All 256 bytes, which is what matchesEverything looks for.
          n.set.set();
          ++i_;
          break;
        case '[': {
          std::string err = charClass(n.set);
          if (!err.empty()) return err;
          break;
        }
        case '(': {
          if (depth + 1 > kMaxDepth) return "groups nested too deep";
          ++i_;
          n.group = true;
          std::string err = seq(n.kids, depth + 1);
          if (!err.empty()) return err;
          if (i_ >= p_.size() || p_[i_] != ')') return "unbalanced '('";
          ++i_;
          break;
        }
        case '\\': {
          if (i_ + 1 >= p_.size()) return "trailing backslash";
          unsigned char e = static_cast<unsigned char>(p_[i_ + 1]);
          if (e >= 0x80) return "non-ASCII character";
          // A backslash before a letter or digit usually names a class or a reference, so it is
          // not read as that character; "\." is fine.
          if (isAlnum(e)) return "unsupported escape";
          addChar(n.set, e, caseless_);
          i_ += 2;
          break;
        }
        case '*':
        case '+':
        case '?':
          return "quantifier without an atom";
        case '^':
        case '$':
          return "anchor inside the filter";
        case '|':
          return "disjunction";
        case '{':
        case '}':
          return "counted repetition";
        default:
          addChar(n.set, c, caseless_);
          ++i_;
      }
      // Takes at most one quantifier and a lazy marker: "a+?" is read as "a+", while "a+*" and
      // "a+?*" are errors.
      if (i_ < p_.size() && (p_[i_] == '*' || p_[i_] == '+' || p_[i_] == '?')) {
        n.quant = p_[i_++];
        // A lazy marker changes nothing for a yes-or-no match.
        if (i_ < p_.size() && p_[i_] == '?') ++i_;
        if (i_ < p_.size() && (p_[i_] == '*' || p_[i_] == '+' || p_[i_] == '?')) return "repeated quantifier";
      }
      out.push_back(std::move(n));
    }
    if (depth > 0) return "unbalanced '('";
    return {};
  }

  // Expects i_ on the "[" and leaves it after the closing "]". The set is written to the caller
  // only on success.
  std::string charClass(CharSet& set) {
    ++i_;  // '['
    bool negate = false;
    if (i_ < p_.size() && p_[i_] == '^') {
      negate = true;
      ++i_;
    }
    CharSet s;
    bool first = true;
    for (;;) {
      if (i_ >= p_.size()) return "unbalanced '['";
      unsigned char c = static_cast<unsigned char>(p_[i_]);
      // A "]" in first place is a member, so "[]a]" holds "]" and "a".
      if (c == ']' && !first) {
        ++i_;
        break;
      }
      first = false;
      unsigned char lo = 0;
      if (!member(lo)) return "bad character class";
      unsigned char hi = lo;
      // A "-" right before the "]" is a plain member: "[a-]" holds "a" and "-", whereas "[a-c]" is
      // a range.
      if (i_ + 1 < p_.size() && p_[i_] == '-' && p_[i_ + 1] != ']') {
        ++i_;
        if (!member(hi)) return "bad character class";
        if (hi < lo) return "bad range";
      }
      for (unsigned v = lo; v <= hi; ++v) addChar(s, static_cast<unsigned char>(v), caseless_);
    }
    // Flipped only after both cases were added, so a caseless "[^a]" leaves out "A" as well as
    // "a".
    if (negate) {
      s.flip();
      // Outside ASCII nothing is listed, and a URL is ASCII; keep the set as flipped.
    }
    set = s;
    return {};
  }

  // Reads one plain or escaped class member and moves past it. The caller makes sure that i_ is
  // inside the text.
  bool member(unsigned char& out) {
    unsigned char c = static_cast<unsigned char>(p_[i_]);
    if (c >= 0x80) return false;
    if (c == '\\') {
      if (i_ + 1 >= p_.size()) return false;
      unsigned char e = static_cast<unsigned char>(p_[i_ + 1]);
      if (e >= 0x80 || isAlnum(e)) return false;
      out = e;
      i_ += 2;
      return true;
    }
    out = c;
    ++i_;
    return true;
  }

  std::string_view p_;
  bool caseless_;
  size_t i_ = 0;
};

// The single byte a set stands for (lower-cased), or -1 when it is not one literal.
int literalOf(const Node& n) {
  if (n.group) return -1;
  size_t count = n.set.count();
  if (count == 1) {
    for (int c = 0; c < 256; ++c)
      if (n.set.test(c)) return lowerASCII(static_cast<char>(c));
  }
  // Two bytes count as one literal only when they are the two cases of a letter: {k, K} gives "k",
  // but "[ab]" gives -1.
  if (count == 2) {
    for (int c = 'a'; c <= 'z'; ++c)
      if (n.set.test(c) && n.set.test(c - 'a' + 'A')) return c;
  }
  return -1;
}

// The longest run of bytes that every match contains, lower-cased.
std::string requiredLiteral(const Parsed& p) {
  // Collects neighbouring literals into run and keeps the longest. For "ad+server" the runs are
  // "ad" and "server", so the result is "server". A longer run is needed to replace best, so the
  // first of equal length stays.
  std::string best, run;
  auto flush = [&] {
    if (run.size() > best.size()) best = run;
    run.clear();
  };
  for (const Node& n : p.seq) {
    int c = literalOf(n);
    if (c < 0) {
      flush();
      continue;
    }
    if (n.quant == 0) {
      run.push_back(static_cast<char>(c));
    } else if (n.quant == '+') {
      run.push_back(static_cast<char>(c));
      // The atom occurs at least once, so it ends this run; what follows may come after further
      // copies and cannot be joined to it.
      flush();
    } else {
      // With "*" or "?" the atom may be absent, so it adds nothing and separates its neighbours.
      flush();
    }
  }
  flush();
  return best;
}

// True for ".*", with or without anchors, since a star over every byte can span the whole URL
// anyway.
bool matchesEverything(const Parsed& p) {
  return p.seq.size() == 1 && !p.seq[0].group && p.seq[0].set.all() && p.seq[0].quant == '*';
}

std::string lowered(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = lowerASCII(c);
  return out;
}

// StyleSheet writes the selector directly in front of a declaration block, so a brace or a comment
// opener in it would change how the text after it is read.
bool validSelector(std::string_view s) {
  if (s.empty() || s.size() > kMaxFilter) return false;
  for (unsigned char c : s)
    if (c < 0x20 || c == 0x7f || c == '{' || c == '}' || c == '<') return false;
  return s.find("/*") == std::string_view::npos;
}

// UTS #46 without transitional mappings, as the engine reads host names.
const UIDNA* idna() {
  // Opened once and kept for the life of the process. Null when ICU cannot open it; CanonicalHost
  // then leaves out the conversion.
  static const UIDNA* u = [] {
    UErrorCode st = U_ZERO_ERROR;
    UIDNA* p = uidna_openUTS46(UIDNA_NONTRANSITIONAL_TO_ASCII, &st);
    return U_SUCCESS(st) ? p : nullptr;
  }();
  return u;
}

// True when CanonicalHost would give host back unchanged: the usual case,
// told without building a string on every load.
bool isCanonical(std::string_view host) {
  if (!host.empty() && host.back() == '.') return false;
  for (unsigned char c : host)
    if (c >= 0x80 || c == '%' || (c >= 'A' && c <= 'Z')) return false;
  return true;
}

// The URL with its host in canonical form: url itself when it already is,
// else a copy in buf.
std::string_view canonicalURL(std::string_view url, std::string& buf) {
  size_t colon = url.find(':');
  // Without "//" after the scheme, as in "data:text/plain", there is no host to rewrite.
  if (colon == std::string_view::npos || url.substr(colon + 1, 2) != "//") return url;
  size_t start = colon + 3;
  size_t end = start;
  while (end < url.size() && url[end] != '/' && url[end] != '?' && url[end] != '#' && url[end] != '\\') ++end;
  size_t at = url.rfind('@', end - 1);
  if (at != std::string_view::npos && at >= start) start = at + 1;
  size_t hostEnd;
  // The colons inside a bracketed IPv6 address do not start a port, so the host runs through the
  // "]".
  if (start < end && url[start] == '[') {
    size_t close = url.find(']', start);
    hostEnd = close == std::string_view::npos || close >= end ? end : close + 1;
  } else {
    hostEnd = url.find(':', start);
    if (hostEnd == std::string_view::npos || hostEnd > end) hostEnd = end;
  }
  std::string_view host = url.substr(start, hostEnd - start);
  if (isCanonical(host)) return url;
  std::string canon = CanonicalHost(host);
  if (canon == host) return url;
  // The returned view points into buf, so the caller must keep buf unchanged while using it.
  buf.assign(url.substr(0, start));
  buf += canon;
  buf += url.substr(hostEnd);
  return buf;
}

// Needs four readable bytes at p, at any alignment. The number depends on the machine's byte
// order, which does no harm because the index and the lookup both use this function.
uint32_t gramAt(const char* p) {
  uint32_t g;
  std::memcpy(&g, p, 4);
  return g;
}

}  // namespace

// A filter compiled for a Thompson simulation: linear in the URL's length
// times the filter's size, whatever the filter.
struct ContentRules::Program {
  // Set consumes one byte found in sets[x] and goes on to the next instruction. Split continues at
  // both x and y, Jmp at x, and neither consumes anything.
  enum Op : uint8_t { Set, Split, Jmp, Match };
  struct Instr {
    Op op;
    uint32_t x = 0, y = 0;
  };
  std::vector<Instr> code;
  std::vector<CharSet> sets;
  bool anchorStart = false, anchorEnd = false;

  // Appends the code for a sequence. "a*b" becomes 0 Split 1,3; 1 Set a; 2 Jmp 0; 3 Set b, and
  // Build adds 4 Match.
  void emit(const std::vector<Node>& seq) {
    for (const Node& n : seq) {
      uint32_t at = static_cast<uint32_t>(code.size());
      switch (n.quant) {
        case '*':
          code.push_back({Split});
          atom(n);
          code.push_back({Jmp, at});
          // Patched by index once the atom's length is known; a reference held from before could
          // dangle, as code may have grown.
          code[at].x = at + 1;
          code[at].y = static_cast<uint32_t>(code.size());
          break;
        case '+':
          atom(n);
          // The atom stands first and so runs at least once: "a+" is 0 Set a; 1 Split 0,2.
          code.push_back({Split, at, static_cast<uint32_t>(code.size()) + 1});
          break;
        case '?':
          code.push_back({Split});
          atom(n);
          code[at].x = at + 1;
          code[at].y = static_cast<uint32_t>(code.size());
          break;
        default:
          atom(n);
      }
    }
  }
  void atom(const Node& n) {
    if (n.group) {
      emit(n.kids);
      return;
    }
    code.push_back({Set, static_cast<uint32_t>(sets.size())});
    sets.push_back(n.set);
  }

  static std::unique_ptr<Program> Build(std::string_view filter, bool caseless) {
    Parsed p;
    if (!FilterParser(filter, caseless).Parse(p).empty()) return nullptr;
    auto prog = std::make_unique<Program>();
    prog->anchorStart = p.anchorStart;
    prog->anchorEnd = p.anchorEnd;
    prog->emit(p.seq);
    // Being last, it guarantees that the instruction after any Set exists.
    prog->code.push_back({Match});
    return prog;
  }

  // Tracks every position the filter can be in after each byte, all at once, instead of
  // backtracking. cur holds the positions before byte i, and next those after it.
  bool Search(std::string_view s) const {
    struct Scratch {
      std::vector<uint32_t> cur, next, stack, mark;
      uint32_t gen = 0;
    };
    thread_local Scratch sc;
    // Zero is never a current generation here, since gen is raised before the first use, so fresh
    // marks count as unvisited.
    if (sc.mark.size() < code.size()) sc.mark.assign(code.size(), 0);
    if (sc.gen > 0xfffffff0u) {
      std::fill(sc.mark.begin(), sc.mark.end(), 0);
      sc.gen = 0;
    }
    auto add = [&](std::vector<uint32_t>& list, uint32_t pc) {
      sc.stack.clear();
      sc.stack.push_back(pc);
      while (!sc.stack.empty()) {
        uint32_t p = sc.stack.back();
        sc.stack.pop_back();
        // Visits an instruction once per generation. This bounds the work per byte and ends the
        // empty loops of filters such as "(a*)*". Raising gen makes old marks stale without
        // clearing them, also those another program left on this thread.
        if (sc.mark[p] == sc.gen) continue;
        sc.mark[p] = sc.gen;
        const Instr& in = code[p];
        if (in.op == Jmp) {
          sc.stack.push_back(in.x);
        } else if (in.op == Split) {
          sc.stack.push_back(in.y);
          sc.stack.push_back(in.x);
        } else {
          list.push_back(p);
        }
      }
    };
    sc.cur.clear();
    ++sc.gen;
    add(sc.cur, 0);
    for (size_t i = 0;; ++i) {
      // Checked before a byte is consumed, so an empty match counts too. With an end anchor,
      // reaching Match earlier than the end is not enough.
      for (uint32_t p : sc.cur)
        if (code[p].op == Match && (!anchorEnd || i == s.size())) return true;
      if (i == s.size()) return false;
      unsigned char c = static_cast<unsigned char>(s[i]);
      sc.next.clear();
      ++sc.gen;
      for (uint32_t p : sc.cur)
        if (code[p].op == Set && sets[code[p].x].test(c)) add(sc.next, p + 1);
      // Starts a new attempt at every byte, so an unanchored filter is found anywhere in the URL
      // in a single pass.
      if (!anchorStart) add(sc.next, 0);
      std::swap(sc.cur, sc.next);
      // Reached only with a start anchor, when no attempt is left alive.
      if (sc.cur.empty()) return false;
    }
  }
};

struct ContentRules::Rule {
  enum Action : uint8_t { Block, BlockCookies, CSS, Ignore };
  Action action = Block;
  uint16_t types = 0;  // 0: every type
  uint8_t load = 0;    // bit 1 first-party, bit 2 third-party; 0: both
  bool caseSensitive = false;
  bool all = false;  // ".*": no matching needed
  std::string filter, literal, selector;
  // Canonical host names; a leading "*" also takes in the names below. At most one of the lists is
  // filled.
  std::vector<std::string> ifDomain, unlessDomain;
  // On the heap because a once_flag can be neither moved nor copied, while rules are moved into
  // rules_.
  struct Lazy {
    std::once_flag once;
    std::unique_ptr<Program> prog;
  };
  std::unique_ptr<Lazy> lazy = std::make_unique<Lazy>();

  const Program* program() const {
    // Many rules may never get this far, so the program is built at the first need, and once even
    // when several threads ask together.
    std::call_once(lazy->once, [this] { lazy->prog = Program::Build(filter, !caseSensitive); });
    return lazy->prog.get();
  }
};

// The numbers are positions in rules_, so sorting them gives back list order.
struct ContentRules::Index {
  std::unordered_map<uint32_t, std::vector<uint32_t>> grams;  // request rules by a piece of their literal
  std::vector<uint32_t> always;                               // request rules without a usable literal
  std::vector<uint32_t> sheet;                                // css-display-none and ignore rules, in order
};

ContentRules::ContentRules() : index_(std::make_unique<Index>()) {}
ContentRules::~ContentRules() = default;
size_t ContentRules::Size() const { return rules_.size(); }

// Decodes percent escapes, drops trailing dots, converts non-ASCII names through IDNA and
// lower-cases the rest: "EX%41MPLE.com." becomes "example.com". A change here must be mirrored in
// isCanonical, which lets callers skip this function.
std::string CanonicalHost(std::string_view host) {
  std::string h;
  h.reserve(host.size());
  bool ascii = true;
  for (size_t i = 0; i < host.size(); ++i) {
    char c = host[i];
    int hi = 0, lo = 0;
    if (c == '%' && i + 2 < host.size() && (hi = base::HexValue(host[i + 1])) >= 0 &&
        (lo = base::HexValue(host[i + 2])) >= 0) {
      // Only what a name may hold: an escaped "/" or ":" must not end it here.
      char d = static_cast<char>(hi * 16 + lo);
      // Other escapes stay as written, so "a%2Fb" only becomes "a%2fb".
      if (static_cast<unsigned char>(d) >= 0x80 || isAlnum(static_cast<unsigned char>(d)) || d == '-' || d == '.') {
        c = d;
        i += 2;
      }
    }
    // Tested after decoding, so bytes written as escapes also lead to the IDNA step.
    if (static_cast<unsigned char>(c) >= 0x80) ascii = false;
    h.push_back(c);
  }
  auto trimDots = [](std::string& s) {
    while (!s.empty() && s.back() == '.') s.pop_back();
  };
  trimDots(h);
  if (!ascii && idna() != nullptr) {
    std::string out(h.size() * 4 + 64, '\0');
    UErrorCode st = U_ZERO_ERROR;
    UIDNAInfo info = UIDNA_INFO_INITIALIZER;
    int32_t n = uidna_nameToASCII_UTF8(idna(), h.data(), static_cast<int32_t>(h.size()), out.data(),
                                       static_cast<int32_t>(out.size()), &info, &st);
    // On an error or a name that does not fit the buffer, h keeps its decoded form and is merely
    // lower-cased.
    if (U_SUCCESS(st) && info.errors == 0 && n >= 0 && static_cast<size_t>(n) <= out.size()) {
      out.resize(static_cast<size_t>(n));
      h = std::move(out);
    }
  }
  for (char& c : h) c = lowerASCII(c);
  trimDots(h);  // IDNA maps the wide full stops to "."
  return h;
}

// Returns the parser's error text, empty when the filter is accepted. Letter case does not affect
// which filters parse, so the flag passed here is of no consequence.
std::string CheckURLFilter(std::string_view filter) {
  Parsed p;
  return FilterParser(filter, true).Parse(p);
}

namespace {

// The enum values serve as bits, which readRule combines into one mask. An unknown name makes the
// whole rule unusable rather than changing what it covers.
std::optional<uint16_t> typeBit(std::string_view t) {
  static const std::pair<std::string_view, ResourceType> kTypes[] = {
      {"document", ResourceType::Document}, {"image", ResourceType::Image},
      {"style-sheet", ResourceType::StyleSheet}, {"script", ResourceType::Script},
      {"font", ResourceType::Font}, {"raw", ResourceType::Raw},
      {"svg-document", ResourceType::SVGDocument}, {"media", ResourceType::Media},
      {"popup", ResourceType::Popup}, {"ping", ResourceType::Ping},
      {"fetch", ResourceType::Fetch}, {"websocket", ResourceType::WebSocket},
      {"other", ResourceType::Other},
  };
  for (const auto& [name, bit] : kTypes)
    if (name == t) return static_cast<uint16_t>(bit);
  return std::nullopt;
}

// On failure out may already hold some entries; readRule then returns false and Compile drops the
// rule with them.
bool stringList(const base::Json& j, std::vector<std::string>& out) {
  if (!j.is_array()) return false;
  for (size_t i = 0; i < j.size(); ++i) {
    const base::Json& v = j.at(i);
    if (!v.is_string()) return false;
    out.push_back(v.get<std::string>());
  }
  return true;
}

// A member of a JSON object, or nullptr. (Lookups through at() keep the
// library's iterators, and the warnings they raise, out of the way.)
const base::Json* field(const base::Json& obj, const char* key) {
  if (!obj.is_object() || !obj.contains(key)) return nullptr;
  return &obj.at(key);
}

// One rule of the list, or false when it is not one we can use.
bool readRule(const base::Json& j, ContentRules::Rule& r, std::string& literal) {
  const base::Json* trig = field(j, "trigger");
  const base::Json* act = field(j, "action");
  if (!trig || !act || !trig->is_object() || !act->is_object()) return false;
  const base::Json* type = field(*act, "type");
  if (!type || !type->is_string()) return false;
  const std::string t = type->get<std::string>();
  if (t == "block") {
    r.action = ContentRules::Rule::Block;
  } else if (t == "block-cookies") {
    r.action = ContentRules::Rule::BlockCookies;
  } else if (t == "ignore-previous-rules") {
    r.action = ContentRules::Rule::Ignore;
  } else if (t == "css-display-none") {
    r.action = ContentRules::Rule::CSS;
    const base::Json* sel = field(*act, "selector");
    if (!sel || !sel->is_string()) return false;
    r.selector = sel->get<std::string>();
    if (!validSelector(r.selector)) return false;
  } else {
    return false;
  }

  const base::Json* filter = field(*trig, "url-filter");
  if (!filter || !filter->is_string()) return false;
  r.filter = filter->get<std::string>();
  if (const base::Json* cs = field(*trig, "url-filter-is-case-sensitive")) {
    if (!cs->is_boolean()) return false;
    r.caseSensitive = cs->get<bool>();
  }
  Parsed p;
  // Parsed now, with the same case flag program() will use, so that a bad filter counts as skipped
  // at compile time.
  if (!FilterParser(r.filter, !r.caseSensitive).Parse(p).empty()) return false;
  r.all = matchesEverything(p);
  literal = requiredLiteral(p);
  // Lower-cased, the literal is searched in the lower-cased URL: a
  // necessary condition for a case-sensitive filter too.
  r.literal = literal;

  if (const base::Json* rt = field(*trig, "resource-type")) {
    std::vector<std::string> names;
    // An empty list is refused because a mask of 0 means every type; the same holds for load-type
    // below.
    if (!stringList(*rt, names) || names.empty()) return false;
    for (const auto& n : names) {
      auto bit = typeBit(n);
      if (!bit) return false;
      r.types |= *bit;
    }
  }
  if (const base::Json* lt = field(*trig, "load-type")) {
    std::vector<std::string> names;
    if (!stringList(*lt, names) || names.empty()) return false;
    for (const auto& n : names) {
      if (n == "first-party") {
        r.load |= 1;
      } else if (n == "third-party") {
        r.load |= 2;
      } else {
        return false;
      }
    }
  }
  const base::Json* ifd = field(*trig, "if-domain");
  const base::Json* unl = field(*trig, "unless-domain");
  if (ifd && unl) return false;  // the format allows one of them
  // matches reads an empty list as no condition, so an empty "if-domain" would apply everywhere
  // instead of nowhere.
  if (ifd && (!stringList(*ifd, r.ifDomain) || r.ifDomain.empty())) return false;
  if (unl && (!stringList(*unl, r.unlessDomain) || r.unlessDomain.empty())) return false;
  for (auto* list : {&r.ifDomain, &r.unlessDomain}) {
    for (auto& d : *list) {
      bool below = !d.empty() && d[0] == '*';
      // The star is set aside while the name is converted, then put back: "*Example.COM" becomes
      // "*example.com".
      d = (below ? "*" : "") + CanonicalHost(below ? std::string_view(d).substr(1) : std::string_view(d));
    }
  }
  return true;
}

bool domainMatches(const std::vector<std::string>& list, std::string_view host) {
  if (host.empty()) return false;
  for (const std::string& d : list) {
    if (!d.empty() && d[0] == '*') {
      std::string_view base = std::string_view(d).substr(1);
      if (host == base) return true;
      if (host.size() > base.size() && host.ends_with(base) && host[host.size() - base.size() - 1] == '.') return true;
    } else if (host == d) {
      return true;
    }
  }
  return false;
}

}  // namespace

// Fails when the text is not JSON, is not a list, or has entries of which none can be used.
// Otherwise unusable entries are only counted, and an empty list gives an empty rule set.
base::Result<ContentRulesPtr> ContentRules::Compile(std::string_view name, std::string_view json) {
  auto doc = base::ParseJson(json);
  if (!doc) return tl::unexpected(base::Errorf("content rules: %w", doc.error()));
  if (!doc->is_array()) return tl::unexpected(base::Errorf("content rules: not a list of rules"));
  std::shared_ptr<ContentRules> out(new ContentRules());
  out->name_ = std::string(name);
  std::vector<std::string> literals;
  for (size_t at = 0; at < doc->size(); ++at) {
    const base::Json& j = doc->at(at);
    Rule r;
    std::string literal;
    bool ok = false;
    try {
      ok = readRule(j, r, literal);
    } catch (const std::exception&) {
      ok = false;
    }
    if (!ok) {
      ++out->skipped_;
      continue;
    }
    // rules_ and literals grow together, so one position serves both in the passes below.
    out->rules_.push_back(std::move(r));
    literals.push_back(std::move(literal));
  }
  if (out->rules_.empty() && out->skipped_ > 0)
    return tl::unexpected(base::Errorf("content rules: none of %d rules can be used", out->skipped_));

  // Each request rule is filed under the rarest four-byte piece of its
  // literal, so a URL meets only the rules it could match.
  Index& ix = *out->index_;
  std::unordered_map<uint32_t, uint32_t> freq;
  for (size_t i = 0; i < out->rules_.size(); ++i) {
    const Rule& r = out->rules_[i];
    if (r.action == Rule::CSS || literals[i].size() < 4) continue;
    // Counts over all request rules first, since the rarest piece can be chosen only when the
    // totals are known.
    for (size_t k = 0; k + 4 <= literals[i].size(); ++k) ++freq[gramAt(literals[i].data() + k)];
  }
  for (uint32_t i = 0; i < out->rules_.size(); ++i) {
    const Rule& r = out->rules_[i];
    // An ignore rule is filed here and among the request rules too, because it cancels earlier
    // rules in both queries.
    if (r.action == Rule::CSS || r.action == Rule::Ignore) ix.sheet.push_back(i);
    if (r.action == Rule::CSS) continue;
    const std::string& lit = literals[i];
    // Too short to hold a four-byte piece, so the rule has to be a candidate for every URL.
    if (lit.size() < 4) {
      ix.always.push_back(i);
      continue;
    }
    // With the literals "/ads/a" and "/ads/b", the pieces "/ads" and "ads/" count 2 and "ds/a"
    // counts 1, so the first rule goes under "ds/a". Ties keep the earliest piece.
    uint32_t best = gramAt(lit.data());
    uint32_t bestCount = freq[best];
    for (size_t k = 1; k + 4 <= lit.size(); ++k) {
      uint32_t g = gramAt(lit.data() + k);
      if (uint32_t c = freq[g]; c < bestCount) {
        best = g;
        bestCount = c;
      }
    }
    ix.grams[best].push_back(i);
  }
  return ContentRulesPtr(std::move(out));
}

// Goes from cheap to costly: masks, domains, a plain text search, and the program last. low must
// be req.url lower-cased; the program itself reads req.url with its case kept, as a case-sensitive
// filter needs.
bool ContentRules::matches(const Rule& r, const ContentRequest& req, std::string_view low) const {
  if (r.types != 0 && (r.types & static_cast<uint16_t>(req.type)) == 0) return false;
  // A third-party rule has load 2, and a first-party request tests 2 & 1, which is 0, so the rule
  // does not apply.
  if (r.load != 0 && (r.load & (req.thirdParty ? 2 : 1)) == 0) return false;
  if (!r.ifDomain.empty() && !domainMatches(r.ifDomain, req.documentHost)) return false;
  if (!r.unlessDomain.empty() && domainMatches(r.unlessDomain, req.documentHost)) return false;
  if (r.all) return true;
  if (!r.literal.empty() && low.find(r.literal) == std::string_view::npos) return false;
  const Program* p = r.program();
  return p && p->Search(req.url);
}

ContentDecision ContentRules::Match(const ContentRequest& in) const {
  // Reused by later calls on the same thread to save allocations. req holds views into canon and
  // docHost, so they must not change before the loop over the candidates ends.
  thread_local std::string canon, docHost, low;
  thread_local std::vector<uint32_t> candidates;
  ContentRequest req = in;
  req.url = canonicalURL(in.url, canon);
  if (!isCanonical(in.documentHost)) {
    docHost = CanonicalHost(in.documentHost);
    req.documentHost = docHost;
  }
  low.assign(req.url);
  for (char& c : low) c = lowerASCII(c);
  candidates.clear();
  const Index& ix = *index_;
  if (!ix.grams.empty()) {
    // Looks up each four-byte window of the URL. Written as k + 4 because size() - 4 would wrap
    // around for shorter URLs.
    for (size_t k = 0; k + 4 <= low.size(); ++k) {
      auto it = ix.grams.find(gramAt(low.data() + k));
      if (it != ix.grams.end()) candidates.insert(candidates.end(), it->second.begin(), it->second.end());
    }
  }
  candidates.insert(candidates.end(), ix.always.begin(), ix.always.end());
  // Rules arrive in the order of the URL's pieces, and twice when a piece repeats. Sorting
  // restores list order, which ignore rules depend on.
  std::sort(candidates.begin(), candidates.end());
  candidates.erase(std::unique(candidates.begin(), candidates.end()), candidates.end());

  ContentDecision d;
  // A block does not end the loop, as a later ignore rule can still undo it. If block, ignore and
  // block-cookies rules match in that order, only blockCookies is set.
  for (uint32_t i : candidates) {
    const Rule& r = rules_[i];
    if (!matches(r, req, low)) continue;
    switch (r.action) {
      case Rule::Ignore:
        d = {};
        break;
      case Rule::Block:
        d.block = true;
        break;
      case Rule::BlockCookies:
        d.blockCookies = true;
        break;
      // Compile keeps these rules out of the candidates; they take effect through StyleSheet.
      case Rule::CSS:
        break;
    }
  }
  return d;
}

// Tests the rules as if for a first-party load of the document itself, so a rule limited to images
// or to third-party loads adds no selector. The result is empty when nothing is to be hidden.
std::string ContentRules::StyleSheet(std::string_view documentURL, std::string_view documentHost) const {
  std::string canon;
  const std::string docHost = CanonicalHost(documentHost);
  ContentRequest req{canonicalURL(documentURL, canon), docHost, ResourceType::Document, false};
  std::string low = lowered(req.url);
  std::vector<uint32_t> hits;
  for (uint32_t i : index_->sheet) {
    const Rule& r = rules_[i];
    if (!matches(r, req, low)) continue;
    if (r.action == Rule::Ignore) {
      // Drops the selectors gathered so far; rules later in the list can still add theirs.
      hits.clear();
    } else {
      hits.push_back(i);
    }
  }
  std::string css;
  for (uint32_t i : hits) {
    // Each selector gets a block of its own, because CSS discards a whole rule when one selector
    // in its list is invalid.
    css += rules_[i].selector;
    css += "{display:none!important}\n";
  }
  return css;
}

}  // namespace ostrel::ui
