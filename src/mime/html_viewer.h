// The viewer page: a received HTML body made into the self-contained page
// the reader's web view shows, behind a Content-Security-Policy that decides
// alone whether remote images, styles, fonts and media load.
#pragma once

#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "mime/parse.h"

namespace ostrel::mime {

struct PreparedPage {
  std::string Page;     // the whole page, doctype first; empty when rendering failed
  bool Remote = false;  // the body refers to a remote resource (removed trackers excepted)
};

// What the reader adds to a page besides the mail, placed by PrepareHTML
// itself so that no caller searches the page text (a mail's CSS could hold
// the very text it would search for).
struct PageAdditions {
  // CSS of a style element after the base style sheet and the mail's own
  // (zoom, fonts, print rules). Its "@layer ostrel{…}" rules marked
  // !important win over anything the mail declares: that layer is declared
  // first on the page. Mail ids starting "ostrel-" are dropped.
  std::string Style;
  std::string BodyStart;  // markup put before the body's content (the print header); parsed on its own
};

// Sanitises the body with the viewer policy, replaces "cid:" references to
// the inline parts by data URLs, removes invisible remote images when
// blockTrackers is set, makes colour-scheme queries always pick the light
// rules and puts the fixed head (charset, the policy: remote loads only when
// allowRemote, viewport, base style sheet) in front. The page has no script
// and forbids scripts. Every part with a Content-ID is encoded once per call.
// The remote flag is decided on CSS as the browser reads its escapes.
PreparedPage PrepareHTML(std::string_view html, const std::vector<Part>& inlineParts, bool allowRemote, bool dark,
                         bool blockTrackers, const PageAdditions& additions = {});

// Lower-cased Content-ID -> "data:<type>;base64,<bytes>"; a later part wins.
// The type is the part's type/subtype when both are tokens, else
// "application/octet-stream": it is written into CSS and attributes.
std::map<std::string, std::string> cidMap(const std::vector<Part>& parts);
// The data URL that a "cid:" reference names (percent escapes and angle
// brackets allowed), or nothing.
std::optional<std::string> cidURI(std::string_view value, const std::map<std::string, std::string>& map);

}  // namespace ostrel::mime
