// The message-header reader: where an entity's header ends, its fields in
// order with folded lines joined. Byte-exact on the cut, so that the IMAP
// server can hand out HEADER and MIME sections from it.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace ostrel::mime {

struct Field {
  std::string Name;   // as written, without trailing blanks
  std::string Value;  // folded lines joined by one blank, trimmed
};

class Header {
 public:
  std::vector<Field> Fields;  // in header order

  // The first field of that name (ASCII case-insensitive), or nullptr.
  const Field* Find(std::string_view name) const;
  // The first field's value, or the empty text.
  std::string Get(std::string_view name) const;
  bool Has(std::string_view name) const { return Find(name) != nullptr; }
  // Every value of that name, top first.
  std::vector<std::string> Values(std::string_view name) const;
};

// A line (without its line end) that may stand in a header: a continuation
// line (leading blank) once header text has been gathered, else a line whose
// text before the first ":" (trailing blanks removed) is non-empty printable
// ASCII without blanks.
bool isFieldLine(std::string_view line, bool gathered);

struct EntitySplit {
  std::string_view Header;  // the field lines exactly as written, with the empty line that ends them when present
  std::string_view Body;    // everything after
};

// Cuts an entity after its header: at the first empty line (a line of only
// CR and LF characters), or before the first line that is not a field line,
// which then begins the body; without either, all of it is header.
EntitySplit SplitHeader(std::string_view entity);

// The fields of header text as SplitHeader gives it. Non-field lines are
// skipped, so any text can be read.
Header ParseHeader(std::string_view headerText);

struct EntityView;

// The same fields read in place: names and values are views of the text,
// except that a folded value is joined once and kept here. The parser reads
// one of these per entity, so a message of thousands of parts does not copy
// every field twice. Views stay valid while this and the text live.
class HeaderView {
 public:
  HeaderView() = default;
  // Reads header text as ParseHeader does.
  explicit HeaderView(std::string_view headerText);

  size_t Size() const { return fields_.size(); }
  std::string_view Name(size_t i) const { return fields_[i].name; }
  std::string_view Value(size_t i) const {
    return fields_[i].joined < 0 ? fields_[i].value : std::string_view(joined_[static_cast<size_t>(fields_[i].joined)]);
  }
  // The first field of that name (ASCII case-insensitive), or Size().
  size_t Find(std::string_view name) const;
  bool Has(std::string_view name) const { return Find(name) < Size(); }
  // The first field's value, or the empty text.
  std::string_view Get(std::string_view name) const;

 private:
  struct Ref {
    std::string_view name;
    std::string_view value;  // the first line's value, trimmed
    int joined = -1;         // index in joined_ once continuation lines were added
  };
  std::vector<Ref> fields_;
  std::vector<std::string> joined_;

  template <class OnField, class OnMore>
  static size_t scan(std::string_view text, bool entity, OnField onField, OnMore onMore);
  void read(std::string_view text, bool entity, size_t* bodyStart);
  friend EntitySplit SplitHeader(std::string_view entity);
  friend EntityView ReadEntity(std::string_view entity);
};

// An entity's header read in place and the body after it, cut where
// SplitHeader cuts, in one pass over the header lines.
struct EntityView {
  HeaderView Header;
  std::string_view Body;
};
EntityView ReadEntity(std::string_view entity);

}  // namespace ostrel::mime
