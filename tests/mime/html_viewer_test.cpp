#include <gtest/gtest.h>

#include <string>

#include "mime/html_viewer.h"

namespace ostrel::mime {
namespace {

bool has(const std::string& s, std::string_view part) { return s.find(part) != std::string::npos; }

Part inlinePart(std::string id, std::string type, std::string data) {
  Part p;
  p.ContentID = std::move(id);
  p.ContentType = std::move(type);
  p.Data = std::move(data);
  p.Inline = true;
  return p;
}

TEST(PrepareHTML, EmptyBodyGivesTheFixedPage) {
  PreparedPage p = PrepareHTML("", {}, false, false, false);
  EXPECT_FALSE(p.Remote);
  EXPECT_EQ(p.Page,
            "<!DOCTYPE html><html data-theme=\"light\"><head><meta charset=\"utf-8\"/>"
            "<meta http-equiv=\"Content-Security-Policy\" content=\"default-src &#39;none&#39;; img-src data:; "
            "style-src &#39;unsafe-inline&#39;; font-src data:; media-src data:\"/>"
            "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\"/>"
            "<style>html,body{overflow:hidden}html{background:#fff}body{margin:0;padding:16px 20px;font:14px/1.45 "
            "-apple-system,system-ui,sans-serif;color:#1d1d1f;background:#fff;word-wrap:break-word;overflow-wrap:"
            "break-word}pre{overflow-x:auto}img{max-width:100%;height:auto}blockquote{border-left:3px solid "
            "#ccc;padding-left:12px;margin-left:0;color:#555}</style></head><body></body></html>");
}

TEST(PrepareHTML, DarkFlagAndRemotePolicy) {
  PreparedPage p = PrepareHTML("<html data-theme=x><p>x</p>", {}, true, true, false);
  EXPECT_TRUE(has(p.Page, "<html data-theme=\"dark\">"));
  EXPECT_TRUE(has(p.Page, "<style>:root{color-scheme:light}html,body{"));
  EXPECT_TRUE(has(p.Page, "img-src data: https: http:; style-src &#39;unsafe-inline&#39; https: http:"));
}

TEST(PrepareHTML, InlineImagesBecomeDataURLs) {
  std::vector<Part> parts = {inlinePart("Logo@X", "image/png", "\x89PNG"), inlinePart("raw", "", "ab"),
                             inlinePart("logo@x", "image/gif", "GIF")};
  PreparedPage p = PrepareHTML(
      "<img src=\"cid:LOGO@x\" alt=\"a\"><img src=\"cid:%3Clogo@X%3E\" alt=\"b\"><img src=\"cid:raw\" alt=\"c\">"
      "<img src=\"cid:missing\" alt=\"d\"><div style=\"background:url('cid:raw')\">x</div>",
      parts, false, false, false);
  EXPECT_TRUE(has(p.Page, "<img src=\"data:image/gif;base64,R0lG\" alt=\"a\"/>"));  // the later part wins
  EXPECT_TRUE(has(p.Page, "<img src=\"data:image/gif;base64,R0lG\" alt=\"b\"/>"));
  EXPECT_TRUE(has(p.Page, "<img src=\"data:application/octet-stream;base64,YWI=\" alt=\"c\"/>"));
  EXPECT_TRUE(has(p.Page, "<img src=\"cid:missing\" alt=\"d\"/>"));
  EXPECT_TRUE(has(p.Page, "style=\"background:url(&#34;data:application/octet-stream;base64,YWI=&#34;)\""));
  EXPECT_FALSE(p.Remote);
}

TEST(PrepareHTML, RemoteContentAndTrackers) {
  struct Case {
    const char* html;
    bool block;
    bool remote;
    bool kept;  // the img (or marker) is still in the page
    const char* marker;
  } cases[] = {
      {"<img src=\"https://x/a.png\" alt=\"big\">", false, true, true, "https://x/a.png"},
      {"<img src=\"https://t/p.gif\" width=\"1\" height=\"1\">", true, false, false, "https://t/p.gif"},
      {"<img src=\"https://t/p.gif\" width=\"1\" height=\"1\">", false, true, true, "https://t/p.gif"},
      {"<img src=\"data:image/gif;base64,R0lG\" width=\"1\" height=\"1\">", true, false, true, "R0lG"},
      {"<img src=\"https://t/h.gif\" style=\"display:none !important\">", true, false, false, "https://t/h.gif"},
      {"<link rel=\"stylesheet\" href=\"https://x/s.css\">", false, true, true, "https://x/s.css"},
      {"<a href=\"https://x/page\">link</a>", false, false, true, "https://x/page"},
      {"<div style=\"background:url(//x/bg.png)\">x</div>", false, true, true, "//x/bg.png"},
      {"<style>@import 'https://x/a.css';</style>", false, true, true, "@import"},
      {"<img srcset=\"a.png 1x, https://x/b.png 2x\" alt=\"s\">", false, true, true, "srcset"},
      {"<table background=\"https://x/t.png\"><tr><td>c</td></tr></table>", false, true, true, "https://x/t.png"},
  };
  for (const Case& c : cases) {
    PreparedPage p = PrepareHTML(c.html, {}, false, false, c.block);
    EXPECT_EQ(p.Remote, c.remote) << c.html;
    EXPECT_EQ(has(p.Page, c.marker), c.kept) << c.html;
    EXPECT_TRUE(has(p.Page, "default-src &#39;none&#39;; img-src data:;")) << c.html;
  }
}

TEST(PrepareHTML, ColourSchemeQueriesPickLight) {
  PreparedPage p = PrepareHTML(
      "<style>@media (prefers-color-scheme: DARK){p{color:#fff}}@media (prefers-color-scheme:light){p{color:#000}}</style>"
      "<link rel=\"stylesheet\" href=\"https://x/d.css\" media=\"(prefers-color-scheme: dark)\">",
      {}, false, false, false);
  EXPECT_TRUE(has(p.Page, "@media (max-width:0px){p{color:#fff}}@media (min-width:0px){p{color:#000}}"));
  EXPECT_TRUE(has(p.Page, "media=\"(max-width:0px)\""));
}

TEST(PrepareHTML, DeepNestingRendersWithAllText) {
  std::string in;
  for (int i = 0; i < 600; i++) in += "<div>t" + std::to_string(i) + " ";
  for (int i = 0; i < 600; i++) in += "</div>";
  PreparedPage p = PrepareHTML(in, {}, false, false, false);
  size_t divs = 0;
  for (size_t at = p.Page.find("<div>"); at != std::string::npos; at = p.Page.find("<div>", at + 1)) divs++;
  EXPECT_EQ(divs, 200u);
  for (int i = 0; i < 600; i += 37) EXPECT_TRUE(has(p.Page, "t" + std::to_string(i) + " ")) << i;
}

TEST(PrepareHTML, HostileBodiesStaySafe) {
  PreparedPage p = PrepareHTML(
      "<head><meta http-equiv=refresh content=0;url=https://evil><base href=https://evil/></head>"
      "<body onload=alert(1)><script>alert(1)</script><a href=\"https://x\">x</a>",
      {}, false, false, false);
  EXPECT_FALSE(has(p.Page, "refresh"));
  EXPECT_FALSE(has(p.Page, "<base"));
  EXPECT_FALSE(has(p.Page, "onload"));
  EXPECT_FALSE(has(p.Page, "<script"));
  EXPECT_TRUE(has(p.Page, "<a href=\"https://x\" target=\"_blank\" rel=\"noopener noreferrer\">x</a>"));
  // The page's own policy comes before anything from the mail.
  EXPECT_LT(p.Page.find("Content-Security-Policy"), p.Page.find("<body"));
}

}  // namespace
}  // namespace ostrel::mime
