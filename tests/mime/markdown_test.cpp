/*
 * Runs MarkdownToHTML over a table of sources and compares the complete HTML, newlines included.
 * The cases pin the extensions that are on, such as tables, strikethrough, bare links and task
 * lists, and that raw HTML passes through unescaped.
 */
#include <gtest/gtest.h>

#include <string>

#include "mime/markdown.h"

namespace ostrel::mime {
namespace {

TEST(MarkdownToHTML, Cases) {
  using namespace std::string_literals;
  struct Case {
    const char* name;
    // A std::string, because the NUL case is an s literal of three bytes; a const char* would end
    // after the "a".
    std::string in;
    // In the NUL case the literal is split before "b", a hex digit that would otherwise join the
    // \xBD escape.
    std::string want;
  } cases[] = {
      {"empty", "", ""},
      {"table with alignment", "| a | b |\n|---|:-:|\n| 1 | 2 |\n",
       "<table>\n<thead>\n<tr>\n<th>a</th>\n<th align=\"center\">b</th>\n</tr>\n</thead>\n"
       "<tbody>\n<tr>\n<td>1</td>\n<td align=\"center\">2</td>\n</tr>\n</tbody>\n</table>\n"},
      {"strikethrough", "~~gone~~ kept", "<p><del>gone</del> kept</p>\n"},
      {"bare links and address", "see www.example.com, https://x.org/a. or ana@example.com",
       "<p>see <a href=\"http://www.example.com\">www.example.com</a>, <a href=\"https://x.org/a\">https://x.org/a</a>. "
       "or <a href=\"mailto:ana@example.com\">ana@example.com</a></p>\n"},
      {"task list", "- [x] done\n- [ ] todo\n",
       "<ul>\n<li><input type=\"checkbox\" checked=\"\" disabled=\"\" /> done</li>\n"
       "<li><input type=\"checkbox\" disabled=\"\" /> todo</li>\n</ul>\n"},
      {"inline raw HTML", "<span style=\"color:red\">red</span> **b**",
       "<p><span style=\"color:red\">red</span> <strong>b</strong></p>\n"},
      // A tag the GitHub tag filter would escape stays as written.
      {"raw HTML block", "<iframe src=\"x\"></iframe>\n\n_i_", "<iframe src=\"x\"></iframe>\n<p><em>i</em></p>\n"},
      // The whole source is read, not only up to a NUL.
      {"embedded NUL", "a\0b"s, "<p>a\xEF\xBF\xBD" "b</p>\n"},
  };
  for (const Case& c : cases) {
    base::Result<std::string> got = MarkdownToHTML(c.in);
    // Ends the test at the first failed conversion, since *got needs a value.
    ASSERT_TRUE(got) << c.name << ": " << got.error().Text();
    EXPECT_EQ(*got, c.want) << c.name;
  }
}

}  // namespace
}  // namespace ostrel::mime
