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

// Sanitises the body with the viewer policy, replaces "cid:" references to
// the inline parts by data URLs, removes invisible remote images when
// blockTrackers is set, makes colour-scheme queries always pick the light
// rules and puts the fixed head (charset, the policy: remote loads only when
// allowRemote, viewport, base style sheet) in front. The page has no script
// and forbids scripts. Every part with a Content-ID is encoded once per call.
PreparedPage PrepareHTML(std::string_view html, const std::vector<Part>& inlineParts, bool allowRemote, bool dark,
                         bool blockTrackers);

// Lower-cased Content-ID -> "data:<type>;base64,<bytes>"; a later part wins.
std::map<std::string, std::string> cidMap(const std::vector<Part>& parts);
// The data URL that a "cid:" reference names (percent escapes and angle
// brackets allowed), or nothing.
std::optional<std::string> cidURI(std::string_view value, const std::map<std::string, std::string>& map);

}  // namespace ostrel::mime
