// Plain text shown as HTML, the composer's paragraphs as divisions, and the
// web links a body shares.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace ostrel::mime {

// One web link of a body.
struct Link {
  std::string URL;   // cleaned absolute http or https URL
  std::string Text;  // label with white space collapsed; empty when it is only the URL or in plain text
  bool operator==(const Link&) const = default;
};

// A plain-text body as one HTML division (dir="auto"): ">" quote levels as
// nested cite blockquotes, URLs and addresses as links, runs of spaces kept.
std::string TextToHTML(std::string_view text);

// The fragment with every p tag (start, end, self-closing) renamed to div;
// everything else, attributes and spacing included, stays as written.
std::string ParagraphsToDivs(std::string_view html);

// The web links of a body in document order, each URL once: anchors of the
// HTML body when there is one, else URLs written in the text. Tracking
// (utm_) parameters and fragments are removed; unsubscribe links left out.
std::vector<Link> Links(std::string_view html, std::string_view text);

// The text escaped for HTML, tabs as four spaces and every pair of spaces as
// a space and "&nbsp;".
std::string escapeSpaces(std::string_view text);
// The text without the trailing punctuation that never ends a URL
// (. , ; : ! ? ' " * and an unbalanced ")").
std::string_view trimURLPunct(std::string_view text);

}  // namespace ostrel::mime
