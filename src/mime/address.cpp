/*
 * Reads address text into Address records and prints them for headers, people, edit fields and
 * JSON. ParseAddressList gives the whole text to Parser, which walks it with one cursor and backs
 * up when a form does not fit. If Parser refuses the text, splitAddressList cuts it and
 * parseAddress reads each piece, strictly and then by looking for angle brackets. On both paths
 * validEmail decides which results stay and cleanName finishes the names. Printing shares the
 * dot-atom and quoted-string tests with reading, so a local part that Parser left in quotes is not
 * quoted twice.
 */
#include "mime/address.h"

#include <algorithm>

#include "base/format.h"
#include "base/strings.h"
#include "mime/charset.h"
#include "mime/words.h"

namespace ostrel::mime {
namespace {

// The dot is not in the set. isAtext() adds it on request, so an atom can stop at each dot.
constexpr bool atextByte(unsigned char c) {
  if (c >= 0x80) return true;  // UTF-8 atoms (RFC 6532)
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
  switch (c) {
    case '!': case '#': case '$': case '%': case '&': case '\'': case '*': case '+': case '-':
    case '/': case '=': case '?': case '^': case '_': case '`': case '{': case '|': case '}': case '~':
      return true;
    default:
      return false;
  }
}

// By byte, as every character of a long list goes through it.
struct AtextTable {
  bool atext[256] = {};
  constexpr AtextTable() {
    for (int c = 0; c < 256; ++c) atext[c] = atextByte(static_cast<unsigned char>(c));
  }
};
// Built at compile time, so the order of static initialisation does not matter to its users.
constexpr AtextTable kAtext;

// c has to be unsigned: a UTF-8 byte held in a signed char would index before the table.
bool isAtext(unsigned char c, bool dot) { return kAtext.atext[c] || (dot && c == '.'); }

bool isDotAtom(std::string_view s) {
  // Refusing a final dot also keeps s[i + 1] below in bounds, since a dot met in the loop then has
  // a byte after it.
  if (s.empty() || s.front() == '.' || s.back() == '.') return false;
  for (size_t i = 0; i < s.size(); ++i) {
    auto c = static_cast<unsigned char>(s[i]);
    if (!isAtext(c, true)) return false;
    if (c == '.' && s[i + 1] == '.') return false;
  }
  return true;
}

std::string quoteString(std::string_view s) {
  std::string out = "\"";
  for (char c : s) {
    // Other bytes pass unchanged, line breaks included; String() tests Name for them before it
    // quotes.
    if (c == '"' || c == '\\') out.push_back('\\');
    out.push_back(c);
  }
  out.push_back('"');
  return out;
}

// What an address may hold outside quotes for validEmail.
bool plainLocal(std::string_view s) {
  for (char c : s) {
    switch (c) {
      case ' ': case '\t': case '\r': case '\n': case '<': case '>': case ',': case ';': case '"':
        return false;
      default:
        break;
    }
  }
  return true;
}

// One well-formed quoted string: quotes at both ends and nowhere else but
// after a backslash, and no line break or other control byte.
bool quotedLocal(std::string_view s) {
  // Three bytes mean at least one character between the quotes, so a bare pair of quotes is
  // refused.
  if (s.size() < 3 || s.front() != '"' || s.back() != '"') return false;
  for (size_t i = 1; i + 1 < s.size(); ++i) {
    auto c = static_cast<unsigned char>(s[i]);
    if (c == '\\') {
      if (i + 2 >= s.size()) return false;  // the closing quote is escaped
      c = static_cast<unsigned char>(s[++i]);
    } else if (c == '"') {
      return false;
    }
    // An escaped byte is tested too, since it has replaced c above: a backslash does not let a
    // line break through.
    if ((c < 0x20 && c != '\t') || c == 0x7F) return false;
  }
  return true;
}

// Recursive descent over RFC 5322 with the obsolete forms real mail uses.
class Parser {
 public:
  explicit Parser(std::string_view s) : s_(s) {}

  // Each address or group must be followed by a comma or the end. A refusal discards what was read
  // so far, while a text of only blanks and commas gives an empty list, not a failure.
  std::optional<std::vector<Address>> addressList() {
    std::vector<Address> out;
    for (;;) {
      skipCFWS();
      if (atEnd()) break;
      if (peek() == ',') {  // obs-addr-list: empty elements
        ++pos_;
        continue;
      }
      if (!address(out)) return std::nullopt;
      if (out.size() == 1) reserveFor(out);
      skipCFWS();
      if (atEnd()) break;
      if (peek() != ',') return std::nullopt;
      ++pos_;
    }
    return out;
  }

  // Once a list has begun to read well, room for as many addresses as "@"s
  // remain (within a bound), so that a list of thousands is not moved again
  // and again as it grows.
  void reserveFor(std::vector<Address>& out) const {
    constexpr size_t kMaxReserve = 1 << 16;
    size_t ats = static_cast<size_t>(std::count(s_.begin() + static_cast<std::ptrdiff_t>(pos_), s_.end(), '@'));
    // In "a@x, b@x, c@x" the cursor is past the first address, two "@" are left and 3 places are
    // reserved. This is only an estimate, as an "@" in a quoted name or a comment counts too.
    out.reserve(1 + std::min(ats, kMaxReserve));
  }

  std::optional<Address> singleMailbox() {
    auto a = mailbox();
    if (!a) return std::nullopt;
    skipCFWS();
    if (!atEnd()) return std::nullopt;
    return a;
  }

 private:
  bool atEnd() const { return pos_ >= s_.size(); }
  // Has no bounds check, so the caller must test atEnd() first.
  char peek() const { return s_[pos_]; }

  // Skips blanks, folds and comments; comment texts are kept for names.
  bool skipCFWS() {
    for (;;) {
      while (!atEnd() && (peek() == ' ' || peek() == '\t' || peek() == '\r' || peek() == '\n')) ++pos_;
      if (atEnd() || peek() != '(') return true;
      // An unclosed comment leaves the cursor at the end and failed_ set. A caller that ignores
      // the result sees only the end of the text, so failed_ tells the two cases apart.
      if (!comment()) return false;
    }
  }

  // Must be called with the cursor on "(": depth is then 1 after the first byte and --depth cannot
  // wrap below zero. Inner parentheses stay in the text, so "(a (b) c)" is kept as "a (b) c".
  bool comment() {
    size_t depth = 0;
    std::string text;
    while (!atEnd()) {
      char c = s_[pos_++];
      if (c == '\\' && !atEnd()) {
        text.push_back(s_[pos_++]);
        continue;
      }
      if (c == '(') {
        if (depth > 0) text.push_back(c);
        ++depth;
        continue;
      }
      if (c == ')') {
        --depth;
        if (depth == 0) {
          comments_.push_back(std::string(base::TrimSpace(text)));
          return true;
        }
        text.push_back(c);
        continue;
      }
      text.push_back(c);
    }
    failed_ = true;  // unclosed comment
    return false;
  }

  // Returns a view into s_, not a copy. An empty run is a failure, which is how a leading or
  // doubled dot gets refused in local parts and domains.
  std::optional<std::string_view> atom(bool dot) {
    size_t start = pos_;
    while (!atEnd() && isAtext(static_cast<unsigned char>(peek()), dot)) ++pos_;
    if (pos_ == start) return std::nullopt;
    return s_.substr(start, pos_ - start);
  }

  // On failure the cursor stays where it stopped; mailbox() and address() put it back before they
  // try another form.
  std::optional<std::string> quotedString() {
    if (atEnd() || peek() != '"') return std::nullopt;
    ++pos_;
    std::string out;
    while (!atEnd()) {
      char c = s_[pos_++];
      if (c == '"') return out;
      if (c == '\\') {
        if (atEnd()) return std::nullopt;
        out.push_back(s_[pos_++]);
        continue;
      }
      // Only CR and LF go. The blank that begins the next line stays and keeps the words apart.
      if (c == '\r' || c == '\n') continue;  // unfold
      out.push_back(c);
    }
    return std::nullopt;
  }

  // dot-atom / quoted-string / words joined by dots (obs-local-part). No
  // blanks outside quotes: "ana @example.com" is a typo, not an address. A
  // local part that is one quoted string stays quoted when its text needs it
  // ("John Smith"@example.com); otherwise the quotes go, as they change
  // nothing. Without quotes the local part is the source text as it stands,
  // and *rebuilt stays false; else it is written to *out.
  bool localPart(std::string* out, bool* rebuilt) {
    size_t start = pos_;
    bool quotedOnly = true;
    *rebuilt = false;
    for (int words = 0;; ++words) {
      if (atEnd()) return false;
      bool quoted = peek() == '"';
      if (quoted) {
        // The first quoted word ends the copy-free reading: the source text so far is copied, and
        // later words and dots are appended. a."b".c@x gives a.b.c@x.
        if (!*rebuilt) out->assign(s_.substr(start, pos_ - start));
        *rebuilt = true;
        auto w = quotedString();
        if (!w) return false;
        out->append(*w);
      } else {
        size_t from = pos_;
        if (!atom(false)) return false;
        if (*rebuilt) out->append(s_.substr(from, pos_ - from));
      }
      quotedOnly = quotedOnly && quoted && words == 0;
      if (!atEnd() && peek() == '.') {
        ++pos_;
        if (*rebuilt) out->push_back('.');
        quotedOnly = false;
        continue;
      }
      // "john" loses its quotes, while "John Smith" gets them back because of its blank. An empty
      // quoted string stays empty, and addrSpec() refuses it.
      if (quotedOnly && !out->empty() && !isDotAtom(*out)) *out = quoteString(*out);
      return true;
    }
  }

  // A domain is always the source text as it stands: dotted atoms or a
  // domain literal.
  bool domain() {
    if (atEnd()) return false;
    if (peek() == '[') {
      ++pos_;
      while (!atEnd() && peek() != ']') {
        char c = peek();
        // The literal is kept as source text, so these bytes are refused rather than skipped.
        if (c == '[' || c == '\\' || c == ' ' || c == '\t' || c == '\r' || c == '\n') return false;
        ++pos_;
      }
      if (atEnd()) return false;
      ++pos_;
      return true;
    }
    for (;;) {
      // Each label needs at least one byte, so "a..b" and a trailing dot fail here.
      if (!atom(false)) return false;
      if (atEnd() || peek() != '.') return true;
      ++pos_;
    }
  }

  std::optional<std::string> addrSpec() {
    skipCFWS();
    size_t start = pos_;
    std::string local;
    bool rebuilt = false;
    if (!localPart(&local, &rebuilt)) return std::nullopt;
    size_t at = pos_;
    // The "@" must follow at once; no blank or comment is skipped. The local part is in local when
    // rebuilt, else between start and at, so each case has its own test for emptiness.
    if ((rebuilt ? local.empty() : at == start) || atEnd() || peek() != '@') return std::nullopt;
    ++pos_;
    if (!domain()) return std::nullopt;
    if (!rebuilt) return std::string(s_.substr(start, pos_ - start));
    local.append(s_.substr(at, pos_ - at));
    return local;
  }

  // "<" [obs-route] addr-spec ">"
  std::optional<std::string> angleAddr() {
    skipCFWS();
    if (atEnd() || peek() != '<') return std::nullopt;
    ++pos_;
    skipCFWS();
    if (!atEnd() && peek() == '@') {  // obs-route: @a,@b:
      // The route's domains are checked and then dropped: <@a,@b:c@d> gives c@d. A route without
      // its colon fails.
      while (!atEnd() && peek() != ':') {
        if (peek() == '@') {
          ++pos_;
          skipCFWS();
          if (!domain()) return std::nullopt;
        } else if (peek() == ',') {
          ++pos_;
        } else {
          return std::nullopt;
        }
        skipCFWS();
      }
      if (atEnd()) return std::nullopt;
      ++pos_;
    }
    auto spec = addrSpec();
    if (!spec) return std::nullopt;
    skipCFWS();
    if (atEnd() || peek() != '>') return std::nullopt;
    ++pos_;
    return spec;
  }

  // A display name: words (atoms, quoted strings, obs-phrase dots), joined
  // by one blank where the source separates them.
  std::optional<std::string> phrase() {
    std::string out;
    bool any = false;
    for (;;) {
      size_t before = pos_;
      skipCFWS();
      if (failed_) return std::nullopt;
      if (atEnd()) break;
      bool spaced = pos_ != before;
      char c = peek();
      // Owns the bytes that w views, so it must live until w has been appended.
      std::optional<std::string> quoted;
      std::string_view w;
      if (c == '"') {
        quoted = quotedString();
        if (!quoted) return std::nullopt;
        w = *quoted;
      } else if (c == '.' && any) {
        // A dot counts only after a first word. In "John Q. Public" no blank precedes it, so it
        // joins the "Q", and the next word is set off by a blank again.
        ++pos_;
        w = ".";
      } else {
        auto a = atom(false);
        // A byte such as "<", ":" or "@" ends the phrase, and the cursor stays on it for the
        // caller to judge.
        if (!a) break;
        w = *a;
      }
      if (any && spaced) out.push_back(' ');
      out += w;
      any = true;
    }
    if (!any) return std::nullopt;
    return out;
  }

  // Tries a bare address first, then a name with angle brackets. In "Ana Lee <a@x>" addrSpec()
  // reads "Ana", meets a blank instead of "@" and fails, so the cursor returns to start and
  // phrase() reads the name.
  std::optional<Address> mailbox() {
    size_t start = pos_;
    comments_.clear();
    skipCFWS();
    if (failed_) return std::nullopt;
    if (!atEnd() && peek() != '<') {
      // Drops the comments ahead of the address, so "(x) a@x (Ana)" gets the name "Ana".
      comments_.clear();
      if (auto spec = addrSpec()) {
        skipCFWS();
        // Without this look-ahead the first address of "a@x <b@x>" would be taken. The ";" closes
        // a group after its last member.
        if (!failed_ && (atEnd() || peek() == ',' || peek() == ';')) {
          Address a;
          a.Email = std::move(*spec);
          if (!comments_.empty()) a.Name = base::Join(comments_, " ");
          return a;
        }
      }
      pos_ = start;
    }
    failed_ = false;
    std::string name;
    skipCFWS();
    if (!atEnd() && peek() != '<') {
      auto p = phrase();
      if (!p) return std::nullopt;
      name = std::move(*p);
    }
    auto spec = angleAddr();
    if (!spec) return std::nullopt;
    return Address{std::move(name), std::move(*spec)};
  }

  // Members go straight into out, so a failed group may leave some there; addressList() then
  // discards the list. The group name is read only to get past it, and an empty group such as
  // "list:;" succeeds and adds nothing.
  bool address(std::vector<Address>& out) {
    size_t start = pos_;
    if (auto m = mailbox()) {
      out.push_back(std::move(*m));
      return true;
    }
    pos_ = start;
    failed_ = false;
    // group: display-name ":" [members] ";"
    auto name = phrase();
    if (!name) return false;
    skipCFWS();
    if (atEnd() || peek() != ':') return false;
    ++pos_;
    for (;;) {
      skipCFWS();
      if (failed_ || atEnd()) return false;
      if (peek() == ';') {
        ++pos_;
        return true;
      }
      if (peek() == ',') {
        ++pos_;
        continue;
      }
      auto m = mailbox();
      if (!m) return false;
      out.push_back(std::move(*m));
      skipCFWS();
      if (atEnd()) return false;
      if (peek() == ',') ++pos_;
      else if (peek() != ';') return false;
    }
  }

  // Only a view: the text must outlive the parser. The addresses handed out own their strings.
  std::string_view s_;
  size_t pos_ = 0;
  // Set by an unclosed comment and kept until mailbox() or address() clears it for another try.
  bool failed_ = false;
  std::vector<std::string> comments_;
};

// quotes is a set of characters. Each end is stripped on its own, so the two need not match.
std::string trimQuotes(std::string_view s, std::string_view quotes) {
  while (!s.empty() && quotes.find(s.front()) != std::string_view::npos) s.remove_prefix(1);
  while (!s.empty() && quotes.find(s.back()) != std::string_view::npos) s.remove_suffix(1);
  return std::string(s);
}

template <class J>
void toJSON(J& j, const Address& a) {
  j = J::object();
  j["name"] = a.Name;
  j["email"] = a.Email;
}

template <class J>
void fromJSON(const J& j, Address& a) {
  // A missing key and a value that is not a string both read as empty; contains() comes first so
  // that only a present key is looked up.
  a.Name = j.contains("name") && j["name"].is_string() ? j["name"].template get<std::string>() : "";
  a.Email = j.contains("email") && j["email"].is_string() ? j["email"].template get<std::string>() : "";
}

}  // namespace

std::string Address::String() const {
  if (Name.empty()) return Email;
  std::string addr;
  // The last "@" is the separator, as a quoted local part may hold one itself.
  size_t at = Email.rfind('@');
  std::string_view local = at == std::string::npos ? std::string_view(Email) : std::string_view(Email).substr(0, at);
  addr = "<" + (isDotAtom(local) || quotedLocal(local) ? std::string(local) : quoteString(local)) +
         (at == std::string::npos ? "" : Email.substr(at)) + ">";
  bool printable = true;
  for (char ch : Name) {
    auto c = static_cast<unsigned char>(ch);
    // A tab may stay in a quoted string. Any other control byte, DEL or non-ASCII byte sends the
    // whole name to EncodeWords.
    if (c >= 0x7F || (c < 0x20 && c != '\t')) {
      printable = false;
      break;
    }
  }
  if (printable) return quoteString(Name) + " " + addr;
  // RFC 2047 5(3): these may not stand in a Q word of a phrase
  bool special = Name.find_first_of("\"#$%&'(),.:;<>@[]^`{|}~") != std::string::npos;
  return EncodeWords(Name, special ? WordEncoding::B : WordEncoding::Q) + " " + addr;
}

std::string Address::Display() const { return Name.empty() ? Email : Name; }

std::string Address::Human() const {
  if (Name.empty() || Name == Email) return Email;
  return Name + " <" + Email + ">";
}

std::string Address::Editable() const {
  if (Name.empty() || Name == Email) return Email;
  if (Name.find_first_of("()<>[]:;@\\,.\"") != std::string::npos) return quoteString(Name) + " <" + Email + ">";
  return Name + " <" + Email + ">";
}

void to_json(base::Json& j, const Address& a) { toJSON(j, a); }
void to_json(base::OrderedJson& j, const Address& a) { toJSON(j, a); }
void from_json(const base::Json& j, Address& a) { fromJSON(j, a); }
void from_json(const base::OrderedJson& j, Address& a) { fromJSON(j, a); }

std::string AddressListJSON(const std::vector<Address>& list) {
  base::OrderedJson arr = base::OrderedJson::array();
  for (const auto& a : list) arr.push_back(a);
  return base::Dump(arr);
}

base::Result<std::vector<Address>> ParseAddressListJSON(std::string_view text) {
  auto j = base::ParseOrderedJson(text);
  if (!j) return base::Fail(base::Errorf("mime: address list: %w", j.error()));
  if (!j->is_array()) return base::Fail(base::Errorf("mime: address list: not an array"));
  std::vector<Address> out;
  for (const auto& item : *j) {
    // One such entry fails the whole list, but an object without the keys becomes an Address with
    // empty fields. validEmail is not applied here.
    if (!item.is_object()) return base::Fail(base::Errorf("mime: address list: entry is not an object"));
    out.push_back(item.get<Address>());
  }
  return out;
}

bool validEmail(std::string_view s) {
  size_t at = s.rfind('@');
  if (at == std::string_view::npos || at == 0 || at + 1 == s.size()) return false;
  std::string_view local = s.substr(0, at);
  // The domain gets only the plain test. "a@b"@x passes as its local part is one quoted string;
  // "a"b@x fails both tests.
  return plainLocal(s.substr(at + 1)) && (plainLocal(local) || quotedLocal(local));
}

std::optional<std::vector<Address>> parseAddressListStrict(std::string_view text) {
  return Parser(text).addressList();
}

std::optional<Address> parseMailboxStrict(std::string_view text) { return Parser(text).singleMailbox(); }

std::string cleanName(std::string_view name, std::string_view email) {
  std::string n(base::TrimSpace(DecodeWords(name)));
  // The size test keeps a lone apostrophe from counting as both ends. Decoding comes first, so
  // quotes from inside an encoded word go as well.
  if (n.size() > 1 && n.front() == '\'' && n.back() == '\'') n = std::string(base::TrimSpace(n.substr(1, n.size() - 2)));
  if (n == email) n.clear();
  return n;
}

std::vector<std::string> splitAddressList(std::string_view text) {
  std::vector<std::string> out;
  std::string cur;
  bool quoted = false, escaped = false;
  int comment = 0, angle = 0;
  auto push = [&] {
    std::string_view t = base::TrimSpace(cur);
    if (!t.empty()) out.emplace_back(t);
    cur.clear();
  };
  for (size_t i = 0; i < text.size();) {
    size_t n = static_cast<unsigned char>(text[i]) < 0x80 ? 1 : base::DecodeRune(text, i).len;
    std::string_view ch = text.substr(i, n);
    i += n;
    // A multi-byte character leaves c as NUL, which matches no delimiter, and is appended whole.
    char c = n == 1 ? ch[0] : '\0';
    if (escaped) {
      escaped = false;
      cur.append(ch);
      continue;
    }
    // The backslash stays in the piece, because the strict parser does the unescaping when it
    // reads the piece.
    if (c == '\\' && (quoted || comment > 0)) {
      escaped = true;
      cur.append(ch);
      continue;
    }
    if (c == '"' && comment == 0) {
      quoted = !quoted;
    } else if (!quoted) {
      if (c == '(') {
        ++comment;
      } else if (c == ')' && comment > 0) {
        --comment;
      } else if (comment == 0 && c == '<') {
        ++angle;
      } else if (comment == 0 && c == '>' && angle > 0) {
        --angle;
      } else if (comment == 0 && angle == 0 && (c == ',' || c == ';')) {
        push();
        continue;
      } else if (comment == 0 && angle == 0 && c == ':') {
        // "Team: a@x, b@x;" loses "Team" and gives two pieces. When cur already holds "@" or "<",
        // the colon stays as text.
        if (cur.find('@') == std::string::npos && cur.find('<') == std::string::npos) {
          cur.clear();
          continue;
        }
      }
    }
    cur.append(ch);
  }
  push();
  return out;
}

std::optional<Address> parseAddress(std::string_view piece) {
  if (auto a = parseMailboxStrict(piece); a && validEmail(a->Email)) {
    return Address{cleanName(validUTF8(a->Name), a->Email), a->Email};
  }
  std::string email, name;
  // Taking the last "<" lets the name hold earlier ones. Text after the ">" is ignored.
  size_t lt = piece.rfind('<');
  if (lt == std::string_view::npos) {
    email = trimQuotes(base::TrimSpace(piece), "\"'");
  } else {
    size_t gt = piece.find('>', lt);
    if (gt == std::string_view::npos) return std::nullopt;
    email = std::string(base::TrimSpace(piece.substr(lt + 1, gt - lt - 1)));
    name = DecodeWords(trimQuotes(base::TrimSpace(piece.substr(0, lt)), "\""));
  }
  // Needed for <mailto:a@x>, as splitAddressList() keeps a colon inside angle brackets. The prefix
  // is 7 bytes long and matches in lower case only.
  if (email.rfind("mailto:", 0) == 0) email.erase(0, 7);
  if (!validEmail(email)) return std::nullopt;
  // Must run before email is moved into the result.
  std::string clean = cleanName(name, email);
  return Address{std::move(clean), std::move(email)};
}

std::vector<Address> ParseAddressList(std::string_view text) {
  std::vector<Address> out;
  if (auto strict = parseAddressListStrict(text)) {
    // kept in place: a list of thousands is not moved a second time
    size_t kept = 0;
    for (auto& a : *strict) {
      // Dropping an entry does not start the lenient reading, which is used only when the strict
      // parser refuses the text.
      if (!validEmail(a.Email)) continue;
      if (!a.Name.empty()) a.Name = cleanName(validUTF8(a.Name), a.Email);
      // With three entries and the second dropped, the third moves to index 1 and the list is cut
      // to 2. The test avoids moving an entry onto itself.
      if (&a != &(*strict)[kept]) (*strict)[kept] = std::move(a);
      ++kept;
    }
    strict->resize(kept);
    // *strict is an lvalue, so a plain return would copy the vector.
    return std::move(*strict);
  }
  for (const auto& piece : splitAddressList(text)) {
    if (auto a = parseAddress(piece)) out.push_back(std::move(*a));
  }
  return out;
}

}  // namespace ostrel::mime
