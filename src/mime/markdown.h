// Markdown as the HTML that is sent: GitHub Flavored Markdown with tables,
// strikethrough, autolinks and task lists, raw HTML kept as written.
#pragma once

#include <string>
#include <string_view>

#include "base/error.h"

namespace ostrel::mime {

// The source rendered as HTML; an error only when the converter itself fails.
base::Result<std::string> MarkdownToHTML(std::string_view source);

}  // namespace ostrel::mime
