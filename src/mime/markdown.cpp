/*
 * Renders Markdown as an HTML fragment with cmark-gfm and four of its extensions. Raw HTML in the
 * source comes out unchanged, so the result can hold any markup the source did.
 */
#include "mime/markdown.h"

#include <cstdlib>
#include <memory>
#include <mutex>

#include <cmark-gfm-core-extensions.h>
#include <cmark-gfm.h>

namespace ostrel::mime {

namespace {

// These are the names cmark looks up, so registration must have run first; one that is not found
// fails the whole conversion.
constexpr const char* kExtensions[] = {"table", "strikethrough", "autolink", "tasklist"};

struct ParserFree {
  void operator()(cmark_parser* p) const { cmark_parser_free(p); }
};
struct NodeFree {
  void operator()(cmark_node* n) const { cmark_node_free(n); }
};

}  // namespace

base::Result<std::string> MarkdownToHTML(std::string_view source) {
  // Registration writes a global list, so it happens once for all threads.
  static std::once_flag registered;
  std::call_once(registered, [] { cmark_gfm_core_extensions_ensure_registered(); });

  // Unsafe lets raw HTML through; the tag filter is left off for the same reason.
  const int options = CMARK_OPT_UNSAFE;
  // Declared before doc, so it is destroyed after it.
  std::unique_ptr<cmark_parser, ParserFree> parser(cmark_parser_new(options));
  if (!parser) return base::Fail(base::Error("markdown: no parser"));
  for (const char* name : kExtensions) {
    cmark_syntax_extension* ext = cmark_find_syntax_extension(name);
    if (!ext || !cmark_parser_attach_syntax_extension(parser.get(), ext)) {
      return base::Fail(base::Error(std::string("markdown: extension ") + name + " unavailable"));
    }
  }
  cmark_parser_feed(parser.get(), source.data(), source.size());
  std::unique_ptr<cmark_node, NodeFree> doc(cmark_parser_finish(parser.get()));
  if (!doc) return base::Fail(base::Error("markdown: parse failed"));
  // The extension list belongs to the parser, which must therefore live until rendering is done.
  char* html = cmark_render_html(doc.get(), options, cmark_parser_get_syntax_extensions(parser.get()));
  if (!html) return base::Fail(base::Error("markdown: render failed"));
  std::string out(html);
  // The buffer comes from cmark's default allocator and has to go back to it.
  cmark_get_default_mem_allocator()->free(html);
  return out;
}

}  // namespace ostrel::mime
