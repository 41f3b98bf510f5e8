/*
 * Finds a site's icons by reading its page, collecting the icon links it declares and downloading
 * each image. siteIcons drives this and falls back to two fixed paths when the page declares no
 * icon or could not be read. Page and images both go through fetchCapped, which bounds how much of
 * a body is kept. An icon that fails to load is skipped, and the resulting list is what chooseIcon
 * picks from by size.
 */
#include "logos/favicon.h"

#include "base/format.h"
#include "base/strings.h"
#include "base/url.h"
#include "mime/html_tree.h"
#include "net/capped_sink.h"

namespace ostrel::logos {

namespace {

// The head with its links comes first; the rest of a page is not needed.
constexpr size_t kMaxPage = size_t{512} << 10;
constexpr size_t kMaxIcon = size_t{1} << 20;
constexpr size_t kMaxIcons = 8;

// Compares whole words, so "shortcut icon" matches through its second word but "mask-icon" does
// not.
bool isIconRel(std::string_view rel) {
  for (auto word : base::Fields(rel)) {
    std::string w = base::ToLowerASCII(word);
    if (w == "icon" || w == "apple-touch-icon" || w == "apple-touch-icon-precomposed") return true;
  }
  return false;
}

bool looksSVG(const mime::Node* link, std::string_view href) {
  const std::string* type = link->Attr("type");
  if (type && base::ToLowerASCII(*type).find("svg") != std::string::npos) return true;
  // Query and fragment are cut first, so "/logo.SVG?v=2" is still recognised by its ending.
  std::string h = base::ToLowerASCII(href.substr(0, href.find_first_of("?#")));
  return h.size() >= 4 && h.compare(h.size() - 4, 4, ".svg") == 0;
}

void addIcon(const base::Context& ctx, const net::HTTPClient& client, const std::string& url, std::vector<Icon>& out) {
  auto r = fetchCapped(ctx, client, url, kMaxIcon);
  if (!r || r->status != 200) return;
  // The format is judged from the bytes received, not from the link's type or the file name.
  ImageInfo info = imageInfo(r->body);
  if (info.type != ImageType::PNG && info.type != ImageType::GIF && info.type != ImageType::JPEG &&
      info.type != ImageType::ICO) {
    return;
  }
  out.push_back(Icon{url, info, std::move(r->body)});
}

}  // namespace

base::Result<net::HTTPResponse> fetchCapped(const base::Context& ctx, const net::HTTPClient& client,
                                            const std::string& url, size_t keep) {
  net::HTTPRequest req;
  req.url = url;
  req.headers = {{"Accept", "*/*"}};
  net::CappedSink sink(keep);
  req.sink = &sink;
  auto r = client.Do(ctx, req);
  // The body went to the sink, so it is put back into the response for callers.
  if (r) r->body = sink.Take();
  return r;
}

base::Result<std::vector<Icon>> siteIcons(const base::Context& ctx, const net::HTTPClient& client,
                                          const std::string& siteURL) {
  std::vector<Icon> out;
  auto page = fetchCapped(ctx, client, siteURL, kMaxPage);
  bool read = page && page->status == 200;
  std::vector<std::string> declared;
  size_t links = 0;
  auto base = base::ParseURL(read && !page->url.empty() ? page->url : siteURL);
  if (!base) return base::Fail(base.error());
  if (read) {
    mime::Document doc = mime::parseHTML(page->body);
    if (mime::Node* b = mime::findElement(doc.Root(), "base"); b && b->Attr("href")) {
      // A base href may itself be relative, so it is resolved against the page's address; if that
      // fails, the page's address stays.
      if (auto resolved = base->Parse(base::TrimSpace(*b->Attr("href")))) base = *resolved;
    }
    mime::walkElements(doc.Root(), [&](mime::Node* n) {
      if (!n->Is("link")) return;
      const std::string* rel = n->Attr("rel");
      const std::string* href = n->Attr("href");
      if (!rel || !href || !isIconRel(*rel)) return;
      std::string_view h = base::TrimSpace(*href);
      if (h.empty()) return;
      // Counted before the SVG and scheme filters: a page declaring only an SVG icon yields no
      // candidates and does not trigger the fallback paths.
      links++;
      if (looksSVG(n, h)) return;
      auto u = base->Parse(h);
      if (!u || (u->Scheme != "https" && u->Scheme != "http")) return;
      std::string s = u->String();
      // Compared after resolution, so relative and absolute spellings of one address are fetched
      // once.
      for (const auto& d : declared) {
        if (d == s) return;
      }
      declared.push_back(std::move(s));
    });
  }
  if (links == 0) {
    for (const char* path : {"/favicon.ico", "/apple-touch-icon.png"}) {
      if (auto u = base->Parse(path)) declared.push_back(u->String());
    }
  }
  if (declared.size() > kMaxIcons) declared.resize(kMaxIcons);
  for (const auto& url : declared) {
    // Cancellation ends the downloads but keeps the icons already gathered.
    if (ctx.Ended()) break;
    addIcon(ctx, client, url, out);
  }
  // An unreadable page is an error only if the fallback paths gave nothing either. A page that was
  // read but has no usable icon returns an empty list.
  if (!read && out.empty()) {
    if (!page) return base::Fail(page.error());
    return base::Fail(base::Errorf("site icons: %s", page->statusText));
  }
  return out;
}

int chooseIcon(const std::vector<Icon>& icons) {
  std::vector<std::pair<int, int>> sizes;
  for (const auto& i : icons) sizes.emplace_back(i.info.width, i.info.height);
  return chooseSize(sizes);
}

}  // namespace ostrel::logos
