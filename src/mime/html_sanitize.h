// The allow-list HTML sanitiser and its two fixed policies: the viewer
// policy (also keeps style elements, stylesheet links and body) and the
// quoting policy for bodies copied into replies and forwards.
#pragma once

#include <map>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include <re2/re2.h>

#include "mime/html_tree.h"

namespace ostrel::mime {

struct AttrRule {
  const RE2* pattern = nullptr;  // nullptr: any value
  bool url = false;              // the URL rule: absolute URL of an allowed scheme
};

struct Policy {
  bool viewer = false;
  std::set<std::string, std::less<>> elements;
  // element -> attribute -> rules; and attribute -> rules valid everywhere.
  std::map<std::string, std::map<std::string, std::vector<AttrRule>, std::less<>>, std::less<>> elementRules;
  std::map<std::string, std::vector<AttrRule>, std::less<>> globalRules;
  // Allowed elements whose tags are dropped when no attribute survives.
  std::set<std::string, std::less<>> needAttr;
  // Elements removed together with everything inside them.
  std::set<std::string, std::less<>> skipContent;
};

// Builds a policy; viewer selects the viewer policy. Both patterns and
// policies are constants: use viewerPolicy() and quotingPolicy().
Policy newPolicy(bool viewer);
const Policy& viewerPolicy();
const Policy& quotingPolicy();

// Sanitises HTML text with the policy: what no rule allows is dropped
// (content kept, except for the skip-content elements), comments and
// doctypes go, every text is escaped, and a kept style element keeps its CSS
// as written. The result is a fixed point: sanitising it again changes
// nothing. An empty or white-space-only input comes back unchanged.
std::string sanitizeHTML(const Policy& policy, std::string_view html);

// The post-pass on every element of the parsed sanitiser output: drops style
// attributes with dangerous CSS and makes anchors open outside the viewer
// (target "_blank", rel "noopener noreferrer").
void finishElement(Node* el);

// True when the CSS text, its escapes resolved and lower-cased, contains
// "javascript:", "expression(" or "-moz-binding".
bool dangerousCSS(std::string_view text);

// CSS text with its escapes resolved as the browser reads them ("\75rl("
// reads "url("): hexadecimal escapes with their optional white space,
// escaped characters and escaped line breaks. What CSS would do is decided
// on this text; the page keeps the text as written.
std::string resolveCSSEscapes(std::string_view css);

}  // namespace ostrel::mime
