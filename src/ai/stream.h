// Reading the assistant tools' streamed JSON events, one output line at a time.
#pragma once

#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "ai/kind.h"

namespace ostrel::ai {

// One output line decoded; absent members stay empty.
struct event {
  std::string type;
  struct {  // the member "event"
    std::string type;
    struct {
      std::string type, text;
    } delta;
  } inner;
  std::string result, text, source;
  bool isError = false;  // "is_error"
  struct {
    std::string type, text;
  } item;
  std::string message;
  std::string error;  // the member as raw JSON text, whatever its type
  struct {
    std::string id, type, text;
  } part;
};

// Decodes a line that is a JSON object with members of the expected types;
// false for anything else (invalid UTF-8 included).
bool decodeEvent(std::string_view line, event& out);

// The answer so far of one tool's output stream.
struct parser {
  Kind kind;
  std::vector<std::string> parts;
  std::map<std::string, size_t> index;  // "opencode" part id -> position in parts
  std::string final;
  std::string err;  // the last error the tool reported

  // Takes one output line; true when the answer text changed. Lines that are
  // not JSON objects and events of other forms change nothing.
  bool line(std::string_view l);
  // The complete answer when the tool sent one, else the pieces joined.
  std::string text() const;
};

// The text of a raw JSON error value: a string as it is, else the first
// non-blank of "data"."message" and "message"; empty when none.
std::string errorMessage(std::string_view raw);
// The first text that is not blank, trimmed; empty when none.
std::string firstNonEmpty(const std::vector<std::string_view>& texts);
// The last line of a text, trimmed ("" for a blank text).
std::string lastLine(std::string_view text);

}  // namespace ostrel::ai
