// Renders document trees back to HTML text.
#pragma once

#include <string>
#include <string_view>

#include "mime/html_tree.h"

namespace ostrel::mime {

// Escapes text for HTML text and attribute values: & ' < > " and CR become
// &amp; &#39; &lt; &gt; &#34; &#13; (CR kept as it is when escapeCR is false).
void escapeHTML(std::string_view s, std::string& out, bool escapeCR = true);
std::string escapeHTML(std::string_view s);

// The HTML text of node (a document renders its children). Void elements are
// written as "<br/>"; the text of raw-text elements (style, script…) is
// written unescaped unless it would close its element early or holds
// "</head" or "<body" (any case). Iterative, so any depth renders.
std::string renderHTML(const Node* node);
// The concatenated HTML of node's children.
std::string renderChildren(const Node* node);

}  // namespace ostrel::mime
