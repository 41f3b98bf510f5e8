/*
 * Turns .env text into key and value pairs in file order, then copies into the process environment
 * those it lacks. The parser is one forward scan whose index and line counter are shared by its
 * helpers and by each form of value. The loader reads and parses the whole file before it touches
 * the environment, so a syntax error on the last line still changes nothing. Repeated keys pass
 * through the parser and are settled by the loader.
 */
#include "base/dotenv.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <set>

#include "base/format.h"

namespace ostrel::base {

namespace {

bool keyByte(char c, bool first) {
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' || c == '.') return true;
  return !first && c >= '0' && c <= '9';
}

// Counting the carriage return as a blank lets files with CRLF line ends parse: it is trimmed off
// unquoted values and skipped after quoted ones.
bool blank(char c) { return c == ' ' || c == '\t' || c == '\r'; }

constexpr size_t kMaxEnvFile = 1 << 20;

}  // namespace

Result<std::vector<std::pair<std::string, std::string>>> ParseEnv(std::string_view text) {
  std::vector<std::pair<std::string, std::string>> out;
  size_t i = 0;
  int line = 1;
  auto skipBlanks = [&] {
    while (i < text.size() && blank(text[i])) ++i;
  };
  auto toEol = [&] {
    while (i < text.size() && text[i] != '\n') ++i;
  };
  while (i < text.size()) {
    skipBlanks();
    if (i >= text.size()) break;
    if (text[i] == '\n') {
      ++i;
      ++line;
      continue;
    }
    if (text[i] == '#') {
      toEol();
      continue;
    }
    // A quoted value can span lines, so errors about the entry name the line it began on, not the
    // moving counter.
    int startLine = line;
    // The blank after the word is required, so "export=1" still defines a variable called export.
    if (text.substr(i, 7) == "export " || text.substr(i, 7) == "export\t") {
      i += 7;
      skipBlanks();
    }
    size_t k = i;
    while (i < text.size() && keyByte(text[i], i == k)) ++i;
    std::string key(text.substr(k, i - k));
    skipBlanks();
    if (i >= text.size() || text[i] != '=') {
      // A stray byte after the name is blamed on the name: "A-B=1" stops at "-" and "A B=1" at
      // "B". Only a name that runs to the end of the line or text is reported as lacking its "=".
      if (key.empty() || (i < text.size() && text[i] != '\n')) {
        return Fail(Errorf("line %d: invalid variable name", startLine));
      }
      return Fail(Errorf("line %d: missing \"=\" after %s", startLine, key));
    }
    if (key.empty()) return Fail(Errorf("line %d: invalid variable name", startLine));
    ++i;
    // The newline is not a blank, so "KEY=" at the end of a line gets an empty value instead of
    // taking the next line.
    skipBlanks();
    std::string value;
    if (i < text.size() && text[i] == '\'') {
      size_t end = text.find('\'', i + 1);
      if (end == std::string_view::npos) return Fail(Errorf("line %d: unclosed quote", startLine));
      std::string_view v = text.substr(i + 1, end - i - 1);
      // The search for the closing quote jumped over these newlines; counting them keeps later
      // line numbers right.
      for (char c : v) line += c == '\n';
      value = std::string(v);
      i = end + 1;
    } else if (i < text.size() && text[i] == '"') {
      ++i;
      bool closed = false;
      for (; i < text.size(); ++i) {
        char c = text[i];
        if (c == '"') {
          closed = true;
          ++i;
          break;
        }
        if (c == '\n') ++line;
        if (c == '\\' && i + 1 < text.size()) {
          char n = text[++i];
          switch (n) {
            case 'n': value += '\n'; break;
            case 'r': value += '\r'; break;
            case 't': value += '\t'; break;
            case '"': case '\\': case '$': value += n; break;
            // An unknown escape keeps its backslash. An escaped newline is consumed here, past the
            // count above, so it is counted here.
            default: value += '\\'; value += n; if (n == '\n') ++line; break;
          }
          continue;
        }
        value += c;
      }
      if (!closed) return Fail(Errorf("line %d: unclosed quote", startLine));
    } else {
      size_t start = i;
      toEol();
      std::string_view v = text.substr(start, i - start);
      // A "#" opens a comment only at the front of the value or after a blank: "a#b" stays whole,
      // while "a #b" becomes "a".
      for (size_t h = 0; h < v.size(); ++h) {
        if (v[h] == '#' && (h == 0 || blank(v[h - 1]))) {
          v = v.substr(0, h);
          break;
        }
      }
      while (!v.empty() && blank(v.back())) v.remove_suffix(1);
      value = std::string(v);
      out.emplace_back(std::move(key), std::move(value));
      continue;
    }
    // After a quoted value only blanks and a comment may follow.
    skipBlanks();
    if (i < text.size() && text[i] != '\n' && text[i] != '#') {
      return Fail(Errorf("line %d: unexpected text after quoted value", line));
    }
    // Stops on the newline and leaves it to the main loop, which counts it.
    toEol();
    out.emplace_back(std::move(key), std::move(value));
  }
  return out;
}

Result<int> LoadEnvFile(const std::string& path) {
  std::FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) {
    if (errno == ENOENT) return 0;
    return Fail(Errorf("open %s: %s", path, std::strerror(errno)));
  }
  std::string text;
  char buf[8192];
  size_t n;
  bool tooBig = false;
  while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) {
    text.append(buf, n);
    // Checked after each append, so at most one buffer beyond the limit is held; exactly 1 MiB
    // passes.
    if (text.size() > kMaxEnvFile) {
      tooBig = true;
      break;
    }
  }
  bool readErr = std::ferror(f) != 0;
  std::fclose(f);
  if (readErr) return Fail(Errorf("read %s: read error", path));
  if (tooBig) return Fail(Errorf("read %s: file larger than 1 MiB", path));
  auto vars = ParseEnv(text);
  if (!vars) return Fail(Errorf("%s: %w", path, vars.error()));
  int set = 0;
  std::set<std::string> seen;
  for (const auto& [k, v] : *vars) {
    // The set, not getenv, remembers the first occurrence: on Windows an empty value leaves no
    // variable behind for getenv to find.
    if (!seen.insert(k).second) continue;
    if (std::getenv(k.c_str()) != nullptr) continue;
#ifdef _WIN32
    if (_putenv_s(k.c_str(), v.c_str()) != 0) return Fail(Errorf("set %s: failed", k));
#else
    if (::setenv(k.c_str(), v.c_str(), 0) != 0) return Fail(Errorf("set %s: %s", k, std::strerror(errno)));
#endif
    ++set;
  }
  return set;
}

}  // namespace ostrel::base
