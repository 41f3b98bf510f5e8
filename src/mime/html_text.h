// Plain text from message bodies: HTML to text, one-line previews, quoted
// history removed from plain text, and the text the search index gets.
#pragma once

#include <string>
#include <string_view>

#include <re2/re2.h>

namespace ostrel::mime {

// Readable plain text of an HTML body: no markup, links written as their
// text (with the target in parentheses when it differs), list items headed
// by "• ", quotes as "> " lines, at most one blank line in a row. Never fails.
std::string HTMLToText(std::string_view html);

// The one-line preview of a message from its text and HTML bodies (either may
// be empty): quoted lines, separator lines, English attribution lines and
// leading bare URLs left out, white space collapsed, at most n code points
// (a cut preview ends in "…"). An OpenPGP body previews as
// "Mensaje cifrado con OpenPGP". n <= 0 gives "". Reads at most the first
// 4 KiB of each line.
std::string Snippet(std::string_view text, std::string_view html, int n);

// Plain text without quoted history: cut at the first attribution line that
// follows own text, then every ">" line dropped.
std::string Unquote(std::string_view text);

// The body text indexed for full-text search: the text body (else the HTML
// body as text) without quoted history, or whole when that would leave nothing.
std::string SearchText(std::string_view text, std::string_view html);

// True when the text (its first 512 bytes) looks like an HTML document.
bool looksHTML(std::string_view text);

// The attribution pattern shared with quote trimming: an "On … wrote:" line
// in several languages, an original-message separator or a From/Sent block.
const RE2& attributionPattern();

}  // namespace ostrel::mime
