// A newsletter-shaped HTML body of about the given size: nested layout
// tables, styled cells, tracked links, images, a style sheet and a quoted
// reply at the end, as marketing mail and long threads look.
#pragma once

#include <string>

namespace ostrel::bench {

inline std::string newsletterHTML(size_t bytes) {
  std::string h =
      "<!DOCTYPE html><html><head><meta charset=\"utf-8\"><title>News</title><style>"
      "body{margin:0}.btn{background:#06c;color:#fff}@media (prefers-color-scheme: dark){.x{color:#fff}}"
      "</style></head><body bgcolor=\"#f4f4f4\"><div>Hola Ana,<br>te cuento las novedades.</div>"
      "<table width=\"100%\" cellpadding=\"0\" cellspacing=\"0\" border=\"0\"><tr><td align=\"center\">";
  int i = 0;
  while (h.size() < bytes) {
    std::string n = std::to_string(i++);
    h += "<table width=\"600\" class=\"card\" style=\"border:1px solid #ddd;font-family:Arial\"><tr>"
         "<td style=\"padding:12px\" valign=\"top\"><img src=\"https://cdn.example.com/p/" + n +
         ".jpg\" width=\"120\" height=\"80\" alt=\"Producto " + n + "\"></td><td><h2 style=\"margin:0\">Oferta " + n +
         " &amp; m&aacute;s</h2><p>Lorem ipsum dolor sit amet, <b>consectetur</b> adipiscing elit, sed do eiusmod "
         "tempor incididunt ut labore et dolore magna aliqua.</p><a class=\"btn\" href=\"https://shop.example.com/i/" +
         n + "?utm_source=news&amp;utm_medium=mail&amp;id=" + n +
         "\">Comprar ahora</a></td></tr></table><img src=\"https://t.example.com/o/" + n +
         ".gif\" width=\"1\" height=\"1\" style=\"display:block\">\n";
  }
  h += "</td></tr></table><div class=\"gmail_quote\"><div class=\"gmail_attr\">On Tue, Mar 5, 2024 at 09:07 Bo "
       "&lt;bo@example.com&gt; wrote:<br></div><blockquote class=\"gmail_quote\" style=\"margin:0 0 0 .8ex\">"
       "<p>old text</p><blockquote type=\"cite\">older</blockquote></blockquote></div></body></html>";
  return h;
}

}  // namespace ostrel::bench
