/*
 * One line scan finds the fields and the end of the header, and its callers differ in what they do
 * with the fields. SplitHeader ignores them and keeps the cut, while read records them for the
 * HeaderView constructor and ReadEntity. ParseHeader then copies such a view into owned strings,
 * so its result does not depend on the text. Everything else returned here points into the
 * caller's bytes or into the HeaderView.
 */
#include "mime/header.h"

#include <optional>
#include <utility>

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

// The length of a field line's name (trailing blanks removed) and where its
// ":" stands, or nothing when the line is not a field line. Continuation
// lines are told apart before this.
std::optional<std::pair<size_t, size_t>> fieldName(std::string_view line) {
  size_t colon = line.find(':');
  if (colon == std::string_view::npos) return std::nullopt;
  // Both positions are needed because blanks may stand before the colon: "Subject : hi" gives a
  // name length of 7 and a colon at 8.
  size_t n = colon;
  while (n > 0 && (line[n - 1] == ' ' || line[n - 1] == '\t')) --n;
  if (n == 0) return std::nullopt;
  for (size_t i = 0; i < n; ++i) {
    auto u = static_cast<unsigned char>(line[i]);
    // A blank inside the name fails here too, so "see you at 10:30" is not a field line although
    // it has a colon.
    if (u < 33 || u > 126) return std::nullopt;
  }
  return std::pair{n, colon};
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
  return fieldName(line).has_value();
}

// One walk over the lines serves all three readers. An entity stops at its
// first empty line or at a line that cannot stand in a header; header text
// skips such lines. Returns where the header ends (the body's start).
template <class OnField, class OnMore>
size_t HeaderView::scan(std::string_view text, bool entity, OnField onField, OnMore onMore) {
  size_t pos = 0;
  bool gathered = false;
  while (pos < text.size()) {
    size_t nl = text.find('\n', pos);
    // The line end counts as part of the line, so each cut falls on a line boundary and header
    // plus body give back the input exactly.
    size_t end = nl == std::string_view::npos ? text.size() : nl + 1;
    std::string_view stripped = stripLineEnd(text.substr(pos, end - pos));
    if (stripped.empty()) {
      if (entity) return end;
    } else if (stripped[0] == ' ' || stripped[0] == '\t') {
      if (gathered) {
        // This is reached only after a first onField call, which is what lets read use
        // fields_.back() without a check.
        onMore(trimBlanks(stripped));
      } else if (entity) {
        // A continuation with no field before it begins the body, at the start of its own line.
        return pos;
      }
    } else if (auto name = fieldName(stripped)) {
      onField(stripped.substr(0, name->first), trimBlanks(stripped.substr(name->second + 1)));
      gathered = true;
    } else if (entity) {
      return pos;
    }
    pos = end;
  }
  return text.size();
}

// Appends to the member lists without clearing them, so it must run on a fresh HeaderView.
void HeaderView::read(std::string_view text, bool entity, size_t* bodyStart) {
  fields_.reserve(8);
  size_t cut = scan(
      text, entity, [&](std::string_view name, std::string_view value) { fields_.push_back(Ref{name, value}); },
      [&](std::string_view more) {
        if (more.empty()) return;
        Ref& f = fields_.back();
        if (f.joined < 0) {
          // An index is kept rather than a view, because joined_ may move its strings when it
          // grows.
          f.joined = static_cast<int>(joined_.size());
          joined_.emplace_back(f.value);
        }
        // Continuation lines belong to the latest field, so its joined string is the last one.
        std::string& v = joined_.back();
        // When the value starts on the second line ("Subject:" and then " hello"), no blank is put
        // in front, and the result is "hello".
        if (!v.empty()) v.push_back(' ');
        v.append(more);
      });
  if (bodyStart) *bodyStart = cut;
}

EntitySplit SplitHeader(std::string_view entity) {
  size_t cut = HeaderView::scan(entity, true, [](std::string_view, std::string_view) {}, [](std::string_view) {});
  return {entity.substr(0, cut), entity.substr(cut)};
}

HeaderView::HeaderView(std::string_view text) { read(text, false, nullptr); }

EntityView ReadEntity(std::string_view entity) {
  EntityView e;
  size_t cut = 0;
  e.Header.read(entity, true, &cut);
  e.Body = entity.substr(cut);
  return e;
}

size_t HeaderView::Find(std::string_view name) const {
  for (size_t i = 0; i < fields_.size(); ++i) {
    std::string_view n = fields_[i].name;
    if (n.size() == name.size() && (n == name || base::EqualFoldASCII(n, name))) return i;
  }
  return fields_.size();
}

std::string_view HeaderView::Get(std::string_view name) const {
  size_t i = Find(name);
  return i < Size() ? Value(i) : std::string_view();
}

Header ParseHeader(std::string_view text) {
  HeaderView view(text);
  Header h;
  h.Fields.reserve(view.Size());
  for (size_t i = 0; i < view.Size(); ++i) h.Fields.push_back(Field{std::string(view.Name(i)), std::string(view.Value(i))});
  return h;
}

}  // namespace ostrel::mime
