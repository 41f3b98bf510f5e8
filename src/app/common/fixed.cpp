/*
 * Holds the fixed choices, presets and colours, two regular expressions and the Markdown
 * converter. The arrays hold views of string literals, so nothing has to own their text. The
 * expressions are compiled on the first call of their function and shared from then on.
 */
#include "app/common/fixed.h"

#include <cmark-gfm-core-extensions.h>
#include <cmark-gfm.h>
#include <re2/re2.h>

#include <cstdlib>
#include <mutex>

namespace ostrel::app {

const std::array<Choice, 4> effortOptions = {{
    {"", "El del programa"},
    {"low", "Bajo"},
    {"medium", "Medio"},
    {"high", "Alto"},
}};

const std::array<Choice, 3> filterFields = {{
    {"from", "Remitente"},
    {"to", "Destinatario"},
    {"subject", "Asunto"},
}};

const std::array<RewritePreset, 7> rewritePresets = {{
    {"Corregir", "Corrige la ortografía, la gramática y la puntuación, sin cambiar el estilo ni el contenido."},
    {"Más corto", "Hazlo más corto y directo, sin perder nada importante."},
    {"Más formal", "Hazlo más formal y profesional."},
    {"Más cercano", "Hazlo más cercano y amable, sin perder la corrección."},
    {"Más claro", "Hazlo más claro y fácil de leer: frases más sencillas y mejor orden."},
    {"Traducir al inglés", "Tradúcelo al inglés, con naturalidad."},
    {"Traducir al español", "Tradúcelo al español, con naturalidad."},
}};

const std::array<std::string_view, 10> avatarColors = {
    "#e8505b", "#f2994a", "#d9a514", "#27ae60", "#16a3a3", "#2f80ed", "#5b5fe0", "#9b51e0", "#d6409f", "#8d6e63",
};

namespace {
const re2::RE2& compiled(const char* pattern) {
  // Never destroyed: threads may still match while the program exits.
  auto* re = new re2::RE2(pattern);
  if (!re->ok()) std::abort();  // a broken build
  return *re;
}
}  // namespace

const re2::RE2& photoSizeSuffix() {
  // Matches "=s96" and "=s96-c", but only at the very end of the address.
  static const re2::RE2& re = compiled(R"(=s\d+(-c)?$)");
  return re;
}

const re2::RE2& angleBracketed() {
  // Group 1 is the text without its brackets. "<>" does not match, as at least one character is
  // required.
  static const re2::RE2& re = compiled(R"(<([^<>]+)>)");
  return re;
}

std::string markdown(std::string_view text) {
  static std::once_flag once;
  // Must come before the lookups below: an extension that is not registered is not found, and the
  // loop would skip it silently.
  std::call_once(once, [] { cmark_gfm_core_extensions_ensure_registered(); });
  // Without this option cmark's renderer replaces raw HTML with a placeholder comment.
  const int opts = CMARK_OPT_UNSAFE;
  cmark_parser* parser = cmark_parser_new(opts);
  for (const char* name : {"table", "strikethrough", "autolink", "tasklist"})
    if (cmark_syntax_extension* ext = cmark_find_syntax_extension(name)) cmark_parser_attach_syntax_extension(parser, ext);
  cmark_parser_feed(parser, text.data(), text.size());
  cmark_node* doc = cmark_parser_finish(parser);
  // The extension list belongs to the parser, so the parser has to stay alive until the rendering
  // is done.
  char* html = cmark_render_html(doc, opts, cmark_parser_get_syntax_extensions(parser));
  // The rendered text is a C buffer this function owns; it is copied before being freed, and a
  // null one gives an empty string.
  std::string out = html ? html : "";
  std::free(html);
  cmark_node_free(doc);
  cmark_parser_free(parser);
  return out;
}

}  // namespace ostrel::app
