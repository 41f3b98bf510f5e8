// The icons a web site offers: those its page declares, or the usual
// locations when the page cannot be read or declares none.
#pragma once

#include <string>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "logos/image.h"
#include "net/http_client.h"

namespace ostrel::logos {

struct Icon {
  std::string url;
  ImageInfo info;  // type and dimensions read from the data
  std::string data;
};

// GETs url with "Accept: */*", keeping the first keep bytes of the body.
base::Result<net::HTTPResponse> fetchCapped(const base::Context& ctx, const net::HTTPClient& client,
                                            const std::string& url, size_t keep);

// Fetches siteURL's page (the first 512 KiB), then each declared icon
// ("icon", "shortcut icon", "apple-touch-icon…" links, at most 8, each at
// most 1 MiB), skipping SVG ones and what cannot be read as an image. Every
// request carries ctx. Fails when the page cannot be read and no usual
// location serves an icon; a page that was read gives the icons found, maybe
// none.
base::Result<std::vector<Icon>> siteIcons(const base::Context& ctx, const net::HTTPClient& client,
                                          const std::string& siteURL);

// The icon the logo takes: the smallest of 128 to 512 pixels a side, else
// the largest of 32 to 128, else none (-1). GIF, ICO, JPEG and PNG only.
int chooseIcon(const std::vector<Icon>& icons);

}  // namespace ostrel::logos
