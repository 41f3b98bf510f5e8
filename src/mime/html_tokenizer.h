// Our HTML tokenizer: the tokens of a fragment with their raw source, read
// the way the HTML standard's tokenizer reads the data state (character
// references decoded, raw-text and RCDATA elements, bogus comments), so what
// the sanitiser keeps is tokenised the same way by the web view.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

namespace ostrel::mime {

enum class TokenType { Text, StartTag, EndTag, SelfClosingTag, Comment, Doctype };

struct HTMLAttr {
  std::string name;   // lower-case ASCII
  std::string value;  // character references decoded
};

struct HTMLToken {
  TokenType type = TokenType::Text;
  std::string tag;               // lower-case ASCII name of a tag token
  std::vector<HTMLAttr> attrs;   // of a start or self-closing tag; later duplicates dropped
  std::string text;              // decoded text; comment or doctype body
  std::string_view raw;          // the token's source text
  bool rawText = false;          // text of a raw-text element (script, style…), not decoded
  bool capped = false;           // attributes past kMaxAttributes or kMaxAttributeBytes were dropped

  // The first attribute of that (lower-case) name, or nullptr.
  const std::string* Attr(std::string_view name) const;
};

// What one tag keeps: a tag with tens of thousands of attributes costs the
// tree builder time quadratic in their number, and no real mail needs more.
// Attributes past either bound are dropped, as the sanitiser drops unknown ones.
constexpr size_t kMaxAttributes = 256;
constexpr size_t kMaxAttributeBytes = 1 << 20;  // names and decoded values; room for an inline data: image

// Reads tokens one at a time; the source must outlive the tokenizer.
// An unfinished tag at the end of the input yields no token, as in HTML.
// Linear in the input: duplicate attributes are found through a hash set.
class HTMLTokenizer {
 public:
  explicit HTMLTokenizer(std::string_view src) : src_(src) {}
  // Fills tok with the next token; false at the end of the input.
  bool Next(HTMLToken& tok);

 private:
  bool readTag(HTMLToken& tok, size_t start);
  void readMarkup(HTMLToken& tok, size_t start);
  void readRaw(HTMLToken& tok);

  std::string_view src_;
  size_t pos_ = 0;
  std::string rawTag_;  // set while inside a raw-text or RCDATA element
  std::unordered_set<std::string> seen_;  // attribute names of the tag being read
};

// Appends the decoded form of s (character references resolved as in text,
// or with the attribute-value rule for legacy names when inAttr).
void decodeEntities(std::string_view s, bool inAttr, std::string& out);
std::string decodeEntities(std::string_view s, bool inAttr = false);

// Appends the token as the tree builder should read it: its source, or for a
// capped tag the tag rebuilt from the attributes it kept.
void appendToken(const HTMLToken& tok, std::string& out);

// Void elements of HTML (no end tag, no content).
bool isVoidElement(std::string_view tag);

// The deepest stack of open elements the text makes, counting the end tags
// HTML implies (an open p, li, dd, dt, td, th, tr, option closes at its next
// sibling) and stopping once the count passes limit. A cheap guard against
// inputs whose nesting would make the tree builder slow or deep.
// capped, when given, is set when some tag of the text is capped (it is then
// only complete when the whole text was read, that is below the limit).
size_t htmlOpenDepth(std::string_view text, size_t limit, bool* capped = nullptr);

}  // namespace ostrel::mime
