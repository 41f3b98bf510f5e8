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

}  // namespace ostrel::mime
