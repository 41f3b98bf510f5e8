/*
 * Reads message identifiers out of header text, strictly by grammar or leniently by scanning. The
 * strict functions share a cursor over the text: each identifier is matched from its opening to
 * its closing bracket, and the first mismatch fails the whole call. The lenient function has no
 * failure result; it tries bracketed text first and falls back to loose words holding an "@" only
 * when no brackets matched.
 */
#include "base/msgid.h"

#include "base/cfws.h"
#include "base/format.h"

namespace ostrel::base {
namespace {

bool isAtext(unsigned char c) {
  // The parameter is unsigned so that bytes of UTF-8 text compare as 0x80 and above even where
  // char is signed.
  if (c >= 0x80) return true;
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
  switch (c) {
    case '!': case '#': case '$': case '%': case '&': case '\'': case '*': case '+': case '-':
    case '/': case '=': case '?': case '^': case '_': case '`': case '{': case '|': case '}': case '~':
      return true;
    default:
      return false;
  }
}

bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

struct Scanner {
  std::string_view s;
  size_t pos = 0;

  bool atEnd() const { return pos >= s.size(); }

  bool skipCFWS() { return SkipCFWS(s, pos); }

  bool dotAtom(std::string& out) {
    size_t start = pos;
    // True at the start and after each dot, where atom text must follow. This refuses ".a", "a."
    // and "a..b".
    bool needAtext = true;
    while (!atEnd()) {
      auto c = static_cast<unsigned char>(s[pos]);
      if (isAtext(c)) {
        needAtext = false;
      } else if (c == '.' && !needAtext) {
        needAtext = true;
      } else {
        break;
      }
      ++pos;
    }
    if (pos == start || needAtext) return false;
    out.append(s.substr(start, pos - start));
    return true;
  }

  // Starts on the opening quote. The quotes and backslashes are kept in out, so the identifier
  // stays as it was written.
  bool quoted(std::string& out) {
    size_t start = pos++;
    while (!atEnd()) {
      char c = s[pos++];
      if (c == '"') {
        out.append(s.substr(start, pos - start));
        return true;
      }
      if (c == '\\') {
        // A backslash takes the next character with it, so an escaped quote does not end the
        // string.
        if (atEnd()) return false;
        ++pos;
      } else if (c == '\r' || c == '\n') {
        return false;
      }
    }
    return false;
  }

  // Starts on the opening bracket and keeps both brackets in out.
  bool literal(std::string& out) {
    size_t start = pos++;
    while (!atEnd()) {
      char c = s[pos++];
      if (c == ']') {
        out.append(s.substr(start, pos - start));
        return true;
      }
      if (c == '[' || c == '\\' || isBlank(c)) return false;
    }
    return false;
  }

  // "<" id-left "@" id-right ">", without surrounding CFWS.
  bool msgID(std::string& out) {
    if (atEnd() || s[pos] != '<') return false;
    ++pos;
    // Collected apart from out, which therefore stays untouched when a later part fails.
    std::string id;
    if (atEnd()) return false;
    if (s[pos] == '"' ? !quoted(id) : !dotAtom(id)) return false;
    if (atEnd() || s[pos] != '@') return false;
    ++pos;
    id.push_back('@');
    if (atEnd()) return false;
    if (s[pos] == '[' ? !literal(id) : !dotAtom(id)) return false;
    if (atEnd() || s[pos] != '>') return false;
    ++pos;
    out = std::move(id);
    return true;
  }
};

}  // namespace

Result<std::string> ParseMsgID(std::string_view text) {
  Scanner sc{text};
  std::string id;
  if (!sc.skipCFWS() || !sc.msgID(id) || !sc.skipCFWS() || !sc.atEnd()) {
    return Fail(Errorf("invalid message id %q", text));
  }
  return id;
}

Result<std::vector<std::string>> ParseMsgIDList(std::string_view text) {
  Scanner sc{text};
  std::vector<std::string> ids;
  for (;;) {
    if (!sc.skipCFWS()) return Fail(Errorf("invalid message id list %q", text));
    // Reached before any identifier when the text is blank, which gives an empty list.
    if (sc.atEnd()) return ids;
    std::string id;
    if (!sc.msgID(id)) return Fail(Errorf("invalid message id list %q", text));
    ids.push_back(std::move(id));
  }
}

std::vector<std::string> FindMsgIDs(std::string_view text) {
  std::vector<std::string> ids;
  // the matches of <([^<>\s]+)>, leftmost first
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '<') continue;
    size_t j = i + 1;
    while (j < text.size() && text[j] != '<' && text[j] != '>' && !isBlank(text[j]) && text[j] != '\f') ++j;
    if (j > i + 1 && j < text.size() && text[j] == '>') {
      ids.emplace_back(text.substr(i + 1, j - i - 1));
      // Goes on after the closing bracket. After a failed match i stays put, so in "<a <b@c>" the
      // second "<" still gets its turn.
      i = j;
    }
  }
  if (!ids.empty()) return ids;
  size_t start = 0;
  // Takes the text from start up to end. "<a@b, c@d>" has no bracketed match because of the blank,
  // and yields a@b and c@d here.
  auto piece = [&](size_t end) {
    std::string_view p = text.substr(start, end - start);
    while (!p.empty() && (p.front() == '<' || p.front() == '>')) p.remove_prefix(1);
    while (!p.empty() && (p.back() == '<' || p.back() == '>')) p.remove_suffix(1);
    if (p.find('@') != std::string_view::npos) ids.emplace_back(p);
  };
  for (size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c == ',' || isBlank(c) || c == '\f' || c == '\v') {
      piece(i);
      start = i + 1;
    }
  }
  piece(text.size());
  return ids;
}

}  // namespace ostrel::base
