#include "mime/header.h"

#include "base/strings.h"

namespace ostrel::mime {
namespace {

std::string_view stripLineEnd(std::string_view line) {
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
  return line;
}

std::string_view trimBlanks(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n')) {
    s.remove_suffix(1);
  }
  return s;
}

// Calls f(line) for each line of s, the LF included when present.
template <class F>
void eachLine(std::string_view s, F f) {
  size_t pos = 0;
  while (pos < s.size()) {
    size_t nl = s.find('\n', pos);
    size_t end = nl == std::string_view::npos ? s.size() : nl + 1;
    if (!f(s.substr(pos, end - pos), pos)) return;
    pos = end;
  }
}

}  // namespace

const Field* Header::Find(std::string_view name) const {
  for (const auto& f : Fields) {
    if (base::EqualFoldASCII(f.Name, name)) return &f;
  }
  return nullptr;
}

std::string Header::Get(std::string_view name) const {
  const Field* f = Find(name);
  return f ? f->Value : std::string();
}

std::vector<std::string> Header::Values(std::string_view name) const {
  std::vector<std::string> out;
  for (const auto& f : Fields) {
    if (base::EqualFoldASCII(f.Name, name)) out.push_back(f.Value);
  }
  return out;
}

bool isFieldLine(std::string_view line, bool gathered) {
  if (line.empty()) return false;
  if (line[0] == ' ' || line[0] == '\t') return gathered;
  size_t colon = line.find(':');
  if (colon == std::string_view::npos) return false;
  std::string_view name = line.substr(0, colon);
  while (!name.empty() && (name.back() == ' ' || name.back() == '\t')) name.remove_suffix(1);
  if (name.empty()) return false;
  for (char c : name) {
    auto u = static_cast<unsigned char>(c);
    if (u < 33 || u > 126) return false;
  }
  return true;
}

EntitySplit SplitHeader(std::string_view entity) {
  size_t cut = entity.size();
  size_t bodyStart = entity.size();
  bool gathered = false;
  eachLine(entity, [&](std::string_view line, size_t pos) {
    std::string_view stripped = stripLineEnd(line);
    if (stripped.empty()) {
      cut = bodyStart = pos + line.size();
      return false;
    }
    if (!isFieldLine(stripped, gathered)) {
      cut = bodyStart = pos;
      return false;
    }
    gathered = true;
    return true;
  });
  return {entity.substr(0, cut), entity.substr(bodyStart)};
}

Header ParseHeader(std::string_view text) {
  Header h;
  bool gathered = false;
  eachLine(text, [&](std::string_view line, size_t) {
    std::string_view stripped = stripLineEnd(line);
    if (stripped.empty()) return true;
    if (stripped[0] == ' ' || stripped[0] == '\t') {
      if (gathered && !h.Fields.empty()) {
        std::string_view more = trimBlanks(stripped);
        if (!more.empty()) {
          std::string& v = h.Fields.back().Value;
          if (!v.empty()) v.push_back(' ');
          v.append(more);
        }
      }
      return true;
    }
    if (!isFieldLine(stripped, gathered)) return true;
    size_t colon = stripped.find(':');
    std::string_view name = stripped.substr(0, colon);
    while (!name.empty() && (name.back() == ' ' || name.back() == '\t')) name.remove_suffix(1);
    h.Fields.push_back(Field{std::string(name), std::string(trimBlanks(stripped.substr(colon + 1)))});
    gathered = true;
    return true;
  });
  return h;
}

}  // namespace ostrel::mime
